// The batch kernels four pairs at a time, with AVX2 and FMA.
//
// This file is built with -mavx2 -mfma and runs only where batch.cpp found both. It must share
// no inline function with the rest of the library (the linker could keep this file's AVX2 copy
// for everyone), so it includes only the intrinsics and the plain constants, and keeps all its
// own code in an unnamed namespace.
//
// Each step mirrors formula::distance and formula::direction in geodesic_formula.h, in the same
// order, with the same sine, cosine, arc tangent and arc of two roots (their polynomials fused
// here), except where the angles lie in their usual ranges: there the direction's sines and
// cosines take one wider polynomial (see foldedSine), and the distance's squares bring the angle
// within π/4 by one difference rather than the reduction (see foldedSinCosSquared). Each of
// them is within an ulp or two of the scalar one, and the formulas are well conditioned in
// these, which keeps every answer within 1e-12 of the scalar one. Products and sums are not
// fused unless written so (built with -ffp-contract=off).
//
// Each formula is a long chain of dependent steps, longer than the processor can look ahead,
// so the kernels work on K blocks of four pairs at once, every step applied to all K before
// the next: the chains interleave and the vector units stay busy.

#include <immintrin.h>

#include <cstddef>
#include <type_traits>

#include "batch_kernels.h"
#include "geodesic_constants.h"

extern "C" {
// glibc's libmvec, AVX2 variants: 4 doubles per call, for angles beyond the reduction's range.
__m256d _ZGVdN4v_sin(__m256d x);
__m256d _ZGVdN4v_cos(__m256d x);
}

namespace zelmora::geodesy::batch {

namespace {

namespace f = zelmora::geodesy::formula;

// K blocks of four doubles, and the lane-wise operations on them.
template <int K>
struct V {
  __m256d v[K];
};

#define ZM_LANEWISE(name, expression)                       \
  template <int K>                                          \
  [[gnu::always_inline]] inline V<K> name(V<K> a, V<K> b) { \
    V<K> r;                                                 \
    for (int k = 0; k < K; ++k) r.v[k] = expression;        \
    return r;                                               \
  }
ZM_LANEWISE(mul, _mm256_mul_pd(a.v[k], b.v[k]))
ZM_LANEWISE(add, _mm256_add_pd(a.v[k], b.v[k]))
ZM_LANEWISE(sub, _mm256_sub_pd(a.v[k], b.v[k]))
ZM_LANEWISE(div, _mm256_div_pd(a.v[k], b.v[k]))
ZM_LANEWISE(bitAnd, _mm256_and_pd(a.v[k], b.v[k]))
ZM_LANEWISE(bitOr, _mm256_or_pd(a.v[k], b.v[k]))
ZM_LANEWISE(bitXor, _mm256_xor_pd(a.v[k], b.v[k]))
ZM_LANEWISE(clearBits, _mm256_andnot_pd(a.v[k], b.v[k]))  // b without a's bits
// Ordered comparisons: false for NaN, as in C.
ZM_LANEWISE(less, _mm256_cmp_pd(a.v[k], b.v[k], _CMP_LT_OQ))
ZM_LANEWISE(greater, _mm256_cmp_pd(a.v[k], b.v[k], _CMP_GT_OQ))
ZM_LANEWISE(atLeast, _mm256_cmp_pd(a.v[k], b.v[k], _CMP_GE_OQ))
ZM_LANEWISE(equal, _mm256_cmp_pd(a.v[k], b.v[k], _CMP_EQ_OQ))
ZM_LANEWISE(eitherNaN, _mm256_cmp_pd(a.v[k], b.v[k], _CMP_UNORD_Q))
ZM_LANEWISE(maximum, _mm256_max_pd(a.v[k], b.v[k]))
ZM_LANEWISE(minimum, _mm256_min_pd(a.v[k], b.v[k]))
#undef ZM_LANEWISE

#define ZM_LANEWISE1(name, expression)               \
  template <int K>                                   \
  [[gnu::always_inline]] inline V<K> name(V<K> a) {  \
    V<K> r;                                          \
    for (int k = 0; k < K; ++k) r.v[k] = expression; \
    return r;                                        \
  }
ZM_LANEWISE1(sqrt, _mm256_sqrt_pd(a.v[k]))
ZM_LANEWISE1(libmvecSin, _ZGVdN4v_sin(a.v[k]))
ZM_LANEWISE1(libmvecCos, _ZGVdN4v_cos(a.v[k]))
#undef ZM_LANEWISE1

template <int K>
[[gnu::always_inline]] inline V<K> all(double value) {
  V<K> r;
  for (int k = 0; k < K; ++k) r.v[k] = _mm256_set1_pd(value);
  return r;
}

// z − x·y, fused: the argument reduction needs the product unrounded.
template <int K>
[[gnu::always_inline]] inline V<K> minusProduct(V<K> x, V<K> y, V<K> z) {
  V<K> r;
  for (int k = 0; k < K; ++k) r.v[k] = _mm256_fnmadd_pd(x.v[k], y.v[k], z.v[k]);
  return r;
}

// Lanes of `a` where mask is set, else of `b`.
template <int K>
[[gnu::always_inline]] inline V<K> choose(V<K> mask, V<K> a, V<K> b) {
  V<K> r;
  for (int k = 0; k < K; ++k) r.v[k] = _mm256_blendv_pd(b.v[k], a.v[k], mask.v[k]);
  return r;
}

template <int K>
[[gnu::always_inline]] inline bool any(V<K> mask) {
  int bits = 0;
  for (int k = 0; k < K; ++k) bits |= _mm256_movemask_pd(mask.v[k]);
  return bits != 0;
}

template <int K>
[[gnu::always_inline]] inline bool every(V<K> mask) {
  int bits = 0xF;
  for (int k = 0; k < K; ++k) bits &= _mm256_movemask_pd(mask.v[k]);
  return bits == 0xF;
}

// formula::quantise, four lanes in 32-bit integers: the conversion toward zero answers
// INT32_MIN for NaN and outside the 32-bit range, as truncate32 does.
template <int K>
struct Quantised {
  __m128i v[K];
};

template <int K>
[[gnu::always_inline]] inline Quantised<K> quantise(V<K> degrees) {
  Quantised<K> q;
  for (int k = 0; k < K; ++k) {
    q.v[k] = _mm256_cvttpd_epi32(
        _mm256_add_pd(_mm256_mul_pd(degrees.v[k], _mm256_set1_pd(360000.0)), _mm256_set1_pd(0.5)));
  }
  return q;
}

// The lanes of two quantised values that are equal, and those where a's is greater, as masks of
// the double lanes.
#define ZM_QUANTISED_COMPARISON(name, compare)                                      \
  template <int K>                                                                  \
  [[gnu::always_inline]] inline V<K> name(Quantised<K> a, Quantised<K> b) {         \
    V<K> r;                                                                         \
    for (int k = 0; k < K; ++k)                                                     \
      r.v[k] = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(compare(a.v[k], b.v[k]))); \
    return r;                                                                       \
  }
ZM_QUANTISED_COMPARISON(equal, _mm_cmpeq_epi32)
ZM_QUANTISED_COMPARISON(greater, _mm_cmpgt_epi32)
#undef ZM_QUANTISED_COMPARISON

// z + x·y and z − x·y, each rounded once.
template <int K>
[[gnu::always_inline]] inline V<K> plusProduct(V<K> x, V<K> y, V<K> z) {
  V<K> r;
  for (int k = 0; k < K; ++k) r.v[k] = _mm256_fmadd_pd(x.v[k], y.v[k], z.v[k]);
  return r;
}

// Sine and cosine from one argument reduction, as formula::sinCos computes them (the same
// reduction, kernels and quadrant, see geodesic_constants.h), with the kernels' polynomials
// fused: within an ulp or two of the scalar answers. Larger and non-finite angles go to libmvec.
template <int K>
struct SinCos {
  V<K> sin, cos;
};

// x = n·π/2 + r as formula::reduce: r, and the quadrant n mod 4 in the low bits of `shifted`.
template <int K>
struct Reduction {
  V<K> r, shifted;
};

template <int K>
[[gnu::always_inline]] inline Reduction<K> reduce(V<K> x) {
  const V<K> shifted = plusProduct(x, all<K>(f::kTwoOverPi), all<K>(f::kRoundingShift));
  const V<K> n = sub(shifted, all<K>(f::kRoundingShift));
  V<K> r = minusProduct(n, all<K>(f::kHalfPi1), x);  // exact, as are the next two products
  r = minusProduct(n, all<K>(f::kHalfPi2), r);
  r = minusProduct(n, all<K>(f::kHalfPi3), r);
  return {r, shifted};
}

// formula::sineKernel, given z = r².
template <int K>
[[gnu::always_inline]] inline V<K> sineKernel(V<K> r, V<K> z, V<K> z2, V<K> z4) {
  const V<K> ps = plusProduct(z4, plusProduct(z, all<K>(f::kSin6), all<K>(f::kSin5)),
                              plusProduct(z2, plusProduct(z, all<K>(f::kSin4), all<K>(f::kSin3)),
                                          plusProduct(z, all<K>(f::kSin2), all<K>(f::kSin1))));
  return plusProduct(mul(z, r), ps, r);
}

// The reduction and the kernels: s and c are the sine and cosine of the reduced angle, and the
// quadrant n mod 4 is in the low bits of `shifted`.
template <int K>
struct Reduced {
  V<K> s, c, shifted;
};

template <int K>
[[gnu::always_inline]] inline Reduced<K> reduced(V<K> x) {
  const Reduction<K> reduction = reduce(x);
  const V<K> r = reduction.r;
  const V<K> z = mul(r, r), z2 = mul(z, z);
  // By Horner's scheme here, unlike the scalar kernels: the direction runs four of these at once,
  // and Estrin's extra live powers made the compiler spill; the terms are the same, the sums in
  // another order (within an ulp).
  const auto horner = [z](const double(&c)[6]) {
    V<K> p = plusProduct(z, all<K>(c[5]), all<K>(c[4]));
    for (int i = 3; i >= 0; --i) p = plusProduct(z, p, all<K>(c[i]));
    return p;
  };
  const V<K> ps = horner({f::kSin1, f::kSin2, f::kSin3, f::kSin4, f::kSin5, f::kSin6});
  const V<K> pc = horner({f::kCos1, f::kCos2, f::kCos3, f::kCos4, f::kCos5, f::kCos6});
  const V<K> hz = mul(all<K>(0.5), z);
  const V<K> w = sub(all<K>(1.0), hz);
  return {plusProduct(mul(z, r), ps, r), add(w, plusProduct(z2, pc, sub(sub(all<K>(1.0), w), hz))),
          reduction.shifted};
}

// Lanes beyond the reduction's range: |x| > kReducible (NaN is not, and stays NaN anyway).
template <int K>
[[gnu::always_inline]] inline V<K> beyondReduction(V<K> x) {
  return greater(clearBits(all<K>(-0.0), x), all<K>(f::kReducible));
}

template <int K>
[[gnu::always_inline]] inline SinCos<K> sinCos(V<K> x) {
  const Reduced<K> k = reduced(x);
  // Bit 0 of the quadrant picks s or c (the blend reads the top bit, so bit 0 goes there), bit 1
  // of n and of n + 1 are the signs of sin and cos.
  SinCos<K> result;
  for (int i = 0; i < K; ++i) {
    const __m256i q = _mm256_castpd_si256(k.shifted.v[i]);
    const __m256d odd = _mm256_castsi256_pd(_mm256_slli_epi64(q, 63));
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d sinSign = _mm256_and_pd(_mm256_castsi256_pd(_mm256_slli_epi64(q, 62)), sign);
    const __m256d cosSign = _mm256_and_pd(
        _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(q, _mm256_set1_epi64x(1)), 62)),
        sign);
    result.sin.v[i] = _mm256_xor_pd(_mm256_blendv_pd(k.s.v[i], k.c.v[i], odd), sinSign);
    result.cos.v[i] = _mm256_xor_pd(_mm256_blendv_pd(k.c.v[i], k.s.v[i], odd), cosSign);
  }
  const V<K> large = beyondReduction(x);
  if (any(large)) [[unlikely]] {
    result.sin = choose(large, libmvecSin(x), result.sin);
    result.cos = choose(large, libmvecCos(x), result.cos);
  }
  result.sin = choose(equal(x, all<K>(0.0)), x, result.sin);  // zero keeps its sign
  return result;
}

// sin²x and cos²x, as formula::sinCosSquared: the square of the sine kernel and 1 minus it, no
// signs, only the swap of odd quadrants.
template <int K>
[[gnu::always_inline]] inline SinCos<K> sinCosSquared(V<K> x) {
  const Reduction<K> reduction = reduce(x);
  const V<K> r = reduction.r;
  const V<K> z = mul(r, r), z2 = mul(z, z), z4 = mul(z2, z2);
  const V<K> s = sineKernel(r, z, z2, z4);
  const V<K> s2 = mul(s, s), c2 = sub(all<K>(1.0), s2);
  SinCos<K> result;
  for (int i = 0; i < K; ++i) {
    const __m256d odd =
        _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(reduction.shifted.v[i]), 63));
    result.sin.v[i] = _mm256_blendv_pd(s2.v[i], c2.v[i], odd);
    result.cos.v[i] = _mm256_blendv_pd(c2.v[i], s2.v[i], odd);
  }
  const V<K> large = beyondReduction(x);
  if (any(large)) [[unlikely]] {
    const V<K> ls = libmvecSin(x), lc = libmvecCos(x);
    result.sin = choose(large, mul(ls, ls), result.sin);
    result.cos = choose(large, mul(lc, lc), result.cos);
  }
  return result;
}

// atan2(y, x) as formula::arcTangent2 computes it, with the kernel's polynomial fused: the same
// reduction and octants, within an ulp or two of the scalar answer. Both zero gives the math
// library's signed 0 or π, NaN gives NaN; infinities do not reach it.
template <int K>
[[gnu::always_inline]] inline V<K> arcTangent2(V<K> y, V<K> x) {
  const V<K> signBit = all<K>(-0.0);
  const V<K> ax = clearBits(signBit, x), ay = clearBits(signBit, y);
  const V<K> big = maximum(ax, ay), small = minimum(ax, ay);
  // Rows 0, 1, 2: (m, k) = (1, 0), (2, 1), (1, 1), and atan k in two parts.
  const V<K> past1 = atLeast(small, mul(all<K>(f::kArcTangentSplit1), big));
  const V<K> past2 = atLeast(small, mul(all<K>(f::kArcTangentSplit2), big));
  const V<K> m = choose(clearBits(past2, past1), all<K>(2.0), all<K>(1.0));
  const V<K> k = bitAnd(past1, all<K>(1.0));
  const V<K> high = choose(past2, all<K>(f::kAtanOneHigh), bitAnd(past1, all<K>(f::kAtanHalfHigh)));
  const V<K> low = choose(past2, all<K>(f::kAtanOneLow), bitAnd(past1, all<K>(f::kAtanHalfLow)));
  // Both products are exact, and so is their difference; the sum is rounded once, as there.
  V<K> u = div(sub(mul(small, m), mul(big, k)), add(mul(big, m), mul(small, k)));
  u = clearBits(equal(big, all<K>(0.0)), u);  // 0/0: atan 0

  const V<K> z = mul(u, u), z2 = mul(z, z), z4 = mul(z2, z2), z8 = mul(z4, z4);
  const V<K> q = plusProduct(
      z8, plusProduct(z2, all<K>(f::kAtan10), plusProduct(z, all<K>(f::kAtan9), all<K>(f::kAtan8))),
      plusProduct(z4,
                  plusProduct(z2, plusProduct(z, all<K>(f::kAtan7), all<K>(f::kAtan6)),
                              plusProduct(z, all<K>(f::kAtan5), all<K>(f::kAtan4))),
                  plusProduct(z2, plusProduct(z, all<K>(f::kAtan3), all<K>(f::kAtan2)),
                              plusProduct(z, all<K>(f::kAtan1), all<K>(f::kAtan0)))));
  V<K> a = sub(high, sub(sub(mul(u, mul(z, q)), low), u));  // atan t, in [0, π/4]
  a = choose(eitherNaN(x, y), add(x, y), a);                // max and min may drop a NaN

  // The octant: a, π/2 − a, π − a or π/2 + a as |y| > |x| and x < 0 (by its sign bit), then
  // the sign of y.
  const V<K> steep = greater(ay, ax);
  const V<K> negative = bitAnd(x, signBit);  // the sign bit alone
  V<K> flip, offset;
  for (int i = 0; i < K; ++i) {
    const __m256d negativeMask = _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_castpd_si256(negative.v[i]), _mm256_castpd_si256(signBit.v[i])));
    flip.v[i] = _mm256_and_pd(_mm256_xor_pd(steep.v[i], negativeMask), signBit.v[i]);
    offset.v[i] = _mm256_blendv_pd(_mm256_and_pd(negativeMask, _mm256_set1_pd(2.0 * f::kHalfPi)),
                                   _mm256_set1_pd(f::kHalfPi), steep.v[i]);
  }
  V<K> angle;
  for (int i = 0; i < K; ++i) {
    angle.v[i] = _mm256_add_pd(offset.v[i], _mm256_xor_pd(a.v[i], flip.v[i]));
    angle.v[i] = _mm256_xor_pd(angle.v[i], _mm256_and_pd(y.v[i], signBit.v[i]));
  }
  return angle;
}

// ω from √S and √C as formula::arcOfRoots computes it, with the kernel's polynomials fused.
template <int K>
[[gnu::always_inline]] inline V<K> arcOfRoots(V<K> rootS, V<K> rootC) {
  const V<K> m = minimum(rootS, rootC), other = maximum(rootS, rootC);
  const V<K> w = mul(sub(other, m), all<K>(f::kHalfSqrt2));
  const V<K> upper = less(w, m), far = less(rootC, rootS);
  const V<K> v = minimum(m, w);

  const V<K> t = mul(v, v), t2 = mul(t, t), t4 = mul(t2, t2), t8 = mul(t4, t4);
  const V<K> r = plusProduct(
      t8,
      plusProduct(t2, all<K>(f::kArcsine10),
                  plusProduct(t, all<K>(f::kArcsine9), all<K>(f::kArcsine8))),
      plusProduct(t4,
                  plusProduct(t2, plusProduct(t, all<K>(f::kArcsine7), all<K>(f::kArcsine6)),
                              plusProduct(t, all<K>(f::kArcsine5), all<K>(f::kArcsine4))),
                  plusProduct(t2, plusProduct(t, all<K>(f::kArcsine3), all<K>(f::kArcsine2)),
                              plusProduct(t, all<K>(f::kArcsine1), all<K>(f::kArcsine0)))));
  const V<K> a = plusProduct(mul(v, t), r, v);

  // a, π/4 − a, π/2 − a or π/4 + a, as in the scalar table.
  const V<K> signBit = all<K>(-0.0);
  const V<K> flip = bitAnd(bitXor(upper, far), signBit);
  const V<K> offset = choose(far, choose(upper, all<K>(f::kQuarterPi), all<K>(2.0 * f::kQuarterPi)),
                             bitAnd(upper, all<K>(f::kQuarterPi)));
  return add(offset, bitXor(a, flip));
}

// The squares of the half-angles' sines and cosines: the first of the distance's two stages.
template <int K>
struct HalfAngles {
  SinCos<K> g, f, l;  // G, F and L
};

constexpr double kPiHigh = 3.141592653589793;  // π in two parts
constexpr double kPiLow = 1.2246467991473532e-16;
constexpr double kHalfPiHigh = 1.5707963267948966;  // π/2 in two parts
constexpr double kHalfPiLow = 6.123233995736766e-17;

// sin²x and cos²x as sinCosSquared, for |x| <= kSquaresFoldLimit: instead of the reduction's
// chain of products, |x| is brought within π/4 by one difference, π/2 − |x| past π/4 and π − |x|
// past 3π/4, each exact there (|x| lies within a factor of two of π/2 or π) up to the low part's
// rounding; the squares need no sign. A shorter chain, which is what bounds the first stage.
constexpr double kSquaresFoldLimit = 3.9;  // rad, below 5π/4

template <int K>
[[gnu::always_inline]] inline SinCos<K> foldedSinCosSquared(V<K> x) {
  const V<K> a = clearBits(all<K>(-0.0), x);
  const V<K> pastQuarter = greater(a, all<K>(f::kQuarterPi));
  const V<K> pastThreeQuarters = greater(a, all<K>(3.0 * f::kQuarterPi));
  const V<K> fromHalfPi = add(sub(all<K>(kHalfPiHigh), a), all<K>(kHalfPiLow));
  const V<K> fromPi = add(sub(all<K>(kPiHigh), a), all<K>(kPiLow));
  const V<K> r = choose(pastThreeQuarters, fromPi, choose(pastQuarter, fromHalfPi, a));
  const V<K> z = mul(r, r), z2 = mul(z, z), z4 = mul(z2, z2);
  const V<K> s = sineKernel(r, z, z2, z4);
  const V<K> s2 = mul(s, s), c2 = sub(all<K>(1.0), s2);
  const V<K> swapped = clearBits(pastThreeQuarters, pastQuarter);  // odd quadrants
  return {choose(swapped, c2, s2), choose(swapped, s2, c2)};
}

// Any angle, through the reduction: out of line, so that the usual way keeps the registers.
template <int K>
[[gnu::noinline]] HalfAngles<K> reducedHalfAngles(V<K> G, V<K> F, V<K> L) {
  return {sinCosSquared(G), sinCosSquared(F), sinCosSquared(L)};
}

template <int K>
[[gnu::always_inline]] inline HalfAngles<K> halfAngles(V<K> lat1, V<K> lon1, V<K> lat2, V<K> lon2) {
  const V<K> phi1 = mul(all<K>(f::DEG2RAD), lat1);
  const V<K> lambda1 = mul(all<K>(f::DEG2RAD), lon1);
  const V<K> phi2 = mul(all<K>(f::DEG2RAD), lat2);
  const V<K> lambda2 = mul(all<K>(f::DEG2RAD), lon2);

  // Halving by a product: the same exact result as the division, without the divider.
  const V<K> F = mul(add(phi1, phi2), all<K>(0.5));
  const V<K> G = mul(sub(phi1, phi2), all<K>(0.5));
  const V<K> L = mul(sub(lambda1, lambda2), all<K>(0.5));
  // Valid latitudes give |F|, |G| <= π/2, and longitudes less than 360° apart |L| < π.
  const V<K> signBit = all<K>(-0.0);
  const V<K> widest =
      maximum(maximum(clearBits(signBit, F), clearBits(signBit, G)), clearBits(signBit, L));
  if (any(greater(widest, all<K>(kSquaresFoldLimit)))) [[unlikely]]
    return reducedHalfAngles(G, F, L);
  return {foldedSinCosSquared(G), foldedSinCosSquared(F), foldedSinCosSquared(L)};
}

// From the squares, the roots of S and C and the two corrections, and the masks of the
// degenerate cases.
template <int K>
struct Roots {
  V<K> rootS, rootC, k1, k2, coincident, antipodal;
};

template <int K>
[[gnu::always_inline]] inline Roots<K> rootsOf(const HalfAngles<K>& h) {
  const V<K> sinG2 = h.g.sin, cosG2 = h.g.cos, sinF2 = h.f.sin, cosF2 = h.f.cos, sinL2 = h.l.sin,
             cosL2 = h.l.cos;

  const V<K> S = add(mul(sinG2, cosL2), mul(cosF2, sinL2));
  const V<K> C = add(mul(cosG2, cosL2), mul(sinF2, sinL2));

  // k1 = f·sin²F·cos²G / 2C and k2 = f·cos²F·sin²G / 2S through one division by 4SC: the
  // divider is this formula's narrowest unit, and the products move the result by an ulp or so.
  const V<K> twoC = add(C, C), twoS = add(S, S);
  const V<K> reciprocal = div(all<K>(1.0), mul(twoC, twoS));
  return {sqrt(S),
          sqrt(C),
          mul(mul(all<K>(f::FLATTENING), mul(sinF2, cosG2)), mul(twoS, reciprocal)),
          mul(mul(all<K>(f::FLATTENING), mul(cosF2, sinG2)), mul(twoC, reciprocal)),
          less(S, all<K>(f::kDegenerate)),
          less(C, all<K>(f::kDegenerate))};
}

// The distance from the roots and corrections.
template <int K>
[[gnu::always_inline]] inline V<K> distanceOf(const Roots<K>& q) {
  const V<K> T = mul(all<K>(6.0 * f::ERAD), mul(q.rootS, q.rootC));
  const V<K> omega = arcOfRoots(q.rootS, q.rootC);
  const V<K> D = mul(all<K>(f::ERAD), add(omega, omega));
  V<K> result = sub(add(D, mul(q.k1, sub(T, D))), mul(q.k2, add(T, D)));

  const V<K> half = all<K>(f::kHalfMeridian);
  result = choose(greater(result, half), half, result);
  result = choose(q.antipodal, half, result);
  return choose(q.coincident, all<K>(0.0), result);
}

template <int K>
[[gnu::always_inline]] inline V<K> distance(V<K> lat1, V<K> lon1, V<K> lat2, V<K> lon2) {
  return distanceOf(rootsOf(halfAngles(lat1, lon1, lat2, lon2)));
}

// The course's sines and cosines when every angle lies within ±kFoldLimit rad, as for every pair
// of latitudes within ±90° whose longitudes differ by at most 360°: one polynomial for sin u on
// |u| <= 1.65, each angle brought into that range by one exact difference. sinCos reduces
// instead, and evaluates both kernels where the course needs one of them.
constexpr double kFoldLimit = 3.2;  // rad: π/2 − kFoldLimit stays within the polynomial's range
// (sin u − u)/u³ as a polynomial in u², Chebyshev-economised on |u| <= 1.65 in exact arithmetic:
// with these rounded coefficients, sin u within 4e-17 relative before the evaluation's roundings.
constexpr double kWideSine[8] = {
    -0.16666666666666666,   0.008333333333333299,   -0.00019841269841243078, 2.7557319216117155e-06,
    -2.505210724902445e-08, 1.6058954663642443e-10, -7.643283266180564e-13,  2.723299184319416e-15};
// sin u for |u| <= 1.65, within an ulp or two.
template <int K>
[[gnu::always_inline]] inline V<K> wideSine(V<K> u) {
  const V<K> z = mul(u, u);
  V<K> p = plusProduct(z, all<K>(kWideSine[7]), all<K>(kWideSine[6]));
  for (int i = 5; i >= 0; --i) p = plusProduct(z, p, all<K>(kWideSine[i]));
  return plusProduct(mul(u, z), p, u);
}

// sin x for |x| <= kFoldLimit: beyond π/2, sin(π − |x|) with the sign of x. π − |x| is exact
// there (|x| lies within a factor of two of π) up to the low part's rounding.
template <int K>
[[gnu::always_inline]] inline V<K> foldedSine(V<K> x) {
  const V<K> sign = bitAnd(x, all<K>(-0.0));
  const V<K> a = bitXor(x, sign);
  const V<K> folded = add(sub(all<K>(kPiHigh), a), all<K>(kPiLow));
  return bitXor(wideSine(choose(greater(a, all<K>(f::kHalfPi)), folded, a)), sign);
}

// cos x = sin(π/2 − |x|) for |x| <= kFoldLimit. The difference is exact from |x| = π/4 on, where
// the cosine falls towards zero; below, its rounding moves a cosine of at least 0.7 by less than
// an ulp.
template <int K>
[[gnu::always_inline]] inline V<K> foldedCosine(V<K> x) {
  const V<K> a = clearBits(all<K>(-0.0), x);
  return wideSine(add(sub(all<K>(kHalfPiHigh), a), all<K>(kHalfPiLow)));
}

// The sines and cosines of the course: of φB, of half the difference in longitude, and the
// sines of the latitudes' difference and sum.
template <int K>
struct CourseTerms {
  V<K> cosPhiB, sinH, cosH, sinDifference, sinSum;
};

template <int K>
[[gnu::always_inline]] inline CourseTerms<K> foldedCourseTerms(V<K> phiB, V<K> halfDLambda,
                                                               V<K> difference, V<K> sum) {
  return {foldedCosine(phiB), foldedSine(halfDLambda), foldedCosine(halfDLambda),
          foldedSine(difference), foldedSine(sum)};
}

// Any angle, through the reduction: out of line, so that the usual way keeps the registers.
template <int K>
[[gnu::noinline]] CourseTerms<K> reducedCourseTerms(V<K> phiB, V<K> halfDLambda, V<K> difference,
                                                    V<K> sum) {
  const SinCos<K> h = sinCos(halfDLambda);
  return {sinCos(phiB).cos, h.sin, h.cos, sinCos(difference).sin, sinCos(sum).sin};
}

template <int K>
[[gnu::always_inline]] inline V<K> direction(V<K> latA, V<K> lonA, V<K> latB, V<K> lonB) {
  const V<K> nan = bitOr(eitherNaN(latA, lonA), eitherNaN(latB, lonB));
  const Quantised<K> qAphi = quantise(latA), qAlambda = quantise(lonA);
  const Quantised<K> qBphi = quantise(latB), qBlambda = quantise(lonB);
  const V<K> sameMeridian = equal(qAlambda, qBlambda);
  const V<K> samePoint = bitAnd(equal(qAphi, qBphi), sameMeridian);
  const V<K> meridian = choose(greater(qAphi, qBphi), all<K>(180.0), all<K>(0.0));

  V<K> result = all<K>(0.0);
  if (!every(bitOr(nan, sameMeridian))) {  // samePoint lies within sameMeridian
    const V<K> phiB = mul(all<K>(f::DEG2RAD), latB);
    const V<K> halfDLambda = mul(mul(all<K>(f::DEG2RAD), sub(lonB, lonA)), all<K>(0.5));
    const V<K> difference = mul(all<K>(f::DEG2RAD), sub(latB, latA));
    const V<K> sum = mul(all<K>(f::DEG2RAD), add(latB, latA));
    // NaN lanes may take either way: their answer is NaN or a rule's, whatever is computed.
    const V<K> signBit = all<K>(-0.0);
    const V<K> widest = maximum(maximum(clearBits(signBit, phiB), clearBits(signBit, halfDLambda)),
                                maximum(clearBits(signBit, difference), clearBits(signBit, sum)));
    const CourseTerms<K> t = any(greater(widest, all<K>(kFoldLimit)))
                                 ? reducedCourseTerms(phiB, halfDLambda, difference, sum)
                                 : foldedCourseTerms(phiB, halfDLambda, difference, sum);
    const V<K> cosPhiB = t.cosPhiB, sinH = t.sinH, cosH = t.cosH;
    const V<K> sinDifference = t.sinDifference, sinSum = t.sinSum;
    const V<K> y = mul(cosPhiB, mul(mul(all<K>(2.0), sinH), cosH));
    const V<K> x = add(mul(mul(cosH, cosH), sinDifference), mul(mul(sinH, sinH), sinSum));
    V<K> bearing = mul(arcTangent2(y, x), all<K>(f::RAD2DEG));
    bearing = add(bearing, bitAnd(less(bearing, all<K>(0.0)), all<K>(360.0)));
    result = choose(atLeast(bearing, all<K>(360.0)), all<K>(0.0), bearing);
  }
  result = choose(sameMeridian, meridian, result);
  result = choose(samePoint, all<K>(0.0), result);
  return choose(nan, all<K>(__builtin_nan("")), result);
}

// Each formula is measured kBlocks blocks of four pairs at a time, the count that measured
// fastest: more blocks overlap more chains, until the values spilled to the stack cost more.
struct Distance {
  static constexpr int kBlocks = 2;
  template <int K>
  static V<K> measure(V<K> latA, V<K> lonA, V<K> latB, V<K> lonB) {
    return distance(latA, lonA, latB, lonB);
  }
};

struct Direction {
  static constexpr int kBlocks = 4;
  template <int K>
  static V<K> measure(V<K> latA, V<K> lonA, V<K> latB, V<K> lonB) {
    return direction(latA, lonA, latB, lonB);
  }
};

// The points of 4·K pairs from index i.
template <int K>
struct Points {
  V<K> latA, lonA, latB, lonB;
};

template <int K, bool oneA>
[[gnu::always_inline]] inline Points<K> load(const Pairs& p, std::size_t i, __m256d oneLatA,
                                             __m256d oneLonA) {
  Points<K> q;
  for (int k = 0; k < K; ++k) {
    const std::size_t at = i + 4 * static_cast<std::size_t>(k);
    q.latA.v[k] = oneA ? oneLatA : _mm256_loadu_pd(p.latA + at);
    q.lonA.v[k] = oneA ? oneLonA : _mm256_loadu_pd(p.lonA + at);
    q.latB.v[k] = _mm256_loadu_pd(p.latB + at);
    q.lonB.v[k] = _mm256_loadu_pd(p.lonB + at);
  }
  return q;
}

// 4·K pairs from index i: loads, measures, stores.
template <typename Formula, int K, bool oneA>
[[gnu::always_inline]] inline void step(const Pairs& p, std::size_t i, __m256d oneLatA,
                                        __m256d oneLonA) {
  const Points<K> q = load<K, oneA>(p, i, oneLatA, oneLonA);
  const V<K> r = Formula::template measure<K>(q.latA, q.lonA, q.latB, q.lonB);
  for (int k = 0; k < K; ++k) _mm256_storeu_pd(p.out + i + 4 * static_cast<std::size_t>(k), r.v[k]);
}

// kStage distances from index i in two passes, the squares of every pair first, then every
// distance, each pass Distance::kBlocks blocks at a time: the iterations of each pass are
// independent of each other, so the processor overlaps them, where the whole formula is one chain
// longer than it looks ahead. The squares wait in between in the first level of the cache. The
// answers are those of distance().
constexpr std::size_t kStage = 64;

template <bool oneA>
void distancesStaged(const Pairs& p, std::size_t i, __m256d oneLatA, __m256d oneLonA) {
  constexpr int K = Distance::kBlocks;
  constexpr std::size_t kStep = 4 * K;
  static_assert(kStage % kStep == 0);
  alignas(32) double between[6][kStage];
  const auto put = [&between](int row, std::size_t j, V<K> v) {
    for (int k = 0; k < K; ++k) _mm256_store_pd(between[row] + j + 4 * k, v.v[k]);
  };
  const auto get = [&between](int row, std::size_t j) {
    V<K> v;
    for (int k = 0; k < K; ++k) v.v[k] = _mm256_load_pd(between[row] + j + 4 * k);
    return v;
  };
  for (std::size_t j = 0; j < kStage; j += kStep) {
    const Points<K> q = load<K, oneA>(p, i + j, oneLatA, oneLonA);
    const HalfAngles<K> h = halfAngles(q.latA, q.lonA, q.latB, q.lonB);
    put(0, j, h.g.sin);
    put(1, j, h.g.cos);
    put(2, j, h.f.sin);
    put(3, j, h.f.cos);
    put(4, j, h.l.sin);
    put(5, j, h.l.cos);
  }
  for (std::size_t j = 0; j < kStage; j += kStep) {
    const HalfAngles<K> h{{get(0, j), get(1, j)}, {get(2, j), get(3, j)}, {get(4, j), get(5, j)}};
    const V<K> d = distanceOf(rootsOf(h));
    for (int k = 0; k < K; ++k) _mm256_storeu_pd(p.out + i + j + 4 * k, d.v[k]);
  }
}

template <typename Formula, bool oneA>
void run(const Pairs& p) {
  if (p.n == 0) return;  // the spans' pointers may be null
  const __m256d oneLatA = oneA ? _mm256_set1_pd(p.latA[0]) : _mm256_setzero_pd();
  const __m256d oneLonA = oneA ? _mm256_set1_pd(p.lonA[0]) : _mm256_setzero_pd();
  std::size_t i = 0;
  if constexpr (std::is_same_v<Formula, Distance>) {
    for (; i + kStage <= p.n; i += kStage) distancesStaged<oneA>(p, i, oneLatA, oneLonA);
  }
  constexpr int K = Formula::kBlocks;
  for (; i + 4 * K <= p.n; i += 4 * K) step<Formula, K, oneA>(p, i, oneLatA, oneLonA);
  for (; i + 4 <= p.n; i += 4) step<Formula, 1, oneA>(p, i, oneLatA, oneLonA);
  if (i == p.n) return;
  // The last one to three pairs, through a block padded with the point (0, 0).
  alignas(32) double block[5][4] = {};
  const std::size_t rest = p.n - i;
  for (std::size_t k = 0; k < rest; ++k) {
    block[0][k] = oneA ? p.latA[0] : p.latA[i + k];
    block[1][k] = oneA ? p.lonA[0] : p.lonA[i + k];
    block[2][k] = p.latB[i + k];
    block[3][k] = p.lonB[i + k];
  }
  const Pairs padded{block[0], block[1], block[2], block[3], block[4], 4, false};
  step<Formula, 1, false>(padded, 0, oneLatA, oneLonA);
  for (std::size_t k = 0; k < rest; ++k) p.out[i + k] = block[4][k];
}

template <typename Formula>
void dispatch(const Pairs& p) {
  if (p.oneA) {
    run<Formula, true>(p);
  } else {
    run<Formula, false>(p);
  }
}

}  // namespace

const Kernels kAvx2Kernels{dispatch<Distance>, dispatch<Direction>};

}  // namespace zelmora::geodesy::batch
