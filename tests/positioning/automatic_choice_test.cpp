// The choice of a service when nothing is set, over every combination that matters: a gpsd of
// the test's own with or without a receiver, or none; GeoClue2's name on the test's private
// bus, activatable there, or absent.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/gpsd_instance.h"
#include "support/log_capture.h"
#include "support/private_bus.h"
#include "support/require_program.h"
#include "support/watchdog.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/location_manager.h"

namespace zp = zelmora::platform;
namespace zpos = zelmora::positioning;
using namespace std::chrono_literals;

namespace {

// Each case pairs one of these with one GeoClue value. WithReceiver decides how the test's gpsd is
// made; Absent also makes one and then ends it, so the case still has a port to name.
enum class Gpsd { WithReceiver, WithoutReceiver, Absent };
// Activatable stands between the other two: a service file gives the bus the name, but no process
// owns it.
enum class GeoClue { Running, Activatable, Absent };

struct ChoiceCase {
  const char* name;
  Gpsd gpsd;
  GeoClue geoclue;
  const char* logged;  // what the choice's one log line holds ("{P}": the test gpsd's port)
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

std::string withPort(std::string text, int port) {
  if (const std::size_t at = text.find("{P}"); at != std::string::npos) {
    text.replace(at, 3, std::to_string(port));
  }
  return text;
}

class AutomaticChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AutomaticChoice, TakesTheBestServiceThereIs) {
  ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::gpsdUnavailable());
  ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::privateBusUnavailable());
  const ChoiceCase& c = GetParam();
  zelmora::test::PrivateBus bus;
  zelmora::test::GpsdInstance gpsd(c.gpsd == Gpsd::WithReceiver);
  // The object outlives its process here, because setting() and port() are still read below for
  // the backend and for the expected line.
  if (c.gpsd == Gpsd::Absent) gpsd.kill(SIGTERM);
  switch (c.geoclue) {
    case GeoClue::Running:
      bus.startBareMock("org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager",
                        "org.freedesktop.GeoClue2.Manager");
      break;
    case GeoClue::Activatable:
      // The choice is made on the name alone, before anything is started.
      std::ofstream(bus.serviceDirectory() + "/org.freedesktop.GeoClue2.service")
          << "[D-BUS Service]\nName=org.freedesktop.GeoClue2\nExec=/bin/false\nUser=root\n";
      // The stream above is a temporary, closed at the end of its statement, so the file is
      // complete on disk before the bus is told to read its configuration again.
      bus.reloadConfig();
      break;
    case GeoClue::Absent:
      break;
  }

  zelmora::test::LogCapture log;
  zp::RunLoop loop;
  auto manager =
      zpos::LocationManager::create(zpos::makeLocationBackend("auto?gpsd=" + gpsd.setting()), loop);
  manager->startUpdatingLocation();
  // Picks the lines that begin with "location: ". rfind with position 0 looks at the start of the
  // line only, so the same words further in do not count.
  auto chosen = [&] {
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
      if (line.rfind("location: ", 0) == 0) lines.push_back(line);
    }
    return lines;
  };
  // The test's thread is busy running the loop, so a second thread watches the log. Its 3 s bound
  // is below the loop's 5 s: if no line comes, the loop is still stopped in order and the count
  // check below reports it.
  std::thread watcher([&] {
    zelmora::test::waitUntil([&] { return !chosen().empty(); }, 3s);
    loop.post([&] {
      manager->stopUpdatingLocation();
      loop.stop();
    });
  });
  auto hold = loop.hold();  // until the watcher has seen the choice
  zelmora::test::runWithin(loop, 5s, "the choice to be logged");
  // The watcher uses the loop, the manager and the log by reference, so it has to end before they
  // do.
  watcher.join();
  hold.release();

  const auto lines = chosen();
  ASSERT_EQ(lines.size(), 1u) << "the choice is logged once";
  EXPECT_NE(lines[0].find(withPort(c.logged, gpsd.port())), std::string::npos) << lines[0];
}

constexpr const char* kGpsdPositions = "using gpsd://127.0.0.1:{P} (it gives positions)";
// Cut off inside the parenthesis: the test searches for this text within the logged line, so the
// rest of the wording is left open.
constexpr const char* kGpsdPresent = "using gpsd://127.0.0.1:{P} (it is running, without";
constexpr const char* kGeoClue = "using geoclue (it gives positions)";
// Everything found is used, best first, as a list.
constexpr const char* kGpsdThenGeoClue =
    "using gpsd://127.0.0.1:{P} (it gives positions), then geoclue (it gives positions)";
constexpr const char* kGeoClueThenGpsd =
    "using geoclue (it gives positions), then gpsd://127.0.0.1:{P} (it is running, without";

// Besides the order of the services, the table holds that an activatable GeoClue2 ranks like a
// running one: both stand ahead of a gpsd without a receiver. The case names become part of the
// test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AutomaticChoice,
    ::testing::Values(
        ChoiceCase{"receiver_beats_geoclue", Gpsd::WithReceiver, GeoClue::Running,
                   kGpsdThenGeoClue},
        ChoiceCase{"receiver_alone", Gpsd::WithReceiver, GeoClue::Absent, kGpsdPositions},
        ChoiceCase{"geoclue_beats_gpsd_without_receiver", Gpsd::WithoutReceiver, GeoClue::Running,
                   kGeoClueThenGpsd},
        ChoiceCase{"activatable_geoclue_beats_gpsd_without_receiver", Gpsd::WithoutReceiver,
                   GeoClue::Activatable, kGeoClueThenGpsd},
        ChoiceCase{"gpsd_without_receiver_alone", Gpsd::WithoutReceiver, GeoClue::Absent,
                   kGpsdPresent},
        ChoiceCase{"geoclue_alone", Gpsd::Absent, GeoClue::Running, kGeoClue},
        ChoiceCase{"nothing", Gpsd::Absent, GeoClue::Absent,
                   "no location service found (tried gpsd://127.0.0.1:{P} (not found), geoclue "
                   "(not found)); set ZELMORA_LOCATION to one of: gpsd"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
