// Fix, Sky and Satellite for Python: read-only views of the library's immutable values, with
// the unknowns of the C++ API (negative accuracies, speeds and courses, empty optionals) as None.
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "positions_types.h"

namespace py = pybind11;

namespace zelmora::python {

namespace {

using positioning::Fix;
using positioning::FixDetails;
using positioning::FixMode;
using positioning::FixQuality;
using positioning::Satellite;
using positioning::Sky;

// The values qualityOf() searches. One that is not listed here can still be read from a fix, but
// cannot be given by name when making one, so a new enumerator needs an entry here and a name in
// the error text of qualityOf().
constexpr FixQuality kQualities[] = {
    FixQuality::Autonomous, FixQuality::Dgps,   FixQuality::RtkFixed,  FixQuality::RtkFloat,
    FixQuality::Estimated,  FixQuality::Manual, FixQuality::Simulated, FixQuality::Pps};

// Maps the library's "negative means unknown" to None. NaN needs its own test because it is not
// less than 0. Zero is a known value: an accuracy of 0.0 reads 0.0, one of -1.0 reads None. Not
// fit for quantities that may really be negative, such as altitude or climb.
std::optional<double> known(double value) {
  if (value < 0.0 || std::isnan(value)) return std::nullopt;
  return value;
}

// The inverse of timeOf(), used for the times of both Sky and Fix. The result is a double, so near
// today's epoch values it is good to a fraction of a microsecond.
double seconds(Fix::Clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Only timestamps given from Python come this way. Both checks must precede the cast, since
// converting a double that does not fit the clock's integer count is undefined.
Fix::Clock::time_point timeOf(double secondsSinceEpoch) {
  // Takes out NaN as well as the infinities; the range test below would let NaN through, as a
  // comparison with it is false.
  if (!std::isfinite(secondsSinceEpoch)) throw py::value_error("timestamp must be finite");
  // About ±292 years around 1970 fit the clock's nanoseconds.
  if (std::fabs(secondsSinceEpoch) > 9.0e9) throw py::value_error("timestamp out of range");
  // Cuts toward zero to the clock's tick, so 0.25 becomes 250000000 when the tick is a nanosecond.
  return Fix::Clock::time_point(std::chrono::duration_cast<Fix::Clock::duration>(
      std::chrono::duration<double>(secondsSinceEpoch)));
}

// The texts are literals, so the pointer stays valid without an owner. The switch has no default,
// which lets a compiler warn when an enumerator is added; the return after it covers a value that
// matches no case. modeOf() must accept the same three names.
const char* modeName(FixMode mode) {
  switch (mode) {
    case FixMode::None:
      return "none";
    case FixMode::TwoD:
      return "2d";
    case FixMode::ThreeD:
      return "3d";
  }
  return "none";
}

// The match is exact, case included: '3d' is taken, '3D' raises ValueError.
FixMode modeOf(const std::string& name) {
  if (name == "none") return FixMode::None;
  if (name == "2d") return FixMode::TwoD;
  if (name == "3d") return FixMode::ThreeD;
  throw py::value_error("mode must be 'none', '2d' or '3d', not '" + name + "'");
}

// Compares with fixQualityName(), the function behind the quality property, so a name read from
// one fix can be passed on to make another. The match is exact, and a short linear search is
// enough for so few values.
FixQuality qualityOf(const std::string& name) {
  for (FixQuality quality : kQualities) {
    if (positioning::fixQualityName(quality) == name) return quality;
  }
  throw py::value_error(
      "quality must be one of gps, dgps, rtk-fixed, rtk-float, estimated, "
      "manual, simulated, pps, not '" +
      name + "'");
}

// The way back from known(): None becomes -1.0, the library's mark for unknown, and a given number
// must be a real one. A caller's own -1.0 is refused rather than taken for unknown, so None is the
// only way to say that. The name serves for the message alone.
double nonNegative(std::optional<double> value, const char* name) {
  if (!value) return -1.0;
  // Written as "not at least 0" so that NaN fails it too; infinity passes that half and is caught
  // by the second.
  if (!(*value >= 0.0) || !std::isfinite(*value)) {
    throw py::value_error(std::string(name) + " must be finite and at least 0");
  }
  return *value;
}

// The constructor behind Python's Fix. Values are checked before the Fix is built, so a bad one
// raises ValueError and leaves no half-made object. Optional arguments are turned into what the
// library uses for unknown: -1.0 for accuracies, speed and course, an empty optional for the
// details.
PyFix makeFix(double latitude, double longitude, std::optional<double> altitude,
              std::optional<double> horizontalAccuracy, std::optional<double> verticalAccuracy,
              std::optional<double> timestamp, std::optional<double> speed,
              std::optional<double> course, std::optional<double> climb,
              std::optional<std::string> mode, std::optional<std::string> quality,
              std::optional<double> hdop, std::optional<double> vdop, std::optional<double> pdop,
              std::optional<int> satellitesUsed, std::optional<std::string> source) {
  // The condition is negated instead of testing for "below or above", because NaN would pass such
  // a test; here it is refused. The poles themselves are allowed.
  if (!(latitude >= -90.0 && latitude <= 90.0)) {
    throw py::value_error("latitude must be in [-90, 90] degrees");
  }
  // Both -180 and 180 are accepted and kept as given, though they name the same meridian; nothing
  // is wrapped, so 190 is an error and not -170.
  if (!(longitude >= -180.0 && longitude <= 180.0)) {
    throw py::value_error("longitude must be in [-180, 180] degrees");
  }
  if (altitude && !std::isfinite(*altitude)) throw py::value_error("altitude must be finite");
  // An altitude given without its accuracy is kept as exact: the library counts an altitude
  // only where the vertical accuracy is known.
  const double vertical =
      altitude && !verticalAccuracy ? 0.0 : nonNegative(verticalAccuracy, "vertical_accuracy");
  // The range is half open: 359.9 is accepted, 360.0 is not and has to be given as 0. NaN fails
  // the comparison and is refused as well.
  if (course && !(*course >= 0.0 && *course < 360.0)) {
    throw py::value_error("course must be in [0, 360) degrees");
  }
  if (climb && !std::isfinite(*climb)) throw py::value_error("climb must be finite");
  // Zero is allowed and differs from None: it says that no satellite was used, not that the number
  // is unknown.
  if (satellitesUsed && *satellitesUsed < 0) {
    throw py::value_error("satellites_used must be at least 0");
  }
  // Fields left alone keep their defaults. The error estimates for latitude, longitude and
  // altitude are among them, as this constructor has no arguments for those.
  FixDetails details;
  // Passed on as an optional, since a negative climb is an ordinary value (going down) and could
  // not double as a mark for unknown.
  details.climb = climb;
  // The argument None and the text 'none' are different things: the first leaves the mode unknown,
  // the second states that the receiver has no fix.
  if (mode) details.mode = modeOf(*mode);
  if (quality) details.quality = qualityOf(*quality);
  // The test comes first because nonNegative() would turn a missing value into -1.0. The hdop,
  // vdop and pdop properties of Fix hand out what is stored without known(), so that -1.0 would
  // show up in Python as a number.
  if (hdop) details.hdop = nonNegative(hdop, "hdop");
  if (vdop) details.vdop = nonNegative(vdop, "vdop");
  if (pdop) details.pdop = nonNegative(pdop, "pdop");
  details.satellitesUsed = satellitesUsed;
  if (source) details.source = std::make_shared<const std::string>(*source);
  // A missing altitude is stored as 0.0, with -1.0 as its accuracy when that is missing too, and
  // so reads None. With altitude 120 alone, vertical is 0.0 and altitude reads 120.0. The
  // timestamp is tested for presence, not for its value, so an explicit 0.0 means 1970 and only
  // None takes the present time. The null pointer is the sky: a fix made in Python has none.
  return {std::make_shared<const Fix>(
              positioning::FixCoordinate{latitude, longitude}, altitude.value_or(0.0),
              nonNegative(horizontalAccuracy, "horizontal_accuracy"), vertical,
              timestamp ? timeOf(*timestamp) : Fix::Clock::now(), nonNegative(speed, "speed"),
              course.value_or(-1.0), std::move(details)),
          nullptr};
}

// One satellite, copied: a few numbers and a static text.
struct PySatellite {
  Satellite satellite;
  // Known per cycle, not per satellite, and copied here from the Sky, because the satellite's own
  // flag is just false both when it is unused and when the source does not say.
  bool usedKnown = false;
};

}  // namespace

// Binds Satellite, Sky and Fix in the order in which each appears in the next. Only Fix gets a
// constructor; satellites and skies reach Python from the library and cannot be made there.
void bindFix(py::module_& m) {
  py::class_<PySatellite>(m, "Satellite",
                          "One satellite heard on one signal in a cycle (see Sky.satellites).")
      .def_property_readonly(
          "system",
          [](const PySatellite& s) {
            return std::string(positioning::satelliteSystemName(s.satellite.system));
          },
          "Its system: 'GPS', 'GLONASS', 'Galileo', 'BeiDou', 'QZSS', 'SBAS' or 'NavIC'.")
      .def_property_readonly(
          "id", [](const PySatellite& s) { return s.satellite.id; },
          "Its number within its system (GPS's PRN, a GLONASS slot, ...).")
      .def_property_readonly(
          "elevation", [](const PySatellite& s) { return s.satellite.elevation; },
          "Degrees above the horizon in [-90, 90]; None when unknown.")
      .def_property_readonly(
          "azimuth", [](const PySatellite& s) { return s.satellite.azimuth; },
          "Degrees clockwise from true north in [0, 360); None when unknown.")
      .def_property_readonly(
          "snr", [](const PySatellite& s) { return s.satellite.snr; },
          "Carrier-to-noise density in dB-Hz, [0, 99]; None when the satellite is not tracked.")
      .def_property_readonly(
          "signal",
          [](const PySatellite& s) -> std::optional<std::string> {
            // An empty text is how the library says that the signal was not named. Without this
            // test Python would get '' and would need a second way to ask for unknown.
            if (s.satellite.signal.empty()) return std::nullopt;
            return std::string(s.satellite.signal);
          },
          "The signal ('L1 C/A', 'E5a', ...); None when the source does not name it.")
      .def_property_readonly(
          "used",
          [](const PySatellite& s) -> std::optional<bool> {
            // Three answers are possible: True, False and None. Code that tests by truth alone
            // treats "does not say" as unused.
            if (!s.usedKnown) return std::nullopt;
            return s.satellite.used;
          },
          "Whether the fix uses it; None when the source does not say.")
      .def("__repr__", [](const PySatellite& s) {
        return "<Satellite " + std::string(positioning::satelliteSystemName(s.satellite.system)) +
               " " + std::to_string(s.satellite.id) + ">";
      });

  // Held by shared_ptr so that a sky taken from a fix lives on after that fix is gone. The
  // holder's type is not const while the fix keeps a pointer to const, hence the
  // const_pointer_cast in Fix.sky; that holds good only as long as everything bound here just
  // reads.
  py::class_<Sky, std::shared_ptr<Sky>>(m, "Sky",
                                        "The satellites a receiver had in view in one cycle.")
      .def_property_readonly(
          "time", [](const Sky& s) { return seconds(s.time()); },
          "The cycle's time: seconds since the Unix epoch, UTC.")
      .def_property_readonly(
          "satellites",
          [](const Sky& s) {
            py::list list;
            for (const Satellite& satellite : s.satellites()) {
              // Each entry is a copy with the cycle's usedKnown beside it, so it does not depend
              // on the Sky staying alive. A satellite heard on two signals gives two entries here
              // but counts once in visible.
              list.append(PySatellite{satellite, s.usedKnown()});
            }
            return list;
          },
          "Every satellite heard, once per signal, in the source's order (a new list each "
          "time).")
      .def_property_readonly("visible", &Sky::visible,
                             "Satellites in view, each counted once however many signals.")
      .def_property_readonly(
          "used",
          [](const Sky& s) -> std::optional<std::size_t> {
            // Without this, a source that does not tell which satellites it uses would seem to
            // report a count of 0.
            if (!s.usedKnown()) return std::nullopt;
            return s.used();
          },
          "Satellites the fix uses; None when the source does not say.")
      .def_property_readonly(
          "hdop", [](const Sky& s) { return known(s.hdop()); },
          "Horizontal dilution of precision of the cycle (dimensionless); None when unknown.")
      .def("__str__", &Sky::description)
      .def("__repr__", &Sky::description);

  // A PyFix is a small pair of shared pointers, one to the fix and one to the sky that may be
  // null, so copying it does not copy the data. Arguments from climb on are keyword only: they can
  // be reordered or added to without changing what an existing call means, while the order of
  // those before is part of the interface.
  py::class_<PyFix>(m, "Fix", R"(A position fix: where, how high, how sure, how fast and when.

Angles in degrees, distances in metres, speeds in metres per second, times in seconds since
the Unix epoch (UTC). What the backend did not tell reads None. Fixes are immutable.)")
      .def(py::init(&makeFix), py::arg("latitude"), py::arg("longitude"),
           py::arg("altitude") = py::none(), py::arg("horizontal_accuracy") = py::none(),
           py::arg("vertical_accuracy") = py::none(), py::arg("timestamp") = py::none(),
           py::arg("speed") = py::none(), py::arg("course") = py::none(), py::kw_only(),
           py::arg("climb") = py::none(), py::arg("mode") = py::none(),
           py::arg("quality") = py::none(), py::arg("hdop") = py::none(),
           py::arg("vdop") = py::none(), py::arg("pdop") = py::none(),
           py::arg("satellites_used") = py::none(), py::arg("source") = py::none(),
           R"(A fix of one's own (to write into a track, say).

latitude in [-90, 90] and longitude in [-180, 180] degrees; altitude in metres above mean sea
level (without vertical_accuracy it is taken as exact, 0 m); accuracies in metres (>= 0);
timestamp in seconds since the Unix epoch, UTC (None: now); speed in m/s (>= 0); course in
degrees clockwise from true north, [0, 360); climb in m/s; mode 'none', '2d' or '3d'; quality
one of 'gps', 'dgps', 'rtk-fixed', 'rtk-float', 'estimated', 'manual', 'simulated', 'pps'.
ValueError for a value out of its range.)")
      .def_property_readonly(
          "latitude", [](const PyFix& f) { return f.fix->coordinate().latitude; },
          "Degrees, north positive, in [-90, 90].")
      .def_property_readonly(
          "longitude", [](const PyFix& f) { return f.fix->coordinate().longitude; },
          "Degrees, east positive, in [-180, 180].")
      .def_property_readonly(
          "altitude",
          [](const PyFix& f) -> std::optional<double> {
            // Whether the altitude is known is read from its accuracy, because the altitude itself
            // may be negative: -430 m with an accuracy of 5 m reads -430.0, where known() would
            // have made it None. The second test keeps NaN and infinity from reaching Python.
            if (f.fix->verticalAccuracy() < 0.0 || !std::isfinite(f.fix->altitude())) {
              return std::nullopt;
            }
            return f.fix->altitude();
          },
          "Metres above mean sea level; None when unknown (no vertical accuracy).")
      .def_property_readonly(
          "horizontal_accuracy", [](const PyFix& f) { return known(f.fix->horizontalAccuracy()); },
          "Metres; None when unknown.")
      .def_property_readonly(
          "vertical_accuracy", [](const PyFix& f) { return known(f.fix->verticalAccuracy()); },
          "Metres; None when unknown.")
      .def_property_readonly(
          "timestamp", [](const PyFix& f) { return seconds(f.fix->timestamp()); },
          "When the fix was taken: seconds since the Unix epoch, UTC (the receiver's time).")
      .def_property_readonly(
          "speed", [](const PyFix& f) { return known(f.fix->speed()); },
          "Metres per second over ground; None when unknown.")
      .def_property_readonly(
          "course", [](const PyFix& f) { return known(f.fix->course()); },
          "Degrees clockwise from true north in [0, 360); None when unknown.")
      .def_property_readonly(
          "climb", [](const PyFix& f) { return f.fix->climb(); },
          "Metres per second upward; None when unknown.")
      .def_property_readonly(
          "mode",
          [](const PyFix& f) -> std::optional<std::string> {
            // The optional is tested before it is read, as reading an empty one is undefined. A
            // receiver that reports having no fix gives 'none', a text and therefore true in
            // Python; only a mode never told gives None.
            if (!f.fix->mode()) return std::nullopt;
            return modeName(*f.fix->mode());
          },
          "'none', '2d' or '3d' as the receiver says; None when unknown.")
      .def_property_readonly(
          "quality",
          [](const PyFix& f) -> std::optional<std::string> {
            // Gives the names qualityOf() accepts, from the same library function, so the two
            // directions cannot drift apart.
            if (!f.fix->quality()) return std::nullopt;
            return std::string(positioning::fixQualityName(*f.fix->quality()));
          },
          "How the position was found: 'gps', 'dgps', 'rtk-fixed', 'rtk-float', 'estimated', "
          "'manual', 'simulated' or 'pps'; None when unknown.")
      .def_property_readonly(
          "hdop", [](const PyFix& f) { return f.fix->hdop(); },
          "Horizontal dilution of precision (dimensionless); None when unknown.")
      .def_property_readonly(
          "vdop", [](const PyFix& f) { return f.fix->vdop(); },
          "Vertical dilution of precision (dimensionless); None when unknown.")
      .def_property_readonly(
          "pdop", [](const PyFix& f) { return f.fix->pdop(); },
          "Position (3D) dilution of precision (dimensionless); None when unknown.")
      .def_property_readonly(
          "satellites_used", [](const PyFix& f) { return f.fix->satellitesUsed(); },
          "Satellites used in the fix; None when unknown.")
      .def_property_readonly(
          "latitude_error", [](const PyFix& f) { return f.fix->details().latitudeError; },
          "The receiver's own estimate of the latitude error: one standard deviation in "
          "metres; None when it gives none.")
      .def_property_readonly(
          "longitude_error", [](const PyFix& f) { return f.fix->details().longitudeError; },
          "The same for the longitude, metres; None when it gives none.")
      .def_property_readonly(
          "altitude_error", [](const PyFix& f) { return f.fix->details().altitudeError; },
          "The same for the altitude, metres; None when it gives none.")
      .def_property_readonly(
          "source",
          [](const PyFix& f) -> std::optional<std::string> {
            // The test is on the pointer in the details, which makeFix() leaves as it is when no
            // source was given. An empty text that was given explicitly is still a source and
            // reads '', not None.
            if (!f.fix->details().source) return std::nullopt;
            return std::string(f.fix->source());
          },
          "Which backend and setting delivered it ('gpsd at 127.0.0.1:2947'); None when "
          "unknown.")
      .def_property_readonly(
          "sky", [](const PyFix& f) { return std::const_pointer_cast<Sky>(f.sky); },
          R"(The latest whole sky the backend had told when this fix came, or None.

It is the fix's own cycle when the backend gives a cycle's sky with its fix (an NMEA replay);
a live receiver and gpsd know a cycle's sky whole only once the next begins, so theirs is the
cycle before: compare sky.time with timestamp.)")
      .def("__str__", [](const PyFix& f) { return f.fix->description(); })
      .def("__repr__", [](const PyFix& f) { return "<zelmora.Fix " + f.fix->description() + ">"; });
}

}  // namespace zelmora::python
