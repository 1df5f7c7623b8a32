// The readers as a module of their own: the program opens it when it first reads such a
// picture, so that the format libraries (and the codecs they pull in) cost nothing to a
// process showing a JPEG, PNG, GIF or BMP.
#include "formats/Formats.h"

extern "C" __attribute__((visibility("default"))) TGraphic* GlasswingNewLibraryPicture(const char* extension) {
    return NewLibraryPicture(extension).release();
}
