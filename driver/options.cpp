#include "options.h"

#include <getopt.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "zelmora/version.h"

namespace zelmora::driver {

namespace {

// A word from the command line as it may be quoted in a one-line message.
std::string escaped(std::string_view word) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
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

ConsoleOptions misuse() {
  ConsoleOptions options;
  options.action = ConsoleOptions::Action::Misuse;
  return options;
}

enum LongOnly : int { kLocation = 256, kJson, kSatellites };

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"location", required_argument, nullptr, kLocation},
    {"json", no_argument, nullptr, kJson},
    {"satellites", no_argument, nullptr, kSatellites},
    {nullptr, 0, nullptr, 0},
};

// "+": the first word that is not an option ends them, as POSIX has it, so that an operand
// is found wherever it stands and never reordered behind the options that follow it.
constexpr char kShortOptions[] = "+hV";

}  // namespace

ConsoleOptions parseConsoleOptions(int argc, const char* const* argv) {
  // getopt_long quotes the words as they are and names the program by argv[0], so it reads
  // copies: the program's own name, and every word with its control characters escaped, so
  // that each complaint is one line that begins "zelmora: " however the program was started.
  std::vector<std::string> shown{"zelmora"};
  for (int i = 1; i < argc; ++i) shown.push_back(escaped(argv[i] ? argv[i] : ""));
  std::vector<char*> words;
  for (auto& word : shown) words.push_back(word.data());
  words.push_back(nullptr);
  const int count = static_cast<int>(shown.size());
  // An option's argument is the original word (or its part after '='): the option's name
  // before it holds no control character, so it sits at the same offset in both.
  auto original = [&](const char* argument) {
    for (int i = 1; i < count; ++i) {
      const char* begin = words[static_cast<std::size_t>(i)];
      if (argument >= begin && argument <= begin + shown[static_cast<std::size_t>(i)].size()) {
        return std::string(argv[i] ? argv[i] + (argument - begin) : "");
      }
    }
    return std::string(argument);
  };

  ConsoleOptions options;
  optind = 0;  // glibc's way to begin a new scan, its hidden state included
  opterr = 1;
  while (true) {
    const int option = ::getopt_long(count, words.data(), kShortOptions, kLongOptions, nullptr);
    switch (option) {
      case -1:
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
        options.location = original(optarg);
        break;
      case kJson:
        options.json = true;
        break;
      case kSatellites:
        options.satellites = options.json = true;
        break;
      default:  // getopt_long has said what is wrong
        return misuse();
    }
  }
}

std::string consoleUsage() {
  return R"(Usage: zelmora [--location SETTING] [--json] [--satellites]
       zelmora --help | --version
Log every position update of a location service until it has no more to tell.

Options:
  -h, --help               print this help and end
  -V, --version            print the version and end
      --location SETTING   use SETTING instead of ZELMORA_LOCATION
      --json               also print each update on standard output, one JSON object a
                           line: fix, latitude, longitude (degrees), altitude (metres above
                           mean sea level), horizontalAccuracy, verticalAccuracy (metres,
                           null when unknown), time (ISO 8601, UTC), source; a lost fix is
                           {"fix":false,...}
      --satellites         also print the satellites of each cycle whose satellites the
                           service gives, one line {"class":"sky",...} (implies --json):
                           time, used and visible (counts; used null when not told), hdop
                           (null when unknown), satellites: system (GPS, GLONASS, Galileo,
                           BeiDou, QZSS, SBAS, NavIC), id (the number within its system),
                           elevation, azimuth (degrees), snr (dB-Hz), used, signal (null
                           when unknown); a satellite heard on two signals is listed twice

Settings (ZELMORA_LOCATION or --location):
  (unset or empty), auto   the best service found: gpsd with a receiver, else GeoClue,
                           else gpsd without a receiver
  gpsd                     gpsd on this machine (127.0.0.1, port 2947)
  gpsd://HOST[:PORT]       gpsd on HOST (port 2947 by default)
  geoclue[:DESKTOP_ID][?accuracy=LEVEL]
                           GeoClue on the system bus; LEVEL is country, city,
                           neighborhood, street or exact (the default)
  nmea:PATH[?speed=FACTOR] replay an NMEA 0183 log at FACTOR times its own pace (default 1)
  nmea:DEVICE[?baud=N]     read a receiver on a serial device or FIFO (N default 4800)
  fixed:LAT,LON[,ALT[,ACC]]
                           one fix: degrees, metres above mean sea level, metres of
                           horizontal accuracy (defaults 0)

Environment:
  ZELMORA_LOCATION         the setting, when --location is not given
  ZELMORA_LOCALEDIR        where the library's message catalogs are
  LANGUAGE, LC_ALL, LC_MESSAGES, LANG
                           the language of the texts

Exit status:
  0   the run ended normally: a replay finished, a fixed position was given
  1   the location service failed: a bad setting, an unreadable log, a failed service,
      access denied; or standard output could not be written
  2   the command line is wrong
  70  an internal error (an uncaught exception)
  SIGINT, SIGTERM and SIGHUP stop the program cleanly; it then ends by that same signal
  (a shell shows 128 + the signal's number, 130 for Ctrl-C).
)";
}

std::string consoleVersion() {
  return std::string("zelmora ") + zelmora::version() + "\n";
}

}  // namespace zelmora::driver
