#pragma once
// One connection to the application database (SQLCipher) with one current record set.
// Every value is read as text; every value from outside the program travels as a bound
// parameter. Failures are Exp with the operation's numbers (inner one inside the outer).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/unSysParam.h"

struct sqlite3;

using TSqlValue = std::variant<std::string, std::int64_t>;
using TSqlParams = std::vector<TSqlValue>;  // bound in order to the SQL text's '?' placeholders

class TMdb {
public:
    // Open: connects to an existing database file (never creates one) and checks the
    // password with a first read. Exp 1766 wrapping Exp 6159 with the engine's message.
    TMdb(const std::string& path, const std::string& password);
    // Closes quietly when Close was not called (an action that failed half-way).
    ~TMdb();
    TMdb(const TMdb&) = delete;
    TMdb& operator=(const TMdb&) = delete;

    // The end of an action: releases the record set and the connection. Exp 2799.
    void Close();

    void SelectSql(const std::string& sql, const TSqlParams& params = {});     // Exp 1058(5224)
    bool NextRecord();                                                          // Exp 7117
    std::string FieldByName(const std::string& name) const;                     // Exp 3815
    std::string FieldByIndex(int index) const;                                  // Exp 6596
    bool SelectExists(const std::string& sql, const TSqlParams& params = {});  // Exp 3562(4470)
    // Runs in a transaction of its own; a failing statement is rolled back. Exp 1865(4773).
    void ExecuteSql(const std::string& sql, const TSqlParams& params = {});

    // The result of a query, read completely when it runs so that no lock on the file
    // outlives the statement (the results here are a handful of rows).
    struct TRecordSet {
        std::vector<std::string> columns;
        std::vector<std::vector<std::optional<std::string>>> rows;
        size_t position = 0;
        bool Eof() const { return position >= rows.size(); }
    };

private:
    const std::optional<std::string>& CurrentValue(int index) const;
    void Connect(const std::string& path, const std::string& key);
    void Disconnect() noexcept;

    sqlite3* Connection = nullptr;
    std::optional<TRecordSet> Records;  // empty: no record set, or closed
    bool FirstRow = false;
    std::chrono::steady_clock::time_point busySince_;  // the busy handler's current wait
};

// Derives and keeps the key of the database at `path`, so that the next open in this
// process need not (the derivation is slow on purpose). Safe on any thread; a failure is
// left for that open to report.
void PrepareDatabaseKey(const std::string& path, const std::string& password) noexcept;

// The database file of `places` (beside the executable: AppDir + "db/Glasswing.wlv").
std::string AppDatabasePath(const TDataPlaces& places);
// The database password: $GLASSWING_DB_PASSWORD when set, else the settings file's
// /GLASSWING/DATABASE/PASSWORD, else (no file, no element) the default "MoraLine".
// Exp 1766 when the file cannot be read or the element is empty. Never logged or shown.
std::string AppDatabasePassword(const TDataPlaces& places);
