#include "options.h"

#include <string_view>

#include "zelmora/version.h"

namespace zelmora::driver {

namespace {

// A word from the command line as it may be quoted in a one-line message.
std::string quoted(std::string_view word) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "'";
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
  out += '\'';
  return out;
}

ConsoleOptions misuse(std::string problem) {
  ConsoleOptions options;
  options.action = ConsoleOptions::Action::Misuse;
  options.problem = std::move(problem);
  return options;
}

}  // namespace

ConsoleOptions parseConsoleOptions(int argc, const char* const* argv) {
  ConsoleOptions options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i] ? argv[i] : "";
    if (optionsEnded || word.empty() || word[0] != '-' || word == "-") {
      return misuse("unexpected argument " + quoted(word) + " (see zelmora --help)");
    }
    if (word == "--") {
      optionsEnded = true;
    } else if (word == "--help" || word == "-h") {
      options.action = ConsoleOptions::Action::Help;
      return options;
    } else if (word == "--version" || word == "-V") {
      options.action = ConsoleOptions::Action::Version;
      return options;
    } else if (word == "--json") {
      options.json = true;
    } else if (word == "--location") {
      if (i + 1 >= argc || !argv[i + 1]) return misuse("option '--location' needs a setting");
      options.location = argv[++i];
    } else if (word.starts_with("--location=")) {
      options.location = std::string(word.substr(11));
    } else if (word.starts_with("--json=") || word.starts_with("--help=") ||
               word.starts_with("--version=")) {
      return misuse("option " + quoted(word.substr(0, word.find('='))) + " takes no value");
    } else {
      return misuse("unknown option " + quoted(word) + " (see zelmora --help)");
    }
  }
  return options;
}

std::string consoleUsage() {
  return R"(Usage: zelmora [--location SETTING] [--json]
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
