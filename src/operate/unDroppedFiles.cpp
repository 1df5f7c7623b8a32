/*
 * Turns the URI list of a drag and drop into local file paths. LocalPathsFromUriList splits the
 * text into lines and passes each candidate to LocalPath, which checks scheme and host before
 * decoding the percent escapes. Lines that do not qualify are dropped without an error, so the
 * result may be empty.
 */
#include "operate/unDroppedFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "app/unSysParam.h"

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The casts matter since tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' not followed by two hex digits stays as it is: some senders do not encode it.
std::string PercentDecoded(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two digits; the loop itself steps over the '%'. Decoded output is not
                // scanned again, so "%2541" becomes "%41" and not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// The path of one file URI, or nothing when the line names no local file.
bool LocalPath(const std::string& uri, const std::string& hostName, std::string& path) {
    if (uri.size() < 5 || !EqualNoCase(uri.substr(0, 5), "file:")) return false;
    std::string rest = uri.substr(5);
    if (rest.rfind("//", 0) == 0) {
        const size_t slash = rest.find('/', 2);
        if (slash == std::string::npos) return false;
        const std::string host = rest.substr(2, slash - 2);
        if (!host.empty() && !EqualNoCase(host, "localhost") && !(hostName.size() && EqualNoCase(host, hostName)))
            return false;
        rest = rest.substr(slash);
    }
    if (rest.empty() || rest[0] != '/') return false;
    path = PercentDecoded(rest);
    // System calls end a path at the first NUL, so "/a%00b" would name "/a" instead.
    return path.find('\0') == std::string::npos;
}

}  // namespace

std::vector<std::string> LocalPathsFromUriList(const std::string& uriList, const std::string& hostName) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < uriList.size()) {
        size_t end = uriList.find('\n', start);
        if (end == std::string::npos) end = uriList.size();
        std::string line = uriList.substr(start, end - start);
        // For a last line without a newline this goes past the end of the text, which ends the
        // loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string path;
        if (LocalPath(line, hostName, path)) paths.push_back(std::move(path));
    }
    return paths;
}

std::string LocalHostName() {
    char buf[256] = {};
    // The last byte of the zeroed buffer is held back, so even a truncated name is terminated.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string ListedName(const std::string& path) {
    // "/home/pics/" is listed as "pics"; a lone "/" is left as it is.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return FileNamePart(p);
}
