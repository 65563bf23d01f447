// The console program's command line: what it asks for, read from the arguments in order.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmora::driver {

struct ConsoleOptions {
  enum class Action {
    Run,      // start the location source and log its updates
    Help,     // print the usage on standard output and end with status 0
    Version,  // print the version on standard output and end with status 0
    Misuse,   // the complaint is on standard error already; end with status 2
  };
  Action action = Action::Run;
  // --location SETTING: used instead of ZELMORA_LOCATION; an empty setting is the empty value.
  std::optional<std::string> location;
  // --json: each update also on standard output, one JSON object a line.
  bool json = false;
  // --once (1) or --count N: end with status 0 once this many fixes came; none: run on.
  std::optional<long> count;
  // --timeout SECONDS: end with status 3 when this long passes without a fix from the service.
  std::optional<std::chrono::milliseconds> timeout;
  // --interval SECONDS and --distance METRES: the manager's thinning; zero thins nothing.
  std::chrono::milliseconds interval{0};
  double distance = 0.0;
  // --last: print the last known position from the state file instead of a run.
  bool last = false;
  // --remember: keep the last known position in the state file during the run.
  bool remember = false;
  // --fences FILE: the GeoJSON file of regions whose entering, leaving and dwelling are told
  // on standard output beside the updates (it implies --json).
  std::optional<std::string> fences;
  // --svg FILE: the map of the run's track, written there at the end of the run.
  std::optional<std::string> svg;
  // -q, --quiet: nothing on standard error but the fixes' own lines.
  bool quiet = false;
  // --satellites: also a "sky" JSON line for every cycle whose satellites the service gives;
  // implies --json.
  bool satellites = false;
  // --between, --endpoint, --path, --area, --grid, --from-grid: a computation of exact
  // geodesy whose answer is printed (with --json as one JSON line) before the program ends;
  // nothing is started and the options of a run play no part. At most one is given.
  enum class Compute { None, Between, Endpoint, Path, Area, Grid, FromGrid };
  Compute compute = Compute::None;
  // Its numbers, as the option gives them: degrees (latitudes checked to lie in [-90, 90]),
  // and for --endpoint the distance in metres; all finite.
  std::vector<double> computeNumbers;
  // --path and --area: the file ("-" for standard input); --from-grid: the grid reference.
  std::string computeText;
  // --gpx FILE and --geojson FILE: the run's track, written as it goes; --force replaces a
  // file already there.
  std::optional<std::string> gpx;
  std::optional<std::string> geojson;
  bool force = false;
};

// Reads argv[1] to argv[argc - 1] with getopt_long: long options may be abbreviated to any
// prefix that names one of them (--loc, --js). Options take effect in order: the first
// --help, --version or misuse decides, so "--help --bogus" prints the usage. "--" ends the
// options; the program takes no operands, so any word after it, or any word not an option,
// is a misuse. A misuse is told on standard error as one line, "zelmora: " and getopt_long's
// own words (in the user's language) or "unexpected argument 'WORD' (see zelmora --help)";
// the words quoted have their control characters escaped, so it stays one line. argv[0] is
// not read. getopt_long's state is begun afresh, so it may be called any number of times.
ConsoleOptions parseConsoleOptions(int argc, const char* const* argv);

// `word` as a one-line message may quote it: control characters as \xHH.
std::string quotedWord(std::string_view word);

// The text --help prints, newline included.
std::string consoleUsage();

// The text --version prints: "zelmora VERSION\n".
std::string consoleVersion();

}  // namespace zelmora::driver
