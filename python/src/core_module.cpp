// zelmora._core: coordinates, geodesy, grid references and regions for Python.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "core_bindings.h"
#include "zelmora/version.h"

namespace zelmora::python {

DoubleArray doubleArray(const py::handle& object, const char* name) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(name) + " must be a NumPy array of float64, not " +
                         std::string(py::str(py::type::handle_of(object).attr("__name__"))));
  }
  // A masked array's data includes the values it hides: reading them as they are would answer
  // for points the caller masked out. Kept for the process's life, as the module is.
  static const auto* masked = new py::object(py::module_::import("numpy.ma").attr("MaskedArray"));
  if (PyObject_IsInstance(object.ptr(), masked->ptr()) == 1) {
    throw py::type_error(std::string(name) +
                         " must be a NumPy array of float64, not a masked array (its mask would "
                         "be ignored; numpy.ma.filled or compressed gives a plain array)");
  }
  auto array = py::reinterpret_borrow<py::array>(object);
  if (!array.dtype().equal(py::dtype::of<double>())) {
    throw py::type_error(std::string(name) + " must be a NumPy array of float64, not of " +
                         std::string(py::str(array.dtype())));
  }
  if (array.ndim() != 1) {
    throw py::type_error(std::string(name) + " must be one-dimensional, not of " +
                         std::to_string(array.ndim()) + " dimensions");
  }
  if ((array.flags() & py::array::c_style) == 0) {
    throw py::type_error(std::string(name) +
                         " must be contiguous (a slice with a step is not; "
                         "numpy.ascontiguousarray makes a copy that is)");
  }
  // The checks above are the ones array_t would otherwise satisfy by converting.
  auto typed = py::reinterpret_borrow<py::array_t<double, py::array::c_style>>(array);
  auto size = static_cast<std::size_t>(typed.size());
  // A read-only array is still seen through a mutable pointer here; only
  // writableDoubleArray() hands out spans that are written.
  auto* data = size == 0 ? nullptr : const_cast<double*>(typed.data());
  return {std::move(array), std::span<double>(data, size)};
}

DoubleArray writableDoubleArray(const py::handle& object, const char* name) {
  auto result = doubleArray(object, name);
  if (!result.array.writeable()) {
    throw py::value_error(std::string(name) + " is read-only");
  }
  return result;
}

void requireSameLength(const DoubleArray& array, const char* name, const DoubleArray& reference,
                       const char* referenceName) {
  if (array.values.size() != reference.values.size()) {
    throw py::value_error(std::string(name) + " has " + std::to_string(array.values.size()) +
                          " elements, " + referenceName + " " +
                          std::to_string(reference.values.size()) + ": they must be as long");
  }
}

void requireNoPartialOverlap(const DoubleArray& out, const DoubleArray& input, const char* name) {
  if (out.values.empty() || input.values.empty()) return;
  auto outBegin = reinterpret_cast<std::uintptr_t>(out.values.data());
  auto outEnd = outBegin + out.values.size_bytes();
  auto inBegin = reinterpret_cast<std::uintptr_t>(input.values.data());
  auto inEnd = inBegin + input.values.size_bytes();
  bool same = outBegin == inBegin && outEnd == inEnd;
  if (!same && outBegin < inEnd && inBegin < outEnd) {
    throw py::value_error(std::string("out overlaps ") + name +
                          " without being the same array: give it as out itself, or a "
                          "separate array");
  }
}

DoubleArray newDoubleArray(std::size_t size) {
  py::array_t<double> array(static_cast<py::ssize_t>(size));
  auto* data = size == 0 ? nullptr : array.mutable_data();
  return {std::move(array), std::span<double>(data, size)};
}

}  // namespace zelmora::python

PYBIND11_MODULE(_core, m) {
  m.doc() =
      "Coordinates, geodesy, grid references and regions (the compiled part of zelmora).\n\n"
      "Angles are in degrees (latitudes north positive, longitudes east positive, azimuths\n"
      "clockwise from north), distances in metres, areas in square metres, times in seconds.";
  // The version of the library loaded, which may be newer than the headers built against.
  m.attr("__version__") = zelmora::version();
  zelmora::python::bindCoordinate(m);
  zelmora::python::bindBatch(m);
  zelmora::python::bindExact(m);
  zelmora::python::bindGrid(m);
  zelmora::python::bindRegions(m);
}
