// The console program's --json output: one JSON object a line for every update it hears of,
// for scripts. Numbers are written in the C locale's notation whatever the program's locale,
// texts are escaped and always valid UTF-8, and a value JSON cannot carry (NaN, an infinity,
// an accuracy that is not known) is null.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "zelmora/platform/notification_center.h"
#include "zelmora/positioning/sky.h"

namespace zelmora::driver {

// What one line tells.
struct JsonUpdate {
  bool fix = false;        // false: the position is lost or withheld; only time and source follow
  double latitude = 0.0;   // degrees, north positive
  double longitude = 0.0;  // degrees, east positive
  double altitude = 0.0;   // metres above mean sea level
  double horizontalAccuracy = -1.0;            // metres; negative when unknown (written as null)
  double verticalAccuracy = -1.0;              // metres; negative when unknown (written as null)
  std::chrono::system_clock::time_point time;  // of the fix, else of the update
  std::string source;                          // the posting source's name, may be empty
};

// The update that a kZMLocationUpdate notification carries. Its coordinate gives the
// position and the horizontal accuracy; when the source is a ZMCoreLocationSource whose
// manager's latest fix is that position, the fix gives the time and the vertical accuracy,
// else the time is now and the vertical accuracy unknown. A `nowhere`, `anywhere` or
// `restricted` coordinate, or none, is no fix.
JsonUpdate jsonUpdateFor(const platform::Notification& notification);

// {"fix":true,"latitude":48.5,"longitude":-2.25,"altitude":12,"horizontalAccuracy":5,
//  "verticalAccuracy":null,"time":"2026-12-22T08:00:00.000Z","source":"CoreLocation"} and a
// newline; without a fix {"fix":false,"time":…,"source":…}.
std::string jsonLine(const JsonUpdate& update);

// {"class":"sky","time":"2026-12-22T08:00:00.000Z","used":8,"visible":12,"hdop":0.9,
//  "satellites":[{"system":"GPS","id":12,"elevation":45,"azimuth":210,"snr":38,"used":true,
//  "signal":"L1 C/A"},…]} and a newline: --satellites' line for a kZMSkyUpdate. used (both the
// count and each satellite's) is null when the service did not say which are used; hdop,
// elevation, azimuth, snr and signal are null when unknown.
std::string skyJsonLine(const positioning::Sky& sky);

// A JSON string, quotes included: '"', '\\' and control characters escaped, every byte that is
// not part of valid UTF-8 replaced by U+FFFD.
std::string jsonString(std::string_view text);

// The shortest text that reads back as the same double, in the C locale's notation; null for
// NaN and the infinities.
std::string jsonNumber(double value);

}  // namespace zelmora::driver
