#pragma once
// The database engine (SQLCipher) and the libcrypto functions the store calls, opened on
// first use instead of linked: every picture process would otherwise pay for relocating
// both libraries before main, and most never reach the database.
#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <string>

// Each slot is named after the function without "sqlite3_"; its type comes from the
// library's own prototype, so a slot that does not match its function fails to compile.
#define GW_SQLITE_FUNCTIONS(X)                                                                            \
    X(open_v2) X(key) X(close) X(close_v2) X(errmsg) X(errstr) X(errcode) X(busy_handler) X(prepare_v2) \
    X(finalize) X(bind_parameter_count) X(bind_text) X(bind_int64) X(step) X(column_count)             \
    X(column_name) X(column_type) X(column_text) X(column_bytes) X(exec) X(free)
#define GW_CRYPTO_FUNCTIONS(X) X(PKCS5_PBKDF2_HMAC_SHA1) X(OPENSSL_cleanse)

struct TSqlEngine {
#define GW_SQLITE_SLOT(name) decltype(&::sqlite3_##name) name = nullptr;
#define GW_CRYPTO_SLOT(name) decltype(&::name) name = nullptr;
    GW_SQLITE_FUNCTIONS(GW_SQLITE_SLOT)
    GW_CRYPTO_FUNCTIONS(GW_CRYPTO_SLOT)
#undef GW_SQLITE_SLOT
#undef GW_CRYPTO_SLOT
};

// The process's engine, loaded by the first call on any thread and kept until the end.
// Raises Exception naming the library or function that could not be loaded, with the
// system loader's text; the next call tries again.
const TSqlEngine& SqlEngine();

// For tests: the library names the load opens in place of the build's (an empty name
// keeps the build's); effective only until a load succeeds.
void SetSqlEngineLibraries(const std::string& sqlcipher, const std::string& crypto);
