// What zelmora._positions hands to Python, shared by its files: the fix as Python sees it (the
// library's immutable fix, with the sky that came with it) and the binders of each part.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <type_traits>

#include "zelmora/positioning/fix.h"
#include "zelmora/positioning/sky.h"

namespace zelmora::python {

struct PyFix {
  std::shared_ptr<const positioning::Fix> fix;  // never null
  std::shared_ptr<const positioning::Sky> sky;  // may be null
};

// Runs work() with the GIL let go and takes it back after, also when work() throws. Not a
// scoped guard: a daemon thread that takes the GIL back while the interpreter ends is stopped
// there by pthread_exit, whose unwinding would end the process inside a guard's destructor,
// but passes through a plain call.
template <class Work>
auto withoutGil(Work work) -> decltype(work()) {
  PyThreadState* state = PyEval_SaveThread();
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      PyEval_RestoreThread(state);
    } else {
      auto result = work();
      PyEval_RestoreThread(state);
      return result;
    }
  } catch (...) {
    PyEval_RestoreThread(state);
    throw;
  }
}

// Fix, Sky and Satellite.
void bindFix(pybind11::module_& m);
// TrackWriter.
void bindTracks(pybind11::module_& m);

}  // namespace zelmora::python
