// Which code path the batch functions take: for the tests, which run every path the processor
// has on the same tables. Not part of the installed interface.
#pragma once

#include "zelmora/platform/export.h"

namespace zelmora::geodesy::detail {

enum class BatchPath {
  Baseline,  // the scalar formulas in a loop: exactly the scalar answers, on any processor
  Avx2,      // four pairs at a time with AVX2, FMA and libmvec
};

// True when this build has the path and this processor runs it.
ZELMORA_EXPORT bool batchPathRuns(BatchPath path) noexcept;
// The path in use: the widest that runs, unless a test chose another.
ZELMORA_EXPORT BatchPath batchPath() noexcept;
// Chooses the path for every later call, in every thread; std::invalid_argument when it does
// not run here.
ZELMORA_EXPORT void setBatchPath(BatchPath path);

}  // namespace zelmora::geodesy::detail
