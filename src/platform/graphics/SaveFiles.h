#pragma once
// Files written beside their target and renamed over it, so a crash never leaves half a
// file under the user's name: the temporary file's name, its creation, and the cleaning
// of what killed saves left behind.
#include <string>

// "<target>.tmp~<PID>.XXXXXX", the template CreateTemporaryFile fills in.
std::string TemporaryBeside(const std::string& target);

// Creates a new file of this process under `name` (a template from TemporaryBeside, filled
// in on return), mode as the user's umask gives a new file; never one that exists, never
// through a link. Returns its descriptor, open for writing; raises EFOpenError.
int CreateTemporaryFile(std::string& name);

// Removes what killed saves left beside path: files "<name>.tmp~<PID>[.<random>]" of this
// user whose process has ended. Nothing else in the folder is touched.
void RemoveStaleSaveFiles(const std::string& path);
