// The batch kernels four pairs at a time, with AVX2 and the C library's vector mathematics.
//
// This file is built with -mavx2 -mfma and runs only where batch.cpp found both. It must share
// no inline function with the rest of the library (the linker could keep this file's AVX2 copy
// for everyone), so it includes only the intrinsics and the plain constants, and keeps all its
// own code in an unnamed namespace.
//
// Each step mirrors formula::distance and formula::direction in geodesic_formula.h, operation
// for operation and in the same order, so that only the sines, cosines and arc functions differ
// (libmvec's, within 4 ulp, against the scalar ones); the formulas are well conditioned in
// them, which keeps every answer within 1e-12 of the scalar one. Products and sums are not
// fused: FMA is enabled for libmvec's sake, not for this code (built with -ffp-contract=off).

#include <immintrin.h>

#include <cstddef>

#include "batch_kernels.h"
#include "geodesic_constants.h"

extern "C" {
// glibc's libmvec, AVX2 variants: 4 doubles per call.
__m256d _ZGVdN4v_sin(__m256d x);
__m256d _ZGVdN4v_cos(__m256d x);
__m256d _ZGVdN4v_asin(__m256d x);
__m256d _ZGVdN4vv_atan2(__m256d y, __m256d x);
}

namespace zelmora::geodesy::batch {

namespace {

namespace f = zelmora::geodesy::formula;

inline __m256d all(double v) {
  return _mm256_set1_pd(v);
}
inline __m256d mul(__m256d a, __m256d b) {
  return _mm256_mul_pd(a, b);
}
inline __m256d add(__m256d a, __m256d b) {
  return _mm256_add_pd(a, b);
}
inline __m256d sub(__m256d a, __m256d b) {
  return _mm256_sub_pd(a, b);
}
inline __m256d div(__m256d a, __m256d b) {
  return _mm256_div_pd(a, b);
}
// Lanes of `a` where mask is set, else of `b`.
inline __m256d choose(__m256d mask, __m256d a, __m256d b) {
  return _mm256_blendv_pd(b, a, mask);
}
// Ordered comparisons: false for NaN, as in C.
inline __m256d less(__m256d a, __m256d b) {
  return _mm256_cmp_pd(a, b, _CMP_LT_OQ);
}
inline __m256d greater(__m256d a, __m256d b) {
  return _mm256_cmp_pd(a, b, _CMP_GT_OQ);
}
inline __m256d equal(__m256d a, __m256d b) {
  return _mm256_cmp_pd(a, b, _CMP_EQ_OQ);
}

// formula::quantise as a double: the integer part toward zero of v·360000 + 0.5, and
// -2147483648 for NaN and outside the 32-bit range, as truncate32 answers.
inline __m256d quantise(__m256d degrees) {
  const __m256d v = add(mul(degrees, all(360000.0)), all(0.5));
  const __m256d inRange = _mm256_and_pd(greater(v, all(-2147483649.0)), less(v, all(2147483648.0)));
  const __m256d whole = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  return choose(inRange, whole, all(-2147483648.0));
}

__m256d distance4(__m256d lat1, __m256d lon1, __m256d lat2, __m256d lon2) {
  const __m256d phi1 = mul(all(f::DEG2RAD), lat1);
  const __m256d lambda1 = mul(all(f::DEG2RAD), lon1);
  const __m256d phi2 = mul(all(f::DEG2RAD), lat2);
  const __m256d lambda2 = mul(all(f::DEG2RAD), lon2);

  const __m256d F = div(add(phi1, phi2), all(2.0));
  const __m256d G = div(sub(phi1, phi2), all(2.0));
  const __m256d L = div(sub(lambda1, lambda2), all(2.0));
  const __m256d sinG = _ZGVdN4v_sin(G), cosG = _ZGVdN4v_cos(G);
  const __m256d sinF = _ZGVdN4v_sin(F), cosF = _ZGVdN4v_cos(F);
  const __m256d sinL = _ZGVdN4v_sin(L), cosL = _ZGVdN4v_cos(L);

  const __m256d S =
      add(mul(mul(mul(sinG, sinG), cosL), cosL), mul(mul(mul(cosF, cosF), sinL), sinL));
  const __m256d C =
      add(mul(mul(mul(cosG, cosG), cosL), cosL), mul(mul(mul(sinF, sinF), sinL), sinL));

  const __m256d rootS = _mm256_sqrt_pd(S), rootC = _mm256_sqrt_pd(C);
  const __m256d k1 = div(mul(all(f::FLATTENING), mul(mul(mul(sinF, sinF), cosG), cosG)), add(C, C));
  const __m256d k2 = div(mul(all(f::FLATTENING), mul(mul(mul(cosF, cosF), sinG), sinG)), add(S, S));
  const __m256d rootSC = mul(rootS, rootC);
  // ω: asin(√S) where S < 0.5, else acos(√C), which is π/2 − asin(√C) within an ulp of π/2
  // (ω ≥ π/4 there); one arcsine call serves both.
  const __m256d small = less(S, all(0.5));
  const __m256d arcsine = _ZGVdN4v_asin(choose(small, rootS, rootC));
  const __m256d omega = choose(small, arcsine, sub(all(f::kHalfPi), arcsine));
  const __m256d R3 = div(mul(all(3.0), rootSC), omega);
  const __m256d corrected =
      sub(add(mul(k1, sub(R3, all(1.0))), all(1.0)), mul(k2, add(R3, all(1.0))));
  __m256d result = mul(corrected, mul(all(f::ERAD), add(omega, omega)));

  const __m256d half = all(f::kHalfMeridian);
  result = choose(greater(result, half), half, result);
  result = choose(less(C, all(f::kDegenerate)), half, result);
  return choose(less(S, all(f::kDegenerate)), _mm256_setzero_pd(), result);
}

__m256d direction4(__m256d latA, __m256d lonA, __m256d latB, __m256d lonB) {
  const __m256d nan = _mm256_or_pd(_mm256_cmp_pd(latA, lonA, _CMP_UNORD_Q),
                                   _mm256_cmp_pd(latB, lonB, _CMP_UNORD_Q));
  const __m256d qAphi = quantise(latA), qAlambda = quantise(lonA);
  const __m256d qBphi = quantise(latB), qBlambda = quantise(lonB);
  const __m256d sameMeridian = equal(qAlambda, qBlambda);
  const __m256d samePoint = _mm256_and_pd(equal(qAphi, qBphi), sameMeridian);
  const __m256d meridian = choose(greater(qAphi, qBphi), all(180.0), _mm256_setzero_pd());
  const __m256d ruled = _mm256_or_pd(nan, sameMeridian);  // samePoint lies within sameMeridian

  __m256d result = _mm256_setzero_pd();
  if (_mm256_movemask_pd(ruled) != 0xF) {
    const __m256d cosPhiB = _ZGVdN4v_cos(mul(all(f::DEG2RAD), latB));
    const __m256d halfDLambda = div(mul(all(f::DEG2RAD), sub(lonB, lonA)), all(2.0));
    const __m256d sinH = _ZGVdN4v_sin(halfDLambda), cosH = _ZGVdN4v_cos(halfDLambda);
    const __m256d y = mul(cosPhiB, mul(mul(all(2.0), sinH), cosH));
    const __m256d sinDifference = _ZGVdN4v_sin(mul(all(f::DEG2RAD), sub(latB, latA)));
    const __m256d sinSum = _ZGVdN4v_sin(mul(all(f::DEG2RAD), add(latB, latA)));
    const __m256d x = add(mul(mul(cosH, cosH), sinDifference), mul(mul(sinH, sinH), sinSum));
    __m256d bearing = mul(_ZGVdN4vv_atan2(y, x), all(f::RAD2DEG));
    bearing = choose(less(bearing, _mm256_setzero_pd()), add(bearing, all(360.0)), bearing);
    result = choose(_mm256_cmp_pd(bearing, all(360.0), _CMP_GE_OQ), _mm256_setzero_pd(), bearing);
  }
  result = choose(sameMeridian, meridian, result);
  result = choose(samePoint, _mm256_setzero_pd(), result);
  return choose(nan, all(__builtin_nan("")), result);
}

template <__m256d (*measure)(__m256d, __m256d, __m256d, __m256d), bool oneA>
void run(const Pairs& p) {
  if (p.n == 0) return;  // the spans' pointers may be null
  const __m256d oneLatA = oneA ? _mm256_set1_pd(p.latA[0]) : _mm256_setzero_pd();
  const __m256d oneLonA = oneA ? _mm256_set1_pd(p.lonA[0]) : _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= p.n; i += 4) {
    const __m256d latA = oneA ? oneLatA : _mm256_loadu_pd(p.latA + i);
    const __m256d lonA = oneA ? oneLonA : _mm256_loadu_pd(p.lonA + i);
    const __m256d r = measure(latA, lonA, _mm256_loadu_pd(p.latB + i), _mm256_loadu_pd(p.lonB + i));
    _mm256_storeu_pd(p.out + i, r);
  }
  if (i == p.n) return;
  // The last one to three pairs, through a block padded with the point (0, 0).
  alignas(32) double block[4][4] = {};
  const std::size_t rest = p.n - i;
  for (std::size_t k = 0; k < rest; ++k) {
    block[0][k] = oneA ? p.latA[0] : p.latA[i + k];
    block[1][k] = oneA ? p.lonA[0] : p.lonA[i + k];
    block[2][k] = p.latB[i + k];
    block[3][k] = p.lonB[i + k];
  }
  const __m256d r = measure(_mm256_load_pd(block[0]), _mm256_load_pd(block[1]),
                            _mm256_load_pd(block[2]), _mm256_load_pd(block[3]));
  _mm256_store_pd(block[0], r);
  for (std::size_t k = 0; k < rest; ++k) p.out[i + k] = block[0][k];
}

template <__m256d (*measure)(__m256d, __m256d, __m256d, __m256d)>
void dispatch(const Pairs& p) {
  if (p.oneA) {
    run<measure, true>(p);
  } else {
    run<measure, false>(p);
  }
}

}  // namespace

const Kernels kAvx2Kernels{dispatch<distance4>, dispatch<direction4>};

}  // namespace zelmora::geodesy::batch
