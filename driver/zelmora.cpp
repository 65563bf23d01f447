#include "zelmora/driver/zelmora.h"

#include "zelmora/platform/log.h"

Zelmora::~Zelmora() = default;

void Zelmora::onLocationUpdate(const zelmora::platform::Notification& notification) {
  zelmora::platform::log("onLocationUpdate:%@", notification);
}
