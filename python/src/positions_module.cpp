// zelmora._positions: fixes from the machine's location services for Python.
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(_positions, m) {
  m.doc() = "Fixes from the machine's location services (the compiled part of zelmora).";
}
