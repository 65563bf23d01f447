// gpsd's JSON protocol as this library reads it: a stream of bytes split into bounded lines,
// and each line read into a checked report (VERSION, DEVICES, WATCH, TPV, SKY, GST, ERROR). gpsd is
// a peer, not a part of the library: whatever it sends either becomes a report whose every
// field has the type and range written here, or is refused with a reason. Nothing here waits
// or touches a socket, so the backend, its tests and the fuzzer share it as it is.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelmora/positioning/fix.h"
#include "zelmora/positioning/sky.h"

namespace zelmora::positioning {

// The longest line accepted, in bytes, without its line end: twice the longest report gpsd
// 3.22 ever writes (GPS_JSON_RESPONSE_MAX, 4096), so a real report always fits.
inline constexpr std::size_t kGpsdMaxLine = 8192;

// The command that asks gpsd for its reports as JSON, one a line.
inline constexpr std::string_view kGpsdWatchCommand = "?WATCH={\"enable\":true,\"json\":true};\n";
// The command that says we stop listening.
inline constexpr std::string_view kGpsdUnwatchCommand = "?WATCH={\"enable\":false};\n";

// Splits what arrives from gpsd into lines ending in "\n" (a "\r" before it is dropped too).
// A line longer than kGpsdMaxLine is dropped whole, up to its line end, and counted; bytes
// after the last line end wait for the rest of their line, and never make a line of their own
// when the stream ends. The buffer never grows past kGpsdMaxLine plus one receive.
class GpsdLineSplitter {
 public:
  // How much one receive() may bring: the space() offered is at least this large whenever no
  // whole line is left.
  static constexpr std::size_t kReceiveSize = 16384;

  GpsdLineSplitter();

  // Where the next bytes go; call only after next() has answered nullopt.
  std::span<char> space();
  // `count` bytes (at most space().size()) were written at the start of space().
  void received(std::size_t count);
  // The next whole line, valid until the next call of any member; nullopt when none is left.
  std::optional<std::string_view> next();
  // How many lines were dropped for their length since the last call; counts from 0 again.
  std::size_t takeDropped() noexcept;
  // Forgets everything buffered (a new connection).
  void clear() noexcept;

 private:
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first byte not yet handed out
  std::size_t scan_ = 0;   // where the search for a line end goes on
  std::size_t end_ = 0;    // one past the last byte received
  std::size_t dropped_ = 0;
  bool discarding_ = false;  // inside an over-long line: everything up to its end goes
};

// gpsd's VERSION: who answers.
struct GpsdVersion {
  std::string release;  // e.g. "3.22"; at most 64 printable characters
  long protoMajor = 0;  // the protocol's version, 3 for every gpsd since 2.90
  long protoMinor = 0;
};

// gpsd's DEVICES: the receivers it reads. Every entry is an object naming its "path".
struct GpsdDevices {
  std::size_t count = 0;
};

// gpsd's WATCH: what it will send us. A flag it does not mention is nullopt.
struct GpsdWatch {
  std::optional<bool> enable, json;
};

// gpsd's TPV: time, position and velocity. Every value present is finite and in range; an
// absent one is nullopt.
struct GpsdTpv {
  int mode = 0;  // 0 not seen yet, 1 no fix, 2 two-dimensional, 3 three-dimensional
  std::optional<Fix::Clock::time_point> time;  // UTC, 1980 to 2200, to the nanosecond
  std::optional<double> latitude;              // degrees, [-90, 90]
  std::optional<double> longitude;             // degrees, [-180, 180]
  std::optional<double> altitudeMsl;           // metres above mean sea level, |x| <= 1e6
  std::optional<double> eph;                   // horizontal error estimate, metres, >= 0
  std::optional<double> epv;                   // vertical error estimate, metres, >= 0
  std::optional<double> speed;                 // over ground, m/s, >= 0
  std::optional<double> track;                 // course over ground, degrees, [0, 360]
  std::optional<double> climb;                 // metres per second upward, |x| <= 1e6
  // gpsd's fix status: 0 unknown, 1 normal, 2 DGPS, 3 RTK fixed, 4 RTK float, 5 dead
  // reckoning, 6 GNSS with dead reckoning, 7 time only (surveyed), 8 simulated, 9 P(Y); gpsd
  // leaves it out for a normal fix.
  std::optional<long> status;  // [0, 9]
};

// gpsd's GST: the receiver's error estimates for one cycle, from its GST sentence.
struct GpsdGst {
  std::optional<Fix::Clock::time_point> time;  // of the cycle, as for TPV
  std::optional<double> latitudeError;         // one standard deviation, metres, >= 0
  std::optional<double> longitudeError;        // the same
  std::optional<double> altitudeError;         // the same
};

// gpsd's SKY: the satellites in view. Each entry is an object whose every field read is checked
// as the TPV's are: "PRN" an integer 1 to 1000 (required), "gnssid" 0 to 7 and "svid" 0 to 1000
// (together, or neither), "sigid" 0 to 15, "el" -90 to 90, "az" 0 to 360, "ss" 0 to 254 (dB-Hz),
// "used" a boolean. An "ss" of 0, gpsd's figure for a satellite not tracked, is an unknown SNR.
struct GpsdSky {
  std::size_t satellites = 0;  // in view
  std::size_t used = 0;        // of those, used in the fix
  // The report lists its satellites (a SKY of DOPs alone does not): `list` is the sky, an
  // empty one when gpsd says it sees none.
  bool listed = false;
  std::vector<Satellite> list;
  bool usedKnown = false;                      // every entry says whether it is used
  std::optional<Fix::Clock::time_point> time;  // as the TPV's
  std::optional<double> hdop;                  // >= 0
};

// gpsd's ERROR: a complaint about what we sent.
struct GpsdError {
  std::string message;  // at most 200 printable characters (longer ones end in "...")
};

// A report of a class that this library does not read (PPS, TOFF, ATT, DEVICE, ...).
struct GpsdOther {
  std::string className;  // at most 64 printable characters
};

// A line that is not a report: not JSON, not an object, no class, or a field of a class read
// here of the wrong type or out of range.
struct GpsdRefused {
  std::string why;  // e.g. "TPV: \"lat\" out of range"
};

using GpsdReport = std::variant<GpsdRefused, GpsdVersion, GpsdDevices, GpsdWatch, GpsdTpv, GpsdSky,
                                GpsdError, GpsdOther, GpsdGst>;

// Reads one line as a report. Keeps its parser's buffers from line to line, so one reader per
// connection (or per thread) reads without allocating once warm.
class GpsdReportReader {
 public:
  GpsdReportReader();
  ~GpsdReportReader();
  GpsdReportReader(const GpsdReportReader&) = delete;
  GpsdReportReader& operator=(const GpsdReportReader&) = delete;

  // `line` without its line end; a line longer than kGpsdMaxLine is refused.
  GpsdReport read(std::string_view line);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// The system and number within it of a satellite of gpsd's: by its gnssid and svid (u-blox's
// numbering, as gpsd writes them), else by gpsd's PRN ranges; nullopt for IMES and numbers of no
// known range.
std::optional<std::pair<SatelliteSystem, int>> gpsdSatelliteName(std::optional<long> gnssid,
                                                                 std::optional<long> svid,
                                                                 long prn);
// The name of gpsd's sigid (u-blox's numbering) within a system, empty for an unknown one.
std::string_view gpsdSignalName(SatelliteSystem system, long sigid);

// An ISO 8601 UTC time as gpsd writes it, "2026-12-22T16:31:29.000Z" (the fraction, of one to
// nine digits, optional), and nothing else: a real date from 1980 to 2200; nullopt otherwise.
std::optional<Fix::Clock::time_point> parseGpsdTime(std::string_view text);

// `text` as a log line may carry it: printable ASCII kept, anything else a '?', at most `limit`
// characters (a longer text ends in "...").
std::string printableGpsdText(std::string_view text, std::size_t limit);

}  // namespace zelmora::positioning
