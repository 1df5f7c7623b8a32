/*
 * Lists the picture files in a folder in natural name order and picks the ones to try for a step,
 * best choice first. PicturesBeside reads the folder afresh on each call and sorts with
 * NaturalLess; SiblingCandidates compares names by that same order. The current picture is
 * therefore never searched for in the list, and one deleted meanwhile still has neighbours.
 */
#include "picture/unSiblingPictures.h"

#include <algorithm>
#include <filesystem>

#include "platform/graphics/Graphics.h"

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Without a slash, npos + 1 wraps to 0 and the whole path is the name.
std::string NamePart(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    int zeros = 0;  // the first difference in leading zeros: decides only a tie
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const std::size_t si = i, sj = j;
            while (i < a.size() && IsDigit(a[i])) ++i;
            while (j < b.size() && IsDigit(b[j])) ++j;
            // Without leading zeros the longer run is the larger number.
            std::size_t zi = si, zj = sj;
            while (zi + 1 < i && a[zi] == '0') ++zi;
            while (zj + 1 < j && b[zj] == '0') ++zj;
            // Comparing lengths and then digits, rather than converted numbers, means a long run
            // cannot overflow. For 007 against 12 the lengths are 1 and 2, so 007 comes first. A
            // run of zeros keeps its last 0.
            if (i - zi != j - zj) return i - zi < j - zj;
            const int digits = a.compare(zi, i - zi, b, zj, j - zj);
            if (digits != 0) return digits < 0;
            // a1 sorts before a01, but a01b before a1c, since later characters outrank the zeros.
            if (zeros == 0 && i - si != j - sj) zeros = i - si < j - sj ? -1 : 1;
            continue;
        }
        // Unsigned comparison puts UTF-8 bytes after ASCII whether or not char is signed.
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // At least one name is used up here; the one with nothing left comes first, as img before
    // img2.
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return zeros < 0;
}

std::vector<std::string> PicturesBeside(const std::string& path) {
    namespace fs = std::filesystem;
    const std::size_t slash = path.find_last_of('/');
    // A file directly under the root keeps "/" as its folder instead of an empty string.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    // Put back before each name so results are spelled like the given path: a.png yields b.png,
    // not ./b.png.
    const std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::vector<std::string> found;
    std::error_code error;
    // With error codes, an unreadable folder gives an empty list rather than an exception.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // A separate code, so one file that cannot be examined is skipped without ending the loop.
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        const std::string name = it->path().filename().string();
        if (TPicture::FindFormat(TPicture::ExtensionOf(name))) found.push_back(prefix + name);
    }
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return NaturalLess(NamePart(a), NamePart(b)); });
    return found;
}

std::vector<std::string> SiblingCandidates(const std::vector<std::string>& list, const std::string& current,
                                           TSiblingOrder order) {
    std::vector<std::string> result;
    const std::string name = NamePart(current);
    // The comparison is strict, so the current picture is not its own candidate.
    auto later = [&](const std::string& p) { return NaturalLess(name, NamePart(p)); };
    auto earlier = [&](const std::string& p) { return NaturalLess(NamePart(p), name); };
    switch (order) {
        case TSiblingOrder::Next:
            std::copy_if(list.begin(), list.end(), std::back_inserter(result), later);
            break;
        case TSiblingOrder::Previous:
            // From 3 in a list of 1 to 4, Previous gives 2, 1 while First gives 1, 2.
            std::copy_if(list.rbegin(), list.rend(), std::back_inserter(result), earlier);
            break;
        // Up to the picture shown: when none before it can be read, it is the first.
        case TSiblingOrder::First:
            std::copy_if(list.begin(), list.end(), std::back_inserter(result), earlier);
            break;
        case TSiblingOrder::Last:
            std::copy_if(list.rbegin(), list.rend(), std::back_inserter(result), later);
            break;
    }
    return result;
}
