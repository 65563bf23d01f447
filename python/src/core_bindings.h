// The parts of zelmora._core, each bound by its own core_*.cpp, and the NumPy argument checks
// that the batch and exact-geodesy bindings share.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
// Every part sees the same conversions of standard types (one rule per type in the module).
#include <pybind11/stl.h>

#include <cstddef>
#include <span>
#include <string>

namespace zelmora::python {

namespace py = pybind11;

void bindCoordinate(py::module_& m);
void bindBatch(py::module_& m);
void bindExact(py::module_& m);
void bindGrid(py::module_& m);
void bindRegions(py::module_& m);

/// A 1-D, C-contiguous, native float64 array given by the caller, seen without a copy.
struct DoubleArray {
  py::array array;
  std::span<double> values;
};

/// The array `object` as it is, or TypeError naming `name` when it is not a NumPy array of
/// native float64, one-dimensional and contiguous. Nothing is converted: a silent copy would
/// hide the cost the caller chose NumPy to avoid, and would make `out=` write into a temporary.
DoubleArray doubleArray(const py::handle& object, const char* name);

/// As doubleArray(), for an array that results are written to: ValueError when it is
/// read-only.
DoubleArray writableDoubleArray(const py::handle& object, const char* name);

/// ValueError naming both arrays when `array` has not the length of `reference`.
void requireSameLength(const DoubleArray& array, const char* name, const DoubleArray& reference,
                       const char* referenceName);

/// ValueError when `out` overlaps `input` without being the very same memory: the results of
/// element i may then overwrite an input that a later element still needs.
void requireNoPartialOverlap(const DoubleArray& out, const DoubleArray& input, const char* name);

/// A new 1-D float64 array of `size` elements (uninitialised).
DoubleArray newDoubleArray(std::size_t size);

}  // namespace zelmora::python
