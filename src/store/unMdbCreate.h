#pragma once
// Makes a new application database: the build's tool and the tests use it; the program
// itself never creates its database.
#include <string>
#include <vector>

// Runs the SQL scripts (in order, in one transaction) into a new database encrypted with
// the password, written beside path and renamed over it only when complete. Raises
// Exception with the engine's message or the unreadable script's path.
void CreateDatabase(const std::string& path, const std::string& password,
                    const std::vector<std::string>& scriptFiles);
