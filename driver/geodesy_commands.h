// The console's computations of exact geodesy: --between, --endpoint, --path, --area, --grid
// and --from-grid. Each answers from its options alone, starts nothing, and says what is wrong
// on standard error as one line.
#pragma once

#include <string>

#include "options.h"

namespace zelmora::driver {

// What a computation answers: the text for standard output (one line, newline included)
// when the status is 0; else the status, the complaint told already: 1 for a file that cannot
// be read or holds a line that is not a position, 2 for a grid reference that cannot be read.
struct ComputeOutcome {
  int status = 0;
  std::string text;
};

// Runs the computation that options.compute names (not None). Human lines give metres to 1e-9
// (area to 1e-4 m²) and degrees to 1e-12, in the C locale's notation; with options.json the
// one JSON line instead, its numbers the shortest that read back as the same double.
ComputeOutcome runComputation(const ConsoleOptions& options);

}  // namespace zelmora::driver
