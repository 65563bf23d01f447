// SETTING,SETTING,...: several backends used as one, best first. Fixes come from the first
// member that has them; the others' are kept back (the latest of each is remembered). A member
// is passed over while its latest report is a failure, or while it has said nothing at all for
// the list's silence bound since it was started; the next one is then started, and its latest
// fix, if it has one, given at once.
//
// The better members are kept running rather than probed again: each backend already
// reconnects by itself with its own back-off (gpsd from 100 ms, GeoClue from 1 s, a receiver
// every second) and says so with a fix the moment it is back, and only a fix tells that a
// service has positions (a probe tells only that it is there). So a better member's first fix
// takes over again at once, with nothing to wait for. A member is started the first time the
// list falls to it and then kept until the list stops, so that falling to it again costs no
// start-up (GeoClue's may take seconds).
//
// After a fix, silence is each backend's own business (gpsd's timeout, a receiver that went
// away): GeoClue tells a new position only when there is one, and a still position is no
// reason to pass it over. A failure reaches the program only once every member is passed over,
// once for each code in a stretch; what a member opened, and its retries, reach it only from
// the member in charge, and its retries only while no member has a position.
#include "backends/chain.h"

#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "backend_support.h"
#include "platform/asio_types.h"
#include "platform/run_loop_impl.h"
#include "registry.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

std::unique_ptr<LocationBackend> makeAutomaticBackend(const LocationSetting& setting);

namespace {

using Ms = std::chrono::milliseconds;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

class ChainBackend final : public LocationBackend {
 public:
  ChainBackend(std::vector<std::unique_ptr<LocationBackend>> backends, std::string name, Ms silence)
      : state_(std::make_shared<State>()), name_(std::move(name)) {
    state_->silence = silence;
    for (auto& backend : backends) {
      state_->members.push_back(std::make_unique<Member>(*state_, state_->members.size()));
      state_->members.back()->backend = std::move(backend);
    }
  }
  ~ChainBackend() override { state_->end(); }

  void start(RunLoop& loop, LocationBackendListener& listener) override {
    State& s = *state_;
    if (s.run.isActive()) return;
    s.run.begin(loop, listener);
    s.failed.reset();
    s.announced = kNone;
    s.startMember(0);
    s.run.releaseHold();  // the members hold the loop, each for as long as it may report
  }
  void stop() override { state_->end(); }
  std::string name() const override { return name_; }

 private:
  struct State;

  enum class Word { NotStarted, Waiting, Silent, Fix, Failed };

  // One member, and the listener it reports to: each report goes to the list with its place.
  struct Member final : LocationBackendListener {
    Member(State& s, std::size_t i) : chain(s), index(i) {}
    State& chain;
    const std::size_t index;
    std::unique_ptr<LocationBackend> backend;
    Word word = Word::NotStarted;
    std::shared_ptr<const Fix> latest;  // while word is Fix
    std::string opened;                 // what it said it opened last, in this run
    std::optional<SteadyTimer> timer;
    RunLoop::Activity waiting;  // the list's own hold while the member may still be silent
    unsigned long wait = 0;     // counts the silence waits; only the latest counts

    bool down() const noexcept { return word == Word::Silent || word == Word::Failed; }
    void answered() {
      ++wait;
      if (!waiting.isHeld()) return;  // no silence wait armed
      waiting.release();
      timer->cancel();
    }

    void backendDidUpdate(std::shared_ptr<const Fix> fix) override {
      if (fix && chain.run.isActive()) chain.updated(*this, std::move(fix));
    }
    void backendDidFail(std::shared_ptr<const Error> error) override {
      if (error && chain.run.isActive()) chain.failedOne(*this, std::move(error));
    }
    void backendDidOpen(const std::string& description) override {
      if (chain.run.isActive()) chain.opened(*this, description);
    }
    void backendWillRetry(std::shared_ptr<const Error> error, Ms delay) override {
      if (error && chain.run.isActive()) chain.retrying(std::move(error), delay);
    }
  };

  struct State : std::enable_shared_from_this<State> {
    std::vector<std::unique_ptr<Member>> members;
    Ms silence{kListSilence};
    BackendRun run;
    std::optional<long> failed;     // the codes reported in this stretch: the latest
    std::size_t announced = kNone;  // the member whose opening the program heard last

    void end() {
      if (!run.isActive()) return;
      run.end();
      for (auto& m : members) {
        m->answered();
        if (m->word != Word::NotStarted) m->backend->stop();
        m->word = Word::NotStarted;
        m->latest.reset();
        m->opened.clear();
      }
    }

    // The member in charge: the first that is not passed over, or kNone.
    std::size_t first() const {
      for (const auto& m : members) {
        if (!m->down()) return m->index;
      }
      return kNone;
    }

    void startMember(std::size_t i) {
      Member& m = *members[i];
      m.word = Word::Waiting;
      m.timer.emplace(ioContextOf(run.loop()));
      m.waiting = run.loop().hold();
      m.timer->expires_after(silence);
      m.timer->async_wait(
          [weak = weak_from_this(), r = run.number(), i, w = ++m.wait](const std::error_code& e) {
            auto self = weak.lock();
            if (e || !self || !self->run.isCurrent(r) || self->members[i]->wait != w) return;
            self->silent(*self->members[i]);
          });
      m.backend->start(run.loop(), m);
    }

    // After a member was passed over: the new one in charge, started if it has not been.
    std::size_t fallThrough() {
      const std::size_t k = first();
      if (k != kNone && members[k]->word == Word::NotStarted) startMember(k);
      return k;
    }

    // Tells what the member in charge opened, unless the program heard it from it last.
    bool announce(Member& m) {
      if (announced == m.index || m.opened.empty()) return true;
      announced = m.index;
      const unsigned long r = run.number();
      run.listener().backendDidOpen(m.opened);
      return run.isCurrent(r);
    }

    void deliver(Member& m) {
      if (!announce(m)) return;
      failed.reset();
      run.listener().backendDidUpdate(m.latest);
    }

    // The member in charge was passed over: the next one's latest fix, or the failure.
    void passedOver(const std::shared_ptr<const Error>& error) {
      const unsigned long r = run.number();
      const std::size_t k = fallThrough();
      if (!run.isCurrent(r)) return;
      if (k == kNone) {
        report(error);
      } else if (members[k]->word == Word::Fix) {
        deliver(*members[k]);
      }
    }

    void report(const std::shared_ptr<const Error>& error) {
      if (failed == error->code()) return;
      failed = error->code();
      run.listener().backendDidFail(error);
    }

    void updated(Member& m, std::shared_ptr<const Fix> fix) {
      m.answered();
      m.word = Word::Fix;
      m.latest = std::move(fix);
      if (first() == m.index) deliver(m);
    }

    void failedOne(Member& m, std::shared_ptr<const Error> error) {
      const bool wasInCharge = first() == m.index;
      m.answered();
      m.word = Word::Failed;
      m.latest.reset();
      if (wasInCharge) {
        passedOver(error);
      } else if (first() == kNone) {
        report(error);
      }
    }

    void silent(Member& m) {
      const bool wasInCharge = first() == m.index;
      m.answered();
      m.word = Word::Silent;
      if (!wasInCharge) return;
      passedOver(makeLocationError(kLocationUnknown,
                                   fmt::format("{}: no answer for {:g} s", m.backend->name(),
                                               std::chrono::duration<double>(silence).count())));
    }

    void opened(Member& m, const std::string& description) {
      m.opened = description;
      if (first() != m.index) return;
      announced = kNone;  // a reconnection is told again
      announce(m);
    }

    void retrying(std::shared_ptr<const Error> error, Ms delay) {
      const std::size_t k = first();
      if (k != kNone && members[k]->word == Word::Fix) return;  // a position is coming through
      run.listener().backendWillRetry(std::move(error), delay);
    }
  };

  std::shared_ptr<State> state_;
  std::string name_;
};

// Whether `rest` begins with a scheme name and what may follow one.
bool schemeFollows(std::string_view rest) {
  auto names = [&](std::string_view name) {
    return rest.starts_with(name) &&
           (rest.size() == name.size() ||
            std::string_view(":?,").find(rest[name.size()]) != std::string_view::npos);
  };
  if (names("auto")) return true;
  for (const BackendEntry& entry : locationBackends()) {
    if (names(entry.scheme)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string_view> splitLocationList(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (std::size_t comma = text.find(','); comma != std::string_view::npos;
       comma = text.find(',', comma + 1)) {
    if (!schemeFollows(text.substr(comma + 1))) continue;
    parts.push_back(text.substr(begin, comma - begin));
    begin = comma + 1;
  }
  parts.push_back(text.substr(begin));
  return parts;
}

std::unique_ptr<LocationBackend> makeListBackend(std::string_view text) {
  const std::vector<std::string_view> parts = splitLocationList(text);
  std::vector<std::unique_ptr<LocationBackend>> members;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const LocationSetting setting = LocationSetting::split(parts[i]);
    try {
      if (setting.scheme == "auto") {
        members.push_back(makeAutomaticBackend(setting));
        continue;
      }
      for (const BackendEntry& entry : locationBackends()) {
        if (entry.scheme == setting.scheme) members.push_back(entry.make(setting));
      }
      if (members.size() != i + 1) throw BadLocationSetting("unknown location backend");
    } catch (const BadLocationSetting& e) {
      throw BadLocationSetting(fmt::format("part {} \"{}\": {}", i + 1, parts[i], e.what()));
    }
  }
  return makeChainBackend(std::move(members), std::string(text));
}

std::unique_ptr<LocationBackend> makeChainBackend(
    std::vector<std::unique_ptr<LocationBackend>> members, std::string name, Ms silence) {
  if (members.empty()) throw std::invalid_argument("makeChainBackend: no backend");
  for (const auto& m : members) {
    if (!m) throw std::invalid_argument("makeChainBackend: a null backend");
  }
  if (silence <= Ms(0)) throw std::invalid_argument("makeChainBackend: no silence bound");
  return std::make_unique<ChainBackend>(std::move(members), std::move(name), silence);
}

}  // namespace zelmora::positioning
