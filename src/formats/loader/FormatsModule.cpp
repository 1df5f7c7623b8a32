/*
 * Registers factories that reach the format readers through a shared module, opened on the first
 * request for a picture. They share one Module, whose Entry opens the path and looks up the
 * creating function. The path must therefore be set before any factory runs.
 */
#include "formats/loader/FormatsModule.h"

#include <dlfcn.h>

#include <mutex>

#include "formats/list/FormatList.h"
#include "platform/core/Exception.h"
#include "platform/graphics/Graphics.h"

namespace {

using NewPicture = TGraphic* (*)(const char* extension);

struct Module {
    std::string path;
    std::once_flag opened;
    NewPicture entry = nullptr;
    std::string problem;

    NewPicture Entry() {
        // Concurrent first readers wait here for one attempt. A failure is final too: later calls
        // skip the opening and throw with the stored problem.
        std::call_once(opened, [this] {
            // Kept open for the life of the process: its pictures may be anywhere.
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle) entry = reinterpret_cast<NewPicture>(dlsym(handle, "GlasswingNewLibraryPicture"));
            if (!entry) {
                const char* why = dlerror();
                problem = why ? why : "no entry point";
            }
        });
        if (!entry) throw Exception("the reader of this format cannot be loaded: " + problem);
        return entry;
    }
};

Module& TheModule() {
    static Module module;
    return module;
}

}  // namespace

void RegisterLibraryFormatsFromModule(const std::string& path) {
    TheModule().path = path;
    for (const TLibraryFormat& f : LibraryFormats) {
        const std::string extension = f.extension;
        TPicture::RegisterFileFormat(f.extension, f.description, [extension] {
            // The module hands over a raw pointer; the unique_ptr takes ownership.
            return std::unique_ptr<TGraphic>(TheModule().Entry()(extension.c_str()));
        });
    }
}
