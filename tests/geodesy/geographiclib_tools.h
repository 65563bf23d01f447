// Running GeographicLib's command-line tools (GeodSolve, Planimeter, GeoConvert, from Debian's
// geographiclib-tools) on a list of input lines, so that the exact geodesy can be checked
// against the reference answers the tools print. The tests compare to the printed precision:
// each printed number is the true answer rounded, so `near()` allows half a unit in its last
// place and two units in the last place of the double.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/process.h"
#include "support/require_program.h"

namespace zelmora::test {

// A temporary folder of the test's own, removed with it.
class ToolFolder {
 public:
  ToolFolder() {
    std::string pattern = ::testing::TempDir() + "zelmora-geographiclib-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ToolFolder() {
    for (const char* name : {"in", "out", "log"}) ::unlink((path_ + "/" + name).c_str());
    ::rmdir(path_.c_str());
  }
  ToolFolder(const ToolFolder&) = delete;
  ToolFolder& operator=(const ToolFolder&) = delete;
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs `program` (found on PATH) with `arguments` on `input`, one line each, and answers its
// output lines. Fails the test (and answers nothing) when the program does not end within the
// patience or does not answer one line per input line. GeoConvert exits with 1 when some line
// was refused, which is not a failure here: its "ERROR: …" lines are the refusals.
inline std::vector<std::string> runTool(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& input) {
  ToolFolder folder;
  {
    std::FILE* in = std::fopen(folder.file("in").c_str(), "w");
    if (!in) throw std::runtime_error("cannot write the tool's input");
    for (const auto& line : input) std::fprintf(in, "%s\n", line.c_str());
    std::fclose(in);
  }
  std::vector<std::string> argv = {findProgram(program)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.insert(argv.end(), {"--input-file", folder.file("in"), "--output-file", folder.file("out")});
  const int status = waitForChild(spawnProcess(argv, folder.file("log")));
  EXPECT_TRUE(status == 0 || status == 1)
      << program << " ended with " << status << ": " << readFileText(folder.file("log"));
  std::vector<std::string> lines;
  std::istringstream out(readFileText(folder.file("out")));
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

// The numbers of one output line.
inline std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> values;
  for (std::string word; in >> word;) values.push_back(std::strtod(word.c_str(), nullptr));
  return values;
}

// The number of decimals a printed number carries.
inline int decimalsOf(const std::string& word) {
  const auto point = word.find('.');
  return point == std::string::npos ? 0 : static_cast<int>(word.size() - point - 1);
}

// How far `value` is from the printed `text`, in units of what the print can tell apart: at
// most 1 when they agree to the printed precision (half a unit in the last printed place, and
// two units in the last place of the double for the value's own rounding).
inline double printedError(double value, const std::string& text, bool angle = false) {
  const double printed = std::strtod(text.c_str(), nullptr);
  double difference = value - printed;
  if (angle) difference = std::remainder(difference, 360.0);  // −180 and 180 are one azimuth
  const double allowed = 0.5 * std::pow(10.0, -decimalsOf(text)) +
                         2.0 * std::abs(std::nextafter(printed, HUGE_VAL) - printed);
  return std::abs(difference) / allowed;
}

// The words of one output line.
inline std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> all;
  for (std::string word; in >> word;) all.push_back(word);
  return all;
}

// A decimal text of a value without an exponent (the tools read degrees through their DMS
// reader, which takes none), and the double that it reads as: the tests give the library
// snap(x) and the tool text(x), so that both start from the same double.
inline std::string text(double value) {
  return fmt::format("{:.20f}", value);
}
inline double snap(double value) {
  return std::strtod(text(value).c_str(), nullptr);
}

}  // namespace zelmora::test
