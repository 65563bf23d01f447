// A program of its own that links the library and hands its command line to the console entry
// point, as a user's program may, with an update observer that throws: what
// ZELMORA_TEST_THROW names ("standard" for a std::runtime_error, else an int).
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "zelmora/driver/zelmora.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/sources/location_source.h"

int main(int argc, char** argv) {
  const char* kind = std::getenv("ZELMORA_TEST_THROW");
  const bool standard = kind && std::string(kind) == "standard";
  zelmora::platform::NotificationCenter::defaultCenter().addObserver(
      kZMLocationUpdate, nullptr, [standard](const zelmora::platform::Notification&) {
        if (standard) throw std::runtime_error("an observer failed");
        throw 42;
      });
  return zelmora_main(argc, argv);
}
