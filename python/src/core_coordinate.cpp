// zelmora.Coordinate: the library's position value, its text and its own distance and course.
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

#include "core_bindings.h"
#include "zelmora/geodesy/coordinate.h"

namespace zelmora::python {

namespace {

using CoordinatePtr = std::shared_ptr<ZMCoordinate>;

// Parses through the library and turns its empty answer into a Python ValueError. It backs both
// Coordinate.from_string and the module's read_coordinate, so a change here alters both. The
// pointer it returns is not empty.
CoordinatePtr readCoordinate(const std::string& text) {
  auto coordinate = ZMCoordinate::coordinateWithString(platform::Text(text));
  // An empty pointer would reach Python as None, so a failed parse has to become an exception
  // here. The text is quoted by Python's own repr, which makes outer blanks and control characters
  // visible: for the input abc the message starts with not a coordinate: 'abc'.
  if (!coordinate) {
    // The library answers only "not a coordinate"; the form is what the caller needs to know.
    throw py::value_error("not a coordinate: " + std::string(py::repr(py::str(text))) +
                          " (the form is longitude first: E12' 30.5\" N45 15.25\" MSL100)");
  }
  return coordinate;
}

// Finds the kind from the object's dynamic type, because only the base class is bound here and
// Python sees one type for the special kinds too. Whatever matches none of the three tests counts
// as plain. The results are string literals, so the pointer stays valid after the object is gone.
// __repr__ compares against the word "plain", so that word must change in both places.
const char* kindOf(const ZMCoordinate& coordinate) {
  // The pointer form of dynamic_cast answers a mismatch with nullptr, where the reference form
  // would throw.
  if (dynamic_cast<const ZMCoordinateNowhere*>(&coordinate) != nullptr) return "nowhere";
  if (dynamic_cast<const ZMCoordinateAnywhere*>(&coordinate) != nullptr) return "anywhere";
  if (dynamic_cast<const ZMCordinateRestricted*>(&coordinate) != nullptr) return "restricted";
  return "plain";
}

// One text serves from_string and read_coordinate, which call the same function, so the two
// descriptions cannot drift apart.
const char* kReadDoc =
    "Reads the library's parse form, longitude first: E12' 30.5\" N45 15.25\" MSL100 "
    "(degrees and decimal minutes with hemisphere letters, then an optional altitude after "
    "MSL). Precision becomes 0.0. Note that str() of a coordinate prints a different notation "
    "(latitude first, with a degree sign), which does not read back. Raises ValueError when "
    "the text is not a coordinate.";

}  // namespace

// Registers the class before the free function that returns it, so that the signature pybind11
// generates for read_coordinate names the Python type and not the C++ one.
void bindCoordinate(py::module_& m) {
  // The shared_ptr holder matches what readCoordinate returns, so a Python object shares ownership
  // with any C++ holder of the same coordinate. The setters change that object in place for
  // everyone who holds it; copy() is the way to an independent one. No __eq__ is defined, which
  // leaves Python's comparison by identity.
  py::class_<ZMCoordinate, CoordinatePtr> coordinate(
      m, "Coordinate",
      "A position: latitude and longitude in decimal degrees (north and east positive), altitude "
      "above mean sea level and horizontal precision in the unit of their source (metres from "
      "the location services). No value is checked, clamped or normalised. Coordinates compare "
      "by identity, as the library's do.");
  // The optional altitude needs the std::optional conversion that core_bindings.h brings in; with
  // it both None and a float are accepted.
  coordinate
      .def(py::init([](double latitude, double longitude, std::optional<double> altitude,
                       double precision) {
             // Python gives latitude first, the library takes longitude first, so the two change
             // places here: Coordinate(51.5, -0.1) calls coordinateWithLongitude(-0.1, 51.5, 0.0,
             // 0.0). All four are doubles, so the compiler would not notice a wrong order. After
             // value_or an altitude of None can no longer be told from a given 0.0.
             return ZMCoordinate::coordinateWithLongitude(longitude, latitude,
                                                          altitude.value_or(0.0), precision);
           }),
           py::arg("latitude"), py::arg("longitude"), py::arg("altitude") = py::none(),
           py::arg("precision") = 0.0,
           "A plain coordinate: latitude and longitude in degrees, altitude in metres above "
           "mean sea level (None is the library's 0.0, which prints no altitude), precision "
           "(horizontal accuracy) in metres. Stored unchecked.")
      .def_static("from_string", &readCoordinate, py::arg("text"), kReadDoc)
      .def_static("nowhere", &ZMCoordinate::nowhere,
                  "A new coordinate of the kind 'nowhere' (a place unknown), all fields 0.0; "
                  "its text is 'Nowhere'.")
      .def_static("anywhere", &ZMCoordinate::anywhere,
                  "A new coordinate of the kind 'anywhere', all fields 0.0; its text is "
                  "'Anywhere'.")
      .def_static("restricted", &ZMCoordinate::restricted,
                  "A new coordinate of the kind 'restricted' (a place withheld), all fields "
                  "0.0; its text is 'Restricted'.")
      .def_property("latitude", &ZMCoordinate::latitude, &ZMCoordinate::setLatitude,
                    "Degrees north of the equator (south negative); any float.")
      .def_property("longitude", &ZMCoordinate::longitude, &ZMCoordinate::setLongitude,
                    "Degrees east of Greenwich (west negative); any float.")
      .def_property("altitude", &ZMCoordinate::altitude, &ZMCoordinate::setAltitude,
                    "Height above mean sea level in the source's unit (metres from the location "
                    "services); 0.0 when none.")
      .def_property("precision", &ZMCoordinate::precision, &ZMCoordinate::setPrecision,
                    "Horizontal accuracy in the source's unit (metres from the location "
                    "services); 0.0 for a coordinate read from text.")
      .def_property_readonly(
          "kind", [](const ZMCoordinate& self) { return kindOf(self); },
          "'plain', or the special kind: 'nowhere', 'anywhere' or 'restricted'.")
      .def_property_readonly(
          "latitude_hemisphere",
          [](const ZMCoordinate& self) { return std::string(1, self.latitudeHemisphere()); },
          "'S' when the latitude is below zero, else 'N' (also for -0.0 and NaN).")
      .def_property_readonly(
          "longitude_hemisphere",
          [](const ZMCoordinate& self) { return std::string(1, self.longitudeHemisphere()); },
          "'W' when the longitude is below zero, else 'E' (also for -0.0 and NaN).")
      .def_property_readonly("latitude_degrees", &ZMCoordinate::latitudeDegrees,
                             "Whole degrees of the latitude's magnitude, truncated toward zero "
                             "(-2147483648.0 for NaN and beyond 32 bits).")
      .def_property_readonly("latitude_minutes", &ZMCoordinate::latitudeMinutes,
                             "Minutes of the latitude's magnitude within its whole degree, with "
                             "their fraction, in [0, 60).")
      .def_property_readonly("latitude_seconds", &ZMCoordinate::latitudeSeconds,
                             "Seconds of the latitude's magnitude within its whole minute, with "
                             "their fraction, in [0, 60).")
      .def_property_readonly("longitude_degrees", &ZMCoordinate::longitudeDegrees,
                             "Whole degrees of the longitude's magnitude, truncated toward zero "
                             "(-2147483648.0 for NaN and beyond 32 bits).")
      .def_property_readonly("longitude_minutes", &ZMCoordinate::longitudeMinutes,
                             "Minutes of the longitude's magnitude within its whole degree, with "
                             "their fraction, in [0, 60).")
      .def_property_readonly("longitude_seconds", &ZMCoordinate::longitudeSeconds,
                             "Seconds of the longitude's magnitude within its whole minute, with "
                             "their fraction, in [0, 60).")
      .def(
          "distance_to",
          [](const ZMCoordinate& self, const ZMCoordinate& other) {
            // The library answers in kilometres and the Python module speaks metres, so 1.5
            // becomes 1500.0; NaN passes through the product unchanged. As other is taken by
            // reference, pybind11 rejects None with a TypeError and the address passed on is not
            // null.
            return self.distanceTo(&other) * 1000.0;
          },
          py::arg("other"),
          "Distance in metres to other by the library's Andoyer-Lambert approximation "
          "(the library's kilometres times 1000): within about 2 m of the exact geodesic up to "
          "100 km, 75 m up to 10 000 km; NaN when a latitude or longitude is NaN or infinite. "
          "Altitudes take no part. For the exact distance use zelmora.inverse().")
      .def(
          "direction_to",
          [](const ZMCoordinate& self, const ZMCoordinate& other) {
            // Degrees go out as the library gives them, with no conversion. None for other is
            // rejected before the call, as in distance_to.
            return self.directionTo(&other);
          },
          py::arg("other"),
          "Initial great-circle course in degrees clockwise from north, in [0, 360), towards "
          "other, as the library gives it: 0.0 for points within 1/360000 degree of each other, "
          "exactly 0.0 or 180.0 on one meridian, NaN when a value is NaN.")
      .def("copy", &ZMCoordinate::copy,
           "A new, independent plain coordinate with the same four fields (also of a special "
           "kind).")
      .def("__copy__", &ZMCoordinate::copy)
      .def(
          "__deepcopy__", [](const ZMCoordinate& self, const py::object&) { return self.copy(); },
          py::arg("memo"))
      .def("__str__", &ZMCoordinate::description,
           "The library's text, latitude first: \"N51° 30.4440' W0° 7.6680' MSL+35.0\", or "
           "'Nowhere', 'Anywhere', 'Restricted' for the special kinds.")
      .def("__repr__", [](const ZMCoordinate& self) {
        // Held as a std::string so that the comparison below is of the text; two const char
        // pointers would be compared by address.
        std::string kind = kindOf(self);
        // Only special kinds name their kind. The constructor has no such argument, so a plain
        // coordinate prints as a valid constructor call while a special one prints as a
        // description, for example zelmora.Coordinate(kind='nowhere', latitude=0.0, ...).
        std::string prefix = kind == "plain" ? "" : "kind='" + kind + "', ";
        // Python's float repr writes the shortest digits that read back to the same double, so no
        // precision is lost in the text.
        return "zelmora.Coordinate(" + prefix +
               "latitude=" + std::string(py::repr(py::float_(self.latitude()))) +
               ", longitude=" + std::string(py::repr(py::float_(self.longitude()))) +
               ", altitude=" + std::string(py::repr(py::float_(self.altitude()))) +
               ", precision=" + std::string(py::repr(py::float_(self.precision()))) + ")";
      });

  m.def("read_coordinate", &readCoordinate, py::arg("text"), kReadDoc);
  m.attr("DISTANCE_MAX") = ZMDistanceMax;
}

}  // namespace zelmora::python
