#pragma once
// The pictures beside a picture: the files of its folder that a registered reader takes by
// their extension, in natural name order ("img2" before "img10").
#include <optional>
#include <string>
#include <vector>

// Names compared with runs of digits taken as numbers; otherwise byte by byte, so that
// the order is the same in every locale. Names equal but for leading zeros: fewer first.
bool NaturalLess(const std::string& a, const std::string& b);

// The full paths of the pictures in the folder of `path` (the file itself included when
// it is one), in natural order of their names. Empty when the folder cannot be read.
std::vector<std::string> PicturesBeside(const std::string& path);

enum class TSiblingOrder { Next, Previous, First, Last };

// The order in which to try the pictures of `list` for a step from `current`: after it
// (Next), before it going back (Previous), from the first up to it (First) or from the
// last back to it (Last). `current` itself is never in it; when it is not in the list, the
// steps go from where its name would stand.
std::vector<std::string> SiblingCandidates(const std::vector<std::string>& list, const std::string& current,
                                           TSiblingOrder order);
