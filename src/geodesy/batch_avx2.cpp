// The batch kernels four pairs at a time, with AVX2 and FMA.
//
// This file is built with -mavx2 -mfma and runs only where batch.cpp found both. It must share
// no inline function with the rest of the library (the linker could keep this file's AVX2 copy
// for everyone), so it includes only the intrinsics, the plain constants and the kernels of
// batch_lanes.h, which live in an unnamed namespace, and keeps its own code in one too.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "batch_kernels.h"
#include "batch_lanes.h"

extern "C" {
// glibc's libmvec, AVX2 variants: 4 doubles per call, for angles beyond the reduction's range.
__m256d _ZGVdN4v_sin(__m256d x);
__m256d _ZGVdN4v_cos(__m256d x);
}

namespace zelmora::geodesy::batch {

namespace {

// Four lanes in a ymm register; a mask is a register of all-ones or all-zero lanes, except
// that of oddQuadrant, which only select reads (the blend looks at the top bit alone).
struct Avx2 {
  static constexpr int kLanes = 4;
  using Reg = __m256d;
  using Mask = __m256d;
  using Ints = __m128i;

  static Reg set(double v) { return _mm256_set1_pd(v); }
  static Reg load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, Reg v) { _mm256_storeu_pd(p, v); }
  // The first n lanes (n < 4); the others are 0 and never read from memory.
  static __m256i firstLanes(std::size_t n) {
    const __m256i index = _mm256_setr_epi64x(0, 1, 2, 3);
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(n)), index);
  }
  static Reg loadFirst(const double* p, std::size_t n) {
    return _mm256_maskload_pd(p, firstLanes(n));
  }
  static void storeFirst(double* p, Reg v, std::size_t n) {
    _mm256_maskstore_pd(p, firstLanes(n), v);
  }

  static Reg mul(Reg a, Reg b) { return _mm256_mul_pd(a, b); }
  static Reg add(Reg a, Reg b) { return _mm256_add_pd(a, b); }
  static Reg sub(Reg a, Reg b) { return _mm256_sub_pd(a, b); }
  static Reg div(Reg a, Reg b) { return _mm256_div_pd(a, b); }
  static Reg sqrt(Reg a) { return _mm256_sqrt_pd(a); }
  static Reg maximum(Reg a, Reg b) { return _mm256_max_pd(a, b); }
  static Reg minimum(Reg a, Reg b) { return _mm256_min_pd(a, b); }
  static Reg plusProduct(Reg x, Reg y, Reg z) { return _mm256_fmadd_pd(x, y, z); }
  static Reg minusProduct(Reg x, Reg y, Reg z) { return _mm256_fnmadd_pd(x, y, z); }
  static Reg andBits(Reg a, Reg b) { return _mm256_and_pd(a, b); }
  static Reg xorBits(Reg a, Reg b) { return _mm256_xor_pd(a, b); }
  static Reg andNotBits(Reg a, Reg b) { return _mm256_andnot_pd(a, b); }
  static Reg sin(Reg a) { return _ZGVdN4v_sin(a); }
  static Reg cos(Reg a) { return _ZGVdN4v_cos(a); }

  static Mask less(Reg a, Reg b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static Mask greater(Reg a, Reg b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static Mask atLeast(Reg a, Reg b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  static Mask equal(Reg a, Reg b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static Mask unordered(Reg a, Reg b) { return _mm256_cmp_pd(a, b, _CMP_UNORD_Q); }
  static Mask signSet(Reg a) {
    const __m256i sign = _mm256_castpd_si256(_mm256_set1_pd(-0.0));
    return _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_castpd_si256(a), sign), sign));
  }
  static Mask maskOr(Mask a, Mask b) { return _mm256_or_pd(a, b); }
  static Mask maskAnd(Mask a, Mask b) { return _mm256_and_pd(a, b); }
  static Mask maskXor(Mask a, Mask b) { return _mm256_xor_pd(a, b); }
  static Mask maskAndNot(Mask a, Mask b) { return _mm256_andnot_pd(a, b); }
  static Reg select(Mask m, Reg a, Reg b) { return _mm256_blendv_pd(b, a, m); }
  static Reg zeroUnless(Mask m, Reg a) { return _mm256_and_pd(m, a); }
  static bool any(Mask m) { return _mm256_movemask_pd(m) != 0; }
  static bool every(Mask m) { return _mm256_movemask_pd(m) == 0xF; }

  // The quadrant n mod 4 is in the low bits of the reduction's shifted sum.
  static Mask oddQuadrant(Reg shifted) {
    return _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(shifted), 63));
  }
  static Reg sinSign(Reg shifted) {  // bit 1 of n, as the sign bit
    return _mm256_and_pd(_mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(shifted), 62)),
                         _mm256_set1_pd(-0.0));
  }
  static Reg cosSign(Reg shifted) {  // bit 1 of n + 1
    const __m256i q = _mm256_add_epi64(_mm256_castpd_si256(shifted), _mm256_set1_epi64x(1));
    return _mm256_and_pd(_mm256_castsi256_pd(_mm256_slli_epi64(q, 62)), _mm256_set1_pd(-0.0));
  }

  static Ints truncate32(Reg a) { return _mm256_cvttpd_epi32(a); }
  static Mask widen(__m128i m) { return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(m)); }
  static Mask intEqual(Ints a, Ints b) { return widen(_mm_cmpeq_epi32(a, b)); }
  static Mask intGreater(Ints a, Ints b) { return widen(_mm_cmpgt_epi32(a, b)); }
};

}  // namespace

const Kernels kAvx2Kernels = kernelsOf<Avx2>();

}  // namespace zelmora::geodesy::batch
