// geoclue[:DESKTOP_ID][?accuracy=LEVEL]: positions from GeoClue2, the desktop's location
// service, over a system-bus connection of the backend's own, asynchronously on the run loop.
//
// GeoClue ties a client to the connection that asked for it, so the connection lives exactly as
// long as one start. The client's properties and the LocationUpdated match are set up before
// Start (calls on one connection keep their order), and each update is read with one GetAll
// on the new Location object. GeoClue leaving the bus, and coming back, is followed through
// NameOwnerChanged: the backend then makes a new client and goes on by itself.
//
// Any peer on the bus may send a signal straight to this connection, and such a signal reaches
// it whatever the match rules say (sd-bus cannot tell a well-known sender on a signal). So each
// signal is taken only from the sender the bus stamped on it: NameOwnerChanged from the bus
// itself, the client's signals from GeoClue's unique name as the bus last told it. What GeoClue
// sends is checked too, each value for its type and range, before a fix is made of it.
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "backend_support.h"
#include "platform/dbus/connection.h"
#include "platform/run_loop_impl.h"
#include "registry.h"
#include "zelmora/platform/log.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

namespace {

using namespace std::chrono_literals;
using Bound = DBusConnection::Bound;

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationInterface = "org.freedesktop.GeoClue2.Location";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// GetClient is held by GeoClue until an agent has authorised the user, and is never answered
// without one; every other call but Start is answered at once by a working service.
constexpr Bound kClientBound = 5s;
// Start is where an agent may ask the user: give them time to answer.
constexpr Bound kStartBound = 60s;
// Waiting for GeoClue to come back when nobody tells that it did (an activatable service that
// nobody restarts, a system bus that went away).
constexpr BackOff kRetry{1s, 2, 30s};
// Where GeoClue keeps its objects: a Location elsewhere is none of its own.
constexpr std::string_view kObjectPrefix = "/org/freedesktop/GeoClue2/";
// Fix times past this (2200-01-01 UTC, in seconds) are no time a receiver gives, and far from
// where nanoseconds since 1970 overflow (2262).
constexpr std::uint64_t kLatestSeconds = 7258118400;

struct AccuracyLevel {
  std::string_view name;
  std::uint32_t value;  // GClueAccuracyLevel
};
constexpr AccuracyLevel kLevels[] = {
    {"country", 1}, {"city", 4}, {"neighborhood", 5}, {"street", 6}, {"exact", 8},
};

constexpr const char* kUsage = "geoclue[:DESKTOP_ID][?accuracy=LEVEL]";

// The bound of GetClient: ZELMORA_GEOCLUE_TIMEOUT_MS, when set to a positive number, is for
// tests and for machines whose agent is known to be slow.
Bound clientBound() {
  if (const char* text = std::getenv("ZELMORA_GEOCLUE_TIMEOUT_MS")) {
    if (auto ms = parseSettingNumber(text); ms && *ms >= 1 && *ms <= 3600000) {
      return Bound(static_cast<long>(*ms));
    }
  }
  return kClientBound;
}

long codeOf(const DBusError& error) {
  return error.name() == SD_BUS_ERROR_ACCESS_DENIED ? kLocationDenied : kLocationServiceFailed;
}

// GeoClue's own words for a failure: the error name and its message.
std::string wordsOf(const DBusError& error) {
  if (error.name().empty()) return error.what();
  return fmt::format("{}: {}", error.name(), error.peerMessage());
}

// The properties of GeoClue's Location that make a fix; nothing else of an answer is kept.
const std::vector<std::string_view> kLocationProperties = {
    "Latitude", "Longitude", "Accuracy", "Altitude", "Speed", "Heading", "Timestamp"};

// What a property holds when it is not a number: for the reason in the log.
std::string_view kindOf(const DBusValue& value) {
  switch (value.type()) {
    case 's':
      return "text";
    case 'o':
      return "an object path";
    case 'a':
      return "an array";
    case 'r':
      return "a struct";
    case 'b':
      return "a boolean";
    default:
      return "not a double";
  }
}

// A fix, or why GeoClue's location cannot be one.
using Reading = std::variant<std::shared_ptr<const Fix>, std::string>;

// A finite double named `name`, or why not.
std::variant<double, std::string> doubleOf(const DBusProperties& p, std::string_view name) {
  auto it = p.find(name);
  if (it == p.end()) return fmt::format("{} is missing", name);
  const auto* d = std::get_if<double>(&it->second.data());
  if (it->second.type() != 'd' || !d) return fmt::format("{} is {}", name, kindOf(it->second));
  if (!std::isfinite(*d)) return fmt::format("{} is {}", name, *d);
  return *d;
}

// Each value is checked for its type and range before any arithmetic: a missing property, one
// of another type or a number that is not finite makes no fix, rather than one at 0,0.
Reading locationFrom(const DBusProperties& p) {
  // GeoClue says nothing of the fix beyond its Location's properties, nor which of its
  // sources (a receiver, Wi-Fi, an IP address) gave it.
  static const auto* const source =
      new std::shared_ptr<const std::string>(std::make_shared<const std::string>("geoclue"));
  double v[6];
  const char* names[6] = {"Latitude", "Longitude", "Accuracy", "Altitude", "Speed", "Heading"};
  for (int i = 0; i < 6; ++i) {
    // -DBL_MAX, GeoClue's "no altitude", is finite: it passes, and is told apart below.
    auto value = doubleOf(p, names[i]);
    if (auto* why = std::get_if<std::string>(&value)) return std::move(*why);
    v[i] = std::get<double>(value);
  }
  const double latitude = v[0], longitude = v[1], accuracy = v[2], speed = v[4];
  double altitude = v[3], heading = v[5];
  if (latitude < -90.0 || latitude > 90.0)
    return fmt::format("Latitude {} is past a pole", latitude);
  if (longitude < -180.0 || longitude > 180.0)
    return fmt::format("Longitude {} is outside [-180, 180]", longitude);
  if (accuracy < 0.0) return fmt::format("Accuracy {} is negative", accuracy);
  // A known altitude comes from a satellite fix, whose errors in height run about 1.5 times
  // those across. The deepest and the highest a receiver is carried bound the rest.
  double vertical = -1.0;
  if (altitude == -DBL_MAX) {
    altitude = 0.0;
  } else if (altitude < -12000.0 || altitude > 1.0e6) {
    return fmt::format("Altitude {} m is out of range", altitude);
  } else {
    vertical = accuracy * 1.5;
  }
  // GeoClue's "unknown" is -1 for both; a heading of a whole turn is due north.
  if (heading >= 360.0) {
    if (heading > 360.0) return fmt::format("Heading {} is past a whole turn", heading);
    heading = 0.0;
  }

  auto it = p.find("Timestamp");
  if (it == p.end()) return std::string("Timestamp is missing");
  const DBusValue::List* parts = it->second.members();
  if (it->second.type() != 'r' || !parts || parts->size() != 2 || (*parts)[0].type() != 't' ||
      (*parts)[1].type() != 't') {
    return std::string("Timestamp is not a pair of unsigned 64-bit numbers (tt)");
  }
  const std::uint64_t seconds = std::get<std::uint64_t>((*parts)[0].data());
  const std::uint64_t micros = std::get<std::uint64_t>((*parts)[1].data());
  if (seconds > kLatestSeconds || micros >= 1000000) {
    return fmt::format(
        "Timestamp ({}, {}) is not a time (seconds up to {}, microseconds below "
        "a million)",
        seconds, micros, kLatestSeconds);
  }
  // Both are now small enough for nanoseconds; no time (0) is taken as now, as before.
  Fix::Clock::time_point when = Fix::Clock::now();
  if (seconds > 0) {
    when = Fix::Clock::time_point(std::chrono::duration_cast<Fix::Clock::duration>(
        std::chrono::seconds(static_cast<long long>(seconds)) +
        std::chrono::microseconds(static_cast<long long>(micros))));
  }
  FixDetails details;
  details.source = *source;
  return std::make_shared<const Fix>(FixCoordinate{latitude, longitude}, altitude, accuracy,
                                     vertical, when, speed < 0 ? -1.0 : speed,
                                     heading < 0 ? -1.0 : heading, std::move(details));
}

class GeoClueBackend final : public LocationBackend {
 public:
  GeoClueBackend(std::string desktopId, std::uint32_t level, std::string name)
      : state_(std::make_shared<State>()), name_(std::move(name)) {
    state_->settingId = std::move(desktopId);
    state_->level = level;
  }
  ~GeoClueBackend() override { state_->end(); }

  void start(RunLoop& loop, LocationBackendListener& listener) override {
    State& s = *state_;
    if (s.run.isActive()) return;
    const unsigned long run = s.run.begin(loop, listener);
    s.desktopId = s.settingId.empty() ? locationDesktopId() : s.settingId;
    s.bound = clientBound();
    s.retry.reset();
    s.lastFailure.reset();
    s.failures.clear();
    s.refusalLogged = false;
    s.timer.emplace(ioContextOf(loop));
    loop.post([weak = std::weak_ptr<State>(state_), run] {
      if (auto self = weak.lock(); self && self->run.isCurrent(run)) self->connect();
    });
  }

  void stop() override { state_->end(); }
  std::string name() const override { return name_; }

 private:
  struct State : std::enable_shared_from_this<State> {
    std::string settingId;
    std::uint32_t level = 8;
    std::string desktopId;
    Bound bound = kClientBound;
    BackendRun run;
    std::optional<DBusConnection> bus;
    std::optional<SteadyTimer> timer;
    BackOff retry = kRetry;
    FailureOnce failures{"geoclue"};
    std::shared_ptr<const Error> lastFailure;  // what a retry is told to be for
    bool refusalLogged = false;  // a location that made no fix, logged once in a stretch
    // GeoClue's unique name, as the bus tells it (GetNameOwner, then NameOwnerChanged); empty
    // while nobody owns the name. Only it speaks for GeoClue.
    std::string geoclue;
    DBusSlot ownerCall;

    // One attempt at a client: its calls and matches, and its number, so that what an older
    // attempt still receives is recognised and dropped.
    unsigned long attempt = 0;
    DBusSlot ownerWatch;
    DBusSlot clientCall;
    std::vector<DBusSlot> clientSlots;
    std::string clientPath;
    std::string clientOwner;  // the unique name that made the client, and alone serves it
    std::chrono::steady_clock::time_point askedAt;
    bool started = false;
    bool setupFailed = false;

    // A handler for the current run and attempt only: it answers null for a stale one.
    template <typename F>
    auto guarded(F f) {
      return [weak = weak_from_this(), r = run.number(), a = attempt,
              f = std::move(f)](auto&&... args) {
        auto self = weak.lock();
        if (!self || !self->run.isCurrent(r) || self->attempt != a) return;
        f(*self, std::forward<decltype(args)>(args)...);
      };
    }

    void end() {
      if (bus && started && !clientPath.empty()) {
        try {
          bus->send(clientOwner.c_str(), clientPath.c_str(), kClientInterface, "Stop");
        } catch (const DBusError&) {
          // The connection closes at once anyway, and GeoClue drops its client with it.
        }
      }
      dropClient();
      ownerWatch.reset();
      ownerCall.reset();
      geoclue.clear();
      if (timer) timer->cancel();
      bus.reset();
      run.end();
    }

    // Reports a failure unless it is the one this stretch already reported. Answers whether
    // the run goes on (the listener may stop the backend).
    bool fail(long code, const std::string& why) {
      lastFailure = makeLocationError(code, why);
      return failures.report(run, code, why);
    }

    // Whether `signal` comes from GeoClue: from the unique name that owns GeoClue's name and
    // made the client. Anyone else's is dropped unread.
    bool fromGeoClue(const DBusMessage& signal) const {
      return !geoclue.empty() && signal.sender() == geoclue && clientOwner == geoclue;
    }

    void retryLater() {
      if (!timer) return;
      const auto delay = retry.next();
      const unsigned long r = run.number();
      if (lastFailure) run.listener().backendWillRetry(lastFailure, delay);
      if (!run.isCurrent(r)) return;
      timer->expires_after(delay);
      timer->async_wait([weak = weak_from_this(), r = run.number()](const std::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || !self->run.isCurrent(r)) return;
        if (self->bus) {
          self->askClient();
        } else {
          self->connect();
        }
      });
    }

    void connect() {
      try {
        bus.emplace(DBusConnection::openSystem(bound));
        bus->attach(ioContextOf(run.loop()),
                    [weak = weak_from_this(), r = run.number()](const DBusError& error) {
                      auto self = weak.lock();
                      if (self && self->run.isCurrent(r)) self->busLost(error);
                    });
        ownerWatch = bus->addMatch(
            DBusConnection::signalRule(kBus, kBusPath, kBus, "NameOwnerChanged", kService),
            [weak = weak_from_this(), r = run.number()](DBusMessage& signal) {
              auto self = weak.lock();
              if (self && self->run.isCurrent(r)) self->ownerChanged(signal);
            });
        // Asked after the match is in force: a change after the answer is a signal, one before
        // it is in the answer.
        ownerCall = bus->callAsync(
            kBus, kBusPath, kBus, "GetNameOwner", Bound(0),
            [weak = weak_from_this(), r = run.number()](DBusResult<DBusMessage> reply) {
              auto self = weak.lock();
              if (!self || !self->run.isCurrent(r)) return;
              self->ownerCall.reset();
              if (!reply.ok()) return;  // nobody owns it (yet): NameOwnerChanged tells
              try {
                self->geoclue = reply.value().readText();
              } catch (const DBusError&) {
                // an answer that does not read as a name: as nobody
              }
            },
            "s", kService);
      } catch (const DBusError& error) {
        bus.reset();
        if (fail(kLocationServiceFailed,
                 fmt::format("no system bus to reach GeoClue2 on ({})", error.what()))) {
          retryLater();
        }
        return;
      }
      askClient();
    }

    void busLost(const DBusError& error) {
      dropClient();
      ownerWatch.reset();
      ownerCall.reset();
      geoclue.clear();
      // The connection is in the middle of telling this: it is closed once that is done.
      run.loop().post([weak = weak_from_this(), r = run.number()] {
        auto self = weak.lock();
        if (self && self->run.isCurrent(r)) self->bus.reset();
      });
      if (fail(kLocationServiceFailed,
               fmt::format("the system bus went away ({}); GeoClue2 is out of reach",
                           error.what()))) {
        retry.reset();
        retryLater();
      }
    }

    void dropClient() {
      ++attempt;
      clientCall.reset();
      clientSlots.clear();
      clientPath.clear();
      clientOwner.clear();
      started = false;
      setupFailed = false;
    }

    void askClient() {
      if (timer) timer->cancel();
      dropClient();
      askedAt = std::chrono::steady_clock::now();
      try {
        clientCall = bus->callAsync(kService, kManagerPath, kManagerInterface, "GetClient", bound,
                                    guarded([](State& s, DBusResult<DBusMessage> reply) {
                                      s.clientCall.reset();
                                      if (!reply.ok()) return s.clientRefused(reply.error());
                                      std::string path;
                                      try {
                                        path = reply.value().readText();
                                      } catch (const DBusError& e) {
                                        return s.clientRefused(e);
                                      }
                                      // The bus passes on a reply from the callee only: from
                                      // whoever owned GeoClue's name when it was asked.
                                      s.setUpClient(path, std::string(reply.value().sender()));
                                    }));
      } catch (const DBusError& error) {
        if (fail(kLocationServiceFailed,
                 fmt::format("cannot ask GeoClue2 for a client ({})", error.what()))) {
          retryLater();
        }
      }
    }

    void clientRefused(const DBusError& error) {
      if (error.isNoSuchPeer()) {
        // Neither running nor activatable: said at once, then waited for.
        if (fail(kLocationServiceFailed,
                 fmt::format("GeoClue2 is not running on the system bus and cannot be started "
                             "there ({})",
                             wordsOf(error)))) {
          retryLater();
        }
      } else if (error.isTimeout() && std::chrono::steady_clock::now() - askedAt < bound * 9 / 10) {
        // Not the bound: GeoClue went away before it answered (the bus's NoReply), which
        // NameOwnerChanged tells as well.
        if (fail(kLocationServiceFailed,
                 fmt::format("GeoClue2 did not answer ({})", wordsOf(error)))) {
          retryLater();
        }
      } else if (error.isTimeout()) {
        const auto seconds = std::chrono::duration<double>(bound).count();
        if (fail(kLocationServiceFailed,
                 fmt::format("GeoClue2 gave no client within {:g} s: no location agent has "
                             "authorised this user. GeoClue answers only once an agent (the "
                             "desktop's own, or geoclue-2.0's demo agent) has registered, and it "
                             "takes only agents named in the [agent] whitelist of "
                             "/etc/geoclue/geoclue.conf ({})",
                             seconds, wordsOf(error)))) {
          askClient();  // still held by GeoClue: an agent that comes later is seen at once
        }
      } else if (fail(codeOf(error),
                      fmt::format("GeoClue2 refused a client ({})", wordsOf(error)))) {
        retryLater();
      }
    }

    void setUpClient(const std::string& path, std::string owner) {
      retry.reset();
      clientPath = path;
      clientOwner = std::move(owner);
      // An activated GeoClue may answer before the bus's word on its name has been read.
      if (geoclue.empty()) geoclue = clientOwner;
      const char* p = clientPath.c_str();
      const char* to = clientOwner.c_str();
      try {
        clientSlots.push_back(bus->addMatch(
            DBusConnection::signalRule(kService, p, kClientInterface, "LocationUpdated"),
            guarded([](State& s, DBusMessage& signal) { s.updated(signal); })));
        clientSlots.push_back(
            bus->addMatch(DBusConnection::signalRule(kService, p, kPropertiesInterface,
                                                     "PropertiesChanged", kClientInterface),
                          guarded([](State& s, DBusMessage& signal) { s.clientChanged(signal); })));
        auto set = [&](const char* property, const char* type, auto value) {
          clientSlots.push_back(
              bus->setPropertyAsync(to, p, kClientInterface, property, Bound(0),
                                    guarded([property](State& s, DBusResult<DBusMessage> reply) {
                                      if (!reply.ok()) s.setupRefused(property, reply.error());
                                    }),
                                    type, value));
        };
        set("DesktopId", "s", desktopId.c_str());
        set("RequestedAccuracyLevel", "u", level);
        set("DistanceThreshold", "u", std::uint32_t{0});
        set("TimeThreshold", "u", std::uint32_t{0});
        clientSlots.push_back(bus->callAsync(to, p, kClientInterface, "Start", kStartBound,
                                             guarded([](State& s, DBusResult<DBusMessage> reply) {
                                               if (reply.ok()) {
                                                 s.started = true;
                                                 s.run.listener().backendDidOpen(fmt::format(
                                                     "GeoClue2 on the system bus, as desktop id "
                                                     "\"{}\"",
                                                     s.desktopId));
                                               } else {
                                                 s.startRefused(reply.error());
                                               }
                                             })));
      } catch (const DBusError& error) {
        if (fail(kLocationServiceFailed,
                 fmt::format("cannot set up GeoClue2's client ({})", error.what()))) {
          retryLater();
        }
      }
    }

    void setupRefused(const char* property, const DBusError& error) {
      if (setupFailed) return;
      setupFailed = true;
      fail(codeOf(error),
           fmt::format("GeoClue2 refused the client's {} ({})", property, wordsOf(error)));
    }

    void startRefused(const DBusError& error) {
      if (setupFailed) return;  // Start fails after a refused property: that one said why
      if (error.name() == SD_BUS_ERROR_ACCESS_DENIED) {
        fail(kLocationDenied,
             fmt::format("GeoClue2 refuses to give the position to desktop id \"{}\" ({})",
                         desktopId, wordsOf(error)));
      } else if (error.isTimeout()) {
        // An agent may still be asking the user: the client stays set up, and positions come
        // as soon as GeoClue starts it.
        fail(kLocationServiceFailed,
             fmt::format("GeoClue2 did not start within {} s ({})",
                         std::chrono::duration_cast<std::chrono::seconds>(kStartBound).count(),
                         wordsOf(error)));
      } else {
        fail(kLocationServiceFailed, fmt::format("GeoClue2 did not start ({})", wordsOf(error)));
      }
    }

    void updated(DBusMessage& signal) {
      if (!fromGeoClue(signal)) return;
      signal.skip();  // the old location
      const std::string path = signal.readText();
      if (path.size() <= kObjectPrefix.size() ||
          path.compare(0, kObjectPrefix.size(), kObjectPrefix) != 0) {
        return refused(fmt::format("the new location {} is not one of GeoClue's objects", path));
      }
      bus->getAllAsync(clientOwner.c_str(), path.c_str(), kLocationInterface, kLocationProperties,
                       Bound(0), guarded([](State& s, DBusResult<DBusProperties> reply) {
                         // A location GeoClue has already replaced is skipped: the next
                         // update brings the newer one.
                         if (!reply.ok()) return;
                         Reading reading = locationFrom(reply.value());
                         if (auto* why = std::get_if<std::string>(&reading)) {
                           return s.refused(*why);
                         }
                         s.failures.clear();
                         s.refusalLogged = false;
                         s.run.listener().backendDidUpdate(
                             std::get<std::shared_ptr<const Fix>>(std::move(reading)));
                       }))
          .detach();
    }

    // A location that makes no fix: skipped, and said in the log once until a fix comes.
    void refused(const std::string& why) {
      if (refusalLogged) return;
      refusalLogged = true;
      log("geoclue: GeoClue2 gave a location that makes no fix (%s); skipped until one does", why);
    }

    void clientChanged(DBusMessage& signal) {
      if (!fromGeoClue(signal)) return;
      signal.skip();  // the interface, matched by the rule
      static constexpr std::string_view kActive[] = {"Active"};
      const DBusProperties changed = signal.readProperties(kActive);
      auto active = changed.find("Active");
      if (active == changed.end()) return;
      if (active->second.boolean() == false) {
        fail(kLocationUnknown,
             "GeoClue2 stopped giving positions to this program (its client is no longer "
             "active)");
      } else if (failures.last() == kLocationUnknown) {
        failures.clear();  // active again: a later stop is a new stretch
      }
    }

    void ownerChanged(DBusMessage& signal) {
      // Only the bus tells who owns a name; the same signal from a peer is a lie.
      if (signal.sender() != kBus) return;
      signal.skip();  // the name, matched by the rule
      const std::string previous = signal.readText();
      const std::string owner = signal.readText();
      geoclue = owner;
      if (!previous.empty()) {
        dropClient();
        if (!fail(kLocationServiceFailed, "GeoClue2 left the system bus")) return;
        if (owner.empty()) {
          retry.reset();
          retryLater();  // an activatable GeoClue is started again by the next GetClient
        }
      }
      // A client already asked for (the call that started an activatable GeoClue) is waited
      // for; a GeoClue that came back is asked anew.
      if (!owner.empty() && !clientCall && clientPath.empty()) askClient();
    }
  };

  std::shared_ptr<State> state_;
  std::string name_;
};

// The probe's state: whether GeoClue2 is on the bus or can be started there, asked with
// NameHasOwner and ListActivatableNames at once, on a connection of the probe's own.
struct Probe : std::enable_shared_from_this<Probe> {
  std::optional<DBusConnection> bus;
  std::function<void(ProbeAnswer)> answer;
  std::optional<bool> owned, activatable;
  std::vector<DBusSlot> calls;

  void finish(ProbeAnswer a) {
    if (!answer) return;
    auto tell = std::move(answer);
    answer = nullptr;
    calls.clear();
    bus.reset();
    tell(a);
  }

  void check() {
    if (owned == true || activatable == true) return finish(ProbeAnswer::Positions);
    if (owned && activatable) finish(ProbeAnswer::Absent);
  }
};

}  // namespace

void probeGeoClue(RunLoop& loop, const LocationSetting&, std::chrono::milliseconds bound,
                  std::function<void(ProbeAnswer)> answer) {
  auto probe = std::make_shared<Probe>();
  probe->answer = std::move(answer);
  try {
    probe->bus.emplace(DBusConnection::openSystem(bound));
    probe->bus->attach(ioContextOf(loop),
                       [probe](const DBusError&) { probe->finish(ProbeAnswer::Absent); });
    probe->calls.push_back(probe->bus->callAsync(
        kBus, kBusPath, kBus, "NameHasOwner", Bound(0),
        [probe](DBusResult<DBusMessage> reply) {
          bool owned = false;
          if (reply.ok()) {
            try {
              owned = reply.value().readValue().boolean() == true;
            } catch (const DBusError&) {
              // an answer that does not read as one: not there
            }
          }
          probe->owned = owned;
          probe->check();
        },
        "s", kService));
    probe->calls.push_back(probe->bus->callAsync(kBus, kBusPath, kBus, "ListActivatableNames",
                                                 Bound(0), [probe](DBusResult<DBusMessage> reply) {
                                                   bool found = false;
                                                   if (reply.ok()) {
                                                     try {
                                                       for (const std::string& name :
                                                            reply.value().readValue().texts()) {
                                                         found = found || name == kService;
                                                       }
                                                     } catch (const DBusError&) {
                                                       // an answer that does not read as one: not
                                                       // activatable
                                                     }
                                                   }
                                                   probe->activatable = found;
                                                   probe->check();
                                                 }));
  } catch (const DBusError&) {
    // No bus: said on the loop, as a probe answers.
    loop.post([probe] { probe->finish(ProbeAnswer::Absent); });
  }
}

std::unique_ptr<LocationBackend> makeGeoClueBackend(const LocationSetting& setting) {
  setting.allowOnly({"accuracy"});
  const bool hasId =
      setting.text.size() > setting.scheme.size() && setting.text[setting.scheme.size()] == ':';
  if (hasId && setting.body.empty()) {
    throw BadLocationSetting(fmt::format("the desktop id is empty (expected {})", kUsage));
  }
  std::uint32_t level = 8;
  if (auto given = setting.parameter("accuracy")) {
    const AccuracyLevel* found = nullptr;
    for (const AccuracyLevel& l : kLevels) {
      if (l.name == *given) found = &l;
    }
    if (!found) {
      throw BadLocationSetting(fmt::format(
          "accuracy \"{}\" is not one of country, city, neighborhood, street, exact", *given));
    }
    level = found->value;
  }
  return std::make_unique<GeoClueBackend>(std::string(setting.body), level,
                                          std::string(setting.text));
}

}  // namespace zelmora::positioning
