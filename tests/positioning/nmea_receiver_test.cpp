// A live NMEA receiver, played by a pseudo-terminal pair, a FIFO or a character device that is
// not a terminal: epochs arrive as soon as their cycle ends, a receiver that goes away is
// reported once and opened again (a pseudo-terminal never is), terminal settings are applied
// and put back (by the console program too, when a signal ends it), endless input never holds
// the run loop, and the backend keeps the contract every backend keeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/console_process.h"
#include "positioning/backend_conformance.h"
#include "positioning/nmea_lines.h"
#include "support/log_capture.h"
#include "support/nmea_text.h"
#include "support/pseudo_terminal.h"
#include "support/stop_timing.h"
#include "support/watchdog.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/location_manager.h"

namespace zp = zelmora::platform;
namespace zpos = zelmora::positioning;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelmora::test::BackendConformance;
using zelmora::test::LogCapture;
using zelmora::test::PseudoTerminal;
using zelmora::test::runWithin;
using zelmora::test::waitUntil;
using zelmora::test::withChecksum;

namespace {

// The time of day of epoch `i`: one a second from 12:00:00.
std::string timeOf(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", 12 + i / 3600, i / 60 % 60, i % 60);
  return text;
}

// Epoch i is at 48° 0.1·i' north, 2° west.
double latitudeOf(int i) {
  return 48.0 + 0.1 * i / 60.0;
}

std::string gga(int i, bool fix = true) {
  char body[128];
  if (fix) {
    std::snprintf(body, sizeof body, "GPGGA,%s,48%07.4f,N,00200.0000,W,1,08,1.0,12.0,M,,M,,",
                  timeOf(i).c_str(), 0.1 * i);
  } else {
    std::snprintf(body, sizeof body, "GPGGA,%s,,,,,0,00,,,,,,,", timeOf(i).c_str());
  }
  return withChecksum(body) + "\r\n";
}

std::string rmc(int i, bool fix = true) {
  char body[128];
  if (fix) {
    std::snprintf(body, sizeof body, "GPRMC,%s,A,48%07.4f,N,00200.0000,W,0.0,0.0,140626,,",
                  timeOf(i).c_str(), 0.1 * i);
  } else {
    std::snprintf(body, sizeof body, "GPRMC,%s,V,,,,,,,140626,,", timeOf(i).c_str());
  }
  return withChecksum(body) + "\r\n";
}

std::string epoch(int i, bool fix = true) {
  return gga(i, fix) + rmc(i, fix);
}

struct Event {
  bool fix = false;
  long code = -1;  // of a failure
  double latitude = 0.0;
  Clock::time_point at;
  std::string why;                            // of a failure
  std::shared_ptr<const zpos::Fix> location;  // of a fix
};

// Records every report with its time; safe to read from another thread.
struct EventListener : zpos::LocationBackendListener {
  std::function<void(const Event&)> after;  // called on the loop's thread after recording

  void backendDidUpdate(std::shared_ptr<const zpos::Fix> fix) override {
    record({true, -1, fix->coordinate().latitude, Clock::now(), {}, fix});
  }
  void backendDidFail(std::shared_ptr<const zp::Error> error) override {
    record({false, error->code(), 0.0, Clock::now(), error->description(), nullptr});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex);
    return events_;
  }
  std::size_t count(const std::function<bool(const Event&)>& which) const {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), which));
  }
  std::size_t fixes() const {
    return count([](const Event& e) { return e.fix; });
  }
  std::size_t failures(long code) const {
    return count([code](const Event& e) { return !e.fix && e.code == code; });
  }

 private:
  void record(Event e) {
    {
      std::lock_guard lock(mutex);
      events_.push_back(e);
    }
    if (after) after(e);
  }
  mutable std::mutex mutex;
  std::vector<Event> events_;
};

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("zelmora-receiver-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes one epoch a period, with a fix, to whichever pseudo-terminal it is pointed at.
class Feeder {
 public:
  explicit Feeder(std::chrono::milliseconds period)
      : thread_([this, period] {
          for (int i = 0; !done_; ++i) {
            {
              std::lock_guard lock(mutex_);
              if (target_) target_->offer(epoch(i % 3000));
            }
            std::this_thread::sleep_for(period);
          }
        }) {}
  ~Feeder() {
    done_ = true;
    thread_.join();
  }
  void pointAt(PseudoTerminal* target) {
    std::lock_guard lock(mutex_);
    target_ = target;
  }

 private:
  std::mutex mutex_;
  PseudoTerminal* target_ = nullptr;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Opens the write end of a FIFO once its reader is there, within `bound`; -1 otherwise.
int openFifoWriter(const std::filesystem::path& fifo, std::chrono::milliseconds bound) {
  int fd = -1;
  waitUntil(
      [&] {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;  // ENXIO while no reader has it open
      },
      bound);
  return fd;
}

bool writeAll(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// --- Epochs as they come ---

TEST(NmeaReceiver, DeliversEachEpochAsSoonAsItsCycleEnds) {
  PseudoTerminal pty;
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend("nmea:" + pty.path());
  EventListener listener;
  constexpr int kEpochs = 20;
  int written = 0;
  Clock::time_point cycleEnd;  // when the sentence that ends the latest cycle was written
  std::vector<Clock::duration> latencies;
  auto writeNext = [&] {
    // A lost stretch in the middle: its epochs end the same way.
    const bool fix = written < 8 || written > 10;
    ASSERT_TRUE(pty.write(gga(written, fix)));
    cycleEnd = Clock::now();
    ASSERT_TRUE(pty.write(rmc(written, fix)));
    ++written;
  };
  listener.after = [&](const Event& e) {
    latencies.push_back(e.at - cycleEnd);
    // Each report is of the epoch just written, never of the one before.
    if (e.fix) {
      EXPECT_NEAR(e.latitude, latitudeOf(written - 1), 1e-9) << "epoch " << written - 1;
    }
    if (!e.fix) {
      EXPECT_EQ(e.code, zpos::kLocationUnknown);
      // The rest of a lost stretch says nothing: write on without waiting for a report.
      while (written < 11) writeNext();
    }
    if (written < kEpochs) {
      writeNext();
    } else {
      backend->stop();
    }
  };
  loop.post([&] {
    backend->start(loop, listener);
    writeNext();
  });
  ASSERT_TRUE(runWithin(loop, 10s, "every epoch written to be reported"));
  const auto events = listener.events();
  ASSERT_EQ(events.size(), kEpochs - 2u);  // one report for the lost stretch of three
  for (std::size_t i = 0; i < latencies.size(); ++i) {
    // Far below the 200 ms after which a quiet receiver's epoch ends by itself.
    EXPECT_LT(latencies[i], 150ms) << "report " << i;
  }
}

// A receiver that stamps each sentence as it writes it: a GLL 2 ms before the GGA and RMC of
// its cycle, another 2 ms after. Each cycle is one fix, named by the receiver's setting, with
// what its GST gives; a GSA and VTG written after the GGA and RMC, once the fix is out, go to
// the next cycle's fix.
TEST(NmeaReceiver, AJitteredCycleIsOneFixWithEveryMember) {
  PseudoTerminal pty;
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend("nmea:" + pty.path());
  EventListener listener;
  const auto cycle = [&](int second) {
    const std::string t = "1208" + std::to_string(20 + second);
    for (const std::string& body :
         {"GNGLL,4807.038,N,01131.000,E," + t + ".758,A,A",
          "GNGST," + t + ".76,9,,,,0.30,0.40,0.50",
          "GNGGA," + t + ".76,4807.038,N,01131.000,E,5,17,0.7,545.4,M,46.9,M,1.0,0",
          "GNRMC," + t + ".76,A,4807.038,N,01131.000,E,,,020127,,,F",
          std::string("GNGSA,A,3,04,05,09,12,,,,,,,,,1.3,0.7,1.1,1"),
          std::string("GNVTG,84.4,T,,M,022.4,N,41.5,K,F"),
          "GNGLL,4807.038,N,01131.000,E," + t + ".762,A,A"}) {
      ASSERT_TRUE(pty.write(withChecksum(body) + "\r\n"));
    }
  };
  listener.after = [&](const Event&) {
    if (listener.count([](const Event& e) { return e.fix; }) == 3) backend->stop();
  };
  loop.post([&] {
    backend->start(loop, listener);
    for (int second = 0; second < 3; ++second) cycle(second);
  });
  ASSERT_TRUE(runWithin(loop, 10s, "three fixes"));
  const auto events = listener.events();
  ASSERT_EQ(events.size(), 3u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_TRUE(events[i].fix) << events[i].why;
    const zpos::Fix& f = *events[i].location;
    EXPECT_EQ(f.timestamp() - events[0].location->timestamp(), i * 1s);
    EXPECT_EQ(f.source(), "nmea:" + pty.path());
    EXPECT_EQ(f.quality(), zpos::FixQuality::RtkFloat);
    EXPECT_EQ(f.satellitesUsed(), 17);
    EXPECT_EQ(f.hdop(), 0.7);
    EXPECT_NEAR(f.horizontalAccuracy(), 0.5, 1e-12);  // GST's, not 0.7 × 5 m
    EXPECT_EQ(f.verticalAccuracy(), 0.5);
    if (i == 0) continue;
    EXPECT_EQ(f.mode(), zpos::FixMode::ThreeD);
    EXPECT_EQ(f.vdop(), 1.1);
    EXPECT_EQ(f.pdop(), 1.3);
  }
}

TEST(NmeaReceiver, AnEpochEndsAtTheNextTimeStampOrAfterAQuietSpell) {
  PseudoTerminal pty;
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend("nmea:" + pty.path());
  EventListener listener;
  Clock::time_point wroteAt;
  std::vector<std::pair<int, Clock::duration>> seen;  // epoch, time after its write
  listener.after = [&](const Event& e) {
    ASSERT_TRUE(e.fix);
    const int i = static_cast<int>(std::lround((e.latitude - 48.0) * 600.0));
    seen.emplace_back(i, e.at - wroteAt);
    switch (seen.size()) {
      case 1:  // a GGA alone ended its epoch by the quiet spell after it
        wroteAt = Clock::now();
        ASSERT_TRUE(pty.write(gga(1) + gga(2)));
        break;
      case 3:  // a cycle, its sentence repeated after it closed, the next cycle
        wroteAt = Clock::now();
        ASSERT_TRUE(pty.write(gga(3) + rmc(3) + gga(3) + epoch(4)));
        break;
      case 5:
        backend->stop();
        zelmora::test::lingerAfter(loop, 400ms);  // a late report would come within this
        break;
    }
  };
  loop.post([&] {
    backend->start(loop, listener);
    wroteAt = Clock::now();
    ASSERT_TRUE(pty.write(gga(0)));
  });
  ASSERT_TRUE(runWithin(loop, 10s, "the epochs and the pause after the stop"));
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].first, 0);
  EXPECT_GE(seen[0].second, 199ms);
  EXPECT_LT(seen[0].second, 200ms + 150ms);
  EXPECT_EQ(seen[1].first, 1);
  EXPECT_LT(seen[1].second, 150ms);  // ended by the time stamp of epoch 2
  EXPECT_EQ(seen[2].first, 2);
  EXPECT_GE(seen[2].second, 199ms);
  EXPECT_EQ(seen[3].first, 3);
  EXPECT_LT(seen[3].second, 150ms);
  EXPECT_EQ(seen[4].first, 4) << "the sentence repeated after its cycle closed made an epoch";
}

// A receiver's cycle is delivered at its GGA and RMC, before the GSV that follow them: its sky
// comes when the next cycle begins, or after the quiet spell, and a set cut short gives none.
TEST(NmeaReceiver, EachCycleGivesItsSkyOnceItsSatellitesAreAllIn) {
  struct SkyListener : EventListener {
    std::vector<std::string> order;
    void backendDidUpdate(std::shared_ptr<const zpos::Fix> fix) override {
      order.push_back("fix " +
                      std::to_string(std::lround((fix->coordinate().latitude - 48.0) * 600.0)));
      EventListener::backendDidUpdate(std::move(fix));
    }
    void backendDidUpdateSky(std::shared_ptr<const zpos::Sky> sky) override {
      const auto s =
          std::chrono::duration_cast<std::chrono::seconds>(sky->time().time_since_epoch());
      order.push_back("sky " + std::to_string(s.count() % 60) + " " +
                      std::to_string(sky->visible()) + "/" + std::to_string(sky->used()));
      if (after) after({});
    }
  };
  const auto line = [](const std::string& body) { return withChecksum(body) + "\r\n"; };
  PseudoTerminal pty;
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend("nmea:" + pty.path());
  SkyListener listener;
  listener.after = [&](const Event&) {
    if (listener.order.back() == "sky 0 1/1") {
      // Cycle 1 in two GSV messages, the first before the RMC that delivers its fix.
      ASSERT_TRUE(pty.write(gga(1) + line("GPGSV,2,1,02,12,45,210,38") + rmc(1) +
                            line("GPGSV,2,2,02,14,20,100,30") + epoch(2) +
                            line("GPGSV,2,1,05,12,45,210,38") + epoch(3)));
    } else if (listener.order.back() == "fix 3") {
      backend->stop();
      zelmora::test::lingerAfter(loop, 400ms);  // a late sky would come within this
    }
  };
  loop.post([&] {
    backend->start(loop, listener);
    ASSERT_TRUE(pty.write(epoch(0) + line("GPGSA,A,3,12,,,,,,,,,,,,1.8,1.0,1.5") +
                          line("GPGSV,1,1,01,12,45,210,38")));
  });
  ASSERT_TRUE(runWithin(loop, 10s, "the cycles and the pause after the stop"));
  EXPECT_EQ(listener.order, (std::vector<std::string>{"fix 0", "sky 0 1/1", "fix 1", "sky 1 2/0",
                                                      "fix 2", "fix 3"}));
}

// --- A receiver that goes away ---

// Unplugged between the GGA and the RMC of a cycle: what the receiver already said is
// delivered, then the loss, once; and a pseudo-terminal is never opened again, so the run ends
// by itself.
TEST(NmeaReceiver, AnUnpluggedTerminalDeliversWhatItSaidThenTheLossAndEnds) {
  LogCapture log;
  auto pty = std::make_unique<PseudoTerminal>();
  const std::string path = pty->path();
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend("nmea:" + path);
  EventListener listener;
  std::thread director([&] {
    EXPECT_TRUE(waitUntil([&] { return listener.fixes() == 1; }, 3s)) << "no first fix";
    EXPECT_TRUE(pty->write(gga(1)));    // the cycle's RMC never comes
    std::this_thread::sleep_for(50ms);  // well inside the quiet spell that would end it
    pty->hangUp();
  });
  loop.post([&] {
    backend->start(loop, listener);
    ASSERT_TRUE(pty->write(epoch(0)));
  });
  const bool ended = runWithin(loop, 5s, "the run to end after its pseudo-terminal went away");
  director.join();
  ASSERT_TRUE(ended);
  std::vector<std::string> shape;
  for (const Event& e : listener.events()) {
    shape.push_back(e.fix ? "fix " + std::to_string(std::lround((e.latitude - 48.0) * 600.0))
                          : std::to_string(e.code));
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"fix 0", "fix 1", "2"}));
  EXPECT_NE(listener.events().back().why.find(path + " went away"), std::string::npos)
      << listener.events().back().why;
  bool said = false;
  for (const auto& line : log.lines()) said = said || line.find("not opened again") != line.npos;
  EXPECT_TRUE(said) << "the end of the run was not explained in the log";
}

// How many of this process's descriptors are open on `path`.
int descriptorsOn(const std::string& path) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    count += std::filesystem::read_symlink(entry.path(), ec) == path && !ec;
  }
  return count;
}

// Puts a terminal as a user's shell would hold it, cooked and echoing, at 1200 baud (a rate no
// setting here asks for), and answers its settings as it keeps them.
termios makeCooked(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  t.c_iflag |= ICRNL | IXON;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  ::cfsetispeed(&t, B1200);
  ::cfsetospeed(&t, B1200);
  EXPECT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  return t;
}

testing::AssertionResult holdsSettings(int fd, const termios& expected) {
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return testing::AssertionFailure() << "tcgetattr failed";
  if (now.c_iflag == expected.c_iflag && now.c_oflag == expected.c_oflag &&
      now.c_cflag == expected.c_cflag && now.c_lflag == expected.c_lflag &&
      ::cfgetispeed(&now) == ::cfgetispeed(&expected) &&
      ::cfgetospeed(&now) == ::cfgetospeed(&expected) &&
      std::equal(std::begin(now.c_cc), std::end(now.c_cc), std::begin(expected.c_cc))) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "the terminal's settings changed: lflag " << std::hex << expected.c_lflag << " -> "
         << now.c_lflag << ", speed " << ::cfgetispeed(&expected) << " -> " << ::cfgetispeed(&now);
}

// Whether a terminal was opened by this process other than by its own test descriptor.
testing::AssertionResult untouched(const PseudoTerminal& pty, const termios& settings) {
  if (int n = descriptorsOn(pty.path()); n != 1) {
    return testing::AssertionFailure() << pty.path() << " is open " << n - 1 << " more times";
  }
  return holdsSettings(pty.slave(), settings);
}

// The pseudo-terminal goes away and new ones are made at once, so that one takes its number as
// another program's terminal would: none is opened, none set raw, and the run ends.
TEST(NmeaReceiver, APseudoTerminalThatWentAwayIsNotOpenedAgain) {
  auto first = std::make_unique<PseudoTerminal>();
  const std::string path = first->path();
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend("nmea:" + path + "?baud=9600");
  EventListener listener;
  Feeder feeder(50ms);
  feeder.pointAt(first.get());
  std::vector<std::unique_ptr<PseudoTerminal>> others;
  std::vector<termios> settings;
  std::thread director([&] {
    EXPECT_TRUE(waitUntil([&] { return listener.fixes() >= 2; }, 3s)) << "no fixes at first";
    feeder.pointAt(nullptr);
    first->hangUp();
    // Other tests make terminals too: a few tries to be handed the number that was freed.
    for (int i = 0; i < 16 && (others.empty() || others.back()->path() != path); ++i) {
      others.push_back(std::make_unique<PseudoTerminal>());
      settings.push_back(makeCooked(others.back()->slave()));
    }
  });
  loop.post([&] { backend->start(loop, listener); });
  const bool ended = runWithin(loop, 5s, "the run to end after its pseudo-terminal went away");
  director.join();
  EXPECT_TRUE(ended);
  // Any attempt to open the path again would have come within this.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(listener.failures(zpos::kLocationServiceFailed), 1u);
  EXPECT_EQ(listener.count([](const Event& e) { return !e.fix && e.code != 2; }), 0u);
  for (std::size_t i = 0; i < others.size(); ++i) {
    EXPECT_TRUE(untouched(*others[i], settings[i])) << others[i]->path();
  }
}

// A name that names nothing when the run begins and a pseudo-terminal later: the terminal may
// be anyone's by then, so it is not opened, and the run ends.
TEST(NmeaReceiver, APseudoTerminalNotThereAtTheStartIsNeverOpened) {
  // A missing name is a receiver not plugged in yet when it is under /dev, and a missing log
  // elsewhere.
  const std::filesystem::path link =
      "/dev/shm/zelmora-receiver-" + std::to_string(::getpid()) + "-gps";
  struct RemoveLink {
    std::filesystem::path path;
    ~RemoveLink() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } removeLink{link};
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend("nmea:" + link.string());
  EventListener listener;
  PseudoTerminal later;
  const termios settings = makeCooked(later.slave());
  std::thread director([&] {
    EXPECT_TRUE(waitUntil([&] { return listener.failures(zpos::kLocationServiceFailed) == 1; }, 3s))
        << "the missing device was not reported";
    std::filesystem::create_symlink(later.path(), link);
  });
  loop.post([&] { backend->start(loop, listener); });
  const bool ended = runWithin(loop, 5s, "the run to end at the pseudo-terminal");
  director.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(listener.events().size(), 1u);
  EXPECT_TRUE(untouched(later, settings));
}

// A serial device comes back under its name: opened again when the name leads to a character
// device, and not while it leads to something else (here a FIFO, which a writer would see
// opened).
TEST(NmeaReceiver, ADeviceIsOpenedAgainOnlyWhenItsNameLeadsToACharacterDevice) {
  TempDir dir;
  const auto link = dir / "gps";
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", link);  // opens, and its input ends at once
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend("nmea:" + link.string());
  EventListener listener;
  bool fifoOpened = false;
  bool zeroOpened = false;
  std::thread director([&] {
    EXPECT_TRUE(waitUntil([&] { return listener.failures(zpos::kLocationServiceFailed) == 1; }, 3s))
        << "the end of its input was not reported";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(fifo, link);
    const int writer = openFifoWriter(fifo, 2500ms);  // two attempts to open it at least
    fifoOpened = writer >= 0;
    if (writer >= 0) ::close(writer);
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/zero", link);
    zeroOpened = waitUntil([] { return descriptorsOn("/dev/zero") > 0; }, 2500ms);
    loop.post([&] { backend->stop(); });
  });
  loop.post([&] { backend->start(loop, listener); });
  const bool returned = runWithin(loop, 10s, "the device's name to lead to three things");
  director.join();
  ASSERT_TRUE(returned);
  EXPECT_FALSE(fifoOpened) << "a FIFO was opened where a character device had been";
  EXPECT_TRUE(zeroOpened) << "the character device was not opened again";
  EXPECT_EQ(descriptorsOn("/dev/zero"), 0) << "left open after the stop";
  EXPECT_EQ(listener.failures(zpos::kLocationServiceFailed), 1u);
}

// A rate asked of a device that has none (not a terminal): its setup fails, which is reported
// once with its reason, and the device is closed unread.
TEST(NmeaReceiver, ADeviceThatCannotBeSetUpIsReportedOnceAndNotRead) {
  LogCapture log;
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend("nmea:/dev/zero?baud=9600");
  EventListener listener;
  loop.post([&] { backend->start(loop, listener); });
  std::thread director([&] {
    EXPECT_TRUE(waitUntil([&] { return listener.failures(zpos::kLocationServiceFailed) == 1; }, 3s))
        << "the failed setup was not reported";
    std::this_thread::sleep_for(1200ms);  // an attempt to open it again comes within this
    loop.post([&] { backend->stop(); });
  });
  const bool returned = runWithin(loop, 5s, "the failed setup and a second attempt");
  director.join();
  ASSERT_TRUE(returned);
  const auto events = listener.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].why.find("cannot set up the serial port /dev/zero: Inappropriate ioctl"),
            std::string::npos)
      << events[0].why;
  EXPECT_EQ(descriptorsOn("/dev/zero"), 0);
  for (const auto& line : log.lines()) ADD_FAILURE() << "read as input: " << line;
}

TEST(NmeaReceiver, AFifoIsReadAsItIsWrittenAndItsWriterMayComeBack) {
  TempDir dir;
  const auto fifo = dir / "gps.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend("nmea:" + fifo.string());
  EventListener listener;
  int lastWriter = -1;
  std::thread writer([&] {
    int fd = openFifoWriter(fifo, 2s);
    EXPECT_GE(fd, 0) << "the receiver never opened the FIFO";
    EXPECT_TRUE(writeAll(fd, epoch(0) + epoch(1) + epoch(2)));
    EXPECT_TRUE(waitUntil([&] { return listener.fixes() == 3; }, 2s)) << "three epochs written";
    ::close(fd);  // the writer goes away
    EXPECT_TRUE(
        waitUntil([&] { return listener.failures(zpos::kLocationServiceFailed) == 1; }, 2s));
    fd = openFifoWriter(fifo, 3s);  // once the receiver has opened it again
    EXPECT_GE(fd, 0) << "the FIFO was not opened again";
    EXPECT_TRUE(writeAll(fd, epoch(3) + epoch(4)));
    EXPECT_TRUE(waitUntil([&] { return listener.fixes() == 5; }, 2s)) << "two more epochs";
    loop.post([&] { backend->stop(); });
    lastWriter = fd;  // closed once the receiver has stopped, so that it sees no second end
  });
  loop.post([&] { backend->start(loop, listener); });
  const bool returned = runWithin(loop, 10s, "the FIFO's two writers");
  writer.join();
  if (lastWriter >= 0) ::close(lastWriter);
  ASSERT_TRUE(returned);
  std::vector<std::string> shape;
  for (const Event& e : listener.events()) shape.push_back(e.fix ? "fix" : std::to_string(e.code));
  EXPECT_EQ(shape, (std::vector<std::string>{"fix", "fix", "fix", "2", "fix", "fix"}));
}

// --- Settings ---

struct SettingCase {
  std::string name;
  std::function<std::string(const TempDir&)> setting;
  long code;  // of the first report
};

void PrintTo(const SettingCase& c, std::ostream* os) {
  *os << c.name;
}

class NmeaSetting : public ::testing::TestWithParam<SettingCase> {};

// Which backend a path gets, and which parameters each one takes.
TEST_P(NmeaSetting, GivesItsFirstReport) {
  TempDir dir;
  { std::ofstream(dir / "log.nmea") << epoch(0); }
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend(GetParam().setting(dir));
  EventListener listener;
  listener.after = [&](const Event&) { backend->stop(); };
  loop.post([&] { backend->start(loop, listener); });
  ASSERT_TRUE(runWithin(loop, 5s, "a first report"));
  auto events = listener.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fix ? -1 : events[0].code, GetParam().code);
}

std::function<std::string(const TempDir&)> in(std::string name, std::string query = "") {
  return [=](const TempDir& dir) { return "nmea:" + (dir / name).string() + query; };
}
std::function<std::string(const TempDir&)> as(std::string setting) {
  return [=](const TempDir&) { return setting; };
}

INSTANTIATE_TEST_SUITE_P(
    Table, NmeaSetting,
    ::testing::Values(
        // A regular file is a log: it takes a speed factor, not a baud rate.
        SettingCase{"log", in("log.nmea", "?speed=1000"), -1},
        SettingCase{"log_with_baud", in("log.nmea", "?baud=9600"), zpos::kLocationBadSetting},
        SettingCase{"log_too_slow", in("log.nmea", "?speed=1e-7"), zpos::kLocationBadSetting},
        SettingCase{"missing_log", in("nothing.nmea"), zpos::kLocationReplayUnreadable},
        // A character device or FIFO is a receiver: it takes a baud rate, not a speed.
        SettingCase{"device_ends", as("nmea:/dev/null"), zpos::kLocationServiceFailed},
        SettingCase{"device_with_baud", as("nmea:/dev/null?baud=115200"),
                    zpos::kLocationServiceFailed},
        SettingCase{"device_with_speed", as("nmea:/dev/null?speed=2"), zpos::kLocationBadSetting},
        SettingCase{"unsupported_baud", as("nmea:/dev/null?baud=1234"), zpos::kLocationBadSetting},
        SettingCase{"baud_not_a_number", as("nmea:/dev/null?baud=fast"), zpos::kLocationBadSetting},
        SettingCase{"baud_not_whole", as("nmea:/dev/null?baud=9600.5"), zpos::kLocationBadSetting},
        SettingCase{"baud_huge", as("nmea:/dev/null?baud=1e300"), zpos::kLocationBadSetting},
        SettingCase{"fifo_with_speed", in("fifo", "?speed=2"), zpos::kLocationBadSetting},
        // A device that is not plugged in yet is a receiver that waits for it.
        SettingCase{"device_not_there", as("nmea:/dev/zelmora-no-such-receiver"),
                    zpos::kLocationServiceFailed}),
    [](const auto& info) { return info.param.name; });

class NmeaBaud : public ::testing::TestWithParam<std::pair<std::string, speed_t>> {};

// While it reads, and only then: the terminal is put back as it was found.
TEST_P(NmeaBaud, PutsTheTerminalInRawModeAtItsRateWhileItReads) {
  PseudoTerminal pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend("nmea:" + pty.path() + GetParam().first);
  EventListener listener;
  termios reading{};
  listener.after = [&](const Event&) {
    EXPECT_EQ(::tcgetattr(pty.slave(), &reading), 0);
    backend->stop();
  };
  loop.post([&] {
    backend->start(loop, listener);
    ASSERT_TRUE(pty.write(epoch(0)));
  });
  ASSERT_TRUE(runWithin(loop, 5s, "the first fix"));
  ASSERT_EQ(listener.fixes(), 1u);
  EXPECT_EQ(::cfgetispeed(&reading), GetParam().second);
  EXPECT_EQ(::cfgetospeed(&reading), GetParam().second);
  EXPECT_EQ(reading.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(reading.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_NE(reading.c_cflag & CLOCAL, 0u);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

INSTANTIATE_TEST_SUITE_P(Rates, NmeaBaud,
                         ::testing::Values(std::pair<std::string, speed_t>{"", B4800},
                                           std::pair<std::string, speed_t>{"?baud=9600", B9600},
                                           std::pair<std::string, speed_t>{"?baud=115200",
                                                                           B115200}),
                         [](const auto& info) { return std::to_string(info.index); });

// --- The console program puts the terminal back ---

struct ConsoleSignal {
  const char* name;
  int number;
};

void PrintTo(const ConsoleSignal& c, std::ostream* os) {
  *os << c.name;
}

class ConsoleStop : public ::testing::TestWithParam<ConsoleSignal> {};

// Stopped by a signal, the console ends by that same signal: the terminal is put back as it
// was found before then, not left raw at the rate the setting asked for.
TEST_P(ConsoleStop, PutsTheTerminalBackBeforeTheSignalEndsIt) {
  PseudoTerminal pty;
  const termios original = makeCooked(pty.slave());
  zelmora::test::ChildProcess child(
      ZELMORA_CONSOLE, {"--location", "nmea:" + pty.path() + "?baud=9600"},
      {{"ZELMORA_LOCATION", std::nullopt}, {"LC_ALL", "C"}, {"LANGUAGE", std::nullopt}});
  ASSERT_TRUE(waitUntil(
      [&] {
        termios t{};
        return ::tcgetattr(pty.slave(), &t) == 0 && ::cfgetispeed(&t) == B9600;
      },
      5s))
      << "the console did not set the terminal up";
  ASSERT_TRUE(pty.write(epoch(0)));
  ASSERT_TRUE(child.waitForError("onLocationUpdate:", 5s));
  child.sendSignal(GetParam().number);
  const int status = child.finish(5s, std::string("the console to end by ") + GetParam().name);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << child.err();
  EXPECT_EQ(WTERMSIG(status), GetParam().number);
  EXPECT_TRUE(holdsSettings(pty.slave(), original)) << child.err();
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleStop,
                         ::testing::Values(ConsoleSignal{"SIGINT", SIGINT},
                                           ConsoleSignal{"SIGTERM", SIGTERM},
                                           ConsoleSignal{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Endless input never holds the run loop ---

struct EndlessCase {
  std::string name;
  std::string setting;  // "fifo" for a FIFO that nobody writes
  int signal;           // 0: a stop asked from another thread
};

void PrintTo(const EndlessCase& c, std::ostream* os) {
  *os << c.name;
}

class EndlessInput : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessInput, StopsPromptly) {
  LogCapture log;
  TempDir dir;
  std::string setting = GetParam().setting;
  if (setting == "fifo") {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    setting = "nmea:" + (dir / "fifo").string();
  }
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend(setting);
  EventListener listener;
  loop.post([&] { backend->start(loop, listener); });
  const auto took = zelmora::test::timeToStop(loop, GetParam().signal,
                                              [&] { loop.post([&] { backend->stop(); }); });
  ASSERT_TRUE(took.has_value());
  EXPECT_LT(*took, 100ms) << setting;
  backend->stop();  // after a signal it still reads; its summary is logged now
  // An interrupted read is no failure; noise is at most a lost fix.
  EXPECT_EQ(listener.count([](const Event& e) { return !e.fix && e.code != 0; }), 0u);
  const auto lines = log.lines();
  // The first skipped lines, their count, the first types not read, and that more were seen.
  const std::size_t bound =
      zpos::NmeaSkipLog::kLoggedSkips + 1 + zpos::NmeaSkipLog::kNamedTypes + 1;
  EXPECT_LE(lines.size(), bound);
  if (GetParam().setting == "nmea:/dev/urandom") {
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("lines skipped in all"), std::string::npos) << lines.back();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, EndlessInput,
    ::testing::Values(EndlessCase{"zero_sigint", "nmea:/dev/zero", SIGINT},
                      EndlessCase{"zero_sigterm", "nmea:/dev/zero", SIGTERM},
                      EndlessCase{"zero_stop", "nmea:/dev/zero", 0},
                      EndlessCase{"urandom_sigint", "nmea:/dev/urandom", SIGINT},
                      EndlessCase{"urandom_sigterm", "nmea:/dev/urandom", SIGTERM},
                      EndlessCase{"urandom_stop", "nmea:/dev/urandom", 0},
                      EndlessCase{"silent_fifo_sigint", "fifo", SIGINT},
                      EndlessCase{"silent_fifo_stop", "fifo", 0}),
    [](const auto& info) { return info.param.name; });

// --- The contract of every backend ---

// Each backend made gets a pseudo-terminal of its own, so that two backends of one test do not
// share one device; the feeder writes the same epochs to all of them.
class ReceiverBackend : public zelmora::test::BackendUnderTest {
 public:
  ~ReceiverBackend() override {
    done_ = true;
    if (feeder_.joinable()) feeder_.join();
  }
  std::unique_ptr<zpos::LocationBackend> make() override {
    std::lock_guard lock(mutex_);
    ptys_.push_back(std::make_unique<PseudoTerminal>());
    return zpos::makeLocationBackend("nmea:" + ptys_.back()->path());
  }
  void startFeeding() override {
    if (feeder_.joinable()) return;
    feeder_ = std::thread([this] {
      // Two fixes, a lost stretch of two epochs, one more fix; and again.
      for (int i = 0; !done_; ++i) {
        const bool fix = i % 5 != 2 && i % 5 != 3;
        {
          std::lock_guard lock(mutex_);
          for (auto& pty : ptys_) pty->offer(epoch(i % 3000, fix));
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  bool endsByItself() const override { return false; }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<PseudoTerminal>> ptys_;
  std::atomic<bool> done_{false};
  std::thread feeder_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Receiver, BackendConformance,
                         ::testing::Values(zelmora::test::BackendCase{
                             "pseudo_terminal",
                             [] { return std::make_unique<ReceiverBackend>(); }}),
                         zelmora::test::BackendCaseName());
