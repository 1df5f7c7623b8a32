#pragma once
// Each user's own settings, database and log folders, for a program whose folder they
// cannot write (a system install).
#include <string>
#include <sys/types.h>

#include "app/unSysParam.h"

// With per-user places: makes their folders (0700, parents too) and copies the
// settings and database templates that are not there yet. Nothing beside the
// executable. Raises Exception naming the file or folder that failed.
void PrepareUserData(const TDataPlaces& places);

// Like mkdir -p with `mode` for every folder it makes. Raises Exception.
void MakeDirectories(const std::string& dir, mode_t mode);

// Copies `from` to `to` unless `to` exists, with `mode`. Whole or not at all: the copy is
// written to a file of its own first and linked into place without replacing anything,
// so of two processes copying at once one wins and the other finds its file. Returns
// true when this call made `to`. Raises Exception.
bool CopyIfAbsent(const std::string& from, const std::string& to, mode_t mode);
