// The console program's --json output: one JSON object a line for every update it hears of,
// for scripts. Numbers are written in the C locale's notation whatever the program's locale,
// texts are escaped and always valid UTF-8, and a value JSON cannot carry (NaN, an infinity,
// an accuracy that is not known) is null.
#pragma once

#include <chrono>
#include <optional>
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
  std::string source;  // the backend that delivered the fix, else the source's name; may be empty
  // Of the fix behind the position, where the source gives it (ZMCoreLocationSource::lastFix);
  // each written as null when unknown.
  double speed = -1.0;          // metres per second; negative when unknown
  double course = -1.0;         // degrees clockwise from true north; negative when unknown
  std::optional<double> climb;  // metres per second upward
  std::optional<int> mode;      // 0 no fix, 2 2D, 3 3D
  std::optional<std::string_view> quality;  // fixQualityName()
  std::optional<double> hdop, vdop, pdop;   // dimensionless
  std::optional<int> satellitesUsed;
};

// The update that a kZMLocationUpdate notification carries. Its coordinate gives the
// position and the horizontal accuracy; when the source is a ZMCoreLocationSource whose
// latest fix (lastFix()) is that position, the fix gives the time, the vertical accuracy, the
// members beyond and the source, else the time is now and the rest unknown. A `nowhere`, `anywhere`
// or `restricted` coordinate, or none, is no fix.
JsonUpdate jsonUpdateFor(const platform::Notification& notification);

// {"class":"fix","fix":true,"latitude":48.5,"longitude":-2.25,"altitude":12,
//  "horizontalAccuracy":5,"verticalAccuracy":null,"time":"2026-12-22T08:00:00.000Z",
//  "source":"nmea:walk.nmea","speed":1.4,"course":20,"climb":null,"mode":3,"quality":"gps",
//  "hdop":1,"vdop":null,"pdop":null,"satellitesUsed":8} and a newline; without a fix
// {"class":"fix","fix":false,"time":…,"source":…}.
std::string jsonLine(const JsonUpdate& update);

// {"class":"region","event":"entered","region":"Harbour","time":"2026-12-22T08:00:00.000Z",
//  "latitude":48.5,"longitude":-2.25} and a newline: a region event of --fences.
std::string regionJsonLine(std::string_view event, std::string_view region,
                           std::chrono::system_clock::time_point time, double latitude,
                           double longitude);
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
