// The zelmora console program, run as a subprocess on replayed NMEA logs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/nmea_text.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ConsoleRun {
  int status = -1;
  std::vector<std::string> messages;  // log lines without their date and program prefix
};

// Runs the program with the location setting given and collects what it logs on standard error.
ConsoleRun runConsole(const std::string& location, const std::string& arguments = "") {
  // An empty setting runs the program with ZELMORA_LOCATION unset.
  const std::string setting =
      location.empty() ? "-u ZELMORA_LOCATION" : "ZELMORA_LOCATION='" + location + "'";
  std::string command = "env " + setting + " '" ZELMORA_CONSOLE "' " + arguments + " 2>&1";
  ConsoleRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::string all;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) all.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    // "2026-12-22 16:31:29.042 zelmora[pid:tid] text"
    const std::size_t prefix = line.find("] ");
    EXPECT_NE(line.find(" zelmora["), std::string::npos) << line;
    run.messages.push_back(prefix == std::string::npos ? line : line.substr(prefix + 2));
  }
  return run;
}

using zelmora::test::withChecksum;

// The coordinate that an update line carries, "Nowhere" included.
std::string objectOf(const std::string& message) {
  const std::size_t at = message.find("object = ");
  if (at == std::string::npos) return "";
  return message.substr(at + 9, message.find(';', at) - at - 9);
}

void expectStart(const ConsoleRun& run) {
  ASSERT_GE(run.messages.size(), 2u);
  EXPECT_EQ(run.messages[0], "zelmora - you are here");
  EXPECT_EQ(run.messages[1].rfind("clSource: <ZMCoreLocationSource: 0x", 0), 0u) << run.messages[1];
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("zelmora-console-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(Console, LogsEveryFixInOrderAndANowherePerLostStretch) {
  const auto path = dir_ / "walk.nmea";
  {
    std::ofstream out(path);
    auto gga = [&](int s, const char* lat, int quality) {
      char body[128];
      if (quality) {
        std::snprintf(body, sizeof body, "GPGGA,0800%02d,%s,N,00215.0000,W,1,08,1.0,12.0,M,,M,,", s,
                      lat);
      } else {
        std::snprintf(body, sizeof body, "GPGGA,0800%02d,,,,,0,00,,,,,,,", s);
      }
      out << withChecksum(body) << "\r\n";
    };
    gga(0, "4830.0000", 1);
    gga(1, "4831.0000", 1);
    gga(2, "", 0);
    gga(3, "", 0);
    gga(4, "4832.0000", 1);
    gga(5, "", 0);
    gga(6, "4833.0000", 1);
  }
  ConsoleRun run = runConsole("nmea:" + path.string() + "?speed=1000");
  EXPECT_EQ(run.status, 0);
  expectStart(run);
  std::vector<std::string> objects;
  for (std::size_t i = 2; i < run.messages.size(); ++i) {
    EXPECT_EQ(run.messages[i].rfind("onLocationUpdate:<Notification: 0x", 0), 0u)
        << run.messages[i];
    EXPECT_NE(run.messages[i].find("kZMLocationSource = <ZMCoreLocationSource: 0x"),
              std::string::npos);
    objects.push_back(objectOf(run.messages[i]));
  }
  EXPECT_EQ(objects, (std::vector<std::string>{"N48° 30.0000' W2° 15.0000' MSL+12.0",
                                               "N48° 31.0000' W2° 15.0000' MSL+12.0", "Nowhere",
                                               "N48° 32.0000' W2° 15.0000' MSL+12.0", "Nowhere",
                                               "N48° 33.0000' W2° 15.0000' MSL+12.0"}));
}

TEST_F(Console, TheSampleWalkEndsByItself) {
  const std::string sample = ZELMORA_SOURCE_DIR "/data/sample-walk.nmea";
  int fixes = 0, lostStretches = 0;
  {
    std::ifstream in(sample);
    bool lost = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("$GPGGA,", 0) != 0) continue;
      const bool noFix = line.find(",0,00,") != std::string::npos;
      if (noFix && !lost) ++lostStretches;
      if (!noFix) ++fixes;
      lost = noFix;
    }
  }
  ASSERT_GT(fixes, 60);
  ASSERT_EQ(lostStretches, 1);
  ConsoleRun run = runConsole("nmea:" + sample + "?speed=200", "these arguments are not read");
  EXPECT_EQ(run.status, 0);
  expectStart(run);
  int updates = 0, nowheres = 0;
  for (const auto& m : run.messages) {
    if (m.rfind("onLocationUpdate:", 0) != 0) continue;
    ++updates;
    if (objectOf(m) == "Nowhere") ++nowheres;
  }
  EXPECT_EQ(updates, fixes + lostStretches);
  EXPECT_EQ(nowheres, lostStretches);
  EXPECT_EQ(run.messages.size(), 2u + updates);
}

TEST_F(Console, AnUnreadableLogGivesTheFailureLineAndEnds) {
  ConsoleRun run = runConsole("nmea:" + (dir_ / "missing.nmea").string());
  EXPECT_EQ(run.status, 0);
  expectStart(run);
  ASSERT_EQ(run.messages.size(), 3u);
  EXPECT_EQ(run.messages[2].rfind("locationManager:<LocationManager: 0x", 0), 0u);
  EXPECT_NE(run.messages[2].find("didFailWithError:Error Domain=zelmora.location Code=4"),
            std::string::npos)
      << run.messages[2];
}

TEST_F(Console, WithoutALocationServiceTheUpdateIsNowhere) {
  ConsoleRun run = runConsole("");
  EXPECT_EQ(run.status, 0);
  expectStart(run);
  // What was tried and what to set, once; then the update.
  ASSERT_EQ(run.messages.size(), 4u);
  EXPECT_EQ(run.messages[2].rfind("location: no location service found", 0), 0u)
      << run.messages[2];
  EXPECT_NE(run.messages[2].find("set ZELMORA_LOCATION to one of: "), std::string::npos);
  EXPECT_EQ(objectOf(run.messages[3]), "Nowhere");
}

}  // namespace
