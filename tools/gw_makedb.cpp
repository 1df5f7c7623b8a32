// Makes the shipped application database from the schema and seed scripts, encrypted
// with the database password of the given settings file ($GLASSWING_DB_PASSWORD, when
// set, takes precedence, as it does in the program).
//
//   gw_makedb OUTPUT.wlv SETTINGS.xml SCRIPT.sql...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/Exception.h"
#include "store/unMdbCreate.h"
#include "store/unSetting.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTPUT.wlv SETTINGS.xml SCRIPT.sql...\n", argv[0]);
        return 2;
    }
    try {
        std::string password;
        if (const char* fromEnvironment = std::getenv("GLASSWING_DB_PASSWORD"); fromEnvironment && *fromEnvironment) {
            password = fromEnvironment;
        } else {
            password = ReadSettingText(argv[2], kDatabasePasswordXPath, 0);
        }
        CreateDatabase(argv[1], password, std::vector<std::string>(argv + 3, argv + argc));
    } catch (const Exception& e) {
        std::fprintf(stderr, "gw_makedb: %s\n", e.what());
        return 1;
    }
    return 0;
}
