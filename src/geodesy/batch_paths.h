// Which code path the batch functions take, and why: for the tests, which run every path the
// processor has on the same tables and check the choice on made-up processors, and for the
// benchmarks, which time every path in one run. Not part of the installed interface.
#pragma once

#include <cstdint>

#include "zelmora/geodesy/batch.h"
#include "zelmora/platform/export.h"

namespace zelmora::geodesy::detail {

// What the processor has and what the system saves on a switch (XCR0), as CPUID and XGETBV
// report them; all false and 0 off x86-64.
struct CpuFeatures {
  bool osxsave = false, avx = false, fma = false, avx2 = false, avx512f = false, avx512dq = false;
  std::uint64_t xcr0 = 0;
};

// This processor's.
ZELMORA_EXPORT CpuFeatures cpuFeatures() noexcept;
// True when a processor and system with these features run the path.
ZELMORA_EXPORT bool pathRuns(const CpuFeatures& features, BatchPath path) noexcept;
// The path chosen at load: the widest that runs, or the widest that runs and is no wider than
// the one `request` names (batchPathName's words, from ZELMORA_BATCH_PATH); a null or unknown
// request asks for none in particular.
ZELMORA_EXPORT BatchPath chosenPath(const CpuFeatures& features, const char* request) noexcept;
// Chooses the path for every later call, in every thread; std::invalid_argument when it does
// not run here.
ZELMORA_EXPORT void setBatchPath(BatchPath path);

}  // namespace zelmora::geodesy::detail
