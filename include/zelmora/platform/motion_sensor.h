/// \file
/// The platform's motion sensor service, as the library opens and closes it: on Linux the
/// accelerometer that iio-sensor-proxy offers on the system D-Bus. Opening claims the sensor on
/// a connection of its own and names that connection by a small handle; releasing gives the
/// claim up and closes the connection. Nothing is ever read through it.
#pragma once

#include <cstdint>

#include "zelmora/platform/export.h"

namespace zelmora::platform {

/// Opens and releases connections to the motion sensor service; all its operations are static.
class ZELMORA_EXPORT MotionSensor {
 public:
  /// A name for one open connection; 0 names none.
  using Handle = std::uint32_t;

  /// open() claimed the accelerometer: the handle names the new connection.
  static constexpr std::int32_t kOpened = 0;
  /// open() found no motion sensor service: no system bus, nobody owning
  /// net.hadess.SensorProxy, or a service that answers HasAccelerometer false (or refuses to
  /// be asked).
  static constexpr std::int32_t kNotFound = 5;

  /// How long each call to the service (the HasAccelerometer read, the claim, the release)
  /// may take, in milliseconds, before it is given up.
  static constexpr int kCallBoundMs = 2000;

  /// Finds the service and claims its accelerometer on a new connection. On kOpened, `handle`
  /// names that connection; on any other result nothing stays open and `handle` is unchanged.
  /// Answers kOpened, kNotFound, -ETIMEDOUT when the service does not answer one of the calls
  /// within kCallBoundMs (however far the opening had got), or for any other failure of the
  /// claim -errno, negative so that it can never read as kNotFound: the errno that sd-bus maps
  /// the service's D-Bus error to (AccessDenied and Failed give -EACCES, NoReply and Timeout
  /// -ETIMEDOUT, an unknown error name -EIO), or the connection's own failure.
  static std::int32_t open(Handle& handle);

  /// Releases the claim that `handle` names (ReleaseAccelerometer, within kCallBoundMs) and
  /// closes its connection. 0 and handles that name no open connection are ignored. Answers
  /// 0, or -errno when the release call failed; the connection is closed either way, and the
  /// service drops a claim whose connection goes.
  static std::int32_t release(Handle handle) noexcept;

  /// Whether `handle` names an open connection.
  static bool isOpen(Handle handle) noexcept;
};

}  // namespace zelmora::platform
