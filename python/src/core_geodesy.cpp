// Exact geodesy on WGS 84 and grid references (UTM/UPS, MGRS).
#include <pybind11/numpy.h>
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core_bindings.h"
#include "zelmora/geodesy/exact.h"
#include "zelmora/geodesy/grid.h"

namespace zelmora::python {

namespace {

using geodesy::GeoPoint;

// Formats through Python's float repr, which gives the shortest text that reads back to the same
// double: 0.1 stays 0.1, where std::to_string would print 0.100000 and cut small values off. It
// creates Python objects, so the caller must hold the GIL.
std::string repr(double value) {
  return py::repr(py::float_(value));
}

// Points as an (n, 2) array of latitude and longitude: one allocation, however many points.
py::array pointArray(const std::vector<GeoPoint>& points) {
  // The copy below takes the points as a plain run of doubles, which holds only while GeoPoint is
  // two doubles without padding. The check covers the size alone; the column order also depends on
  // latitude being the first member.
  static_assert(sizeof(GeoPoint) == 2 * sizeof(double));
  // NumPy's default row-major layout puts the two values of a row side by side, as they lie in the
  // vector. Three points give the shape (3, 2) and 48 bytes.
  py::array_t<double> array({static_cast<py::ssize_t>(points.size()), py::ssize_t{2}});
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes; the result is then an array of shape (0, 2).
  if (!points.empty())
    std::memcpy(array.mutable_data(), points.data(), points.size() * sizeof(GeoPoint));
  return array;
}

// The vertices of a path or polygon from two sequences of degrees; these copy anyway (into
// the library's points), so any sequence of numbers is taken.
std::vector<GeoPoint> pointsOf(const py::object& latitudes, const py::object& longitudes) {
  // Lists, tuples, integer arrays and strided slices are converted to contiguous float64 here, so
  // [1, 2] becomes 1.0, 2.0. An array that already fits is used as it is. When the conversion
  // fails, ensure() gives an empty object instead of throwing.
  auto lats = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(latitudes);
  auto lons = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(longitudes);
  // The emptiness test must come first, as ndim() needs an array. A single number converts well
  // but has 0 dimensions, so it is refused here too. When both arguments are bad, the message
  // names latitudes.
  if (!lats || lats.ndim() != 1) {
    // No Python error from the failed conversion may stay pending when the TypeError below is
    // raised in its place.
    PyErr_Clear();
    throw py::type_error("latitudes must be a one-dimensional sequence of numbers");
  }
  if (!lons || lons.ndim() != 1) {
    PyErr_Clear();
    throw py::type_error("longitudes must be a one-dimensional sequence of numbers");
  }
  // The loop below indexes both arrays by the size of the first, so a shorter second one would be
  // read past its end.
  if (lats.size() != lons.size()) {
    throw py::value_error("longitudes has " + std::to_string(lons.size()) +
                          " elements, latitudes " + std::to_string(lats.size()) +
                          ": they must be as long");
  }
  // Two empty sequences are valid and give an empty vector; what that means is left to the
  // function that takes the points.
  std::vector<GeoPoint> points(static_cast<std::size_t>(lats.size()));
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Plain indexing is right because both arrays are one-dimensional and contiguous by now. The
    // points are copies, so the result no longer depends on the Python objects.
    points[i] = {lats.data()[i], lons.data()[i]};
  }
  return points;
}

// Works in three stages: check the inputs, allocate the outputs, then solve each pair without the
// GIL. Everything that touches Python objects belongs to the first two stages or after the block.
// Empty inputs give three empty arrays.
py::tuple inverseBatch(const py::object& latitudes1, const py::object& longitudes1,
                       const py::object& latitudes2, const py::object& longitudes2) {
  // Each DoubleArray holds a reference to its NumPy array along with the span, which keeps the
  // memory alive while other threads run.
  auto lat1 = doubleArray(latitudes1, "latitudes1");
  auto lon1 = doubleArray(longitudes1, "longitudes1");
  auto lat2 = doubleArray(latitudes2, "latitudes2");
  auto lon2 = doubleArray(longitudes2, "longitudes2");
  // All three are compared with latitudes1, which makes the four lengths equal and lets the loop
  // use one size. With lengths 3, 3, 2, 3 the second check fails with: latitudes2 has 2 elements,
  // latitudes1 3: they must be as long.
  requireSameLength(lon1, "longitudes1", lat1, "latitudes1");
  requireSameLength(lat2, "latitudes2", lat1, "latitudes1");
  requireSameLength(lon2, "longitudes2", lat1, "latitudes1");
  auto size = lat1.values.size();
  // Allocation creates Python objects, so it has to happen before the GIL is released. The memory
  // starts uninitialised; the loop either fills every element or throws, and then the arrays are
  // dropped unseen.
  auto distances = newDoubleArray(size);
  auto azimuths1 = newDoubleArray(size);
  auto azimuths2 = newDoubleArray(size);
  {
    // From here to the end of the block only spans, numbers and C++ exceptions may be used, no
    // Python object. The arrays are declared outside the block so that, also when an exception
    // unwinds, the GIL is taken back before their references are dropped.
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < size; ++i) {
      // Declared outside the try block so that the result can still be read after it.
      geodesy::InverseSolution solution;
      try {
        solution = geodesy::inverse(lat1.values[i], lon1.values[i], lat2.values[i], lon2.values[i]);
      } catch (const std::invalid_argument& error) {
        // Adds the zero-based index, so a bad latitude in the third pair reads "element 2: ...".
        // pybind11 turns std::invalid_argument into ValueError once the exception has left this
        // function, with the GIL held again. The first bad element ends the whole batch; other
        // exception types pass through without an index.
        throw std::invalid_argument("element " + std::to_string(i) + ": " + error.what());
      }
      distances.values[i] = solution.distance;
      azimuths1.values[i] = solution.initialAzimuth;
      azimuths2.values[i] = solution.finalAzimuth;
    }
  }
  return py::make_tuple(distances.array, azimuths1.array, azimuths2.array);
}

// Prints the fields under the constructor's argument names and with Python's True and False, so
// the text is itself a constructor call: zelmora.GridPosition(zone=33, northern=True,
// easting=500000.0, northing=4500000.0).
std::string gridRepr(const geodesy::GridPosition& position) {
  return "zelmora.GridPosition(zone=" + std::to_string(position.zone) +
         ", northern=" + (position.northern ? "True" : "False") +
         ", easting=" + repr(position.easting) + ", northing=" + repr(position.northing) + ")";
}

}  // namespace

// The result types are registered before the functions that return them, so that the generated
// signatures show their Python names. They have no constructor and only read-only fields: Python
// gets them from these functions and cannot alter them. std::invalid_argument thrown by the
// geodesy calls reaches Python as ValueError through pybind11's standard translation.
void bindExact(py::module_& m) {
  py::class_<geodesy::InverseSolution>(
      m, "InverseSolution",
      "The shortest geodesic between two points on WGS 84 (see zelmora.inverse()).")
      .def_readonly("distance", &geodesy::InverseSolution::distance,
                    "Length in metres, in [0, 20003931.46]; 0 for coincident points.")
      .def_readonly("azimuth1", &geodesy::InverseSolution::initialAzimuth,
                    "Azimuth at the first point, degrees clockwise from north in [-180, 180].")
      .def_readonly("azimuth2", &geodesy::InverseSolution::finalAzimuth,
                    "Azimuth at the second point in the direction of travel, degrees in "
                    "[-180, 180] (the way back is azimuth2 +/- 180).")
      .def("__repr__", [](const geodesy::InverseSolution& self) {
        return "zelmora.InverseSolution(distance=" + repr(self.distance) +
               ", azimuth1=" + repr(self.initialAzimuth) + ", azimuth2=" + repr(self.finalAzimuth) +
               ")";
      });
  // The nested point is flattened into latitude and longitude, because GeoPoint itself has no
  // Python type here. The other bindings likewise hand points out as tuples of floats or as array
  // rows.
  py::class_<geodesy::DirectSolution>(m, "DirectSolution",
                                      "Where a geodesic on WGS 84 ends (see zelmora.direct()).")
      .def_property_readonly(
          "latitude", [](const geodesy::DirectSolution& self) { return self.point.latitude; },
          "Latitude of the end point in degrees.")
      .def_property_readonly(
          "longitude", [](const geodesy::DirectSolution& self) { return self.point.longitude; },
          "Longitude of the end point in degrees, in [-180, 180].")
      .def_readonly("azimuth2", &geodesy::DirectSolution::finalAzimuth,
                    "Azimuth at the end point in the direction of travel, degrees in "
                    "[-180, 180].")
      .def("__repr__", [](const geodesy::DirectSolution& self) {
        return "zelmora.DirectSolution(latitude=" + repr(self.point.latitude) +
               ", longitude=" + repr(self.point.longitude) +
               ", azimuth2=" + repr(self.finalAzimuth) + ")";
      });
  py::class_<geodesy::PolygonMeasure>(
      m, "PolygonMeasure", "The area and perimeter of a polygon (see zelmora.polygon_area()).")
      .def_readonly("area", &geodesy::PolygonMeasure::area,
                    "Square metres, counter-clockwise positive, in (-EARTH_AREA/2, "
                    "EARTH_AREA/2].")
      .def_readonly("perimeter", &geodesy::PolygonMeasure::perimeter,
                    "Metres, the closing edge included.")
      .def("__repr__", [](const geodesy::PolygonMeasure& self) {
        return "zelmora.PolygonMeasure(area=" + repr(self.area) +
               ", perimeter=" + repr(self.perimeter) + ")";
      });

  m.attr("EARTH_AREA") = geodesy::kEarthArea;
  // Lets a caller choose a spacing that stays within the limit before calling points_between or
  // points_from.
  m.attr("MAX_GEODESIC_POINTS") = geodesy::kMaxGeodesicPoints;

  // The lambda fixes the signature to four doubles, so Python integers are accepted as well.
  // Unlike inverse_batch, a single solve keeps the GIL.
  m.def(
      "inverse",
      [](double latitude1, double longitude1, double latitude2, double longitude2) {
        return geodesy::inverse(latitude1, longitude1, latitude2, longitude2);
      },
      py::arg("latitude1"), py::arg("longitude1"), py::arg("latitude2"), py::arg("longitude2"),
      "The exact shortest geodesic on WGS 84 from (latitude1, longitude1) to (latitude2, "
      "longitude2), in degrees: its length in metres and its azimuths at both ends, to about "
      "15 nm and 1e-15 degrees anywhere, antipodes included. NaN gives NaN results. Raises "
      "ValueError when a latitude is outside [-90, 90].");
  m.def(
      "direct",
      [](double latitude, double longitude, double azimuth, double distance) {
        return geodesy::direct(latitude, longitude, azimuth, distance);
      },
      py::arg("latitude"), py::arg("longitude"), py::arg("azimuth"), py::arg("distance"),
      "The point distance metres (negative: behind) from (latitude, longitude) along the "
      "geodesic leaving it at azimuth degrees clockwise from north, and the azimuth there. "
      "Raises ValueError when the latitude is outside [-90, 90].");
  m.def("inverse_batch", &inverseBatch, py::arg("latitudes1"), py::arg("longitudes1"),
        py::arg("latitudes2"), py::arg("longitudes2"),
        "zelmora.inverse() for every i of (latitudes1[i], longitudes1[i]) to (latitudes2[i], "
        "longitudes2[i]), in degrees: a tuple (distances in metres, azimuths1, azimuths2 in "
        "degrees) of new float64 arrays. The inputs are one-dimensional contiguous float64 "
        "NumPy arrays of one length, used without a copy (TypeError naming the argument "
        "otherwise, ValueError for different lengths). The GIL is released while it runs. "
        "Raises ValueError naming the element when a latitude is outside [-90, 90].");
  m.def(
      "points_between",
      [](double latitude1, double longitude1, double latitude2, double longitude2, double spacing) {
        // Declared outside the inner block because the points are computed without the GIL but
        // converted after it has been taken back.
        std::vector<GeoPoint> points;
        {
          // The arguments are plain doubles by now, so the computation needs nothing from Python.
          // If it throws, leaving the block takes the GIL back before pybind11 raises the Python
          // error.
          py::gil_scoped_release release;
          points =
              geodesy::pointsBetween({latitude1, longitude1}, {latitude2, longitude2}, spacing);
        }
        // Builds a NumPy array, so it must stay after the block. A geodesic of 2500 m with a
        // spacing of 1000 m has points at 0, 1000, 2000 and 2500 m, which gives the shape (4, 2);
        // the last step may be shorter than the others.
        return pointArray(points);
      },
      py::arg("latitude1"), py::arg("longitude1"), py::arg("latitude2"), py::arg("longitude2"),
      py::arg("spacing"),
      "Points along the shortest geodesic from the first point to the second, spacing metres "
      "apart: the first point, the points at spacing, 2 x spacing, ... metres before the "
      "second, then the second, as an (n, 2) float64 array of [latitude, longitude] rows in "
      "degrees (n >= 2). Raises ValueError when spacing is not above 0, a latitude is outside "
      "[-90, 90], a value is not finite, or more than MAX_GEODESIC_POINTS points are needed.");
  m.def(
      "points_from",
      [](double latitude, double longitude, double azimuth, double distance, double spacing) {
        std::vector<GeoPoint> points;
        {
          // The same split as in points_between: compute without the GIL, convert with it.
          py::gil_scoped_release release;
          points = geodesy::pointsFrom({latitude, longitude}, azimuth, distance, spacing);
        }
        return pointArray(points);
      },
      py::arg("latitude"), py::arg("longitude"), py::arg("azimuth"), py::arg("distance"),
      py::arg("spacing"),
      "Points along the geodesic leaving (latitude, longitude) at azimuth degrees, spacing "
      "metres apart, from the start to distance metres on (included), as an (n, 2) float64 "
      "array of [latitude, longitude] rows in degrees. Raises ValueError when spacing is not "
      "above 0, distance is negative or not finite, the latitude is outside [-90, 90], or more "
      "than MAX_GEODESIC_POINTS points are needed.");
  m.def(
      "path_length",
      [](const py::object& latitudes, const py::object& longitudes) {
        // Type and length errors are raised here, before any geodesy runs. The points are private
        // copies, so the measurement does not read the caller's arrays.
        auto points = pointsOf(latitudes, longitudes);
        return geodesy::pathLength(points);
      },
      py::arg("latitudes"), py::arg("longitudes"),
      "The length in metres of the open path through the points (latitudes[i], longitudes[i]) "
      "in degrees, each step the shortest geodesic; 0.0 for fewer than two points. Any "
      "sequences of numbers of one length. Raises ValueError when a latitude is outside "
      "[-90, 90] (naming its index).");
  m.def(
      "polygon_area",
      [](const py::object& latitudes, const py::object& longitudes) {
        // The order of the vertices is kept, and the sign of the area depends on it: reversing
        // both sequences turns a positive area into a negative one.
        auto points = pointsOf(latitudes, longitudes);
        return geodesy::polygonArea(points);
      },
      py::arg("latitudes"), py::arg("longitudes"),
      "Area (square metres, positive for vertices listed counter-clockwise, negative "
      "clockwise) and perimeter (metres) of the polygon with vertices (latitudes[i], "
      "longitudes[i]) in degrees and geodesic edges, closed back to the first vertex (do not "
      "repeat it). Fewer than three vertices give area 0. Raises ValueError when a latitude is "
      "outside [-90, 90].");
}

// Registers GridPosition before the functions that take or return it. It is a mutable value with
// equality but no hash, so pybind11 makes it unhashable: it cannot be a dictionary key or a set
// member, where a later change to a field would lose it.
void bindGrid(py::module_& m) {
  py::class_<geodesy::GridPosition>(
      m, "GridPosition",
      "A UTM (zones 1 to 60) or UPS (zone 0) position: zone, hemisphere, easting and northing "
      "in metres with the false easting and northing.")
      .def(py::init([](int zone, bool northern, double easting, double northing) {
             // The braces fill the members in their declared order, so that order must stay zone,
             // northern, easting, northing. No range is checked here or in the field setters; a
             // bad zone shows up as ValueError only when the position is used.
             return geodesy::GridPosition{zone, northern, easting, northing};
           }),
           py::arg("zone"), py::arg("northern"), py::arg("easting"), py::arg("northing"),
           "A grid position as given (checked when it is used).")
      .def_readwrite("zone", &geodesy::GridPosition::zone, "1 to 60 for UTM, UPS_ZONE (0) for UPS.")
      .def_readwrite("northern", &geodesy::GridPosition::northern,
                     "True for the northern hemisphere (for UPS, the north polar grid).")
      .def_readwrite("easting", &geodesy::GridPosition::easting,
                     "Metres, with UTM's false easting of 500 000 m (UPS: 2 000 000 m).")
      .def_readwrite("northing", &geodesy::GridPosition::northing,
                     "Metres, with the false northing of 10 000 000 m in the south (UPS: "
                     "2 000 000 m).")
      .def(
          "to_geographic",
          [](const geodesy::GridPosition& self) {
            // The conversion runs on the fields as they are at this moment, so a position changed
            // since its construction is checked anew on each call.
            auto point = geodesy::geoPoint(self);
            return std::make_tuple(point.latitude, point.longitude);
          },
          "(latitude, longitude) in degrees of the position, longitude in [-180, 180]. "
          "Raises ValueError for a zone outside [0, 60] or a position outside its zone's "
          "legal range.")
      .def(py::self == py::self)
      .def("__repr__", &gridRepr);

  m.attr("UPS_ZONE") = geodesy::kUpsZone;
  m.def(
      "grid_position",
      [](double latitude, double longitude, std::optional<int> zone) {
        // The test asks whether a zone was given, not whether it is non-zero. That matters because
        // 0 is a real choice: zone=0 asks for UPS, while None lets the library pick the standard
        // zone.
        return zone ? geodesy::gridPosition(latitude, longitude, *zone)
                    : geodesy::gridPosition(latitude, longitude);
      },
      py::arg("latitude"), py::arg("longitude"), py::arg("zone") = py::none(),
      "The UTM/UPS position of (latitude, longitude), in degrees, in its standard zone "
      "(Norway's and Svalbard's exceptions included; UPS beyond 84 N and 80 S), or in the "
      "zone given (0 for UPS), which may be a neighbour. Raises ValueError when the latitude "
      "is outside [-90, 90], a value is not finite or the point is outside the zone.");
  // Shares its name with the next binding. pybind11 tries overloads in the order of registration,
  // and a GridPosition does not convert to a float, so such a call falls through to the second
  // one; two numbers match only this one.
  m.def(
      "utm_ups_text",
      [](double latitude, double longitude, int decimals) {
        return geodesy::utmUpsText(latitude, longitude, decimals);
      },
      py::arg("latitude"), py::arg("longitude"), py::arg("decimals") = 0,
      "The UTM/UPS text of (latitude, longitude) in degrees in its standard zone, "
      "\"33n 500000 4500000\", easting and northing rounded to decimals (0 to 9) decimals of "
      "a metre. Raises ValueError for a value out of range.");
  m.def(
      "utm_ups_text",
      [](const geodesy::GridPosition& position, int decimals) {
        // The position keeps its own zone here, while the overload above works from degrees and
        // uses the standard zone.
        return geodesy::utmUpsText(position, decimals);
      },
      py::arg("position"), py::arg("decimals") = 0,
      "The UTM/UPS text of a GridPosition, easting and northing rounded to decimals (0 to 9) "
      "decimals of a metre. Raises ValueError for a position out of its zone's range.");
  // Returns a GridPosition, not degrees; to_geographic() on the result gives those.
  m.def(
      "read_utm_ups", [](const std::string& text) { return geodesy::readUtmUps(text); },
      py::arg("text"),
      "Reads UTM/UPS text, zone first or last (\"33n 500000 4500000\", \"n 2000000 2000000\" "
      "for UPS). Raises ValueError quoting the text and saying what is wrong.");
  m.def(
      "mgrs_text",
      [](double latitude, double longitude, int digits) {
        // Each further digit divides the 100 km square by ten along both axes: 0 digits give 100
        // km, 3 give 100 m and 5 give 1 m.
        return geodesy::mgrsText(latitude, longitude, digits);
      },
      py::arg("latitude"), py::arg("longitude"), py::arg("digits") = 5,
      "The MGRS reference of (latitude, longitude) in degrees with digits (0 to 11) digits "
      "each for easting and northing: 5 names the 1 m square, 0 the 100 km square. It names "
      "the square that holds the point (truncating). Raises ValueError for a value out of "
      "range.");
  m.def(
      "read_mgrs",
      [](const std::string& text) {
        // Gives the centre of the square, so reading back a reference made by mgrs_text does not
        // return the original point. 33UXP04 has one digit per axis and names a 10 km square,
        // whose centre lies 5 km from its edges; with 5 digits the shift is at most half a metre
        // along each axis.
        auto point = geodesy::readMgrs(text);
        return std::make_tuple(point.latitude, point.longitude);
      },
      py::arg("text"),
      "(latitude, longitude) in degrees of the centre of the square an MGRS reference names "
      "(\"33UXP04\"). Raises ValueError quoting the text and saying what is wrong.");
}

}  // namespace zelmora::python
