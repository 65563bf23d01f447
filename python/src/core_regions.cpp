// Regions (circles and geodesic polygons), their GeoJSON, and the monitor that tells when a
// position enters, leaves or dwells in one.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_bindings.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/regions/geojson.h"
#include "zelmora/regions/monitor.h"
#include "zelmora/regions/region.h"

namespace zelmora::python {

namespace {

using regions::GeoPoint;
using regions::Region;
using LatLon = std::pair<double, double>;
using PyRing = std::vector<LatLon>;

// Copies the points in the order given, latitude first as in the Python pairs, and checks nothing:
// too few vertices, a value out of range or a repeated closing vertex all pass through to the
// Region factories, whose business that is. An empty list gives an empty ring.
regions::Ring ringOf(const PyRing& points) {
  regions::Ring ring;
  ring.reserve(points.size());
  for (const auto& [latitude, longitude] : points) ring.push_back({latitude, longitude});
  return ring;
}

// Starts with the outer ring and no holes, then appends one ring per hole in the caller's order,
// so an index into polygon.holes is also the index into the Python sequence. Shared by
// Region.polygon and Region.multi_polygon, so that both read rings alike.
regions::Polygon polygonOf(const PyRing& outer, const std::vector<PyRing>& holes) {
  regions::Polygon polygon{ringOf(outer), {}};
  for (const auto& hole : holes) polygon.holes.push_back(ringOf(hole));
  return polygon;
}

// Turns Python seconds into the clock's time and is the inverse of secondsOf(). The bound has to
// be tested on the double: once a value is too large for the clock's integer count, converting it
// is undefined and could not be detected afterwards.
std::chrono::system_clock::time_point timeOf(double seconds) {
  // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
  if (!(std::fabs(seconds) < 9.2e9)) {
    // The test above is written as a negated "less than" so that NaN, for which every comparison
    // is false, ends here too, along with both infinities. Python's repr puts the value into the
    // message as the caller would write it, such as nan or 10000000000.0.
    throw py::value_error("time must be finite seconds since 1970 within 292 years of it, not " +
                          std::string(py::repr(py::float_(seconds))));
  }
  // The cast goes from a floating count of seconds to the clock's integer ticks and cuts toward
  // zero: with nanosecond ticks, 1.5 becomes 1500000000 of them.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(seconds)));
}

// A double near today's epoch values (about 1.7e9) has steps of roughly a quarter of a
// microsecond, so a time that went through timeOf() and comes back here may differ from the
// clock's value below that.
double secondsOf(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// A monitor of its own center, so that its events reach only the Python object that asked,
// collected while update() posts them and handed back as its answer: Python code never runs
// inside the library's post.
class PyMonitor {
 public:
  // The monitor is built on center_, which is why center_ is declared before it. The observer is
  // added in the body, when the members it touches, pending_ among them, already exist.
  explicit PyMonitor(double dwellTime) : monitor_(center_) {
    // Goes through the checked setter, so the constructor refuses the same values as the
    // dwell_time property. It stands before addObserver() because a throw here ends construction
    // without running the destructor, and at this point there is no observer left to remove.
    setDwellTime(dwellTime);
    // The callback holds a bare this, so it is valid only while the object stays at its address.
    // That is the reason copying is deleted below and the destructor takes the observer away.
    observer_ = center_.addObserver(
        platform::Text(), nullptr, [this](const platform::Notification& notification) {
          // The center hands over a general object, so the cast picks out region events; for
          // anything else it gives null and the notification is passed over. The shared pointer
          // keeps the event alive after the post has ended.
          auto event = std::dynamic_pointer_cast<regions::RegionEvent>(notification.object());
          if (event) pending_.push_back(std::move(event));
        });
  }
  // The body runs before the members are destroyed, so the callback is gone while center_,
  // monitor_ and pending_ are all still whole.
  ~PyMonitor() { center_.removeObserver(observer_); }
  // A copy would have an observer number that belongs to another center, and the callback would
  // still point at the first object.
  PyMonitor(const PyMonitor&) = delete;
  PyMonitor& operator=(const PyMonitor&) = delete;

  // Used by the constructor and by the Python property. Negative values, minus infinity included,
  // become 0; NaN and anything above the limit are refused before the monitor is touched, so a
  // failed call leaves the old dwell time in place.
  void setDwellTime(double seconds) {
    // NaN must be caught first: it would fail both comparisons below and reach llround(), whose
    // result for it is unspecified.
    if (std::isnan(seconds)) throw py::value_error("dwell_time must be seconds, not NaN");
    // At the limit the product is 1e15 milliseconds, well inside 64 bits, so the rounding below
    // cannot overflow. Positive infinity is turned away here as well.
    if (seconds > 1e12) throw py::value_error("dwell_time is too long (more than 1e12 s)");
    if (seconds < 0.0) seconds = 0.0;
    // Rounds to the nearest millisecond rather than cutting: 1.2346 s is 1234.6 ms and is stored
    // as 1235, while 0.0004 s becomes 0.
    monitor_.setDwellTime(std::chrono::milliseconds(std::llround(seconds * 1000.0)));
  }
  // Reads the monitor's own value back instead of keeping a second copy, so Python sees the
  // rounded figure: after setting 1.2346 it reads 1.235.
  double dwellTime() const { return static_cast<double>(monitor_.dwellTime().count()) / 1000.0; }

  regions::RegionId add(const Region& region) { return monitor_.add(region); }
  bool remove(regions::RegionId id) { return monitor_.remove(id); }
  // Bound as __len__ with no __bool__ beside it, so a monitor without regions counts as false in a
  // Python truth test; callers that mean "is there a monitor" must compare with None.
  std::size_t size() const { return monitor_.size(); }
  bool isInside(regions::RegionId id) const { return monitor_.isInside(id); }

  // Relies on the center calling the observer during monitor_.update(): what has gathered in
  // pending_ by the time that returns is the whole answer, in the order it was posted.
  std::vector<std::shared_ptr<regions::RegionEvent>> update(double latitude, double longitude,
                                                            double time, double accuracy) {
    // The time is converted while the sample is being built, so a bad time throws before the
    // monitor has seen anything and its state stays as it was. Position and accuracy are not
    // checked here but go to the monitor as they are.
    regions::Sample sample{{latitude, longitude}, accuracy, timeOf(time)};
    // Normally empty already, since the return below takes the contents away. It matters after an
    // update that threw halfway, whose events would otherwise turn up in this answer.
    pending_.clear();
    monitor_.update(sample);
    // Moves the events out and leaves an empty vector behind in one step, so the monitor object
    // keeps no hold on events that Python now owns.
    return std::exchange(pending_, {});
  }

 private:
  // Order matters: members are destroyed in reverse, so monitor_, which was given this center,
  // goes before it.
  platform::NotificationCenter center_;
  regions::Monitor monitor_;
  platform::NotificationCenter::ObserverId observer_ = 0;
  std::vector<std::shared_ptr<regions::RegionEvent>> pending_;
};

// Python calls OSError with the tuple's parts as arguments and picks the subclass from the number:
// ENOENT gives FileNotFoundError with errno, strerror and filename filled in. error_already_set
// then carries that pending Python error through the C++ frames to pybind11.
[[noreturn]] void raiseOsError(int error, const std::string& path) {
  PyErr_SetObject(PyExc_OSError, py::make_tuple(error, std::strerror(error), path).ptr());
  throw py::error_already_set();
}

// Collects the whole file in memory, then hands the text to the parser. One variable, error,
// carries the first failure of fstat() or read() to a single exit, so that the descriptor is
// closed before the exception is thrown.
std::vector<Region> readFile(const std::string& path) {
  // Read here rather than by readGeoJsonFile(), so that a file that cannot be read is the
  // OSError subclass Python code expects (FileNotFoundError, IsADirectoryError, ...), its
  // errno and filename set, not a GeoJSON error.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Nothing may come between the failed open() and this use of errno, as any other library call
  // could overwrite it.
  if (fd < 0) raiseOsError(errno, path);
  std::string text;
  struct stat status {};
  // Opening a directory for reading succeeds, so it has to be recognised here; EISDIR then becomes
  // IsADirectoryError. When fstat() itself fails, its errno is taken and status is not looked at.
  int error = ::fstat(fd, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
  char buffer[65536];
  // Does not run at all if the check above found an error. A short read is no sign of the end,
  // only a read of 0 bytes is, so pipes and files that grow while being read work too. An
  // interrupted read (EINTR) changes nothing and is simply tried again.
  while (error == 0) {
    auto got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  ::close(fd);
  // Uses the saved number, not errno, which the close() above may have changed.
  if (error != 0) raiseOsError(error, path);
  // The path serves as origin, so the messages of a GeoJsonError name the file.
  return regions::readGeoJson(text, path);
}

}  // namespace

// The order of the bindings counts: pybind11 writes a method's signature when it is defined, and a
// type not yet bound would appear there under its C++ name. Hence Box and Placement come before
// Region, and Region and RegionEvent before Monitor, which takes the one and answers the other.
void bindRegions(py::module_& m) {
  // Kept for the process's life: the translator may run until the interpreter ends.
  static PyObject* geoJsonError = PyErr_NewExceptionWithDoc(
      "zelmora._core.GeoJsonError",
      "A GeoJSON text that is not a set of regions (a ValueError). The message names the "
      "origin, the feature and what is wrong; .feature is the index of the feature at fault, "
      "or None when the text as a whole is.",
      PyExc_ValueError, nullptr);
  // A null result means Python has already set its error, such as a lack of memory; this passes
  // that error on, and the import fails with it.
  if (geoJsonError == nullptr) throw py::error_already_set();
  // add_object() takes a reference of its own for the module, so the static pointer stays valid
  // even if the name is deleted from the module.
  m.add_object("GeoJsonError", py::handle(geoJsonError));
  // Must be a lambda without captures, as pybind11 stores a plain function pointer; geoJsonError
  // is reachable from it because it is static. An exception of another type leaves the try block
  // uncaught, and pybind11 then offers it to the next translator.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const regions::GeoJsonError& error) {
      // The instance is made first and raised as an object, because raising the type with a
      // message alone would leave no place to set .feature.
      py::object instance = py::handle(geoJsonError)(error.what());
      // npos stands for "no single feature" and becomes None. Index 0 is a real feature, so Python
      // code has to test with "is None" and not by truth. Both branches are wrapped in py::object
      // to give the conditional one common type.
      instance.attr("feature") = error.feature() == regions::GeoJsonError::npos
                                     ? py::object(py::none())
                                     : py::object(py::int_(error.feature()));
      PyErr_SetObject(geoJsonError, instance.ptr());
    }
  });

  py::enum_<regions::Placement>(m, "Placement",
                                "Where a point lies against a region with a margin.")
      .value("INSIDE", regions::Placement::Inside, "Inside by more than the margin.")
      .value("OUTSIDE", regions::Placement::Outside, "Outside by more than the margin.")
      .value("EDGE", regions::Placement::Edge,
             "Within the margin of the boundary (on it included).");

  // No constructor is bound, so Python receives boxes from Region.boxes but cannot make any.
  py::class_<regions::Box>(m, "Box", "A latitude and longitude box in degrees.")
      .def_readonly("south", &regions::Box::south, "Degrees, in [-90, 90].")
      .def_readonly("north", &regions::Box::north, "Degrees, in [-90, 90], at least south.")
      .def_readonly("west", &regions::Box::west, "Degrees, in [-180, 180].")
      .def_readonly("east", &regions::Box::east, "Degrees, in [-180, 180], at least west.")
      .def("__repr__", [](const regions::Box& self) {
        // Python's repr of a float is the shortest text that reads back as the same value: 0.1
        // prints as 0.1, where std::to_string() would give 0.100000 and drop digits of finer
        // values.
        auto text = [](double value) { return std::string(py::repr(py::float_(value))); };
        return "zelmora.Box(south=" + text(self.south) + ", north=" + text(self.north) +
               ", west=" + text(self.west) + ", east=" + text(self.east) + ")";
      });

  // No constructor is bound: regions come from the three static factories or the GeoJSON readers.
  // With no setters either, a region cannot be changed from Python while a monitor watches it.
  py::class_<Region>(
      m, "Region",
      "An area of WGS 84: a circle (points within a geodesic distance of a centre) or polygons "
      "with holes and geodesic edges, whose inside is the smaller side of each ring whichever "
      "way it runs (rings may cross the antimeridian and need not be closed). Immutable. "
      "Points are (latitude, longitude) pairs in degrees.")
      .def_static(
          "circle",
          [](std::string name, double latitude, double longitude, double radius) {
            return Region::circle(std::move(name), {latitude, longitude}, radius);
          },
          py::arg("name"), py::arg("latitude"), py::arg("longitude"), py::arg("radius"),
          "Every point within radius metres (geodesic) of (latitude, longitude) in degrees. "
          "Raises ValueError for a centre off the ranges [-90, 90] and [-180, 180], or a "
          "radius that is not positive, finite and at most 10 000 km.")
      .def_static(
          "polygon",
          [](std::string name, const PyRing& outer, const std::vector<PyRing>& holes) {
            return Region::polygon(std::move(name), polygonOf(outer, holes));
          },
          py::arg("name"), py::arg("outer"), py::arg("holes") = std::vector<PyRing>{},
          "The inside of the ring outer minus the holes, each a sequence of (latitude, "
          "longitude) pairs in degrees (a closing vertex equal to the first may be given or "
          "left out). Raises ValueError, naming the ring and vertex, for a ring of fewer than "
          "three distinct vertices, a value out of range, a vertex at a pole or an edge "
          "between opposite longitudes.")
      .def_static(
          "multi_polygon",
          [](std::string name, const std::vector<std::pair<PyRing, std::vector<PyRing>>>& parts) {
            std::vector<regions::Polygon> polygons;
            // Keeps the caller's order, so that a polygon's index in the vector is its index in
            // the Python list. An empty list reaches multiPolygon() as an empty vector.
            for (const auto& [outer, holes] : parts) polygons.push_back(polygonOf(outer, holes));
            return Region::multiPolygon(std::move(name), polygons);
          },
          py::arg("name"), py::arg("polygons"),
          "The union of polygons, each an (outer, holes) pair as Region.polygon takes them; at "
          "least one. Raises ValueError as Region.polygon, naming the polygon.")
      .def_property_readonly("name", &Region::name, "The name it was made with; may be empty.")
      .def_property_readonly("is_circle", &Region::isCircle, "True for a circle.")
      .def_property_readonly("boxes", &Region::boxes,
                             "Boxes that together hold the whole region (one or two per circle "
                             "or polygon).")
      .def(
          "contains",
          [](const Region& self, double latitude, double longitude) {
            return self.contains(GeoPoint{latitude, longitude});
          },
          py::arg("latitude"), py::arg("longitude"),
          "Whether (latitude, longitude) in degrees is inside (a circle's edge counts as "
          "inside).")
      .def(
          "boundary_distance",
          [](const Region& self, double latitude, double longitude) {
            return self.boundaryDistance(GeoPoint{latitude, longitude});
          },
          py::arg("latitude"), py::arg("longitude"),
          "The geodesic distance in metres from (latitude, longitude) in degrees to the nearest "
          "point of the boundary, inside or out.")
      .def(
          "placement",
          [](const Region& self, double latitude, double longitude, double margin) {
            return self.placement(GeoPoint{latitude, longitude}, margin);
          },
          py::arg("latitude"), py::arg("longitude"), py::arg("margin") = 0.0,
          "Placement.INSIDE or OUTSIDE when (latitude, longitude) in degrees is so by more than "
          "margin metres (a negative or NaN margin counts as 0), else Placement.EDGE.")
      .def("__repr__", [](const Region& self) {
        // The name goes through Python's repr, which quotes and escapes it, so a name with a line
        // break or a quote still gives one readable line: a circle named dock shows as
        // <zelmora.Region circle 'dock'>.
        return std::string("<zelmora.Region ") + (self.isCircle() ? "circle " : "polygon ") +
               std::string(py::repr(py::str(self.name()))) + ">";
      });

  m.def(
      "read_geojson",
      [](const std::string& text, const std::string& origin) {
        // A GeoJsonError thrown here reaches Python through the translator registered above. The
        // vector is converted to a new Python list on each call.
        return regions::readGeoJson(text, origin);
      },
      py::arg("text"), py::arg("origin") = "<input>",
      "The regions of a GeoJSON text (a FeatureCollection or a Feature of Polygon, "
      "MultiPolygon, or Point with a numeric 'radius' property in metres), in the order of "
      "its features, each named by its 'name' property, else its id, else its index. Raises "
      "GeoJsonError (a ValueError) whose message begins with origin for anything wrong.");
  m.def(
      "read_geojson_file",
      [](const py::object& path) {
        // os.fsdecode() does the work of accepting str, bytes and path-like objects, and raises
        // TypeError for others, an int for example, before any file is opened.
        return readFile(py::module_::import("os").attr("fsdecode")(path).cast<std::string>());
      },
      py::arg("path"),
      "The regions of the GeoJSON file at path (a str, bytes or path-like object), as "
      "read_geojson() reads them. Raises OSError "
      "when the file cannot be read, GeoJsonError (a ValueError) when it is wrong.");

  // The shared_ptr holder matches what PyMonitor::update() returns, so Python shares ownership of
  // the very objects the monitor posted, and they outlive the monitor if the caller keeps them.
  py::class_<regions::RegionEvent, std::shared_ptr<regions::RegionEvent>>(
      m, "RegionEvent", "What a Monitor.update() found: a region entered, left or dwelt in.")
      .def_property_readonly(
          "kind", [](const regions::RegionEvent& self) { return std::string(self.kindName()); },
          "'entered', 'left' or 'dwelling'.")
      .def_property_readonly("region_id", &regions::RegionEvent::id,
                             "The region's identifier in its monitor (as Monitor.add answered).")
      .def_property_readonly("region", &regions::RegionEvent::region, "The region.")
      .def_property_readonly(
          "latitude",
          [](const regions::RegionEvent& self) { return self.sample().position.latitude; },
          "Latitude of the sample in degrees.")
      .def_property_readonly(
          "longitude",
          [](const regions::RegionEvent& self) { return self.sample().position.longitude; },
          "Longitude of the sample in degrees.")
      .def_property_readonly(
          "accuracy",
          [](const regions::RegionEvent& self) { return self.sample().horizontalAccuracy; },
          "Horizontal accuracy of the sample in metres; negative when unknown.")
      .def_property_readonly(
          "time", [](const regions::RegionEvent& self) { return secondsOf(self.sample().time); },
          "Time of the sample in seconds since the Unix epoch (UTC).")
      .def("__repr__", &regions::RegionEvent::description);

  py::class_<PyMonitor>(
      m, "Monitor",
      "Watches a position against regions. Feed it samples with update(), which answers the "
      "regions entered, left and dwelt in. A sample counts with its accuracy as a margin: a "
      "region is entered only when the position is inside it by more than the accuracy, and "
      "left only when outside by more, so a position wandering along an edge does not flap. "
      "Dwelling is counted in the samples' own time. A monitor belongs to one thread at a "
      "time.")
      .def(py::init<double>(), py::arg("dwell_time") = 60.0,
           "A monitor with no regions; dwell_time in seconds (0 announces dwelling with the "
           "entry; negative counts as 0).")
      .def_property("dwell_time", &PyMonitor::dwellTime, &PyMonitor::setDwellTime,
                    "Seconds inside a region before it is announced as dwelt in (to the "
                    "millisecond).")
      .def("add", &PyMonitor::add, py::arg("region"),
           "Watches region from the next sample on and answers its identifier (1 up, never "
           "reused).")
      .def("remove", &PyMonitor::remove, py::arg("region_id"),
           "Stops watching a region silently; False for an identifier it does not watch.")
      .def("__len__", &PyMonitor::size, "How many regions it watches.")
      .def("is_inside", &PyMonitor::isInside, py::arg("region_id"),
           "Whether the position is taken as inside the region; False for an unknown "
           "identifier.")
      .def("update", &PyMonitor::update, py::arg("latitude"), py::arg("longitude"), py::arg("time"),
           py::arg("accuracy") = -1.0,
           "Weighs the sample (latitude, longitude in degrees; time in seconds since the Unix "
           "epoch, UTC; horizontal accuracy in metres, negative when unknown) and answers the "
           "events it caused, in increasing order of region identifiers. A NaN or out-of-range "
           "position changes nothing. Raises ValueError for a time that is not finite.");
}

}  // namespace zelmora::python
