#include "store/unMdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>

#include "app/unException.h"
#include "store/unSetting.h"
#include "store/unSqlEngine.h"

namespace {

// Concurrent picture processes wait for each other this long per lock, then fail.
constexpr auto kBusyLimit = std::chrono::seconds(10);

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { SqlEngine().finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

[[noreturn]] void EngineFailure(sqlite3* db) {
    throw Exception(SqlEngine().errmsg(db));
}

Statement Prepare(sqlite3* db, const std::string& sql, const TSqlParams& params) {
    if (!db) throw Exception("the database is closed");
    const TSqlEngine& engine = SqlEngine();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (engine.prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK) {
        EngineFailure(db);
    }
    Statement statement(raw);
    if (!statement) throw Exception("no SQL statement");
    for (const char* p = tail; p && *p; ++p) {
        if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
            throw Exception("only one SQL statement may be run at a time");
        }
    }
    const int expected = engine.bind_parameter_count(raw);
    if (expected != static_cast<int>(params.size())) {
        throw Exception("the statement takes " + std::to_string(expected) + " parameters, " +
                        std::to_string(params.size()) + " given");
    }
    for (int i = 0; i < expected; ++i) {
        const TSqlValue& value = params[static_cast<size_t>(i)];
        int rc;
        if (const auto* text = std::get_if<std::string>(&value)) {
            rc = engine.bind_text(raw, i + 1, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        } else {
            rc = engine.bind_int64(raw, i + 1, std::get<std::int64_t>(value));
        }
        if (rc != SQLITE_OK) EngineFailure(db);
    }
    return statement;
}

TMdb::TRecordSet Query(sqlite3* db, const std::string& sql, const TSqlParams& params) {
    Statement statement = Prepare(db, sql, params);
    sqlite3_stmt* s = statement.get();
    const TSqlEngine& engine = SqlEngine();
    TMdb::TRecordSet result;
    const int columnCount = engine.column_count(s);
    for (int c = 0; c < columnCount; ++c) {
        const char* name = engine.column_name(s, c);
        result.columns.emplace_back(name ? name : "");
    }
    for (;;) {
        const int rc = engine.step(s);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) EngineFailure(db);
        auto& row = result.rows.emplace_back();
        for (int c = 0; c < columnCount; ++c) {
            if (engine.column_type(s, c) == SQLITE_NULL) {
                row.emplace_back();
                continue;
            }
            // The engine's own text form: integers in decimal, text unchanged.
            const auto* text = reinterpret_cast<const char*>(engine.column_text(s, c));
            row.emplace_back(std::string(text ? text : "", static_cast<size_t>(engine.column_bytes(s, c))));
        }
    }
    return result;
}

void Step(sqlite3* db, sqlite3_stmt* statement) {
    for (;;) {
        const int rc = SqlEngine().step(statement);
        if (rc == SQLITE_DONE) return;
        if (rc != SQLITE_ROW) EngineFailure(db);
    }
}

// Waits in short sleeps of random length: a waiter that sleeps long (the engine's own
// time-out grows to 100 ms) keeps losing the lock to newcomers that happen to ask at the
// right moment, and fails after its time-out although the others each held it briefly.
int BackOff(void* state, int count) {
    auto& start = *static_cast<std::chrono::steady_clock::time_point*>(state);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) start = now;
    if (now - start > kBusyLimit) return 0;
    thread_local std::minstd_rand random(static_cast<unsigned>(getpid()) ^
                                         static_cast<unsigned>(now.time_since_epoch().count()));
    const int ceilingUs = 1000 << std::min(count, 4);  // 1 ms, growing to 16 ms
    usleep(static_cast<useconds_t>(200 + random() % static_cast<unsigned>(ceilingUs)));
    return 1;
}

// ---- The key.
//
// SQLCipher turns the password into the file's key with PBKDF2 over the salt stored in the
// file's first bytes, a deliberately slow step (tens of milliseconds) that every open
// repeated. The key is derived here once per process and file salt, the same way the
// library does, and later connections hand it over as a raw key, which the library uses
// as it is. The file and its encryption stay exactly as they were; a file whose key
// turns out otherwise falls back to the password.

constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
constexpr int kLibraryKdfIterations = 64000;  // the library's default for files it creates

struct TDerivedKey {
    std::string password;
    std::string salt;
    std::string keySpec;  // x'<key><salt>' in hex
};

std::mutex keysLock;
std::vector<TDerivedKey> derivedKeys;

std::string Hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string RawKeySpec(const std::string& password, const std::string& salt) {
    {
        std::lock_guard<std::mutex> lock(keysLock);
        for (const auto& k : derivedKeys) {
            if (k.password == password && k.salt == salt) return k.keySpec;
        }
    }
    unsigned char key[kKeyBytes];
    const TSqlEngine& engine = SqlEngine();
    if (engine.PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                                      reinterpret_cast<const unsigned char*>(salt.data()),
                                      static_cast<int>(salt.size()), kLibraryKdfIterations, sizeof key, key) != 1) {
        return {};
    }
    std::string spec = "x'" + Hex(key, sizeof key) +
                       Hex(reinterpret_cast<const unsigned char*>(salt.data()), salt.size()) + "'";
    engine.OPENSSL_cleanse(key, sizeof key);
    std::lock_guard<std::mutex> lock(keysLock);
    derivedKeys.push_back({password, salt, spec});
    return spec;
}

void ForgetKey(const std::string& password, const std::string& salt) {
    std::lock_guard<std::mutex> lock(keysLock);
    std::erase_if(derivedKeys, [&](const TDerivedKey& k) { return k.password == password && k.salt == salt; });
}

// The file's salt, read only from a regular file: opened without blocking, so a named
// pipe in the database's place fails at once instead of holding the process.
std::string ReadSalt(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw Exception(SqlEngine().errstr(SQLITE_CANTOPEN));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) throw Exception(SqlEngine().errstr(SQLITE_CANTOPEN));
    if (!S_ISREG(st.st_mode)) throw Exception(path + ": not a regular file");
    std::string salt(kSaltBytes, '\0');
    size_t got = 0;
    while (got < salt.size()) {
        const ssize_t n = read(fd, salt.data() + got, salt.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    if (got < salt.size()) throw Exception(SqlEngine().errstr(SQLITE_NOTADB));
    return salt;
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

void PrepareDatabaseKey(const std::string& path, const std::string& password) noexcept {
    try {
        RawKeySpec(password, ReadSalt(path));
    } catch (...) {
    }
}

void TMdb::Connect(const std::string& path, const std::string& key) {
    // Read-write without create: a missing file fails here instead of becoming a new
    // empty database.
    const int rc = SqlEngine().open_v2(path.c_str(), &Connection, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        if (!Connection) throw Exception(SqlEngine().errstr(rc));
        EngineFailure(Connection);
    }
    if (SqlEngine().key(Connection, key.data(), static_cast<int>(key.size())) != SQLITE_OK) {
        EngineFailure(Connection);
    }
    SqlEngine().busy_handler(Connection, BackOff, &busySince_);
    // The key is only tried on the first read: do it now, so that a wrong password or a
    // file that is no database fails here and nothing is ever written to it. An empty
    // file would pass as an empty database; it is no database of ours.
    const TRecordSet schema = Query(Connection, "SELECT count(*) FROM sqlite_master", {});
    if (schema.rows.empty() || schema.rows[0][0].value_or("0") == "0") {
        throw Exception(SqlEngine().errstr(SQLITE_NOTADB));
    }
}

void TMdb::Disconnect() noexcept {
    // No connection may also mean no engine to ask.
    if (Connection) SqlEngine().close_v2(Connection);
    Connection = nullptr;
}

TMdb::TMdb(const std::string& path, const std::string& password) {
    try {
        try {
            SqlEngine();  // an engine that cannot be loaded is the answer, whatever the file
            const std::string salt = ReadSalt(path);
            const std::string keySpec = RawKeySpec(password, salt);
            bool connected = false;
            if (!keySpec.empty()) {
                try {
                    Connect(path, keySpec);
                    connected = true;
                } catch (const Exception&) {
                    // A key that does not fit (another password, another library setting)
                    // leaves the decision to the password; anything else (a lock held too
                    // long) is the answer already.
                    const bool keyRefused = Connection && SqlEngine().errcode(Connection) == SQLITE_NOTADB;
                    Disconnect();
                    if (!keyRefused) throw;
                    ForgetKey(password, salt);
                }
            }
            if (!connected) Connect(path, password);
        } catch (const Exception& e) {
            throw Exp(6159, e.Message());
        }
    } catch (const Exception& e) {
        Disconnect();
        throw Exp(1766, e.Message());
    }
}

TMdb::~TMdb() {
    if (Connection) SqlEngine().close_v2(Connection);
}

void TMdb::Close() {
    Records.reset();
    if (!Connection) return;
    if (SqlEngine().close(Connection) != SQLITE_OK) {
        const std::string message = SqlEngine().errmsg(Connection);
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
            // Everything that can be done without the lock is done first, so the write lock
            // is held for the statement alone.
            Statement statement = Prepare(Connection, sql, params);
            Statement begin = Prepare(Connection, "BEGIN IMMEDIATE", {});
            Statement commit = Prepare(Connection, "COMMIT", {});
            // IMMEDIATE takes the write lock at once, so a second writer waits here rather
            // than failing later when it tries to upgrade a read lock.
            Step(Connection, begin.get());
            try {
                Step(Connection, statement.get());
                Step(Connection, commit.get());
            } catch (const Exception&) {
                // Never leave the transaction open: the next statement would join it and
                // the write lock would block every other process.
                SqlEngine().exec(Connection, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } catch (const Exception& e) {
            throw Exp(4773, e.Message());
        }
    } catch (const Exception& e) {
        throw Exp(1865, e.Message());
    }
}

std::string AppDatabasePath(const TDataPlaces& places) {
    return places.DatabaseFile();
}

std::string AppDatabasePassword(const TDataPlaces& places) {
    if (const char* fromEnvironment = std::getenv("GLASSWING_DB_PASSWORD"); fromEnvironment && *fromEnvironment) {
        return fromEnvironment;
    }
    const std::string settings = SettingsPath(places);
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
