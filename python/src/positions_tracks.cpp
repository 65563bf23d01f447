// TrackWriter for Python: the library's GPX and GeoJSON writer, as a context manager. Its file
// errors become OSError (with the errno behind them, so FileExistsError and the like come out
// as Python's own), use after close() a ValueError, as Python's files do.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "positions_types.h"
#include "zelmora/tracks/track.h"

namespace py = pybind11;

namespace zelmora::python {

namespace {

using tracks::TrackError;
using tracks::TrackFormat;
using tracks::TrackOptions;

// Must run with the GIL held, since it builds and sets a Python object; both callers reach it from
// a catch clause outside withoutGil(). With a nonzero error number OSError is called with two
// arguments and picks the subclass itself: EEXIST yields a FileExistsError. With 0 only the
// message is passed, and the exception's errno is None.
[[noreturn]] void raiseTrackError(const TrackError& error) {
  py::object exception =
      error.error() != 0
          ? py::reinterpret_borrow<py::object>(PyExc_OSError)(error.error(), error.what())
          : py::reinterpret_borrow<py::object>(PyExc_OSError)(error.what());
  // The type is read from the instance, because the OSError call may have returned one of its
  // subclasses.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

// Rounds to the nearest millisecond: 0.25 becomes 250, 0.0004 becomes 0.
std::chrono::milliseconds millisecondsOf(double seconds, const char* name, bool negativeAllowed) {
  // The isfinite() test also refuses NaN, which would pass both comparisons. The 1e9 limit keeps
  // the product within 1e12, well inside what llround() can return.
  if (!std::isfinite(seconds) || (!negativeAllowed && seconds < 0.0) || std::fabs(seconds) > 1e9) {
    throw py::value_error(std::string(name) + " must be a finite number of seconds" +
                          (negativeAllowed ? "" : ", at least 0"));
  }
  return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

// The writer and the lock that keeps it to one thread at a time, since the GIL is let go
// while it writes.
class PyTrackWriter {
 public:
  // Every argument is checked before the writer is made, so a bad format or option raises
  // ValueError without the file being touched.
  PyTrackWriter(const std::filesystem::path& path, const std::string& format,
                const std::string& name, const std::string& description, double minimumInterval,
                double minimumDistance, double worstAccuracy, double flushInterval, bool replace)
      : path_(path.string()) {
    TrackFormat chosen;
    if (format == "gpx") {
      chosen = TrackFormat::Gpx;
    } else if (format == "geojson") {
      chosen = TrackFormat::GeoJson;
    } else {
      throw py::value_error("format must be 'gpx' or 'geojson', not '" + format + "'");
    }
    // Only NaN is refused here; infinities go on to the writer as they are.
    if (std::isnan(minimumDistance) || std::isnan(worstAccuracy)) {
      throw py::value_error("minimum_distance and worst_accuracy must be numbers (metres)");
    }
    TrackOptions options;
    options.name = name;
    options.description = description;
    options.minimumInterval = millisecondsOf(minimumInterval, "minimum_interval", false);
    options.minimumDistance = minimumDistance;
    options.worstAccuracy = worstAccuracy;
    options.flushInterval = millisecondsOf(flushInterval, "flush_interval", true);
    options.replace = replace;
    // The lock isn't taken, as no other thread can know this object yet. The catch stands outside
    // withoutGil() because raising the OSError needs the GIL.
    try {
      writer_ = withoutGil(
          [&] { return std::make_unique<tracks::TrackWriter>(path_, chosen, std::move(options)); });
    } catch (const TrackError& error) {
      raiseTrackError(error);
    }
  }

  // Makes no test of closed_ itself: a std::logic_error from the writer becomes ValueError in
  // call().
  bool add(const PyFix& fix) {
    return call([&] { return writer_->add(*fix.fix); });
  }
  // Waits for the lock with the GIL held. This can't deadlock with call(), which lets the lock go
  // before it takes the GIL back; keep that order there.
  void lose() {
    std::lock_guard lock(mutex_);
    writer_->lose();
  }
  void flush() {
    call([&] {
      // Tested under the lock, so a close() on another thread comes wholly before or wholly after
      // this flush. call() turns the exception into ValueError.
      if (closed_) throw std::logic_error("the track is closed");
      writer_->flush();
      return true;
    });
  }
  void close() {
    call([&] {
      // Set before the writer closes, so the track counts as closed even when the last write fails
      // and raises OSError.
      closed_ = true;
      writer_->close();
      return true;
    });
  }
  long pointCount() const { return writer_->pointCount(); }
  long segmentCount() const { return writer_->segmentCount(); }
  bool closed() const { return closed_; }
  const std::string& path() const { return path_; }

 private:
  // Work must return bool, hence the `return true` in flush() and close(), and must not touch
  // Python objects, as it runs without the GIL.
  template <class Work>
  bool call(Work work) {
    try {
      return withoutGil([&] {
        // Taken after the GIL is released and let go before it is regained. Waiting for this lock
        // while holding the GIL would stall every Python thread during another's write.
        std::lock_guard lock(mutex_);
        return work();
      });
    } catch (const TrackError& error) {
      raiseTrackError(error);
    } catch (const std::logic_error& error) {
      throw py::value_error(error.what());
    }
  }

  std::string path_;
  // Serialises add(), lose(), flush() and close() on the writer.
  std::mutex mutex_;
  bool closed_ = false;
  // Set once by the constructor and not reset by close(), so the counts can still be read
  // afterwards.
  std::unique_ptr<tracks::TrackWriter> writer_;
};

}  // namespace

// The py::arg names attach to the constructor's parameters by position. Four doubles stand in a
// row, so two names swapped there would still compile and exchange their meanings. Everything
// after format is keyword-only.
void bindTracks(py::module_& m) {
  py::class_<PyTrackWriter>(m, "TrackWriter", R"(Writes fixes into a GPX 1.1 or GeoJSON track file.

The file is well-formed after every flush, so a program killed at any moment leaves a track
that reads up to its last flush. Use it as a context manager, or call close().)")
      .def(py::init<const std::filesystem::path&, const std::string&, const std::string&,
                    const std::string&, double, double, double, double, bool>(),
           py::arg("path"), py::arg("format") = "gpx", py::kw_only(), py::arg("name") = "",
           py::arg("description") = "", py::arg("minimum_interval") = 0.0,
           py::arg("minimum_distance") = 0.0, py::arg("worst_accuracy") = 0.0,
           py::arg("flush_interval") = 1.0, py::arg("replace") = false,
           R"(Creates the file at path (os.PathLike or str) and writes an empty track to it.

format: 'gpx' or 'geojson'. name, description: the track's, any text ('' for none).
minimum_interval: seconds; a fix less than this after the last one kept (by the fixes' own
times) is left out. minimum_distance: metres; a fix closer than this to the last one kept is
left out. worst_accuracy: metres; a fix less accurate than this, or of unknown accuracy, is
left out (0 keeps any). flush_interval: seconds between the writes add() makes by itself (0 at
every add, negative only at flush() and close()). replace: replace an existing file, which is
otherwise FileExistsError. OSError when the file cannot be created or written; ValueError for a
bad format or option.)")
      .def("add", &PyTrackWriter::add, py::arg("fix"),
           "Adds a fix; returns whether it was kept (not left out by the options or for having "
           "no position). OSError when a write fails; ValueError after close().")
      .def("lose", &PyTrackWriter::lose,
           "The fix is lost: the next fix kept begins a new segment. Twice is once.")
      .def("flush", &PyTrackWriter::flush,
           "Writes the points not yet written and the closing tail. OSError when it fails.")
      .def("close", &PyTrackWriter::close,
           "Flushes and closes the file; later calls do nothing. OSError when it fails.")
      .def_property_readonly("point_count", &PyTrackWriter::pointCount, "Points kept so far.")
      .def_property_readonly("segment_count", &PyTrackWriter::segmentCount,
                             "Segments begun so far (one that holds a point counts).")
      .def_property_readonly("closed", &PyTrackWriter::closed, "Whether close() was called.")
      .def_property_readonly("path", &PyTrackWriter::path, "The file's path.")
      .def("__enter__", [](py::object self) { return self; })
      .def(
          "__exit__",
          [](PyTrackWriter& writer, py::object, py::object, py::object) {
            // If this raises while the block's own exception is under way, Python raises the new
            // one and keeps the block's as its __context__.
            writer.close();
            // False lets an exception from the block carry on; true would swallow it.
            return false;
          },
          "Closes the file, also when the block raised.");
}

}  // namespace zelmora::python
