// What every location backend shares: the error helper, the reading of a setting's parts and
// the bookkeeping of one started run. Nothing here names a backend, so backends, the registry
// and the manager can all include it without a circle.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "zelmora/platform/error.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/location_manager.h"

namespace zelmora::positioning {

// An error of the domain kLocationErrorDomain.
std::shared_ptr<const platform::Error> makeLocationError(long code, std::string description);

// Thrown by a backend's factory when its setting cannot be understood; the registry turns it
// into a backend that reports kLocationBadSetting with this text.
class BadLocationSetting : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A setting split at its first ':' and its last '?': "nmea:/dev/ttyACM0?baud=9600" has the
// scheme "nmea", the body "/dev/ttyACM0" and the query "baud=9600". A setting without a body
// ends its scheme at the first '?': "geoclue?accuracy=city" has the scheme "geoclue" and the
// query "accuracy=city". The views point into the text the setting was made from.
struct LocationSetting {
  std::string_view text;    // the whole setting
  std::string_view scheme;  // before the first ':', or the whole text without one
  std::string_view body;    // between the ':' and the '?'; empty without them
  std::string_view query;   // after the last '?', empty without one

  static LocationSetting split(std::string_view text);

  // The value of `key=` in the query ("a=1&b=2"), or nullopt when the key is absent.
  std::optional<std::string_view> parameter(std::string_view key) const;
  // Throws BadLocationSetting for a key the backend does not take.
  void allowOnly(std::span<const std::string_view> keys) const;
  void allowOnly(std::initializer_list<std::string_view> keys) const {
    allowOnly(std::span<const std::string_view>(keys.begin(), keys.size()));
  }
};

// A finite decimal number in the C locale's syntax, the whole of `text`, or nullopt.
std::optional<double> parseSettingNumber(std::string_view text);

// A TCP or UDP port, 1 to 65535 in decimal digits and nothing else, as text ("2947"); throws
// BadLocationSetting for anything else, the empty text included.
std::string parseSettingPort(std::string_view text);

// The silence after which a network backend (?timeout=SECONDS) reports that no position comes:
// a number of seconds above 0 and at most a day, at least 1 ms; throws BadLocationSetting for
// anything else.
std::chrono::milliseconds parseSettingSilence(std::string_view text);

// The state every backend keeps for one start: which run it is, the listener and the hold on
// the loop. Reports scheduled for an older run, or after stop(), are recognised and dropped.
class BackendRun {
 public:
  // Begins a new run: holds the loop and answers the run's number.
  unsigned long begin(platform::RunLoop& loop, LocationBackendListener& listener);
  // Ends the run: lets the loop go, and no report of it is delivered any more.
  void end() noexcept;
  // Lets the loop go but stays active: something else now holds the loop for this run.
  void releaseHold() noexcept { activity_.release(); }
  // Whether `run` is the run in progress.
  bool isCurrent(unsigned long run) const noexcept { return active_ && run == number_; }
  bool isActive() const noexcept { return active_; }
  unsigned long number() const noexcept { return number_; }
  platform::RunLoop& loop() const noexcept { return *loop_; }
  LocationBackendListener& listener() const noexcept { return *listener_; }

 private:
  platform::RunLoop* loop_ = nullptr;
  LocationBackendListener* listener_ = nullptr;
  platform::RunLoop::Activity activity_;
  unsigned long number_ = 0;
  bool active_ = false;
};

// How long a backend waits before it tries a failed service again: the first delay after a
// success, each further one `factor` times the last, never more than the ceiling. Every
// reconnecting backend configures one, so that a peer that fails at once (a gpsd that accepts
// and closes) is redialled no faster than one that never answers.
class BackOff {
 public:
  using Ms = std::chrono::milliseconds;
  constexpr BackOff(Ms first, int factor, Ms ceiling) noexcept
      : first_(first),
        factor_(std::max(factor, 1)),
        ceiling_(std::max(ceiling, first)),
        next_(first) {}
  // The delay to wait now; the one after it grows.
  Ms next() noexcept {
    const Ms now = next_;
    next_ = next_ >= ceiling_ / factor_ ? ceiling_ : next_ * factor_;
    return now;
  }
  // After a success: the next failure waits the first delay again.
  void reset() noexcept { next_ = first_; }
  Ms first() const noexcept { return first_; }
  Ms ceiling() const noexcept { return ceiling_; }

 private:
  Ms first_;
  int factor_;
  Ms ceiling_;
  Ms next_;
};

// Reports each failure once for each stretch it lasts: a failure with the code of the one
// reported last in this stretch is not reported again, and a fix (or a new run) begins a new
// stretch. The reason for a "location unknown" is always logged, since it reaches a program
// only as "no position"; a backend that names itself (`logAs`, e.g. "geoclue") has every
// reason it reports logged as "geoclue: REASON".
class FailureOnce {
 public:
  explicit FailureOnce(std::string logAs = {}) : logAs_(std::move(logAs)) {}
  // Reports `code` with `why` to the run's listener unless it is this stretch's failure
  // already. Answers whether the run goes on (the listener may stop the backend).
  bool report(BackendRun& run, long code, const std::string& why);
  // A fix came, or the run began again: the next failure is news.
  void clear() noexcept { last_.reset(); }
  // The code reported in this stretch, if any.
  std::optional<long> last() const noexcept { return last_; }

 private:
  std::string logAs_;
  std::optional<long> last_;
};

// A connected stream socket handed to the loop afresh, watched for reading only, and left
// non-blocking. The connect waited for writability, and the loop goes on watching for it: each
// wait for reading would then end a second time at once, on writability alone, an extra turn of
// the loop for every read. A backend that does this writes without waiting (a few bytes that a
// fresh connection's send buffer takes at once). After an error the socket, if still open, is
// the caller's to close.
template <class Socket>
std::error_code watchForReadingOnly(Socket& socket) {
  std::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return ec;
  const int fd = socket.release(ec);
  if (ec) return ec;
  socket.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  socket.non_blocking(true, ec);
  return ec;
}

}  // namespace zelmora::positioning
