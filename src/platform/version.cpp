#include "zelmora/version.h"

namespace zelmora {

// The macro is expanded here, in the library, so a program sees the version it runs with.
const char* version() noexcept {
  return ZELMORA_VERSION_STRING;
}

}  // namespace zelmora
