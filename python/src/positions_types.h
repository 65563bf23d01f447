// What zelmora._positions hands to Python, shared by its files: the fix as Python sees it (the
// library's immutable fix, with the sky that came with it) and the binders of each part.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "zelmora/positioning/fix.h"
#include "zelmora/positioning/sky.h"

namespace zelmora::python {

struct PyFix {
  std::shared_ptr<const positioning::Fix> fix;  // never null
  std::shared_ptr<const positioning::Sky> sky;  // may be null
};

// Fix, Sky and Satellite.
void bindFix(pybind11::module_& m);
// TrackWriter.
void bindTracks(pybind11::module_& m);

}  // namespace zelmora::python
