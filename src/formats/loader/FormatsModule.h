#pragma once
// Registers the library formats (formats/list/FormatList.h) without loading their libraries:
// the module at `path` is opened when a picture of one of them is first read. A module
// that cannot be opened makes that read fail with the reason.
#include <string>

void RegisterLibraryFormatsFromModule(const std::string& path);
