// The library's distance and course over NumPy arrays, without copies and without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <span>

#include "core_bindings.h"
#include "zelmora/geodesy/batch.h"

namespace zelmora::python {

namespace {

using Span = std::span<const double>;

// The caller's out, checked against the inputs, or a new array of their length.
DoubleArray outFor(const py::object& out, const DoubleArray& reference, const char* referenceName,
                   std::initializer_list<std::pair<const DoubleArray*, const char*>> inputs) {
  // A fresh array takes its length from the reference and shares no memory with the inputs, so
  // neither check below is needed for it.
  if (out.is_none()) return newDoubleArray(reference.values.size());
  auto result = writableDoubleArray(out, "out");
  requireSameLength(result, "out", reference, referenceName);
  // Each input is checked separately, since out may share memory with one and not another. Being
  // exactly an input is allowed, as result i then replaces element i. A shifted view is not: with
  // an input a[:-1] and out a[1:], writing result 0 would change input element 1 before it is
  // read.
  for (const auto& [input, name] : inputs) requireNoPartialOverlap(result, *input, name);
  return result;
}

// The library measures in kilometres; Python's zelmora speaks metres throughout.
void toMetres(std::span<double> values) {
  // Works in place, so a distance of 1.5 becomes 1500.0; NaN stays NaN and an empty span is left
  // alone. It must run exactly once for each result.
  for (double& value : values) value *= 1000.0;
}

// One point against many. kDistance is fixed at compile time, so both variants share the same
// checks and differ only in the library call and the scaling.
template <bool kDistance>
py::array fromOne(double latitude, double longitude, const py::object& latitudes,
                  const py::object& longitudes, const py::object& out) {
  auto lats = doubleArray(latitudes, "latitudes");
  auto lons = doubleArray(longitudes, "longitudes");
  // The lengths must agree before the spans reach the library, because element i of one array is
  // paired with element i of the other.
  requireSameLength(lons, "longitudes", lats, "latitudes");
  auto result = outFor(out, lats, "latitudes", {{&lats, "latitudes"}, {&lons, "longitudes"}});
  {
    // Everything that can raise a Python error or allocate an array is done by now. Inside this
    // block only plain doubles and spans may be touched, no Python object.
    py::gil_scoped_release release;
    if constexpr (kDistance) {
      geodesy::distancesFrom(latitude, longitude, Span(lats.values), Span(lons.values),
                             result.values);
      // Only distances are scaled; courses are already in degrees. The scaling has to follow the
      // library call, and by then out may have overwritten an input.
      toMetres(result.values);
    } else {
      geodesy::directionsFrom(latitude, longitude, Span(lats.values), Span(lons.values),
                              result.values);
    }
  }
  // The GIL is held again here, as the block above has ended; copying the array handle changes a
  // Python reference count and needs it.
  return result.array;
}

// Many against many, matched by index. There is no broadcasting: three starting points with a
// single destination are refused, not repeated.
template <bool kDistance>
py::array pairwise(const py::object& fromLatitudes, const py::object& fromLongitudes,
                   const py::object& toLatitudes, const py::object& toLongitudes,
                   const py::object& out) {
  auto fromLats = doubleArray(fromLatitudes, "from_latitudes");
  auto fromLons = doubleArray(fromLongitudes, "from_longitudes");
  auto toLats = doubleArray(toLatitudes, "to_latitudes");
  auto toLons = doubleArray(toLongitudes, "to_longitudes");
  // Comparing the other three with from_latitudes is enough to make all four lengths equal.
  requireSameLength(fromLons, "from_longitudes", fromLats, "from_latitudes");
  requireSameLength(toLats, "to_latitudes", fromLats, "from_latitudes");
  requireSameLength(toLons, "to_longitudes", fromLats, "from_latitudes");
  // All four inputs are listed, since out could overlap any one of them.
  auto result = outFor(out, fromLats, "from_latitudes",
                       {{&fromLats, "from_latitudes"},
                        {&fromLons, "from_longitudes"},
                        {&toLats, "to_latitudes"},
                        {&toLons, "to_longitudes"}});
  {
    py::gil_scoped_release release;
    if constexpr (kDistance) {
      geodesy::distancesPairwise(Span(fromLats.values), Span(fromLons.values), Span(toLats.values),
                                 Span(toLons.values), result.values);
      toMetres(result.values);
    } else {
      geodesy::directionsPairwise(Span(fromLats.values), Span(fromLons.values), Span(toLats.values),
                                  Span(toLons.values), result.values);
    }
  }
  return result.array;
}

// Starts with a space because it is appended straight after the last sentence of each docstring
// below.
constexpr const char* kArrays =
    " Every array is a one-dimensional, contiguous NumPy array of float64, used as it is (no "
    "copy, so a list or a float32 array raises TypeError naming the argument, and arrays of "
    "different lengths ValueError). out, when given, is such an array of the same length, "
    "written in place and returned; it may be one of the inputs itself (the results then "
    "replace it) but must not otherwise overlap one. Without out a new array is returned. The "
    "GIL is released while the library computes. Each result is within 1e-12 relative of the "
    "scalar function's answer (the library's vector code runs where the processor has AVX2).";

}  // namespace

void bindBatch(py::module_& m) {
  // Being static, the four texts are built once and outlive this call, so the c_str() pointers
  // given to def() stay valid.
  static const std::string distanceFrom =
      std::string(
          "Distances in metres from the point (latitude, longitude), in degrees, to "
          "each point (latitudes[i], longitudes[i]), as Coordinate.distance_to "
          "measures them (0.0 for coincident points, NaN where a value is NaN or "
          "infinite).") +
      kArrays;
  static const std::string distancePairs =
      std::string(
          "Distances in metres from (from_latitudes[i], from_longitudes[i]) to "
          "(to_latitudes[i], to_longitudes[i]), in degrees, for every i, as "
          "Coordinate.distance_to measures them.") +
      kArrays;
  static const std::string directionFrom =
      std::string(
          "Courses in degrees clockwise from north, in [0, 360), from the point "
          "(latitude, longitude) towards each point (latitudes[i], longitudes[i]), as "
          "Coordinate.direction_to gives them.") +
      kArrays;
  static const std::string directionPairs =
      std::string(
          "Courses in degrees clockwise from north, in [0, 360), from "
          "(from_latitudes[i], from_longitudes[i]) towards (to_latitudes[i], "
          "to_longitudes[i]) for every i, as Coordinate.direction_to gives them.") +
      kArrays;
  // The py::arg names follow the order of the C++ parameters, and the array names match those used
  // in the error messages. Leaving out as None makes outFor() allocate the result.
  m.def("distances_from", &fromOne<true>, py::arg("latitude"), py::arg("longitude"),
        py::arg("latitudes"), py::arg("longitudes"), py::arg("out") = py::none(),
        distanceFrom.c_str());
  m.def("directions_from", &fromOne<false>, py::arg("latitude"), py::arg("longitude"),
        py::arg("latitudes"), py::arg("longitudes"), py::arg("out") = py::none(),
        directionFrom.c_str());
  m.def("distances_pairwise", &pairwise<true>, py::arg("from_latitudes"),
        py::arg("from_longitudes"), py::arg("to_latitudes"), py::arg("to_longitudes"),
        py::arg("out") = py::none(), distancePairs.c_str());
  m.def("directions_pairwise", &pairwise<false>, py::arg("from_latitudes"),
        py::arg("from_longitudes"), py::arg("to_latitudes"), py::arg("to_longitudes"),
        py::arg("out") = py::none(), directionPairs.c_str());
}

}  // namespace zelmora::python
