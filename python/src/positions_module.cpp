// zelmora._positions: fixes from the machine's location services for Python. The library's
// reports arrive on threads of the module's own (positions_loop.h); Python waits for them with
// the GIL released and wakes every 50 ms to let Ctrl-C through.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "positions_loop.h"
#include "positions_types.h"
#include "zelmora/positioning/fix_request.h"
#include "zelmora/positioning/location_manager.h"

namespace py = pybind11;

namespace zelmora::python {

namespace {

using Steady = std::chrono::steady_clock;
using positioning::Fix;
using positioning::Sky;

// How often a wait looks for a signal (Ctrl-C) to hand to Python.
constexpr auto kSignalCheck = std::chrono::milliseconds(50);

py::object* locationErrorType = nullptr;  // the class, kept for the module's life

// The setting as the library reads it from the machine when the program names none.
std::string settingOf(const std::string& setting) {
  if (!setting.empty()) return setting;
  const char* machine = std::getenv("ZELMORA_LOCATION");
  return machine ? machine : "";
}

std::optional<std::chrono::milliseconds> durationOf(std::optional<double> seconds,
                                                    const char* name) {
  if (!seconds) return std::nullopt;
  if (!(*seconds >= 0.0) || !std::isfinite(*seconds) || *seconds > 1e9) {
    throw py::value_error(std::string(name) + " must be None or a finite number of seconds, " +
                          "at least 0");
  }
  return std::chrono::milliseconds(std::llround(*seconds * 1000.0));
}

[[noreturn]] void raiseFailure(const FailureReport& failure) {
  if (failure.domain == positioning::kLocationErrorDomain &&
      failure.code == positioning::kLocationTimedOut) {
    PyErr_SetString(PyExc_TimeoutError, failure.message.c_str());
    throw py::error_already_set();
  }
  py::object error = (*locationErrorType)(failure.message, failure.code, failure.domain);
  PyErr_SetObject(locationErrorType->ptr(), error.ptr());
  throw py::error_already_set();
}

// "No position at this moment" (no fix yet, the fix lost), after which the service goes on
// and a fix may come: the stream waits on (its timeout says how long). The automatic choice's
// finding no service at all is final, and raises.
bool isMomentaryLoss(const FailureReport& failure) {
  if (failure.domain != positioning::kLocationErrorDomain ||
      failure.code != positioning::kLocationUnknown) {
    return false;
  }
  return !failure.noService;
}

void checkSignals() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// The iterator of positions().
class PositionIterator {
 public:
  PositionIterator(std::string setting, std::optional<double> timeout)
      : setting_(std::move(setting)),
        timeout_(durationOf(timeout, "timeout")),
        stream_(openStream(setting_)) {}

  PyFix next() {
    // Held here: another thread may close the iterator while this one waits.
    const std::shared_ptr<Stream> stream = stream_;
    if (!stream) throw py::stop_iteration();
    if (stream->isForeign()) {
      throw std::runtime_error(
          "this iterator was opened before the process was forked: open "
          "another in this process");
    }
    const auto deadline = timeout_ ? Steady::now() + *timeout_ : Steady::time_point::max();
    for (;;) {
      std::optional<StreamEvent> event = withoutGil(
          [&] { return stream->queue().pop(std::min(Steady::now() + kSignalCheck, deadline)); });
      if (!event) {
        checkSignals();
        if (Steady::now() >= deadline) {
          PyErr_SetString(
              PyExc_TimeoutError,
              ("no fix in " + py::repr(py::float_(timeout_->count() / 1000.0)).cast<std::string>() +
               " s from '" + setting_ + "'" +
               (lastLoss_.empty() ? "" : " (the latest report: " + lastLoss_ + ")"))
                  .c_str());
          throw py::error_already_set();
        }
        continue;
      }
      switch (event->kind) {
        case StreamEvent::Kind::Fix:
          if (event->sky) sky_ = event->sky;
          return PyFix{std::move(event->fix), sky_};
        case StreamEvent::Kind::Sky:
          sky_ = std::move(event->sky);
          continue;
        case StreamEvent::Kind::Failure:
          if (isMomentaryLoss(event->failure)) {
            lastLoss_ = event->failure.message;
            continue;
          }
          raiseFailure(event->failure);
        case StreamEvent::Kind::End:
          close();
          throw py::stop_iteration();
      }
    }
  }

  void close() {
    auto stream = std::move(stream_);
    if (!stream) return;
    withoutGil([&] { stream->close(); });
  }

  bool closed() const { return !stream_; }
  const std::string& setting() const { return setting_; }

 private:
  std::string setting_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::shared_ptr<Stream> stream_;
  std::shared_ptr<const Sky> sky_;  // the latest, for the fixes that come without their own
  std::string lastLoss_;            // why the latest fix was lost, for the timeout's message
};

// The answer of one request, filled on the module's loop.
struct Answer {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::shared_ptr<const Fix> fix;
  std::optional<FailureReport> failure;
};

PyFix oneFix(const std::string& setting, std::optional<double> timeout,
             std::optional<double> maximumAge) {
  positioning::FixRequestOptions options;
  options.timeout = durationOf(timeout, "timeout");
  options.maximumAge = durationOf(maximumAge, "maximum_age");
  auto manager = requestManager(settingOf(setting));
  if (!manager) {
    throw std::runtime_error("zelmora's position threads have ended: the interpreter is exiting");
  }
  auto answer = std::make_shared<Answer>();
  positioning::FixRequest request = manager->requestLocation(
      options,
      [answer](std::shared_ptr<const Fix> fix, std::shared_ptr<const platform::Error> error) {
        {
          std::lock_guard lock(answer->mutex);
          answer->fix = std::move(fix);
          if (error) answer->failure = reportOf(*error);
          answer->done = true;
        }
        answer->ready.notify_all();
      });
  for (;;) {
    const bool done = withoutGil([&] {
      std::unique_lock lock(answer->mutex);
      return answer->ready.wait_for(lock, kSignalCheck, [&] { return answer->done; });
    });
    if (done) break;
    try {
      checkSignals();
    } catch (...) {
      // Withdrawn: the backend stops when nothing else waits for it.
      withoutGil([&] { request.cancel(); });
      throw;
    }
  }
  std::lock_guard lock(answer->mutex);
  if (answer->failure) raiseFailure(*answer->failure);
  return PyFix{answer->fix, nullptr};
}

}  // namespace

}  // namespace zelmora::python

PYBIND11_MODULE(_positions, m) {
  using namespace zelmora::python;
  m.doc() = "Fixes from the machine's location services (the compiled part of zelmora).";

  py::dict scope;
  py::exec(R"(
class LocationError(Exception):
    """A location service failed: str() is the library's message, code its code in domain.

    Codes of the domain 'zelmora.location': 0 location unknown (no service, no fix, fix lost),
    1 denied, 2 service failed or went away, 3 bad setting, 4 replay unreadable.
    """

    def __init__(self, message, code=0, domain="zelmora.location"):
        super().__init__(message)
        self.code = code
        self.domain = domain

    def __reduce__(self):
        return (type(self), (str(self), self.code, self.domain))
)",
           scope);
  py::object error = scope["LocationError"];
  error.attr("__module__") = "zelmora";
  locationErrorType = new py::object(error);  // lives as long as the process
  m.attr("LocationError") = error;

  bindFix(m);
  bindTracks(m);

  py::class_<PositionIterator>(m, "PositionIterator",
                               "The fixes of one location backend; see positions().")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &PositionIterator::next)
      .def("close", &PositionIterator::close,
           "Stops the backend; the iterator then ends. Twice is once.")
      .def_property_readonly("closed", &PositionIterator::closed,
                             "Whether the iterator has ended or was closed.")
      .def_property_readonly("setting", &PositionIterator::setting,
                             "The setting the fixes come from ('' for the machine's own).")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](PositionIterator& it, py::object, py::object, py::object) {
        it.close();
        return false;
      });

  m.def(
      "positions",
      [](const std::string& setting, std::optional<double> timeout) {
        return std::make_unique<PositionIterator>(settingOf(setting), timeout);
      },
      py::arg("setting") = "", py::arg("timeout") = py::none(),
      R"(An iterator of the fixes that the backend `setting` names, as they come.

setting: a ZELMORA_LOCATION text ('gpsd', 'gpsd://HOST:PORT', 'geoclue', 'nmea:PATH',
'nmea:PATH?speed=max', 'nmea+tcp://HOST:PORT', 'fixed:LAT,LON[,ALT[,ACC]]', a list of them
'gpsd,geoclue'); '' uses the machine's ZELMORA_LOCATION, else the automatic choice.
timeout: seconds that next() waits for a fix before it raises TimeoutError (whose message
names the latest loss of the fix); None waits as long as it takes. A moment without a position
(no fix yet, the fix lost: the library's code 0) is waited through. A failure of the service
raises LocationError (code and domain as the library reports them); the iterator goes on after
it while the service does (a gpsd that went away is tried again). The iterator ends where the backend has told all it has (a replay
at the end of its log, a fixed position after its fix). Nothing is dropped: a program that
reads slower than fixes come finds them waiting, up to 4096, beyond which the backend waits
for it. close(), the end of a `with` block or the iterator's deletion stops the backend. Ctrl-C while it waits raises KeyboardInterrupt.)");

  m.def("one_fix", &oneFix, py::arg("setting") = "", py::arg("timeout") = 10.0,
        py::arg("maximum_age") = py::none(),
        R"(One fix from the backend `setting` (as for positions()).

timeout: seconds to wait before TimeoutError; None waits as long as it takes. maximum_age:
seconds; a fix this module received from the same setting no longer ago than this answers at
once (None: only a new fix answers). LocationError when the backend fails for good (denied,
bad setting, replay unreadable); Ctrl-C while it waits raises KeyboardInterrupt.)");

  m.attr("__all__") = py::make_tuple("Fix", "LocationError", "PositionIterator", "Satellite", "Sky",
                                     "TrackWriter", "one_fix", "positions");

  py::module_::import("os").attr("register_at_fork")(
      py::arg("after_in_child") = py::cpp_function([] { forgetThreadsAfterFork(); }));

  // Stopped at the interpreter's exit, before the objects that may hold streams go away, so
  // that no thread of the module is left running into the interpreter's end.
  py::module_::import("atexit").attr("register")(py::cpp_function([] { withoutGil(shutDown); }));
}
