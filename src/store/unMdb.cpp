#define SQLITE_HAS_CODEC 1
#include "store/unMdb.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "app/unException.h"
#include "store/unSetting.h"

namespace {

constexpr int kBusyTimeoutMs = 5000;  // concurrent picture processes wait for each other

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

[[noreturn]] void EngineFailure(sqlite3* db) {
    throw Exception(sqlite3_errmsg(db));
}

Statement Prepare(sqlite3* db, const std::string& sql, const TSqlParams& params) {
    if (!db) throw Exception("the database is closed");
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK) {
        EngineFailure(db);
    }
    Statement statement(raw);
    if (!statement) throw Exception("no SQL statement");
    for (const char* p = tail; p && *p; ++p) {
        if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
            throw Exception("only one SQL statement may be run at a time");
        }
    }
    const int expected = sqlite3_bind_parameter_count(raw);
    if (expected != static_cast<int>(params.size())) {
        throw Exception("the statement takes " + std::to_string(expected) + " parameters, " +
                        std::to_string(params.size()) + " given");
    }
    for (int i = 0; i < expected; ++i) {
        const TSqlValue& value = params[static_cast<size_t>(i)];
        int rc;
        if (const auto* text = std::get_if<std::string>(&value)) {
            rc = sqlite3_bind_text(raw, i + 1, text->data(), static_cast<int>(text->size()),
                                   SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_int64(raw, i + 1, std::get<std::int64_t>(value));
        }
        if (rc != SQLITE_OK) EngineFailure(db);
    }
    return statement;
}

TMdb::TRecordSet Query(sqlite3* db, const std::string& sql, const TSqlParams& params) {
    Statement statement = Prepare(db, sql, params);
    sqlite3_stmt* s = statement.get();
    TMdb::TRecordSet result;
    const int columnCount = sqlite3_column_count(s);
    for (int c = 0; c < columnCount; ++c) {
        const char* name = sqlite3_column_name(s, c);
        result.columns.emplace_back(name ? name : "");
    }
    for (;;) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) EngineFailure(db);
        auto& row = result.rows.emplace_back();
        for (int c = 0; c < columnCount; ++c) {
            if (sqlite3_column_type(s, c) == SQLITE_NULL) {
                row.emplace_back();
                continue;
            }
            // The engine's own text form: integers in decimal, text unchanged.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
            row.emplace_back(std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(s, c))));
        }
    }
    return result;
}

void Run(sqlite3* db, const std::string& sql, const TSqlParams& params = {}) {
    Statement statement = Prepare(db, sql, params);
    for (;;) {
        const int rc = sqlite3_step(statement.get());
        if (rc == SQLITE_DONE) return;
        if (rc != SQLITE_ROW) EngineFailure(db);
    }
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

TMdb::TMdb(const std::string& path, const std::string& password) {
    try {
        try {
            // Read-write without create: a missing file fails here instead of becoming a
            // new empty database.
            const int rc = sqlite3_open_v2(path.c_str(), &Connection, SQLITE_OPEN_READWRITE, nullptr);
            if (rc != SQLITE_OK) {
                if (!Connection) throw Exception(sqlite3_errstr(rc));
                EngineFailure(Connection);
            }
            if (sqlite3_key(Connection, password.data(), static_cast<int>(password.size())) != SQLITE_OK) {
                EngineFailure(Connection);
            }
            sqlite3_busy_timeout(Connection, kBusyTimeoutMs);
            // The key is only tried on the first read: do it now, so that a wrong password
            // or a file that is no database fails here and nothing is ever written to it.
            // An empty file would pass as an empty database; it is no database of ours.
            const TRecordSet schema = Query(Connection, "SELECT count(*) FROM sqlite_master", {});
            if (schema.rows.empty() || schema.rows[0][0].value_or("0") == "0") {
                throw Exception(sqlite3_errstr(SQLITE_NOTADB));
            }
        } catch (const Exception& e) {
            throw Exp(6159, e.Message());
        }
    } catch (const Exception& e) {
        sqlite3_close_v2(Connection);
        Connection = nullptr;
        throw Exp(1766, e.Message());
    }
}

TMdb::~TMdb() {
    if (Connection) sqlite3_close_v2(Connection);
}

void TMdb::Close() {
    Records.reset();
    if (!Connection) return;
    if (sqlite3_close(Connection) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(Connection);
        throw Exp(2799, message);
    }
    Connection = nullptr;
}

void TMdb::SelectSql(const std::string& sql, const TSqlParams& params) {
    try {
        Records.reset();
        try {
            Records = Query(Connection, sql, params);
        } catch (const Exception& e) {
            throw Exp(5224, e.Message());
        }
        FirstRow = true;
    } catch (const Exception& e) {
        throw Exp(1058, e.Message());
    }
}

bool TMdb::NextRecord() {
    try {
        if (!Records) throw Exception("the record set is closed");
        if (Records->Eof()) {
            Records.reset();
            return false;
        }
        if (FirstRow) {
            FirstRow = false;
        } else {
            ++Records->position;
        }
        if (Records->Eof()) {
            Records.reset();
            return false;
        }
        return true;
    } catch (const Exception& e) {
        throw Exp(7117, e.Message());
    }
}

const std::optional<std::string>& TMdb::CurrentValue(int index) const {
    if (!Records) throw Exception("the record set is closed");
    if (Records->Eof()) throw Exception("there is no current record");
    if (index < 0 || static_cast<size_t>(index) >= Records->columns.size()) {
        throw Exception("no column at position " + std::to_string(index));
    }
    const auto& value = Records->rows[Records->position][static_cast<size_t>(index)];
    if (!value) throw Exception("column " + Records->columns[static_cast<size_t>(index)] + " is null");
    return value;
}

std::string TMdb::FieldByName(const std::string& name) const {
    try {
        if (!Records) throw Exception("the record set is closed");
        for (size_t i = 0; i < Records->columns.size(); ++i) {
            if (SameName(Records->columns[i], name)) return *CurrentValue(static_cast<int>(i));
        }
        throw Exception("no column named " + name);
    } catch (const Exception& e) {
        throw Exp(3815, e.Message());
    }
}

std::string TMdb::FieldByIndex(int index) const {
    try {
        return *CurrentValue(index);
    } catch (const Exception& e) {
        throw Exp(6596, e.Message());
    }
}

bool TMdb::SelectExists(const std::string& sql, const TSqlParams& params) {
    try {
        Records.reset();
        try {
            Records = Query(Connection, sql, params);
        } catch (const Exception& e) {
            throw Exp(4470, e.Message());
        }
        return !Records->Eof();
    } catch (const Exception& e) {
        throw Exp(3562, e.Message());
    }
}

void TMdb::ExecuteSql(const std::string& sql, const TSqlParams& params) {
    try {
        try {
            // IMMEDIATE takes the write lock at once, so a second writer waits here (busy
            // time-out) rather than failing later when it tries to upgrade a read lock.
            Run(Connection, "BEGIN IMMEDIATE");
            try {
                Run(Connection, sql, params);
                Run(Connection, "COMMIT");
            } catch (const Exception&) {
                // Never leave the transaction open: the next statement would join it and
                // the write lock would block every other process.
                sqlite3_exec(Connection, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } catch (const Exception& e) {
            throw Exp(4773, e.Message());
        }
    } catch (const Exception& e) {
        throw Exp(1865, e.Message());
    }
}

std::string AppDatabasePath(const std::string& appDir) {
    return appDir + "db/Glasswing.wlv";
}

std::string AppDatabasePassword(const std::string& appDir) {
    if (const char* fromEnvironment = std::getenv("GLASSWING_DB_PASSWORD"); fromEnvironment && *fromEnvironment) {
        return fromEnvironment;
    }
    const std::string settings = SettingsPath(appDir);
    std::string password;
    try {
        password = DatabasePasswordSetting(settings, 1766);
    } catch (const Exp&) {
        throw;
    } catch (const Exception& e) {
        throw Exp(1766, e.Message());
    }
    // An empty key would open the file unencrypted.
    if (password.empty()) throw Exp(1766, "データベースのパスワードが設定されていません Path=[" + settings + "]");
    return password;
}
