// The batch kernels eight pairs at a time, with AVX-512F and AVX-512DQ.
//
// This file is built with -mavx512f -mavx512dq and runs only where batch.cpp found both and
// the system saving the wide registers. As batch_avx2.cpp, it shares no inline function with
// the rest of the library: the kernels of batch_lanes.h and its lane type lie in unnamed
// namespaces. The kernels are those of the AVX2 path; only the lanes differ, and the tests run
// the same kernels over emulated eight-lane registers on any processor.

// GCC 12 takes the undefined pass-through operand inside the AVX-512 intrinsics for an
// uninitialised variable once they are inlined (GCC bug 105593); the warning is about the
// header, not about this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstddef>

#include "batch_kernels.h"
#include "batch_lanes.h"

extern "C" {
// glibc's libmvec, AVX-512 variants: 8 doubles per call, for angles beyond the reduction's range.
__m512d _ZGVeN8v_sin(__m512d x);
__m512d _ZGVeN8v_cos(__m512d x);
}

namespace zelmora::geodesy::batch {

namespace {

// Eight lanes in a zmm register, a mask one bit per lane. Nothing here needs AVX-512VL or BW:
// the 32-bit comparisons are made on the integers widened to 64 bits.
struct Avx512 {
  static constexpr int kLanes = 8;
  using Reg = __m512d;
  using Mask = __mmask8;
  using Ints = __m256i;

  static Reg set(double v) { return _mm512_set1_pd(v); }
  static Reg load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, Reg v) { _mm512_storeu_pd(p, v); }
  // The first n lanes (n < 8); the others are 0 and never touch memory.
  static Mask firstLanes(std::size_t n) { return static_cast<Mask>((1u << n) - 1u); }
  static Reg loadFirst(const double* p, std::size_t n) {
    return _mm512_maskz_loadu_pd(firstLanes(n), p);
  }
  static void storeFirst(double* p, Reg v, std::size_t n) {
    _mm512_mask_storeu_pd(p, firstLanes(n), v);
  }

  static Reg mul(Reg a, Reg b) { return _mm512_mul_pd(a, b); }
  static Reg add(Reg a, Reg b) { return _mm512_add_pd(a, b); }
  static Reg sub(Reg a, Reg b) { return _mm512_sub_pd(a, b); }
  static Reg div(Reg a, Reg b) { return _mm512_div_pd(a, b); }
  static Reg sqrt(Reg a) { return _mm512_sqrt_pd(a); }
  static Reg maximum(Reg a, Reg b) { return _mm512_max_pd(a, b); }
  static Reg minimum(Reg a, Reg b) { return _mm512_min_pd(a, b); }
  static Reg plusProduct(Reg x, Reg y, Reg z) { return _mm512_fmadd_pd(x, y, z); }
  static Reg minusProduct(Reg x, Reg y, Reg z) { return _mm512_fnmadd_pd(x, y, z); }
  static Reg andBits(Reg a, Reg b) { return _mm512_and_pd(a, b); }        // DQ
  static Reg xorBits(Reg a, Reg b) { return _mm512_xor_pd(a, b); }        // DQ
  static Reg andNotBits(Reg a, Reg b) { return _mm512_andnot_pd(a, b); }  // DQ
  static Reg sin(Reg a) { return _ZGVeN8v_sin(a); }
  static Reg cos(Reg a) { return _ZGVeN8v_cos(a); }

  static Mask less(Reg a, Reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static Mask greater(Reg a, Reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static Mask atLeast(Reg a, Reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  static Mask equal(Reg a, Reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static Mask unordered(Reg a, Reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_UNORD_Q); }
  static Mask signSet(Reg a) { return _mm512_movepi64_mask(_mm512_castpd_si512(a)); }  // DQ
  static Mask maskOr(Mask a, Mask b) { return static_cast<Mask>(a | b); }
  static Mask maskAnd(Mask a, Mask b) { return static_cast<Mask>(a & b); }
  static Mask maskXor(Mask a, Mask b) { return static_cast<Mask>(a ^ b); }
  static Mask maskAndNot(Mask a, Mask b) { return static_cast<Mask>(~a & b); }
  static Reg select(Mask m, Reg a, Reg b) { return _mm512_mask_blend_pd(m, b, a); }
  static Reg zeroUnless(Mask m, Reg a) { return _mm512_maskz_mov_pd(m, a); }
  static bool any(Mask m) { return m != 0; }
  static bool every(Mask m) { return m == 0xFF; }

  // The quadrant n mod 4 is in the low bits of the reduction's shifted sum.
  static Mask oddQuadrant(Reg shifted) {
    return _mm512_test_epi64_mask(_mm512_castpd_si512(shifted), _mm512_set1_epi64(1));
  }
  static Reg sinSign(Reg shifted) {  // bit 1 of n, as the sign bit
    return _mm512_and_pd(_mm512_castsi512_pd(_mm512_slli_epi64(_mm512_castpd_si512(shifted), 62)),
                         _mm512_set1_pd(-0.0));
  }
  static Reg cosSign(Reg shifted) {  // bit 1 of n + 1
    const __m512i q = _mm512_add_epi64(_mm512_castpd_si512(shifted), _mm512_set1_epi64(1));
    return _mm512_and_pd(_mm512_castsi512_pd(_mm512_slli_epi64(q, 62)), _mm512_set1_pd(-0.0));
  }

  static Ints truncate32(Reg a) { return _mm512_cvttpd_epi32(a); }
  static Mask intEqual(Ints a, Ints b) {
    return _mm512_cmpeq_epi64_mask(_mm512_cvtepi32_epi64(a), _mm512_cvtepi32_epi64(b));
  }
  static Mask intGreater(Ints a, Ints b) {
    return _mm512_cmpgt_epi64_mask(_mm512_cvtepi32_epi64(a), _mm512_cvtepi32_epi64(b));
  }
};

}  // namespace

const Kernels kAvx512Kernels = kernelsOf<Avx512>();

}  // namespace zelmora::geodesy::batch
