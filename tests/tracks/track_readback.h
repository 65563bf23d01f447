// Reading a track back as GPSBabel reads it: its gpx or geojson reader, its own GPX writer
// (nine decimals), and the segments (trkseg, or for GeoJSON the route each LineString
// becomes), their points and times picked from that text.
#pragma once

#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/require_program.h"

namespace zelmora::test {

struct ReadPoint {
  double latitude = 0.0;
  double longitude = 0.0;
  std::string time;  // as GPSBabel writes it, "" when none
};
using ReadSegments = std::vector<std::vector<ReadPoint>>;

struct ReadBack {
  int status = -1;   // GPSBabel's exit status
  std::string text;  // its GPX, or its complaint
  ReadSegments segments;
};

// `format`: "gpx", "geojson" or "nmea". `scratch`: a folder of the test's own.
inline ReadBack readWithGpsBabel(const std::string& path, const std::string& format,
                                 const std::string& scratch) {
  ReadBack back;
  const std::string out = scratch + "/readback.gpx";
  const std::string log = scratch + "/readback.log";
  std::remove(out.c_str());
  std::remove(log.c_str());
  const pid_t pid = spawnProcess(
      {findProgram("gpsbabel"), "-i", format, "-f", path, "-o", "gpx", "-F", out}, log);
  back.status = waitForChild(pid);
  back.text = back.status == 0 ? readFileText(out) : readFileText(log);
  if (back.status != 0) return back;
  static const std::regex item(
      R"re(<(trkseg|rte)>|<(?:trkpt|rtept) lat="([-0-9.]+)" lon="([-0-9.]+)">|<time>([^<]*)</time>|</(?:trkpt|rtept)>)re");
  bool inPoint = false;
  for (auto it = std::sregex_iterator(back.text.begin(), back.text.end(), item);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    if (m[1].matched) {
      back.segments.emplace_back();
    } else if (m[2].matched && !back.segments.empty()) {
      back.segments.back().push_back({std::stod(m[2]), std::stod(m[3]), ""});
      inPoint = true;
    } else if (m[4].matched && inPoint) {
      back.segments.back().back().time = m[4];
    } else {
      inPoint = false;
    }
  }
  return back;
}

// xmllint's verdict on a file: "" when well-formed, else what it said.
inline std::string xmllintComplaint(const std::string& path, const std::string& scratch) {
  const std::string log = scratch + "/xmllint.log";
  std::remove(log.c_str());
  const pid_t pid = spawnProcess({findProgram("xmllint"), "--noout", path}, log);
  const int status = waitForChild(pid);
  return status == 0 ? std::string()
                     : "status " + std::to_string(status) + ": " + readFileText(log);
}

}  // namespace zelmora::test
