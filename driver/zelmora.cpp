#include "zelmora/driver/zelmora.h"

#include <string>
#include <string_view>

#include "zelmora/platform/log.h"

Zelmora::~Zelmora() = default;

void Zelmora::onLocationUpdate(const zelmora::platform::Notification& notification) {
  // "onLocationUpdate:%@" as format() writes it, without parsing the format for every fix.
  constexpr std::string_view kPrefix = "onLocationUpdate:";
  std::string line;
  line.reserve(256);  // an update with a coordinate and its source takes about 220 bytes
  line += kPrefix;
  notification.appendDescription(line);
  zelmora::platform::logMessage(line);
}
