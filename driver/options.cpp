/*
 * Turns the command line into one ConsoleOptions and holds the help and version texts. The parser
 * lets getopt_long scan escaped copies of the words, then fetches each option's value from the
 * original words, checks it with the small readers above it and stores it in the result. The first
 * wrong word ends the parse: one line goes to standard error and a fresh result marked Misuse
 * replaces all that was gathered. The scan works through getopt's global variables, so two parses
 * must not run at the same time.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include "zelmora/version.h"

namespace zelmora::driver {

namespace {

// A word from the command line as it may be quoted in a one-line message.
std::string escaped(std::string_view word) {
  // Indexed by half a byte at a time: a newline, 0x0a, gives '0' and then 'a', so the word shows
  // \x0a.
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const char c : word) {
    // Without the cast, a byte from 0x80 up would be negative where char is signed, pass for a
    // control character and index hex below its start.
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable. A backslash is not doubled
    // either, so the result is for showing only and cannot be turned back into the word.
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// Starts from a default ConsoleOptions, so nothing parsed before the error reaches the caller
// beside the Misuse action.
ConsoleOptions misuse() {
  ConsoleOptions options;
  options.action = ConsoleOptions::Action::Misuse;
  return options;
}

// The values start at 256, above every character code, so what getopt_long returns for them cannot
// be confused with 'h', 'V', 'q' or its own '?'. The run from kBetween to kFromGrid must stay
// unbroken and in the order of kComputeOptions, because the parser subtracts kBetween to find the
// row.
enum LongOnly : int {
  kLocation = 256,
  kJson,
  kOnce,
  kCount,
  kTimeout,
  kInterval,
  kDistance,
  kLast,
  kRemember,
  kFences,
  kSatellites,
  kSvg,
  kBetween,
  kEndpoint,
  kPath,
  kArea,
  kGrid,
  kFromGrid,
  kGpx,
  kGeoJson,
  kForce
};

// With a null third member, getopt_long returns the fourth, which the parser's switch tells apart.
// The row of zeros ends the table and must stay last. getopt_long also takes any unambiguous
// beginning of a name (--sat for --satellites), so a new name can make a shorter form that worked
// before ambiguous.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"location", required_argument, nullptr, kLocation},
    {"json", no_argument, nullptr, kJson},
    {"once", no_argument, nullptr, kOnce},
    {"count", required_argument, nullptr, kCount},
    {"timeout", required_argument, nullptr, kTimeout},
    {"interval", required_argument, nullptr, kInterval},
    {"distance", required_argument, nullptr, kDistance},
    {"last", no_argument, nullptr, kLast},
    {"remember", no_argument, nullptr, kRemember},
    {"fences", required_argument, nullptr, kFences},
    {"svg", required_argument, nullptr, kSvg},
    {"quiet", no_argument, nullptr, 'q'},
    {"satellites", no_argument, nullptr, kSatellites},
    {"between", required_argument, nullptr, kBetween},
    {"endpoint", required_argument, nullptr, kEndpoint},
    {"path", required_argument, nullptr, kPath},
    {"area", required_argument, nullptr, kArea},
    {"grid", required_argument, nullptr, kGrid},
    {"from-grid", required_argument, nullptr, kFromGrid},
    {"gpx", required_argument, nullptr, kGpx},
    {"geojson", required_argument, nullptr, kGeoJson},
    {"force", no_argument, nullptr, kForce},
    {nullptr, 0, nullptr, 0},
};

// The largest number of seconds or metres an option takes: some 31 years, or 25 times round
// the Earth; more is a typing error, and it keeps every duration within its type.
constexpr double kLargestQuantity = 1e9;

// A decimal number in the C locale's notation, the whole word, in [0, kLargestQuantity].
std::optional<double> quantity(std::string_view word) {
  double value = 0.0;
  // from_chars ignores the locale, which the program sets to the user's, and takes neither leading
  // blanks nor a '+'. It stops at the first character that does not fit, so comparing end with the
  // end of the word is what refuses "5s"; "1e3" is read whole and gives 1000.
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars also reads "inf" and "nan" without an error. NaN would pass both range comparisons,
  // since each is false for it, so the isfinite test is needed.
  if (word.empty() || ec != std::errc() || end != word.data() + word.size() ||
      !std::isfinite(value) || value < 0.0 || value > kLargestQuantity) {
    return std::nullopt;
  }
  return value;
}

// The complaint about an option's value, one line; answers the misuse.
ConsoleOptions badValue(const char* option, const std::string& word, const char* wanted) {
  // The word is escaped here because callers pass the original one; a newline in it would
  // otherwise break the message in two.
  std::fprintf(stderr, "zelmora: --%s: '%s' is not %s (see zelmora --help)\n", option,
               escaped(word).c_str(), wanted);
  return misuse();
}

// Rounds to the nearest millisecond: 0.0014 s gives 1 and 0.0004 s gives 0. The callers pass only
// what quantity() accepted, so the largest result is 1e12, well within long long.
std::chrono::milliseconds millisecondsOf(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

// A comma-separated list of `count` finite decimal numbers in the C locale's notation, each
// with an optional '+' and spaces around it.
std::optional<std::vector<double>> numberList(std::string_view word, std::size_t count) {
  // Takes one item off the front of word on each turn, and answers nothing unless exactly `count`
  // items were read and the text is used up.
  std::vector<double> values;
  while (values.size() < count) {
    // find() gives npos when no comma is left; min turns that into the size, so the last item runs
    // to the end of the text and the test below can recognise it.
    const std::size_t comma = std::min(word.find(','), word.size());
    std::string_view item = word.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // from_chars refuses a leading '+', so one is dropped here. It is kept before a '-', so that
    // "+-5" fails instead of being read as -5; a lone "+" and "++5" fail too.
    if (item.size() > 1 && item.front() == '+' && item[1] != '-') item.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    // An item that is empty or only blanks is refused here, so "48.5,,2" is no list, and neither
    // is "48.5," when two numbers are wanted: the comma leaves an empty second item.
    if (item.empty() || ec != std::errc() || end != item.data() + item.size() ||
        !std::isfinite(value)) {
      return std::nullopt;
    }
    values.push_back(value);
    if (comma == word.size()) break;
    word.remove_prefix(comma + 1);
    // A comma came after the last wanted number, so even a bare trailing one is refused: with
    // count 2, "1,2," reads 1 and 2, then ends here with nothing after the comma.
    if (values.size() == count) return std::nullopt;  // more numbers than wanted
  }
  // Reached with too few values when the text ran out early, as "1" does with count 2.
  if (values.size() != count) return std::nullopt;
  return values;
}

// One row tells addComputation how to read an option's value. Each index in latitudes must be
// below numbers, since it is used on the list of values without a check; `wanted` completes the
// sentence "is not ..." in the complaint.
struct ComputeOption {
  const char* name;
  ConsoleOptions::Compute compute;
  std::size_t numbers;                 // 0: the option takes a file or a text
  std::vector<std::size_t> latitudes;  // which of the numbers are latitudes
  const char* wanted;
};

// The computation an option asks for, its value read and checked. False, with the complaint
// told, when the value is wrong or another computation came first.
bool addComputation(ConsoleOptions& options, const ComputeOption& what, const std::string& word) {
  // This also refuses the same option given twice, such as two --path, since the test looks only
  // at whether some computation is set.
  if (options.compute != ConsoleOptions::Compute::None) {
    std::fprintf(stderr,
                 "zelmora: --%s: only one of --between, --endpoint, --path, --area, --grid and "
                 "--from-grid at a time (see zelmora --help)\n",
                 what.name);
    return false;
  }
  // Set before the value is checked, so after a false the options are half filled; the caller must
  // drop them, as parseConsoleOptions does by returning misuse().
  options.compute = what.compute;
  if (what.numbers == 0) {
    // The comma operator is used for its first half's effect: badValue prints the complaint, its
    // ConsoleOptions is thrown away, and the function returns false.
    if (word.empty()) return badValue(what.name, word, what.wanted), false;
    // The text is kept as it came. Whether the file can be read or the reference makes sense is
    // not tested here, only that it is not empty.
    options.computeText = word;
    return true;
  }
  const auto values = numberList(word, what.numbers);
  if (!values) return badValue(what.name, word, what.wanted), false;
  for (const std::size_t i : what.latitudes) {
    // The poles themselves, 90 and -90, are allowed. For --between "10,20,95,30" the indices are 0
    // and 2: 10 passes and 95 is refused. The other numbers, longitudes among them, have no range
    // check here.
    if (std::abs((*values)[i]) > 90.0) {
      char number[32];
      // to_chars writes the number with a '.' in every locale, which printf's own conversions
      // would not. It adds no terminating zero, so the length goes to the "%.*s" below; the
      // shortest form of a double needs at most 24 of the 32 characters.
      const auto printed = std::to_chars(number, number + sizeof number, (*values)[i]);
      std::fprintf(stderr,
                   "zelmora: --%s: '%s': the latitude %.*s is outside [-90, 90] (see zelmora "
                   "--help)\n",
                   what.name, escaped(word).c_str(), static_cast<int>(printed.ptr - number),
                   number);
      return false;
    }
  }
  options.computeNumbers = *values;
  return true;
}

// Row i belongs to the enumerator kBetween + i: kPath - kBetween is 2, and the third row is
// "path". A row added, removed or moved here needs the same change in LongOnly, or an option would
// be read by another's rules.
const ComputeOption kComputeOptions[] = {
    {"between", ConsoleOptions::Compute::Between, 4, {0, 2}, "LAT1,LON1,LAT2,LON2 in degrees"},
    {"endpoint",
     ConsoleOptions::Compute::Endpoint,
     4,
     {0},
     "LAT,LON,AZIMUTH,DISTANCE in degrees and metres"},
    {"path", ConsoleOptions::Compute::Path, 0, {}, "a file name, or - for standard input"},
    {"area", ConsoleOptions::Compute::Area, 0, {}, "a file name, or - for standard input"},
    {"grid", ConsoleOptions::Compute::Grid, 2, {0}, "LAT,LON in degrees"},
    {"from-grid", ConsoleOptions::Compute::FromGrid, 0, {}, "a UTM/UPS or MGRS reference"},
};

// "+": the first word that is not an option ends them, as POSIX has it, so that an operand
// is found wherever it stands and never reordered behind the options that follow it.
constexpr char kShortOptions[] = "+hVq";

}  // namespace

// Scans the words from left to right, so an option given again replaces its earlier value, the
// computations excepted. --help and --version return at once and leave later words unread, while
// an error before them still ends in Misuse.
ConsoleOptions parseConsoleOptions(int argc, const char* const* argv) {
  // getopt_long quotes the words as they are and names the program by argv[0], so it reads
  // copies: the program's own name, and every word with its control characters escaped, so
  // that each complaint is one line that begins "zelmora: " however the program was started.
  std::vector<std::string> shown{"zelmora"};
  // A null word becomes an empty one, so shown keeps one entry for each argv index and the two can
  // be matched by i.
  for (int i = 1; i < argc; ++i) shown.push_back(escaped(argv[i] ? argv[i] : ""));
  std::vector<char*> words;
  // The pointers are taken only when shown is complete: adding to it could move the strings, and
  // short ones carry their characters with them. From here on shown must not change, since
  // getopt_long and original() both work on these addresses.
  for (auto& word : shown) words.push_back(word.data());
  // The vector ends in a null pointer as a real argv does; count does not include it.
  words.push_back(nullptr);
  // At least 1, even when argc is 0, because the program's name is always there.
  const int count = static_cast<int>(shown.size());
  // An option's argument is the original word (or its part after '='): the option's name
  // before it holds no control character, so it sits at the same offset in both.
  auto original = [&](const char* argument) {
    for (int i = 1; i < count; ++i) {
      const char* begin = words[static_cast<std::size_t>(i)];
      // The end is included because the empty value of "--svg=" points at the word's terminating
      // zero. Example: for "--svg=a", a newline and "b", the copy reads "--svg=a\x0ab"; optarg
      // lies 6 characters in, and argv[i] + 6 gives the value with its real newline. A value that
      // is a word of its own has offset 0.
      if (argument >= begin && argument <= begin + shown[static_cast<std::size_t>(i)].size()) {
        return std::string(argv[i] ? argv[i] + (argument - begin) : "");
      }
    }
    return std::string(argument);
  };

  ConsoleOptions options;
  optind = 0;  // glibc's way to begin a new scan, its hidden state included
  // Lets getopt_long print its own complaints about unknown options and missing values, which is
  // why the default case below prints nothing.
  opterr = 1;
  while (true) {
    const int option = ::getopt_long(count, words.data(), kShortOptions, kLongOptions, nullptr);
    switch (option) {
      case -1:
        // The scan stops at the first operand or after "--"; anything left is refused, since the
        // program takes no operands. The word shown is the escaped copy, so it needs no further
        // treatment.
        if (optind < count) {
          std::fprintf(stderr, "zelmora: unexpected argument '%s' (see zelmora --help)\n",
                       words[static_cast<std::size_t>(optind)]);
          return misuse();
        }
        return options;
      case 'h':
        options.action = ConsoleOptions::Action::Help;
        return options;
      case 'V':
        options.action = ConsoleOptions::Action::Version;
        return options;
      case kLocation:
        // Stored without a check, like the file names further down; only the numbers and the
        // computations are judged during the parse.
        options.location = original(optarg);
        break;
      case kJson:
        options.json = true;
        break;
      case kOnce:
        // Shares its field with --count, so the later of the two wins: "--once --count 3" asks for
        // three fixes.
        options.count = 1;
        break;
      case kCount: {
        const std::string word = original(optarg);
        long value = 0;
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        // Reading an integer stops at the '.', so "3.0" is refused, as is "+3". A number too large
        // for long comes back with an error in ec and is refused too, not cut down.
        if (word.empty() || ec != std::errc() || end != word.data() + word.size() || value < 1) {
          return badValue("count", word, "a whole number of fixes, 1 or more");
        }
        options.count = value;
        break;
      }
      case kTimeout: {
        const std::string word = original(optarg);
        const auto seconds = quantity(word);
        // The test is on the rounded milliseconds, not on the seconds: 0.0004 is a valid quantity
        // but would become a timeout of 0 ms, so it is refused along with 0.
        if (!seconds || millisecondsOf(*seconds).count() < 1) {
          return badValue("timeout", word, "a number of seconds, 0.001 to 1e9");
        }
        options.timeout = millisecondsOf(*seconds);
        break;
      }
      case kInterval: {
        const std::string word = original(optarg);
        const auto seconds = quantity(word);
        // Zero is accepted here and for the distance, unlike for the timeout.
        if (!seconds) return badValue("interval", word, "a number of seconds, 0 to 1e9");
        options.interval = millisecondsOf(*seconds);
        break;
      }
      case kDistance: {
        const std::string word = original(optarg);
        const auto metres = quantity(word);
        if (!metres) return badValue("distance", word, "a number of metres, 0 to 1e9");
        options.distance = *metres;
        break;
      }
      case kLast:
        options.last = true;
        break;
      case kRemember:
        options.remember = true;
        break;
      case kFences:
        options.fences = original(optarg);
        // No option sets json back to false, so the order of --fences and --json does not matter;
        // the same holds for --satellites.
        options.json = true;
        break;
      case kSvg:
        options.svg = original(optarg);
        break;
      case 'q':
        options.quiet = true;
        break;
      case kSatellites:
        options.satellites = options.json = true;
        break;
      case kBetween:
      case kEndpoint:
      case kPath:
      case kArea:
      case kGrid:
      case kFromGrid: {
        // Relies on the enumerators of these six cases being consecutive. The complaint is already
        // printed when this answers false, so misuse() adds no second line.
        if (!addComputation(options, kComputeOptions[option - kBetween], original(optarg))) {
          return misuse();
        }
        break;
      }
      case kGpx:
        options.gpx = original(optarg);
        break;
      case kGeoJson:
        options.geojson = original(optarg);
        break;
      case kForce:
        options.force = true;
        break;
      default:  // getopt_long has said what is wrong
        return misuse();
    }
  }
}

// Gives code outside this file the same escaping that the parser's own messages use.
std::string quotedWord(std::string_view word) {
  return escaped(word);
}

// A raw string, so quotes and line breaks stand as they are printed; a closing parenthesis
// directly followed by a double quote would end it early. Nothing ties this text to the code: a
// change to kLongOptions, to a limit or to a default must be made here by hand as well.
std::string consoleUsage() {
  return R"(Usage: zelmora [--location SETTING] [--json] [--satellites] [--quiet]
               [--fences FILE] [--once | --count N] [--timeout SECONDS]
               [--interval SECONDS] [--distance METRES] [--remember] [--svg FILE]
               [--gpx FILE] [--geojson FILE] [--force]
       zelmora --last [--json]
       zelmora [--json] --between LAT1,LON1,LAT2,LON2 | --endpoint LAT,LON,AZIMUTH,DISTANCE
               | --path FILE | --area FILE | --grid LAT,LON | --from-grid REFERENCE
       zelmora --help | --version
Log every position update of a location service until it has no more to tell, or until the
fixes asked for came.

Options:
  -h, --help               print this help and end
  -V, --version            print the version and end
      --location SETTING   use SETTING instead of ZELMORA_LOCATION
      --json               also print each update on standard output, one JSON object a
                           line: class ("fix"), fix, latitude, longitude (degrees), altitude
                           (metres above mean sea level), horizontalAccuracy,
                           verticalAccuracy (metres), time (ISO 8601, UTC), source (the
                           backend and its setting), speed (m/s), course (degrees), climb
                           (m/s), mode (0 no fix, 2, 3), quality (gps, dgps, rtk-fixed,
                           rtk-float, estimated, manual, simulated, pps), hdop, vdop, pdop,
                           satellitesUsed; null when unknown; a lost fix is
                           {"class":"fix","fix":false,"time":...,"source":...}
      --satellites         also print the satellites of each cycle whose satellites the
                           service gives, one line {"class":"sky",...} (implies --json):
                           time, used and visible (counts; used null when not told), hdop
                           (null when unknown), satellites: system (GPS, GLONASS, Galileo,
                           BeiDou, QZSS, SBAS, NavIC), id (the number within its system),
                           elevation, azimuth (degrees), snr (dB-Hz), used, signal (null
                           when unknown); a satellite heard on two signals is listed twice
  -q, --quiet              log only the updates (the onLocationUpdate lines): not what
                           was opened, retried or refused; the exit status still tells
      --once               end after the first fix (as --count 1)
      --count N            end after N fixes (N at least 1)
      --timeout SECONDS    end with status 3 when SECONDS pass without a fix from the
                           service: before the first, or between two (fixes withheld by
                           --interval or --distance count); decimals allowed
      --interval SECONDS   log a fix only SECONDS or more after the last one logged, by the
                           fixes' own times; the first fix, and the first after a loss,
                           at once; a loss always
      --distance METRES    log a fix only METRES or more (on the WGS 84 ellipsoid) from the
                           last one logged; the first and losses as for --interval
      --remember           keep the last known position in the state file (see Files);
                           without it the run keeps nothing
      --last               print the last known position kept by --remember, with its age
                           in seconds, and end: status 0, or 3 when none is kept (--json: one
                           JSON line with "age")
      --fences FILE        watch the regions of a GeoJSON file (Polygon, MultiPolygon, Point
                           with a "radius" in metres) and print, after the update that
                           makes it, one JSON line per event: {"class":"region","event":
                           "entered"|"left"|"dwelling" (60 s inside),"region":NAME,"time",
                           "latitude","longitude"}; NAME is the feature's name, else its
                           id, else its index; implies --json
      --svg FILE           at the end of the run, however it ends, draw the fixes logged as
                           a map in FILE (SVG, replaced if it exists): a track with a new
                           segment at each lost fix, green at its start and red at its end,
                           a graticule, a scale bar and north; status 1 when FILE cannot be
                           written (told before the run when it can be)
      --gpx FILE           also write the fixes to FILE as a GPX 1.1 track, a new segment
                           at each lost fix, flushed at most once a second and whole after
                           each flush (a run killed midway leaves a file that reads)
      --geojson FILE       the same as GeoJSON: one LineString per segment, its times in
                           the property "coordTimes"
      --force              replace the files of --gpx and --geojson if they exist; without
                           it an existing file is refused (status 1, before anything runs)

Exact geodesy on WGS 84 (print the answer and end; nothing is started; degrees north and
east positive, azimuths clockwise from north, metres; --json: one JSON line instead, its
class named below and its numbers in full):
      --between LAT1,LON1,LAT2,LON2
                           the shortest geodesic between two points: its distance (to 1e-9
                           m) and its azimuths at both ends (to 1e-12 degrees); "inverse"
      --endpoint LAT,LON,AZIMUTH,DISTANCE
                           the point DISTANCE metres (may be negative) along the geodesic
                           that leaves LAT,LON at AZIMUTH, and the azimuth there; "direct"
      --path FILE          the length of the path through the positions of FILE; "path"
      --area FILE          the area (m², to 1e-4; positive when the vertices go counter-
                           clockwise, negative clockwise) and perimeter of the polygon of
                           geodesic edges through the positions of FILE; "area"
                           FILE ("-": standard input) holds a position a line, "LAT,LON" or
                           "LAT LON"; blank lines and # comments are skipped
      --grid LAT,LON       the UTM or UPS position and the MGRS reference, to 1 mm; "grid"
      --from-grid REFERENCE
                           the latitude and longitude of a UTM/UPS position ("33n 500000
                           4500000", zone first or last) or of the centre of an MGRS square
                           ("33UXP04"): one with blanks in it is UTM/UPS; "from-grid"

Settings (ZELMORA_LOCATION or --location):
  (unset or empty), auto   the best service found: gpsd with a receiver, else GeoClue,
                           else gpsd without a receiver
  gpsd                     gpsd on this machine (127.0.0.1, port 2947)
  gpsd://HOST[:PORT]       gpsd on HOST (port 2947 by default)
  geoclue[:DESKTOP_ID][?accuracy=LEVEL]
                           GeoClue on the system bus; LEVEL is country, city,
                           neighborhood, street or exact (the default)
  nmea:PATH[?speed=FACTOR] replay an NMEA 0183 log at FACTOR times its own pace (default 1;
                           max: as fast as it reads, to convert it with --gpx)
  nmea:DEVICE[?baud=N]     read a receiver on a serial device or FIFO (N default 4800)
  nmea+tcp://HOST:PORT     read NMEA from a TCP server, connecting again when it closes
  nmea+udp://[ADDRESS]:PORT
                           read NMEA datagrams sent to PORT (of every address by default)
  fixed:LAT,LON[,ALT[,ACC]]
                           one fix: degrees, metres above mean sea level, metres of
                           horizontal accuracy (defaults 0)
  SETTING,SETTING[,...]    several, best first: fixes from the first that has them, the
                           next while it fails or has not answered for 10 s; split at
                           each comma that a scheme name follows (gpsd,fixed:48.85,2.35)

Environment:
  ZELMORA_LOCATION         the setting, when --location is not given
  ZELMORA_LOCALEDIR        where the library's message catalogs are
  LANGUAGE, LC_ALL, LC_MESSAGES, LANG
                           the language of the texts

Files:
  $XDG_STATE_HOME/zelmora/last-fix (else ~/.local/state/zelmora/last-fix)
                           the state file of --remember and --last, mode 0600; one that is
                           corrupt, another user's or writable by others is ignored

Exit status:
  0   the run ended normally: a replay finished, a fixed position was given, the fixes of
      --once or --count came; --last printed a position
  1   the location service failed: a bad setting, an unreadable log, a failed service,
      access denied; or standard output could not be written; the file of --path or
      --area cannot be read or has a line that is not a position
  2   the command line is wrong (a number, a latitude beyond 90, a grid reference)
  3   no position: --timeout ran out, or the service ended before the fixes of --once or
      --count came; --last has none kept
  4   no location service was found (nothing set, and none of the services answered)
  70  an internal error (an uncaught exception)
  SIGINT, SIGTERM and SIGHUP stop the program cleanly; it then ends by that same signal
  (a shell shows 128 + the signal's number, 130 for Ctrl-C).
)";
}

std::string consoleVersion() {
  // The leading std::string makes each + a string concatenation, and the text ends in its own
  // newline, as the help text does.
  return std::string("zelmora ") + zelmora::version() + "\n";
}

}  // namespace zelmora::driver
