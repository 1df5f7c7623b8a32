#include "store/unSqlEngine.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/core/Exception.h"

namespace {

std::mutex namesLock;
std::string sqlcipherName = GW_SQLCIPHER_SONAME;
std::string cryptoName = GW_LIBCRYPTO_SONAME;

std::string LoaderText() {
    const char* text = dlerror();
    return text ? text : "no further detail";
}

// Closed again unless the whole table was filled, so a retry after a failure does not
// pile up references.
class TLibrary {
public:
    explicit TLibrary(const std::string& name) : name_(name) {
        // Local: the engine's names stay out of the process's global symbol space.
        handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw Exception("cannot load " + name + ": " + LoaderText());
    }
    ~TLibrary() {
        if (handle_) dlclose(handle_);
    }
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;

    template <typename F>
    void Find(F& slot, const char* symbol) const {
        dlerror();
        void* address = dlsym(handle_, symbol);
        if (!address) throw Exception(name_ + " has no " + symbol + ": " + LoaderText());
        slot = reinterpret_cast<F>(address);
    }
    void Keep() { handle_ = nullptr; }

private:
    std::string name_;
    void* handle_ = nullptr;
};

TSqlEngine Load() {
    std::string sqlcipher, crypto;
    {
        std::lock_guard<std::mutex> lock(namesLock);
        sqlcipher = sqlcipherName;
        crypto = cryptoName;
    }
    TSqlEngine engine;
    TLibrary engineLibrary(sqlcipher);
    TLibrary cryptoLibrary(crypto);
#define GW_FIND_SQLITE(name) engineLibrary.Find(engine.name, "sqlite3_" #name);
#define GW_FIND_CRYPTO(name) cryptoLibrary.Find(engine.name, #name);
    GW_SQLITE_FUNCTIONS(GW_FIND_SQLITE)
    GW_CRYPTO_FUNCTIONS(GW_FIND_CRYPTO)
#undef GW_FIND_SQLITE
#undef GW_FIND_CRYPTO
    engineLibrary.Keep();
    cryptoLibrary.Keep();
    return engine;
}

}  // namespace

const TSqlEngine& SqlEngine() {
    // A static whose initialisation throws is initialised again by the next call.
    static const TSqlEngine engine = Load();
    return engine;
}

void SetSqlEngineLibraries(const std::string& sqlcipher, const std::string& crypto) {
    std::lock_guard<std::mutex> lock(namesLock);
    sqlcipherName = sqlcipher.empty() ? GW_SQLCIPHER_SONAME : sqlcipher;
    cryptoName = crypto.empty() ? GW_LIBCRYPTO_SONAME : crypto;
}
