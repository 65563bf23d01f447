/*
 * Runs one geodesic computation chosen on the command line and hands back a status with the
 * finished text, either a JSON line or a sentence in plain units. runComputation picks the handler
 * from options.compute; the handler takes its input from computeNumbers, from computeText, or from
 * a file named by computeText, calls the geodesy library and formats the answer. Results are
 * returned, not printed, while complaints about unreadable files, bad lines or bad grid references
 * go straight to standard error with a nonzero status and empty text. The handlers share no state
 * beyond the options they read.
 */
#include "geodesy_commands.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "json_line.h"
#include "zelmora/geodesy/exact.h"
#include "zelmora/geodesy/grid.h"

namespace zelmora::driver {

namespace {

// Status for a --path or --area input that cannot be opened, read or parsed; 0 stands for success.
constexpr int kBadFile = 1;
// Status for a --from-grid reference that the library refuses: the bad text came from the command
// line itself, not from a file.
constexpr int kBadCommandLine = 2;

using geodesy::GeoPoint;

// `value` with `decimals` decimals, in the C locale's notation whatever the program's locale
// (printf would follow LC_NUMERIC, which main() takes from the environment).
std::string fixed(double value, int decimals) {
  // Infinities come out as "nan" too, so the text holds either a plain decimal number or that one
  // word.
  if (!std::isfinite(value)) return "nan";
  // The largest double has 309 digits before the point; with a sign, the point and 12 decimals
  // that makes 323 characters.
  char buffer[400];  // the longest fixed form of a double with 12 decimals is far shorter
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // to_chars writes no terminating NUL, so the end of the text must come from result.ptr.
  return std::string(buffer, result.ptr);
}

// Nine decimals of a metre, that is, nanometres.
std::string metres(double value) {
  return fixed(value, 9);
}
std::string degrees(double value) {
  return fixed(value, 12);
}

// The JSON line of a computation: its class and members, each value written already.
std::string jsonObject(std::string_view name,
                       const std::vector<std::pair<std::string_view, std::string>>& members) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely on `"literal" + std::string&&`.
  std::string line = "{\"class\":";
  // The name and the keys are quoted here, but the values are pasted in as they stand: a caller
  // must pass text through jsonString first, or the line is not valid JSON.
  line += jsonString(name);
  for (const auto& [key, value] : members) {
    line += ',';
    line += jsonString(key);
    line += ':';
    line += value;
  }
  line += "}\n";
  return line;
}

ComputeOutcome between(const ConsoleOptions& options) {
  // Read by position: latitude and longitude of the first point, then of the second. The count is
  // not checked here, so four numbers must be present.
  const auto& n = options.computeNumbers;
  const auto answer = geodesy::inverse(n[0], n[1], n[2], n[3]);
  if (options.json) {
    return {0, jsonObject("inverse", {{"latitude1", jsonNumber(n[0])},
                                      {"longitude1", jsonNumber(n[1])},
                                      {"latitude2", jsonNumber(n[2])},
                                      {"longitude2", jsonNumber(n[3])},
                                      {"distance", jsonNumber(answer.distance)},
                                      {"initialAzimuth", jsonNumber(answer.initialAzimuth)},
                                      {"finalAzimuth", jsonNumber(answer.finalAzimuth)}})};
  }
  return {0, "distance " + metres(answer.distance) + " m, initial azimuth " +
                 degrees(answer.initialAzimuth) + " deg, final azimuth " +
                 degrees(answer.finalAzimuth) + " deg\n"};
}

ComputeOutcome endpoint(const ConsoleOptions& options) {
  // The same four slots as in between(), but the last two mean initial azimuth and distance, in
  // that order.
  const auto& n = options.computeNumbers;
  const auto answer = geodesy::direct(n[0], n[1], n[2], n[3]);
  if (options.json) {
    return {0, jsonObject("direct", {{"latitude1", jsonNumber(n[0])},
                                     {"longitude1", jsonNumber(n[1])},
                                     {"initialAzimuth", jsonNumber(n[2])},
                                     {"distance", jsonNumber(n[3])},
                                     {"latitude2", jsonNumber(answer.point.latitude)},
                                     {"longitude2", jsonNumber(answer.point.longitude)},
                                     {"finalAzimuth", jsonNumber(answer.finalAzimuth)}})};
  }
  return {0, "latitude " + degrees(answer.point.latitude) + ", longitude " +
                 degrees(answer.point.longitude) + ", final azimuth " +
                 degrees(answer.finalAzimuth) + " deg\n"};
}

// The result is a view into the caller's characters and must not outlive them. A newline does not
// count as a blank; readPositions takes it off itself.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> number(std::string_view word) {
  // from_chars accepts no leading plus, so one is dropped: "+5" reads as 5. In "+-5" it is kept,
  // which makes the parse fail instead of yielding -5; "++5" fails as well, on its second plus.
  if (word.size() > 1 && word.front() == '+' && word[1] != '-') word.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be consumed, so "12x" is refused; "1e999" fails with a range error, and
  // "inf" and "nan", which from_chars does accept, are stopped by the finiteness test.
  if (word.empty() || ec != std::errc() || end != word.data() + word.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// "LAT,LON" or "LAT LON" (blanks around either), degrees; the caller has taken off the
// comment and found the line not blank.
std::optional<GeoPoint> position(std::string_view line) {
  std::string_view first, second;
  // A comma takes precedence over blanks, so "45 , 7" splits at the comma. What follows the first
  // separator must be a single number: "1,2,3" leaves "2,3" and "1 2 3" leaves "2 3", both of
  // which number() refuses.
  if (const auto comma = line.find(','); comma != std::string_view::npos) {
    first = trimmed(line.substr(0, comma));
    second = trimmed(line.substr(comma + 1));
  } else {
    // The line arrives trimmed, so the first blank cannot be at its start and the latitude word is
    // not empty.
    const auto gap = line.find_first_of(" \t");
    if (gap == std::string_view::npos) return std::nullopt;
    first = line.substr(0, gap);
    second = trimmed(line.substr(gap));
  }
  const auto latitude = number(first), longitude = number(second);
  if (!latitude || !longitude) return std::nullopt;
  return GeoPoint{*latitude, *longitude};
}

// The positions of a --path or --area file, "-" being standard input; nullopt when the file
// cannot be read or a line is not a position, told on standard error.
std::optional<std::vector<GeoPoint>> readPositions(const char* option, const std::string& name) {
  const bool standardInput = name == "-";
  std::string shown = "standard input";
  if (!standardInput) {
    shown = "'";
    shown += quotedWord(name);
    shown += '\'';
  }
  // Both ways lead to the same reading loop; a null file can come only from fopen, whose errno the
  // message below reports.
  std::FILE* file = standardInput ? stdin : std::fopen(name.c_str(), "r");
  if (!file) {
    std::fprintf(stderr, "zelmora: --%s: cannot open %s: %s\n", option, shown.c_str(),
                 std::strerror(errno));
    return std::nullopt;
  }
  // Standard input stays open: it is the program's, not this reader's.
  struct Closer {
    std::FILE* file;
    bool own;
    ~Closer() {
      if (own) std::fclose(file);
    }
  } closer{file, !standardInput};
  std::vector<GeoPoint> points;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  // getline may move the buffer as it grows, so the guard holds the address of the pointer and
  // frees whatever it points to at the end, on the early returns too.
  const std::unique_ptr<char*, void (*)(char**)> freer(&buffer, [](char** b) { std::free(*b); });
  long lineNumber = 0;
  // Cleared so that a value left from earlier calls is not reported as the cause of a read error.
  errno = 0;
  for (ssize_t length; (length = ::getline(&buffer, &capacity, file)) >= 0;) {
    // Blank and comment lines count as well, so the number in a message matches what an editor
    // shows.
    ++lineNumber;
    std::string_view line(buffer, static_cast<std::size_t>(length));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // Without a '#', find gives npos and substr keeps the whole line. "45,7 # camp" becomes
    // "45,7", and a line holding just a comment becomes empty and is skipped.
    const std::string_view content = trimmed(line.substr(0, line.find('#')));
    if (content.empty()) continue;
    const auto point = position(content);
    // Two failures share this exit: text that is no pair of numbers, and a pair such as "91,0"
    // whose latitude is out of range. The message tells them apart by whether point is set.
    // Longitude is not limited here.
    if (!point || std::abs(point->latitude) > 90.0) {
      std::fprintf(stderr, "zelmora: --%s: %s, line %ld: '%s' is not %s\n", option, shown.c_str(),
                   lineNumber, quotedWord(line).c_str(),
                   point ? "a latitude in [-90, 90] and a longitude"
                         : "\"LAT,LON\" or \"LAT LON\" in degrees");
      return std::nullopt;
    }
    points.push_back(*point);
  }
  // getline returns -1 at the end of the file and on an error alike; the stream's error flag
  // separates them, so a partly read file is not taken for a complete one.
  if (std::ferror(file)) {
    std::fprintf(stderr, "zelmora: --%s: cannot read %s: %s\n", option, shown.c_str(),
                 std::strerror(errno != 0 ? errno : EIO));
    return std::nullopt;
  }
  // A file with no positions gives an empty vector, not nullopt, so callers go on to compute with
  // zero points.
  return points;
}

// The count is joined to the JSON unquoted, as a number. On failure readPositions has already told
// the user why, so nothing more is printed here.
ComputeOutcome path(const ConsoleOptions& options) {
  const auto points = readPositions("path", options.computeText);
  if (!points) return {kBadFile, {}};
  const double length = geodesy::pathLength(*points);
  const auto count = std::to_string(points->size());
  if (options.json) {
    return {0, jsonObject("path", {{"points", count}, {"length", jsonNumber(length)}})};
  }
  return {0, "length " + metres(length) + " m, " + count + " points\n"};
}

// Treats the positions as the vertices of a polygon, and gives the area with four decimals where
// lengths get nine.
ComputeOutcome area(const ConsoleOptions& options) {
  const auto points = readPositions("area", options.computeText);
  if (!points) return {kBadFile, {}};
  const auto measure = geodesy::polygonArea(*points);
  const auto count = std::to_string(points->size());
  if (options.json) {
    return {0, jsonObject("area", {{"vertices", count},
                                   {"area", jsonNumber(measure.area)},
                                   {"perimeter", jsonNumber(measure.perimeter)}})};
  }
  return {0, "area " + fixed(measure.area, 4) + " m2, perimeter " + metres(measure.perimeter) +
                 " m, " + count + " vertices\n"};
}

// Millimetres in both texts, as GeoConvert -p 3 prints them.
constexpr int kGridDecimals = 3;
// Five digits for each MGRS coordinate reach one metre; three more reach the millimetre, eight in
// all.
constexpr int kMgrsDigits = 5 + kGridDecimals;

ComputeOutcome grid(const ConsoleOptions& options) {
  const double latitude = options.computeNumbers[0], longitude = options.computeNumbers[1];
  // This local hides the function position() above. The UTM/UPS text is made from it, whereas the
  // MGRS text is made from the latitude and longitude again.
  const auto position = geodesy::gridPosition(latitude, longitude);
  const std::string utmUps = geodesy::utmUpsText(position, kGridDecimals);
  const std::string mgrs = geodesy::mgrsText(latitude, longitude, kMgrsDigits);
  if (options.json) {
    return {0, jsonObject("grid", {{"latitude", jsonNumber(latitude)},
                                   {"longitude", jsonNumber(longitude)},
                                   {"zone", std::to_string(position.zone)},
                                   {"hemisphere", jsonString(position.northern ? "n" : "s")},
                                   {"easting", jsonNumber(position.easting)},
                                   {"northing", jsonNumber(position.northing)},
                                   {"utmups", jsonString(utmUps)},
                                   {"mgrs", jsonString(mgrs)}})};
  }
  return {0, std::string(position.zone == geodesy::kUpsZone ? "UPS " : "UTM ") + utmUps +
                 ", MGRS " + mgrs + "\n"};
}

// A reference with a blank in it is UTM/UPS ("33n 500000 4500000"), one word MGRS.
ComputeOutcome fromGrid(const ConsoleOptions& options) {
  // Trimming has to come before the search for a blank: otherwise an MGRS word with a trailing
  // space would be read as UTM/UPS.
  const std::string_view text = trimmed(options.computeText);
  const bool utmUps = text.find_first_of(" \t") != std::string_view::npos;
  GeoPoint point;
  try {
    point = utmUps ? geodesy::geoPoint(geodesy::readUtmUps(text)) : geodesy::readMgrs(text);
  } catch (const std::invalid_argument& e) {
    // The library's message begins with the function's name, which tells a user nothing.
    std::string_view reason = e.what();
    // The first ": " ends the function name, since the "::" inside it has no space after it:
    // "zelmora::f: bad zone" is cut to "bad zone". A message of another shape is shown whole.
    if (reason.rfind("zelmora::", 0) == 0 && reason.find(": ") != std::string_view::npos) {
      reason.remove_prefix(reason.find(": ") + 2);
    }
    std::fprintf(stderr, "zelmora: --from-grid: %s (see zelmora --help)\n",
                 quotedWord(reason).c_str());
    return {kBadCommandLine, {}};
  }
  if (options.json) {
    // The reference is echoed as the user gave it, before trimming.
    return {0, jsonObject("from-grid", {{"reference", jsonString(options.computeText)},
                                        {"kind", jsonString(utmUps ? "utmups" : "mgrs")},
                                        {"latitude", jsonNumber(point.latitude)},
                                        {"longitude", jsonNumber(point.longitude)}})};
  }
  return {0,
          "latitude " + degrees(point.latitude) + ", longitude " + degrees(point.longitude) + "\n"};
}

}  // namespace

// The caller must have checked that a computation was asked for. Exceptions from the library pass
// through to it, except the invalid_argument that fromGrid turns into a status.
ComputeOutcome runComputation(const ConsoleOptions& options) {
  switch (options.compute) {
    case ConsoleOptions::Compute::Between:
      return between(options);
    case ConsoleOptions::Compute::Endpoint:
      return endpoint(options);
    case ConsoleOptions::Compute::Path:
      return path(options);
    case ConsoleOptions::Compute::Area:
      return area(options);
    case ConsoleOptions::Compute::Grid:
      return grid(options);
    case ConsoleOptions::Compute::FromGrid:
      return fromGrid(options);
    // Leaves the switch for the throw below, which also catches a value outside the enumeration.
    // With no default label, a compiler can warn when a new enumerator is not handled.
    case ConsoleOptions::Compute::None:
      break;
  }
  throw std::logic_error("runComputation: no computation asked for");
}

}  // namespace zelmora::driver
