#define SQLITE_HAS_CODEC 1
#include "store/unMdbCreate.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/core/Exception.h"

namespace {

std::string ReadScript(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw Exception("cannot read " + path + ": " + std::strerror(errno));
    return text.str();
}

void Exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw Exception(text);
    }
}

}  // namespace

void CreateDatabase(const std::string& path, const std::string& password,
                    const std::vector<std::string>& scriptFiles) {
    // An empty key would leave the file unencrypted.
    if (password.empty()) throw Exception("no database password");
    std::string script = "BEGIN;\n";
    for (const auto& file : scriptFiles) script += ReadScript(file) + "\n";
    script += "COMMIT;\n";

    const std::string temporary = path + ".new";
    unlink(temporary.c_str());
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    try {
        if (rc != SQLITE_OK) throw Exception(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        if (sqlite3_key(db, password.data(), static_cast<int>(password.size())) != SQLITE_OK) {
            throw Exception(sqlite3_errmsg(db));
        }
        Exec(db, script);
        if (sqlite3_close(db) != SQLITE_OK) throw Exception(sqlite3_errmsg(db));
        db = nullptr;
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            throw Exception(path + ": " + std::strerror(errno));
        }
    } catch (...) {
        sqlite3_close_v2(db);
        unlink(temporary.c_str());
        throw;
    }
}
