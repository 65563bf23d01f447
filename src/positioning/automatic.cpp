// The backend used when ZELMORA_LOCATION is unset: it asks every backend's service whether it
// is there, all at once and without blocking the loop, and hands over to the best answer: the
// first in the registry's order that can give positions, else the first that is there at all,
// and the others found after it, as a list (backends/chain.cpp).
// With none, it reports kLocationUnknown with what it tried and what a user can set instead.
#include <optional>
#include <string>
#include <vector>

#include "backends/chain.h"
#include "registry.h"
#include "zelmora/platform/format.h"
#include "zelmora/platform/log.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

namespace {

constexpr std::chrono::milliseconds kProbeBound{500};

class AutomaticBackend final : public LocationBackend {
 public:
  AutomaticBackend(std::vector<std::string> settings, std::string name)
      : state_(std::make_shared<State>()), name_(std::move(name)) {
    state_->settings = std::move(settings);
  }
  ~AutomaticBackend() override { state_->end(); }

  void start(RunLoop& loop, LocationBackendListener& listener) override {
    State& s = *state_;
    if (s.run.isActive()) return;
    const unsigned long run = s.run.begin(loop, listener);
    const auto entries = locationBackends();
    s.answers.assign(entries.size(), std::nullopt);
    s.pending = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].probe) ++s.pending;
    }
    if (s.pending == 0) {
      loop.post([weak = std::weak_ptr<State>(state_), run] {
        if (auto self = weak.lock(); self && self->run.isCurrent(run)) self->choose();
      });
      return;
    }
    // Every probe is handed a reference into this vector: it must not grow while they run.
    s.probed.clear();
    s.probed.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].probe) continue;
      s.probed.emplace_back(LocationSetting::split(s.settings[i]));
      entries[i].probe(loop, s.probed.back(), kProbeBound,
                       [weak = std::weak_ptr<State>(state_), run, i](ProbeAnswer answer) {
                         auto self = weak.lock();
                         if (!self || !self->run.isCurrent(run)) return;
                         self->answers[i] = answer;
                         if (--self->pending == 0) self->choose();
                       });
    }
  }

  void stop() override { state_->end(); }
  std::string name() const override { return name_; }

 private:
  struct State {
    std::vector<std::string> settings;  // per registry entry: what to probe and use
    std::vector<LocationSetting> probed;
    std::vector<std::optional<ProbeAnswer>> answers;
    std::size_t pending = 0;
    std::unique_ptr<LocationBackend> chosen;
    bool logged = false;
    BackendRun run;

    void end() {
      if (chosen) chosen->stop();
      chosen.reset();
      probed.clear();
      run.end();
    }

    void choose() {
      const auto entries = locationBackends();
      std::optional<std::size_t> pick;
      for (ProbeAnswer wanted : {ProbeAnswer::Positions, ProbeAnswer::Present}) {
        for (std::size_t i = 0; i < entries.size() && !pick; ++i) {
          if (answers[i] == wanted) pick = i;
        }
        if (pick) break;
      }
      LocationBackendListener& listener = run.listener();
      if (!pick) {
        std::string tried, usable;
        for (std::size_t i = 0; i < entries.size(); ++i) {
          if (!usable.empty()) usable += ", ";
          usable += entries[i].usage;
          if (!entries[i].probe) continue;
          if (!tried.empty()) tried += ", ";
          tried += format("%s (not found)", settings[i]);
        }
        const std::string why =
            tried.empty()
                ? format("no location service found; set ZELMORA_LOCATION to one of: %s", usable)
                : format("no location service found (tried %s); set ZELMORA_LOCATION to one of: %s",
                         tried, usable);
        if (!logged) {
          logged = true;
          log("location: %s", why);
        }
        const unsigned long r = run.number();
        listener.backendDidFail(makeLocationError(kLocationUnknown, why));
        if (run.isCurrent(r)) end();
        return;
      }
      // Every service found, in the order of preference, used as a list: the first that has
      // positions gives them, and one that fails hands over to the next until it is back.
      std::vector<std::size_t> picks;
      for (ProbeAnswer wanted : {ProbeAnswer::Positions, ProbeAnswer::Present}) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
          if (answers[i] == wanted) picks.push_back(i);
        }
      }
      if (!logged) {
        logged = true;
        std::string used;
        for (std::size_t i : picks) {
          used += format("%s%s (%s)", used.empty() ? "" : ", then ", settings[i],
                         answers[i] == ProbeAnswer::Positions
                             ? "it gives positions"
                             : "it is running, without a position source");
        }
        log("location: using %s", used);
      }
      std::vector<std::unique_ptr<LocationBackend>> members;
      for (std::size_t i : picks) {
        try {
          members.push_back(entries[i].make(LocationSetting::split(settings[i])));
        } catch (const BadLocationSetting& e) {
          const unsigned long r = run.number();
          listener.backendDidFail(
              makeLocationError(kLocationBadSetting, format("%s: %s", settings[i], e.what())));
          if (run.isCurrent(r)) end();
          return;
        }
      }
      chosen = members.size() == 1 ? std::move(members.front())
                                   : makeChainBackend(std::move(members), "auto");
      chosen->start(run.loop(), listener);
      probed.clear();
      run.releaseHold();  // the chosen backend holds the loop from now on
    }
  };

  std::shared_ptr<State> state_;
  std::string name_;
};

}  // namespace

std::unique_ptr<LocationBackend> makeAutomaticBackend(const LocationSetting& setting) {
  const auto entries = locationBackends();
  std::vector<std::string> settings;
  settings.reserve(entries.size());
  for (const BackendEntry& entry : entries) {
    // auto?gpsd=gpsd://127.0.0.1:3000 probes that setting instead of the entry's own.
    auto given = setting.parameter(entry.scheme);
    settings.emplace_back(given ? *given : entry.automaticSetting);
  }
  std::vector<std::string_view> keys;
  for (const BackendEntry& entry : entries) keys.push_back(entry.scheme);
  setting.allowOnly(keys);
  return std::make_unique<AutomaticBackend>(
      std::move(settings), setting.text.empty() ? "auto" : std::string(setting.text));
}

}  // namespace zelmora::positioning
