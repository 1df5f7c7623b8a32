#pragma once
// The options the program answers before it needs a display, and the choice between one
// picture process and one process per picture.
#include <functional>
#include <string>
#include <vector>

#include "app/unSysParam.h"

enum class TCommandAction {
    Start,          // a picture process or the operation screen, from Arguments
    Help,           // print UsageText, exit 0
    Version,        // print the version, exit 0
    BadOption,      // print Problem on stderr, exit 2
    OpenEach,       // every Arguments entry is a picture opened in a process of its own
};

struct TCommandLine {
    TCommandAction Action = TCommandAction::Start;
    std::vector<std::string> Arguments;  // the operands: options and the first "--" taken out
    std::string Problem;                 // BadOption: one line, no line end
};

// `args`: after the program name. An argument starting with '-' before "--" is an
// option ("-" alone is a path). More than two operands, or a second one that names an
// existing file (`namesFile`), mean several pictures; otherwise the operands are the
// picture path and window name as always.
TCommandLine ReadCommandLine(const std::vector<std::string>& args,
                             const std::function<bool(const std::string&)>& namesFile);
// True when `path` names something that exists and is not a folder.
bool NamesExistingFile(const std::string& path);

// The text of --help, naming the files where `places` puts them.
std::string UsageText(const TDataPlaces& places);

// `path` made absolute against `workingDir` (no '/' at its end needed); already absolute
// paths are kept byte for byte.
std::string AbsolutePath(const std::string& path, const std::string& workingDir);
