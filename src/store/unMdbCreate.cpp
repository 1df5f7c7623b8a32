/*
 * Builds the database in a scratch file, so a failure before the rename leaves whatever is at path
 * untouched. The scripts are read and joined before the engine opens anything, so an unreadable
 * one costs no cleanup. The key is then set ahead of the first statement, and the handle is closed
 * before the rename.
 */
#include "store/unMdbCreate.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/core/Exception.h"
#include "store/unSqlEngine.h"

namespace {

std::string ReadScript(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // An empty script passes: inserting nothing sets the fail bit on text, not on in.
    if (!in) throw Exception("cannot read " + path + ": " + std::strerror(errno));
    return text.str();
}

void Exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (SqlEngine().exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : SqlEngine().errmsg(db);
        SqlEngine().free(message);
        throw Exception(text);
    }
}

}  // namespace

void CreateDatabase(const std::string& path, const std::string& password,
                    const std::vector<std::string>& scriptFiles) {
    // An empty key would leave the file unencrypted.
    if (password.empty()) throw Exception("no database password");
    std::string script = "BEGIN;\n";
    // The newline ends a closing "--" comment, which would otherwise swallow the start of what
    // follows.
    for (const auto& file : scriptFiles) script += ReadScript(file) + "\n";
    script += "COMMIT;\n";

    const std::string temporary = path + ".new";
    // A leftover from an interrupted run would be opened with its old contents.
    unlink(temporary.c_str());
    sqlite3* db = nullptr;
    int rc = SqlEngine().open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    try {
        if (rc != SQLITE_OK) throw Exception(db ? SqlEngine().errmsg(db) : SqlEngine().errstr(rc));
        if (SqlEngine().key(db, password.data(), static_cast<int>(password.size())) != SQLITE_OK) {
            throw Exception(SqlEngine().errmsg(db));
        }
        Exec(db, script);
        if (SqlEngine().close(db) != SQLITE_OK) throw Exception(SqlEngine().errmsg(db));
        // Keeps the handler below from closing the handle again if the rename fails.
        db = nullptr;
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            throw Exception(path + ": " + std::strerror(errno));
        }
    } catch (...) {
        SqlEngine().close_v2(db);
        unlink(temporary.c_str());
        throw;
    }
}
