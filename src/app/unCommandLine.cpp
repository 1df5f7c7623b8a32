/*
 * Sorts the program's arguments into options and operands, and builds the help text and absolute
 * paths. Nothing here prints or exits: the outcome goes back to the caller as a value. Parsing
 * reaches the file system only through the namesFile callback, whose signature NamesExistingFile
 * fits.
 */
#include "app/unCommandLine.h"

#include <sys/stat.h>

// Arguments are read left to right and the first deciding option returns at once, dropping
// operands already gathered: "a.png --help -x" gives Help, "-x --help" gives BadOption.
TCommandLine ReadCommandLine(const std::vector<std::string>& args,
                             const std::function<bool(const std::string&)>& namesFile) {
    TCommandLine line;
    bool operandsOnly = false;
    for (const std::string& arg : args) {
        // The size test comes before arg[0], so an empty argument is an operand and is never
        // indexed. Once "--" was seen, a second "--" is an operand too.
        if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
            line.Arguments.push_back(arg);
        } else if (arg == "--") {
            operandsOnly = true;
        } else if (arg == "--help" || arg == "-h") {
            return {TCommandAction::Help, {}, {}};
        } else if (arg == "--version") {
            return {TCommandAction::Version, {}, {}};
        } else {
            return {TCommandAction::BadOption, {},
                    "glasswing: unknown option '" + arg + "'; try 'glasswing --help'"};
        }
    }
    const auto& a = line.Arguments;
    // The size checks keep a[1] in range, and namesFile is asked only when there are exactly two
    // operands. Three operands mean OpenEach even if none of them exists.
    if (a.size() > 2 || (a.size() == 2 && namesFile(a[1]))) line.Action = TCommandAction::OpenEach;
    return line;
}

bool NamesExistingFile(const std::string& path) {
    struct stat s{};
    // stat follows symbolic links, so a link to a file counts and a dangling one does not.
    return stat(path.c_str(), &s) == 0 && !S_ISDIR(s.st_mode);
}

std::string AbsolutePath(const std::string& path, const std::string& workingDir) {
    if (!path.empty() && path[0] == '/') return path;
    std::string dir = workingDir;
    // An empty workingDir becomes "/", and "/home" with "a.png" gives "/home/a.png"; "." and ".."
    // parts stay unresolved.
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir + path;
}

std::string UsageText(const TDataPlaces& places) {
    std::string text =
        "Usage: glasswing [PICTURE [WINDOW-NAME]]\n"
        "       glasswing PICTURE PICTURE...\n"
        "       glasswing --help | --version\n"
        "\n"
        "Shows a JPEG, PNG, GIF or BMP picture in a frameless window, sized to the picture\n"
        "and centred on the screen; every picture runs in a process of its own.\n"
        "Without a PICTURE it opens the launcher: each file dropped on it opens in a\n"
        "picture process of its own and is listed, so it can be raised or closed.\n"
        "\n"
        "  PICTURE       the picture file; one whose name starts with '-' goes after '--'\n"
        "  WINDOW-NAME   the name by which the launcher finds the picture (it passes\n"
        "                \"Glasswing_\" and a number)\n"
        "  Several pictures (more than two, or a second argument that is an existing\n"
        "  file) each open in a process of their own, as when dropped on the launcher.\n"
        "\n"
        "  -h, --help     print this help and exit\n"
        "      --version  print the version and exit\n"
        "\n"
        "In a picture window:\n"
        "  drag                         move the window\n"
        "  drag a right-hand corner     resize the window\n"
        "  wheel                        shift the window up or down\n"
        "  double-click                 enlarge the picture\n"
        "  right-click                  the menu: enlarge, reduce, original size, fit to\n"
        "                               the screen, minimise, save the display as JPEG or\n"
        "                               BMP, record and recall the display, settings,\n"
        "                               version, close\n"
        "\n"
        "Files";
    text += places.PerUser ? " (your own; the first start copies them from the shipped ones):\n"
                           : " (beside the program):\n";
    text += "  settings   " + places.SettingsFile() + "\n";
    text += "  database   " + places.DatabaseFile() + "  (menu layout, recorded displays)\n";
    // LogDir is joined without a separator, so it has to end in '/' itself.
    text += "  log        " + places.LogDir + places.LogFileName() + "\n";
    return text;
}
