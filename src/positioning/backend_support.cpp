/*
 * Cuts a location setting into views, checks its parameters and numbers, and keeps the bookkeeping
 * by which a backend tells a live run from an ended one. Parsing copies no text, so the string
 * behind a setting must outlive its views. Bad ports, timeouts and unknown keys leave as
 * BadLocationSetting. A run's number, taken before a callback, shows afterwards whether that run
 * is still in progress.
 */
#include "backend_support.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "zelmora/platform/log.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

std::shared_ptr<const Error> makeLocationError(long code, std::string description) {
  return std::make_shared<const Error>(kLocationErrorDomain, code, std::move(description));
}

LocationSetting LocationSetting::split(std::string_view text) {
  LocationSetting s;
  s.text = text;
  const std::size_t end = text.find_first_of(":?");
  s.scheme = text.substr(0, end);
  if (end == std::string_view::npos) return s;
  if (text[end] == '?') {
    // No body ("geoclue?accuracy=city"): the query is all the rest, settings named in it
    // ("auto?gpsd=gpsd://127.0.0.1:3000") included.
    s.query = text.substr(end + 1);
    return s;
  }
  s.body = text.substr(end + 1);
  // Searching from the end keeps an earlier '?' in the body: "x:a?b?c=1" gives the body "a?b" and
  // the query "c=1".
  if (const std::size_t q = s.body.rfind('?'); q != std::string_view::npos) {
    s.query = s.body.substr(q + 1);
    s.body = s.body.substr(0, q);
  }
  return s;
}

std::optional<std::string_view> LocationSetting::parameter(std::string_view key) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    const std::size_t eq = item.find('=');
    if (item.substr(0, eq) == key) {
      // A key without '=' gives an empty view, not nullopt, so it still counts as present; of
      // duplicate keys the first wins.
      return eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

void LocationSetting::allowOnly(std::span<const std::string_view> keys) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    const std::string_view key = item.substr(0, item.find('='));
    bool known = false;
    for (std::string_view k : keys) known = known || k == key;
    if (!known) throw BadLocationSetting(fmt::format("unknown parameter \"{}\"", key));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}

std::optional<double> parseSettingNumber(std::string_view text) {
  double value = 0.0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts "inf" and "nan", hence the finite check; the end check refuses trailing
  // text such as "12x".
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

unsigned long BackendRun::begin(RunLoop& loop, LocationBackendListener& listener) {
  loop_ = &loop;
  listener_ = &listener;
  activity_ = loop.hold();
  active_ = true;
  // The number grows with each start and end() leaves it alone, so a callback holding an older
  // number stays stale after a restart.
  return ++number_;
}

void BackendRun::end() noexcept {
  active_ = false;
  activity_.release();
}

std::string parseSettingPort(std::string_view text) {
  long number = 0;
  for (char c : text) {
    // Testing the bound before each further digit keeps number at 655359 or less, so long input
    // cannot overflow; "65536" passes here and is refused after the loop.
    if (c < '0' || c > '9' || number > 65535) {
      throw BadLocationSetting("the port must be a number from 1 to 65535");
    }
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > 65535) {
    throw BadLocationSetting("the port must be a number from 1 to 65535");
  }
  return std::to_string(number);
}

std::chrono::milliseconds parseSettingSilence(std::string_view text) {
  const auto seconds = parseSettingNumber(text);
  if (!seconds || *seconds <= 0.0 || *seconds > 86400.0) {
    throw BadLocationSetting("the timeout must be a number of seconds above 0");
  }
  using Ms = std::chrono::milliseconds;
  // The cast truncates, so 0.0004 s would become 0 ms; the maximum lifts it to 1 ms.
  return std::max(Ms(1), std::chrono::duration_cast<Ms>(std::chrono::duration<double>(*seconds)));
}

bool FailureOnce::report(BackendRun& run, long code, const std::string& why) {
  if (last_ == code) return true;
  last_ = code;
  if (!logAs_.empty()) {
    log("%s: %s", logAs_, why);
  } else if (code == kLocationUnknown) {
    log("%s", why);
  }
  // The listener may stop or restart the backend during the call, so the number is taken first;
  // run is read again afterwards and must outlive the call.
  const unsigned long r = run.number();
  run.listener().backendDidFail(makeLocationError(code, why));
  return run.isCurrent(r);
}

}  // namespace zelmora::positioning
