// zelmora._core: coordinates, geodesy, regions and tracks for Python.
#include <pybind11/pybind11.h>

#include "zelmora/version.h"

namespace py = pybind11;

PYBIND11_MODULE(_core, m) {
  m.doc() = "Coordinates, geodesy, regions and tracks (the compiled part of zelmora).";
  // The version of the library loaded, which may be newer than the headers built against.
  m.attr("__version__") = zelmora::version();
}
