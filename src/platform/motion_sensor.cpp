#include "zelmora/platform/motion_sensor.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "dbus/connection.h"

namespace zelmora::platform {

namespace {

constexpr const char* kService = "net.hadess.SensorProxy";
constexpr const char* kPath = "/net/hadess/SensorProxy";
constexpr const char* kInterface = "net.hadess.SensorProxy";

// The tracker's start and stop are synchronous: a frozen service must not hold their caller
// for sd-bus's default 25 s.
constexpr DBusConnection::Bound kCallBound{MotionSensor::kCallBoundMs};

// The open connections by handle. Never destroyed: a connection still open at exit is closed
// by the kernel, and the service drops its claim then.
struct Connections {
  std::mutex mutex;
  std::map<MotionSensor::Handle, DBusConnection> open;
  MotionSensor::Handle last = 0;

  // A handle that is neither 0 nor in use; handles are not reused soon after a release.
  MotionSensor::Handle nextHandle() {
    do {
      ++last;
    } while (last == 0 || open.contains(last));
    return last;
  }
};

Connections& connections() {
  static auto* c = new Connections;
  return *c;
}

std::int32_t codeOf(const DBusError& error) {
  if (error.isNoSuchPeer()) return MotionSensor::kNotFound;
  return -(error.errnum() > 0 ? error.errnum() : EIO);
}

// While the service is being found, a failure means that there is no sensor to open, unless
// the service was there and did not answer in time.
std::int32_t findingCodeOf(const DBusError& error) {
  return error.isTimeout() ? -ETIMEDOUT : MotionSensor::kNotFound;
}

}  // namespace

std::int32_t MotionSensor::open(Handle& handle) {
  std::optional<DBusConnection> bus;
  try {
    bus.emplace(DBusConnection::openSystem(kCallBound));
    if (!bus->getProperty<bool>(kService, kPath, kInterface, "HasAccelerometer")) return kNotFound;
  } catch (const DBusError& error) {
    return findingCodeOf(error);
  }
  try {
    bus->call(kService, kPath, kInterface, "ClaimAccelerometer", "");
  } catch (const DBusError& error) {
    return codeOf(error);
  }
  auto& c = connections();
  std::lock_guard lock(c.mutex);
  const Handle opened = c.nextHandle();
  c.open.emplace(opened, std::move(*bus));
  handle = opened;
  return kOpened;
}

std::int32_t MotionSensor::release(Handle handle) noexcept {
  if (handle == 0) return 0;
  std::optional<DBusConnection> bus;
  {
    auto& c = connections();
    std::lock_guard lock(c.mutex);
    auto it = c.open.find(handle);
    if (it == c.open.end()) return 0;
    bus.emplace(std::move(it->second));
    c.open.erase(it);
  }
  try {
    bus->call(kService, kPath, kInterface, "ReleaseAccelerometer", "");
  } catch (const DBusError& error) {
    return -(error.errnum() > 0 ? error.errnum() : EIO);
  } catch (...) {
    return -ENOMEM;
  }
  return 0;
}

bool MotionSensor::isOpen(Handle handle) noexcept {
  if (handle == 0) return false;
  auto& c = connections();
  std::lock_guard lock(c.mutex);
  return c.open.contains(handle);
}

}  // namespace zelmora::platform
