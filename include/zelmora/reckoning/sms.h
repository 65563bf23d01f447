/// \file
/// sms_initialize: opens the process's connection to the motion sensor service, which the
/// dead-reckoning tracker opens and closes (startReckoning, stopReckoning). On Linux the service
/// is the accelerometer that iio-sensor-proxy offers on the system D-Bus; opening claims it, and
/// nothing is ever read through the connection.
#pragma once

#include <cstdint>

#include "zelmora/platform/export.h"

/// Opens the connection, whose handle the library keeps for the whole process (one for all
/// trackers and callers). Answers
/// - 0: the connection is open (or was open already: it is kept, and no second one is made);
/// - 5: no motion sensor service: no system bus, no iio-sensor-proxy on it, or no
///   accelerometer;
/// - below 0: the service refused or failed the claim: -errno of the D-Bus error, e.g. -13
///   (EACCES) for org.freedesktop.DBus.Error.AccessDenied; -110 (ETIMEDOUT) when the service
///   did not answer one of the calls within 2 s, however far the opening had got.
///
/// On any answer but 0 nothing is left open and the handle keeps its value. Not thread-safe:
/// callers that open and close the connection from several threads serialise that use.
ZELMORA_EXPORT std::int32_t sms_initialize();
