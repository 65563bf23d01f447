#include "install_dirs.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef ZELMORA_LOCALEDIR
#define ZELMORA_LOCALEDIR "/usr/local/share/locale"
#endif
#ifndef ZELMORA_LOCALEDIR_FROM_LIBDIR
#define ZELMORA_LOCALEDIR_FROM_LIBDIR "../share/locale"
#endif

namespace zelmora::platform {

std::string catalogDirectoryBesideLibrary() {
  // Any symbol of the library names the file it was loaded from: this function's own address.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&catalogDirectoryBesideLibrary), &info) == 0 ||
      !info.dli_fname || !*info.dli_fname)
    return {};
  namespace fs = std::filesystem;
  std::error_code error;
  // Resolved, so that a library reached through a linked directory (/lib -> usr/lib on a
  // merged /usr) finds the share directory of the tree it really lives in.
  const fs::path library = fs::canonical(info.dli_fname, error);
  if (error) return {};
  const fs::path dir = (library.parent_path() / ZELMORA_LOCALEDIR_FROM_LIBDIR).lexically_normal();
  if (!fs::is_directory(dir, error)) return {};
  return dir.string();
}

std::string catalogDirectory() {
  if (const char* dir = std::getenv("ZELMORA_LOCALEDIR"); dir && *dir) return dir;
  if (std::string beside = catalogDirectoryBesideLibrary(); !beside.empty()) return beside;
  return ZELMORA_LOCALEDIR;
}

}  // namespace zelmora::platform
