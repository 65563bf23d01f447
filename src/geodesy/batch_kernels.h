// The kernels behind the batch functions: one per code path, chosen when the library loads.
// Plain pointers cross this boundary, so that the vector file includes no shared inline code.
#pragma once

#include <cstddef>

namespace zelmora::geodesy::batch {

// n pairs; point A of pair i is (latA[i], lonA[i]), or (latA[0], lonA[0]) for every pair when
// oneA is set. out may be one of the inputs.
struct Pairs {
  const double* latA;
  const double* lonA;
  const double* latB;
  const double* lonB;
  double* out;
  std::size_t n;
  bool oneA;
};

using Kernel = void (*)(const Pairs&);

struct Kernels {
  Kernel distance;
  Kernel direction;
};

#if defined(ZELMORA_BATCH_X86)
// batch_avx2.cpp: four pairs at a time; the processor must have AVX2 and FMA.
extern const Kernels kAvx2Kernels;
// batch_avx512.cpp: eight pairs at a time; the processor must have AVX-512F and AVX-512DQ, and
// the system must save the wide registers.
extern const Kernels kAvx512Kernels;
#endif

}  // namespace zelmora::geodesy::batch
