#pragma once
// Reading the files of a drop from its text/uri-list, the list every freedesktop file
// manager offers: one URI a line, percent-encoded.
#include <string>
#include <vector>

// The local paths of the list, in its order, as the bytes the system names them by:
// "file:" URIs whose host is empty, "localhost" or `hostName`, percent-decoded. Comment
// lines, other schemes, other hosts and paths holding a NUL byte are left out.
std::vector<std::string> LocalPathsFromUriList(const std::string& uriList, const std::string& hostName);

// This machine's host name as file URIs carry it; empty when unknown.
std::string LocalHostName();

// The name a dropped item is listed under: the part after its last '/', trailing
// separators of a folder's path disregarded.
std::string ListedName(const std::string& path);
