// NMEA over the network against peers of the tests' own on loopback: a TCP server
// (tests/support/fake_gpsd.h, whose scripts write anything) and UDP senders. Fixes arrive, a
// peer that closes is connected again with back-off, garbage and over-long lines are skipped,
// a flood never holds the loop, datagrams carry several sentences, silence is "location
// unknown", bad settings are refused, and both backends keep the contract every backend keeps.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "positioning/backend_conformance.h"
#include "support/epoll_watch.h"
#include "support/fake_gpsd.h"
#include "support/log_capture.h"
#include "support/nmea_text.h"
#include "support/stop_timing.h"
#include "support/watchdog.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/location_manager.h"

namespace zp = zelmora::platform;
namespace zpos = zelmora::positioning;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelmora::test::BackendConformance;
using zelmora::test::FakeGpsd;
using zelmora::test::LogCapture;
using zelmora::test::waitUntil;
using zelmora::test::withChecksum;

namespace {

// Epoch i is at 12:00:00 + i s, 50° + 0.001·i north, 8° east.
std::string netTime(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", 12 + i / 3600 % 12, i / 60 % 60, i % 60);
  return text;
}

double netLatitude(int i) {
  return 50.0 + 0.06 * (i % 1000) / 60.0;
}

std::string netGga(int i) {
  char body[128];
  std::snprintf(body, sizeof body, "GPGGA,%s,50%07.4f,N,00800.0000,E,1,08,1.0,100.0,M,,M,,",
                netTime(i).c_str(), 0.06 * (i % 1000));
  return withChecksum(body);
}

std::string netRmc(int i) {
  char body[128];
  std::snprintf(body, sizeof body, "GPRMC,%s,A,50%07.4f,N,00800.0000,E,0.0,0.0,020127,,",
                netTime(i).c_str(), 0.06 * (i % 1000));
  return withChecksum(body);
}

std::string netEpoch(int i) {
  return netGga(i) + "\r\n" + netRmc(i) + "\r\n";
}

struct Report {
  bool fix = false;
  long code = -1;
  std::string text;
  double latitude = 0.0;
  Clock::time_point at;
};

// One backend on a loop on this thread; `script` runs on another thread, and the backend is
// stopped when it returns.
class Session : public zpos::LocationBackendListener {
 public:
  explicit Session(const std::string& setting) : backend_(zpos::makeLocationBackend(setting)) {}
  void backendDidUpdate(std::shared_ptr<const zpos::Fix> fix) override {
    add({true, -1, "", fix->coordinate().latitude, Clock::now()});
  }
  void backendDidFail(std::shared_ptr<const zp::Error> error) override {
    add({false, error->code(), std::string(error->localizedDescription().view()), 0.0,
         Clock::now()});
  }
  void run(const std::function<void()>& script, std::chrono::milliseconds bound = 10s) {
    loop.post([this] { backend_->start(loop, *this); });
    std::thread driver([&] {
      script();
      loop.post([this] { backend_->stop(); });
    });
    zelmora::test::runWithin(loop, bound, "the script to finish and the backend to stop");
    driver.join();
  }
  bool waitForCount(std::size_t n, std::chrono::milliseconds bound = 5s) {
    return waitUntil([&] { return reports().size() >= n; }, bound);
  }
  std::vector<Report> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::size_t fixes() const {
    const auto all = reports();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [](const Report& r) { return r.fix; }));
  }
  zpos::LocationBackend& backend() { return *backend_; }

  zp::RunLoop loop;

 private:
  void add(Report r) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(r));
  }
  std::unique_ptr<zpos::LocationBackend> backend_;
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

std::string tcpSetting(const FakeGpsd& peer, const std::string& query = "") {
  return "nmea+tcp://127.0.0.1:" + std::to_string(peer.port()) + query;
}

// A UDP port of loopback that is free now: the kernel's pick for a socket closed at once.
int freeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Sends datagrams to a port of 127.0.0.1.
class UdpSender {
 public:
  explicit UdpSender(int port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to_.sin_port = htons(static_cast<uint16_t>(port));
  }
  ~UdpSender() { ::close(fd_); }
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;
  void send(const std::string& datagram) const {
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
             sizeof to_);
  }

 private:
  int fd_;
  sockaddr_in to_{};
};

// --- TCP ---

// The peer's first connection gives two epochs and closes; the second gives two more and stays.
// The close is reported once as a service failure, and the backend connects again by itself.
TEST(NmeaTcp, DeliversFixesAndConnectsAgainWhenThePeerCloses) {
  FakeGpsd peer([&](int index, int fd) {
    for (int i = 0; i < 2; ++i) {
      peer.write(fd, netEpoch(2 * index + i));
      std::this_thread::sleep_for(50ms);
    }
    return index > 0;
  });
  Session session(tcpSetting(peer));
  session.run([&] { session.waitForCount(5); });
  const auto reports = session.reports();
  ASSERT_EQ(reports.size(), 5u);
  for (int i : {0, 1}) {
    EXPECT_TRUE(reports[i].fix);
    EXPECT_DOUBLE_EQ(reports[i].latitude, netLatitude(i));
  }
  EXPECT_FALSE(reports[2].fix);
  EXPECT_EQ(reports[2].code, zpos::kLocationServiceFailed);
  EXPECT_EQ(reports[2].text, "nmea+tcp://127.0.0.1:" + std::to_string(peer.port()) +
                                 ": the peer went away: connection closed");
  for (int i : {3, 4}) {
    EXPECT_TRUE(reports[i].fix);
    EXPECT_DOUBLE_EQ(reports[i].latitude, netLatitude(i - 1));
  }
  EXPECT_EQ(peer.connections(), 2);
  // The first redial waits the back-off's first delay.
  EXPECT_GE(reports[3].at - reports[2].at, 90ms);
}

// Nothing is written to the peer, so the loop waits on the connection for its sentences alone:
// one that went on watching for writability after the connect would end each wait for a read a
// second time at once.
TEST(NmeaTcp, TheConnectionIsWatchedForReadingOnly) {
  std::atomic<bool> ending{false};
  FakeGpsd peer([&](int, int fd) {
    for (int i = 0; i < 200 && !ending; ++i) {
      peer.write(fd, netEpoch(i));
      std::this_thread::sleep_for(20ms);
    }
    return true;
  });
  Session session(tcpSetting(peer));
  std::optional<std::uint32_t> events;
  session.run([&] {
    if (session.waitForCount(1)) {
      waitUntil(
          [&] {
            events = zelmora::test::watchedEventsOfConnectionTo(peer.port());
            return events.has_value();
          },
          5s);
    }
    ending = true;
  });
  ASSERT_TRUE(events) << "the connection to the peer was not found watched by the loop";
  EXPECT_TRUE(*events & EPOLLIN) << std::hex << *events;
  EXPECT_FALSE(*events & EPOLLOUT) << std::hex << *events;
}

// A peer that closes in the middle of a cycle, after its GGA: the epoch is delivered, then the
// loss; a line cut by the close is dropped, not read as a sentence.
TEST(NmeaTcp, AnEpochCutByTheCloseIsDeliveredBeforeTheLoss) {
  LogCapture log;
  FakeGpsd peer([&](int index, int fd) {
    if (index == 0) peer.write(fd, netGga(3) + "\r\n" + netRmc(3).substr(0, 30));
    return index > 0;
  });
  Session session(tcpSetting(peer));
  session.run([&] { session.waitForCount(2); });
  const auto reports = session.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].fix);
  EXPECT_DOUBLE_EQ(reports[0].latitude, netLatitude(3));
  EXPECT_EQ(reports[1].code, zpos::kLocationServiceFailed);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("skipped"), std::string::npos) << line;
}

// 100, 200, 400 and 800 ms apart: five connections in two seconds (seven allow for a slow
// start), where a redial every 100 ms would make twenty; the outage is reported once.
TEST(NmeaTcp, APeerThatClosesAtOnceIsRedialledWithBackOff) {
  FakeGpsd peer([](int, int) { return false; });
  Session session(tcpSetting(peer));
  session.run([&] { std::this_thread::sleep_for(2s); });
  EXPECT_GE(peer.connections(), 2);
  EXPECT_LE(peer.connections(), 7);
  const auto reports = session.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, zpos::kLocationServiceFailed);
}

TEST(NmeaTcp, NoPeerIsOneServiceFailure) {
  int port = 0;
  {
    port = FakeGpsd([](int, int) { return false; }).port();
  }  // nobody listens there now
  Session session("nmea+tcp://127.0.0.1:" + std::to_string(port));
  session.run([&] { std::this_thread::sleep_for(500ms); });
  const auto reports = session.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, zpos::kLocationServiceFailed);
  EXPECT_NE(reports[0].text.find(": cannot connect: "), std::string::npos) << reports[0].text;
}

// Noise, a damaged sentence and lines far beyond the bound, one of them cut across writes:
// skipped, logged a bounded number of times, and the epochs around them are whole.
TEST(NmeaTcp, GarbageAndOverLongLinesAreSkipped) {
  LogCapture log;
  FakeGpsd peer([&](int, int fd) {
    std::string bad = netGga(1);
    bad[bad.size() - 1] = bad[bad.size() - 1] == '0' ? '1' : '0';  // the checksum no longer fits
    peer.write(fd, netEpoch(0) + "\x01\xff garbage\r\n" + bad + "\r\n");
    peer.write(fd, "$GPGGA," + std::string(100000, '7'));
    peer.write(fd, std::string(100000, '8') + "\r\n" + std::string(300, 'x') + "\r\n");
    peer.write(fd, netEpoch(1));
    return true;
  });
  Session session(tcpSetting(peer));
  session.run([&] { session.waitForCount(2); });
  const auto reports = session.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].fix && reports[1].fix);
  EXPECT_DOUBLE_EQ(reports[1].latitude, netLatitude(1));
  std::size_t skipped = 0, tooLong = 0;
  for (const auto& line : log.lines()) {
    if (line.find("sentence skipped") != std::string::npos) ++skipped;
    if (line.find("line too long") != std::string::npos) ++tooLong;
  }
  EXPECT_EQ(skipped, 4u);
  EXPECT_EQ(tooLong, 2u);
}

// A peer that writes as fast as it can, sentences and noise: the loop still runs other work
// between turns, and a stop is honoured at once.
TEST(NmeaTcp, AFloodDoesNotHoldTheLoop) {
  LogCapture log;
  FakeGpsd peer([&](int, int fd) {
    std::string block;
    for (int i = 0; i < 500; ++i) block += netEpoch(i) + "noise\r\n";
    while (!peer.ending() && peer.write(fd, block)) {
    }
    return false;
  });
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend(tcpSetting(peer));
  struct : zpos::LocationBackendListener {
    std::atomic<int> fixes{0};
    void backendDidUpdate(std::shared_ptr<const zpos::Fix>) override { ++fixes; }
    void backendDidFail(std::shared_ptr<const zp::Error>) override {}
  } listener;
  loop.post([&] { backend->start(loop, listener); });
  const auto took = zelmora::test::timeToStop(
      loop, 0, [&] { loop.post([&] { backend->stop(); }); }, 500ms);
  ASSERT_TRUE(took.has_value());
  EXPECT_LT(*took, 500ms);
  EXPECT_GT(listener.fixes.load(), 0);
}

// A peer that stays connected and says nothing is "location unknown" after the timeout, once.
TEST(NmeaTcp, SilenceForTheTimeoutIsLocationUnknown) {
  FakeGpsd peer([](int, int) { return true; });
  Session session(tcpSetting(peer, "?timeout=0.2"));
  session.run([&] { std::this_thread::sleep_for(700ms); });
  const auto reports = session.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, zpos::kLocationUnknown);
  EXPECT_EQ(reports[0].text,
            "nmea+tcp://127.0.0.1:" + std::to_string(peer.port()) + ": no position for 0.2 s");
}

// --- UDP ---

// A datagram holds an epoch's two sentences, the last without a line end; another holds two
// whole epochs; a sentence cut across two datagrams is two damaged lines, never joined.
TEST(NmeaUdp, ADatagramMayHoldSeveralSentencesTheLastWithoutLineEnd) {
  LogCapture log;
  const int port = freeUdpPort();
  Session session("nmea+udp://127.0.0.1:" + std::to_string(port));
  session.run([&] {
    UdpSender sender(port);
    std::this_thread::sleep_for(100ms);  // the backend binds on the loop's first turn
    sender.send(netGga(0) + "\r\n" + netRmc(0));
    sender.send(netEpoch(1) + netEpoch(2));
    const std::string gga = netGga(3);
    sender.send(gga.substr(0, 20));
    sender.send(gga.substr(20) + "\r\n" + netRmc(4) + "\n");
    session.waitForCount(4);
  });
  const auto reports = session.reports();
  ASSERT_EQ(reports.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(reports[i].fix) << i;
    EXPECT_DOUBLE_EQ(reports[i].latitude, netLatitude(i == 3 ? 4 : i)) << i;
  }
  std::size_t skipped = 0;
  for (const auto& line : log.lines()) skipped += line.find("skipped") != std::string::npos;
  EXPECT_EQ(skipped, 2u);
}

// Every address, in its three spellings: all of them, IPv4's loopback, IPv6's loopback.
TEST(NmeaUdp, ListensOnTheAddressGiven) {
  for (const std::string address : {"", "127.0.0.1", "[::1]"}) {
    const int port = freeUdpPort();
    Session session("nmea+udp://" + address + ":" + std::to_string(port));
    session.run([&] {
      std::this_thread::sleep_for(100ms);
      const bool six = address == "[::1]";
      const int fd = ::socket(six ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const std::string datagram = netEpoch(7);
      if (six) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_addr = in6addr_loopback;
        to.sin6_port = htons(static_cast<uint16_t>(port));
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
      } else {
        UdpSender(port).send(datagram);
      }
      ::close(fd);
      session.waitForCount(1);
    });
    const auto reports = session.reports();
    ASSERT_EQ(reports.size(), 1u) << address;
    EXPECT_TRUE(reports[0].fix) << address;
  }
}

// A port that another socket holds is reported once, and listened on once it is free.
TEST(NmeaUdp, APortTakenIsReportedOnceAndBoundWhenFree) {
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), length), 0);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  Session session("nmea+udp://127.0.0.1:" + std::to_string(port));
  session.run([&] {
    std::this_thread::sleep_for(500ms);
    ::close(holder);
    UdpSender sender(port);
    for (int i = 0; i < 40 && session.fixes() == 0; ++i) {
      sender.send(netEpoch(i));
      std::this_thread::sleep_for(100ms);
    }
  });
  const auto reports = session.reports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0].code, zpos::kLocationServiceFailed);
  EXPECT_NE(reports[0].text.find("cannot listen"), std::string::npos) << reports[0].text;
  EXPECT_TRUE(reports[1].fix);
}

// 100 datagrams queued while the loop was busy: all are read, and the loop runs other work
// before the last of them, since one turn reads at most 64 datagrams.
TEST(NmeaUdp, DatagramsQueuedBeyondATurnLetTheLoopRunBetween) {
  constexpr int kDatagrams = 100;
  const int port = freeUdpPort();
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend("nmea+udp://127.0.0.1:" + std::to_string(port));
  struct Listener : zpos::LocationBackendListener {
    zp::RunLoop* loop = nullptr;
    std::atomic<int> fixes{0};
    std::atomic<int> fixesWhenPostedRan{-1};
    void backendDidUpdate(std::shared_ptr<const zpos::Fix>) override {
      if (++fixes == 1) loop->post([this] { fixesWhenPostedRan = fixes.load(); });
    }
    void backendDidFail(std::shared_ptr<const zp::Error>) override {}
  } listener;
  listener.loop = &loop;
  std::atomic<bool> busy{false}, sent{false};
  loop.post([&] { backend->start(loop, listener); });
  std::thread driver([&] {
    std::this_thread::sleep_for(100ms);  // bound by now
    loop.post([&] {
      busy = true;
      waitUntil([&] { return sent.load(); }, 5s);
    });
    waitUntil([&] { return busy.load(); }, 5s);
    UdpSender sender(port);
    for (int i = 0; i < kDatagrams; ++i) sender.send(netEpoch(i));
    sent = true;
    waitUntil([&] { return listener.fixes.load() >= kDatagrams; }, 5s);
    loop.post([&] { backend->stop(); });
  });
  zelmora::test::runWithin(loop, 10s, "every datagram and the stop");
  driver.join();
  EXPECT_EQ(listener.fixes.load(), kDatagrams);
  EXPECT_GE(listener.fixesWhenPostedRan.load(), 1);
  EXPECT_LE(listener.fixesWhenPostedRan.load(), 64) << "the loop ran nothing else meanwhile";
}

// Datagrams as fast as a thread can send them: a stop is honoured at once.
TEST(NmeaUdp, AFloodDoesNotHoldTheLoop) {
  LogCapture log;
  const int port = freeUdpPort();
  zp::RunLoop loop;
  auto backend = zpos::makeLocationBackend("nmea+udp://127.0.0.1:" + std::to_string(port));
  struct : zpos::LocationBackendListener {
    std::atomic<int> fixes{0};
    void backendDidUpdate(std::shared_ptr<const zpos::Fix>) override { ++fixes; }
    void backendDidFail(std::shared_ptr<const zp::Error>) override {}
  } listener;
  std::atomic<bool> done{false};
  std::thread flood([&] {
    UdpSender sender(port);
    for (int i = 0; !done; ++i) sender.send(netEpoch(i) + "noise\r\n" + std::string(300, 'z'));
  });
  loop.post([&] { backend->start(loop, listener); });
  const auto took = zelmora::test::timeToStop(
      loop, 0, [&] { loop.post([&] { backend->stop(); }); }, 500ms);
  done = true;
  flood.join();
  ASSERT_TRUE(took.has_value());
  EXPECT_LT(*took, 500ms);
  EXPECT_GT(listener.fixes.load(), 0);
}

// --- Settings ---

struct BadNetworkSetting {
  const char* name;
  const char* setting;
  const char* why;  // a part of the error's text
};

void PrintTo(const BadNetworkSetting& c, std::ostream* os) {
  *os << c.setting;
}

class NmeaNetworkSetting : public ::testing::TestWithParam<BadNetworkSetting> {};

TEST_P(NmeaNetworkSetting, IsRefused) {
  Session session(GetParam().setting);
  session.run([&] { session.waitForCount(1, 2s); });
  const auto reports = session.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, zpos::kLocationBadSetting);
  EXPECT_NE(reports[0].text.find(GetParam().why), std::string::npos) << reports[0].text;
}

INSTANTIATE_TEST_SUITE_P(
    Bad, NmeaNetworkSetting,
    ::testing::Values(
        BadNetworkSetting{"tcp_no_port", "nmea+tcp://127.0.0.1", "the port is missing"},
        BadNetworkSetting{"tcp_empty_port", "nmea+tcp://127.0.0.1:", "the port is missing"},
        BadNetworkSetting{"tcp_no_host", "nmea+tcp://:10110", "the host is missing"},
        BadNetworkSetting{"tcp_port_zero", "nmea+tcp://127.0.0.1:0", "from 1 to 65535"},
        BadNetworkSetting{"tcp_port_above_range", "nmea+tcp://127.0.0.1:65536", "from 1 to 65535"},
        BadNetworkSetting{"tcp_port_huge", "nmea+tcp://127.0.0.1:99999999999", "from 1 to 65535"},
        BadNetworkSetting{"tcp_port_not_a_number", "nmea+tcp://127.0.0.1:port", "from 1 to 65535"},
        BadNetworkSetting{"tcp_ipv6_without_brackets", "nmea+tcp://::1:10110", "goes in brackets"},
        BadNetworkSetting{"tcp_without_slashes", "nmea+tcp:127.0.0.1:10110",
                          "expected nmea+tcp://HOST:PORT"},
        BadNetworkSetting{"tcp_unknown_key", "nmea+tcp://127.0.0.1:10110?baud=9600",
                          "unknown parameter \"baud\""},
        BadNetworkSetting{"tcp_timeout_zero", "nmea+tcp://127.0.0.1:10110?timeout=0",
                          "the timeout"},
        BadNetworkSetting{"udp_nothing", "nmea+udp://", "the port is missing"},
        BadNetworkSetting{"udp_no_port", "nmea+udp://[::1]", "the port is missing"},
        BadNetworkSetting{"udp_port_above_range", "nmea+udp://:70000", "from 1 to 65535"},
        BadNetworkSetting{"udp_host_name", "nmea+udp://localhost:10110", "not an IP address"},
        BadNetworkSetting{"udp_unknown_key", "nmea+udp://:10110?speed=2",
                          "unknown parameter \"speed\""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The contract of every backend ---

// A TCP peer that sends an epoch every 20 ms to every connection, two with a fix and one
// without by turns.
class TcpPeerBackend : public zelmora::test::BackendUnderTest {
 public:
  TcpPeerBackend()
      : peer_([this](int, int fd) {
          for (int i = 0; !peer_.ending(); ++i) {
            std::string text = netEpoch(i);
            if (i % 3 == 2) {
              text = withChecksum("GPGGA," + netTime(i) + ",,,,,0,00,,,,,,,") + "\r\n";
            }
            if (!peer_.write(fd, text)) break;
            std::this_thread::sleep_for(20ms);
          }
          return false;
        }) {}
  std::unique_ptr<zpos::LocationBackend> make() override {
    return zpos::makeLocationBackend(tcpSetting(peer_));
  }
  bool endsByItself() const override { return false; }

 private:
  FakeGpsd peer_;
};

// Each backend made listens on a port of its own; the feeder sends to all of them.
class UdpPeerBackend : public zelmora::test::BackendUnderTest {
 public:
  ~UdpPeerBackend() override {
    done_ = true;
    if (feeder_.joinable()) feeder_.join();
  }
  std::unique_ptr<zpos::LocationBackend> make() override {
    std::lock_guard lock(mutex_);
    ports_.push_back(freeUdpPort());
    return zpos::makeLocationBackend("nmea+udp://127.0.0.1:" + std::to_string(ports_.back()));
  }
  void startFeeding() override {
    if (feeder_.joinable()) return;
    feeder_ = std::thread([this] {
      for (int i = 0; !done_; ++i) {
        {
          std::lock_guard lock(mutex_);
          for (int port : ports_) UdpSender(port).send(netEpoch(i));
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  bool endsByItself() const override { return false; }

 private:
  std::mutex mutex_;
  std::vector<int> ports_;
  std::atomic<bool> done_{false};
  std::thread feeder_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    NmeaNetwork, BackendConformance,
    ::testing::Values(
        zelmora::test::BackendCase{"tcp", [] { return std::make_unique<TcpPeerBackend>(); }},
        zelmora::test::BackendCase{"udp", [] { return std::make_unique<UdpPeerBackend>(); }}),
    zelmora::test::BackendCaseName());
