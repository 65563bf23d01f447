// Where the library's own installed files are. An install may be moved to another prefix, or
// made into one other than the configured prefix (cmake --install --prefix, a package unpacked
// elsewhere), so the library looks next to itself before it trusts a configured path.
#pragma once

#include <string>

namespace zelmora::platform {

// The directory of the library's message catalogs (<dir>/<language>/LC_MESSAGES/zelmora.mo),
// the first of:
//   1. $ZELMORA_LOCALEDIR when it is set and not empty, as the user asked for it;
//   2. the catalog directory of the install the library was loaded from: the configured
//      relative path from the library directory to the locale directory, taken from the
//      directory of the loaded libzelmora.so (symbolic links resolved), when that is a
//      directory;
//   3. the locale directory configured at build time.
// Computed on every call; the environment is read, so call it before threads start changing it.
std::string catalogDirectory();

// Step 2 alone: the catalog directory next to the loaded library, or "" when the library's
// file cannot be found or has no such directory beside it.
std::string catalogDirectoryBesideLibrary();

}  // namespace zelmora::platform
