// The desktop id that location services which ask for one know the program by.
#include <errno.h>  // program_invocation_short_name

#include <mutex>
#include <string>

#include "zelmora/positioning/location_manager.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

namespace {

struct DesktopId {
  std::mutex mutex;
  std::string id;  // empty: the program's name
};

DesktopId& desktopId() {
  static auto* d = new DesktopId;  // never destroyed: a backend may ask during exit
  return *d;
}

}  // namespace

void setLocationDesktopId(std::string id) {
  DesktopId& d = desktopId();
  std::lock_guard lock(d.mutex);
  d.id = std::move(id);
}

std::string locationDesktopId() {
  DesktopId& d = desktopId();
  std::lock_guard lock(d.mutex);
  if (!d.id.empty()) return d.id;
  const char* name = program_invocation_short_name;
  return name && *name ? name : "zelmora";
}

}  // namespace zelmora::positioning
