// The batch kernels, written once over the lanes of a vector unit.
//
// Each vector path (batch_avx2.cpp, batch_avx512.cpp) includes this file with its own lane type
// and nothing else shared: all of it lies in an unnamed namespace, so every including file gets
// its own copy, built for its own instructions, and the linker never mixes the copies (nor
// hands one file's AVX-512 code to a caller on a processor without it). The tests include it
// too, with lanes emulated in plain C++, so that the logic of every width (its blocks, masks and
// tails) is checked on any processor, also one that cannot run the width itself.
//
// A lane type Isa offers, as static members: kLanes, the doubles in one register; Reg, a
// register of them; Mask, one flag per lane (a vector of all-ones lanes, or a bit mask); Ints,
// kLanes 32-bit integers; and the operations below that name it (Isa::mul and so on), each doing
// to every lane what its scalar counterpart does, with the vector instructions' rules: ordered
// comparisons are false for NaN, max(a, b) and min(a, b) are a > b ? a : b and a < b ? a : b,
// the conversion to 32 bits answers INT32_MIN for NaN and out of range, fused products round
// once.
//
// Each step mirrors formula::distance and formula::direction in geodesic_formula.h, in the same
// order, with the same sine, cosine, arc tangent and arc of two roots (their polynomials fused
// here), except where the angles lie in their usual ranges: there the direction's sines and
// cosines take one wider polynomial (see foldedSine), and the distance's squares bring the angle
// within π/4 by one difference rather than the reduction (see foldedSinCosSquared). Each of
// them is within an ulp or two of the scalar one, and the formulas are well conditioned in
// these, which keeps every answer within 1e-12 of the scalar one. Products and sums are not
// fused unless written so (every including file is built with -ffp-contract=off).
//
// Each formula is a long chain of dependent steps, longer than the processor can look ahead,
// so the kernels work on K blocks of kLanes pairs at once, every step applied to all K before
// the next: the chains interleave and the vector units stay busy.
#pragma once

#include <cstddef>
#include <type_traits>

#include "batch_kernels.h"
#include "geodesic_constants.h"

namespace zelmora::geodesy::batch {

namespace {

namespace f = zelmora::geodesy::formula;

// K registers of lanes, and K masks.
template <class Isa, int K>
struct V {
  typename Isa::Reg v[K];
};

template <class Isa, int K>
struct M {
  typename Isa::Mask v[K];
};

#define ZM_LANEWISE(name, Result, Argument, expression)                                       \
  template <class Isa, int K>                                                                 \
  [[gnu::always_inline]] inline Result<Isa, K> name(Argument<Isa, K> a, Argument<Isa, K> b) { \
    Result<Isa, K> r;                                                                         \
    for (int k = 0; k < K; ++k) r.v[k] = expression;                                          \
    return r;                                                                                 \
  }
ZM_LANEWISE(mul, V, V, Isa::mul(a.v[k], b.v[k]))
ZM_LANEWISE(add, V, V, Isa::add(a.v[k], b.v[k]))
ZM_LANEWISE(sub, V, V, Isa::sub(a.v[k], b.v[k]))
ZM_LANEWISE(div, V, V, Isa::div(a.v[k], b.v[k]))
ZM_LANEWISE(bitAnd, V, V, Isa::andBits(a.v[k], b.v[k]))
ZM_LANEWISE(bitXor, V, V, Isa::xorBits(a.v[k], b.v[k]))
ZM_LANEWISE(clearBits, V, V, Isa::andNotBits(a.v[k], b.v[k]))  // b without a's bits
ZM_LANEWISE(maximum, V, V, Isa::maximum(a.v[k], b.v[k]))
ZM_LANEWISE(minimum, V, V, Isa::minimum(a.v[k], b.v[k]))
// Ordered comparisons: false for NaN, as in C.
ZM_LANEWISE(less, M, V, Isa::less(a.v[k], b.v[k]))
ZM_LANEWISE(greater, M, V, Isa::greater(a.v[k], b.v[k]))
ZM_LANEWISE(atLeast, M, V, Isa::atLeast(a.v[k], b.v[k]))
ZM_LANEWISE(equal, M, V, Isa::equal(a.v[k], b.v[k]))
ZM_LANEWISE(eitherNaN, M, V, Isa::unordered(a.v[k], b.v[k]))
ZM_LANEWISE(maskOr, M, M, Isa::maskOr(a.v[k], b.v[k]))
ZM_LANEWISE(maskAnd, M, M, Isa::maskAnd(a.v[k], b.v[k]))
ZM_LANEWISE(maskXor, M, M, Isa::maskXor(a.v[k], b.v[k]))
ZM_LANEWISE(maskAndNot, M, M, Isa::maskAndNot(a.v[k], b.v[k]))  // b without a's lanes
#undef ZM_LANEWISE

#define ZM_LANEWISE1(name, Result, expression)                     \
  template <class Isa, int K>                                      \
  [[gnu::always_inline]] inline Result<Isa, K> name(V<Isa, K> a) { \
    Result<Isa, K> r;                                              \
    for (int k = 0; k < K; ++k) r.v[k] = expression;               \
    return r;                                                      \
  }
ZM_LANEWISE1(sqrt, V, Isa::sqrt(a.v[k]))
ZM_LANEWISE1(libmvecSin, V, Isa::sin(a.v[k]))
ZM_LANEWISE1(libmvecCos, V, Isa::cos(a.v[k]))
ZM_LANEWISE1(signSet, M, Isa::signSet(a.v[k]))  // the lanes whose sign bit is set, −0 included
#undef ZM_LANEWISE1

template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> all(double value) {
  V<Isa, K> r;
  for (int k = 0; k < K; ++k) r.v[k] = Isa::set(value);
  return r;
}

// z − x·y and z + x·y, each rounded once: the argument reduction needs the product unrounded.
template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> minusProduct(V<Isa, K> x, V<Isa, K> y, V<Isa, K> z) {
  V<Isa, K> r;
  for (int k = 0; k < K; ++k) r.v[k] = Isa::minusProduct(x.v[k], y.v[k], z.v[k]);
  return r;
}

template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> plusProduct(V<Isa, K> x, V<Isa, K> y, V<Isa, K> z) {
  V<Isa, K> r;
  for (int k = 0; k < K; ++k) r.v[k] = Isa::plusProduct(x.v[k], y.v[k], z.v[k]);
  return r;
}

// Lanes of `a` where mask is set, else of `b`; and `a` where it is set, else +0.
template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> choose(M<Isa, K> mask, V<Isa, K> a, V<Isa, K> b) {
  V<Isa, K> r;
  for (int k = 0; k < K; ++k) r.v[k] = Isa::select(mask.v[k], a.v[k], b.v[k]);
  return r;
}

template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> zeroUnless(M<Isa, K> mask, V<Isa, K> a) {
  V<Isa, K> r;
  for (int k = 0; k < K; ++k) r.v[k] = Isa::zeroUnless(mask.v[k], a.v[k]);
  return r;
}

template <class Isa, int K>
[[gnu::always_inline]] inline bool any(M<Isa, K> mask) {
  typename Isa::Mask m = mask.v[0];
  for (int k = 1; k < K; ++k) m = Isa::maskOr(m, mask.v[k]);
  return Isa::any(m);
}

template <class Isa, int K>
[[gnu::always_inline]] inline bool every(M<Isa, K> mask) {
  typename Isa::Mask m = mask.v[0];
  for (int k = 1; k < K; ++k) m = Isa::maskAnd(m, mask.v[k]);
  return Isa::every(m);
}

// formula::quantise, in 32-bit integers: the conversion toward zero answers INT32_MIN for NaN and
// outside the 32-bit range, as truncate32 does.
template <class Isa, int K>
struct Q {
  typename Isa::Ints v[K];
};

template <class Isa, int K>
[[gnu::always_inline]] inline Q<Isa, K> quantise(V<Isa, K> degrees) {
  Q<Isa, K> q;
  for (int k = 0; k < K; ++k) {
    q.v[k] = Isa::truncate32(Isa::add(Isa::mul(degrees.v[k], Isa::set(360000.0)), Isa::set(0.5)));
  }
  return q;
}

// The lanes of two quantised values that are equal, and those where a's is greater.
template <class Isa, int K>
[[gnu::always_inline]] inline M<Isa, K> equal(Q<Isa, K> a, Q<Isa, K> b) {
  M<Isa, K> r;
  for (int k = 0; k < K; ++k) r.v[k] = Isa::intEqual(a.v[k], b.v[k]);
  return r;
}

template <class Isa, int K>
[[gnu::always_inline]] inline M<Isa, K> greater(Q<Isa, K> a, Q<Isa, K> b) {
  M<Isa, K> r;
  for (int k = 0; k < K; ++k) r.v[k] = Isa::intGreater(a.v[k], b.v[k]);
  return r;
}

// Sine and cosine from one argument reduction, as formula::sinCos computes them (the same
// reduction, kernels and quadrant, see geodesic_constants.h), with the kernels' polynomials
// fused: within an ulp or two of the scalar answers. Larger and non-finite angles go to libmvec.
template <class Isa, int K>
struct SinCos {
  V<Isa, K> sin, cos;
};

// x = n·π/2 + r as formula::reduce: r, and the quadrant n mod 4 in the low bits of `shifted`.
template <class Isa, int K>
struct Reduction {
  V<Isa, K> r, shifted;
};

template <class Isa, int K>
[[gnu::always_inline]] inline Reduction<Isa, K> reduce(V<Isa, K> x) {
  const V<Isa, K> shifted =
      plusProduct(x, all<Isa, K>(f::kTwoOverPi), all<Isa, K>(f::kRoundingShift));
  const V<Isa, K> n = sub(shifted, all<Isa, K>(f::kRoundingShift));
  V<Isa, K> r =
      minusProduct(n, all<Isa, K>(f::kHalfPi1), x);  // exact, as are the next two products
  r = minusProduct(n, all<Isa, K>(f::kHalfPi2), r);
  r = minusProduct(n, all<Isa, K>(f::kHalfPi3), r);
  return {r, shifted};
}

// formula::sineKernel, given z = r².
template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> sineKernel(V<Isa, K> r, V<Isa, K> z, V<Isa, K> z2,
                                                   V<Isa, K> z4) {
  const V<Isa, K> ps =
      plusProduct(z4, plusProduct(z, all<Isa, K>(f::kSin6), all<Isa, K>(f::kSin5)),
                  plusProduct(z2, plusProduct(z, all<Isa, K>(f::kSin4), all<Isa, K>(f::kSin3)),
                              plusProduct(z, all<Isa, K>(f::kSin2), all<Isa, K>(f::kSin1))));
  return plusProduct(mul(z, r), ps, r);
}

// The reduction and the kernels: s and c are the sine and cosine of the reduced angle, and the
// quadrant n mod 4 is in the low bits of `shifted`.
template <class Isa, int K>
struct Reduced {
  V<Isa, K> s, c, shifted;
};

template <class Isa, int K>
[[gnu::always_inline]] inline Reduced<Isa, K> reduced(V<Isa, K> x) {
  const Reduction<Isa, K> reduction = reduce(x);
  const V<Isa, K> r = reduction.r;
  const V<Isa, K> z = mul(r, r), z2 = mul(z, z);
  // By Horner's scheme here, unlike the scalar kernels: the direction runs four of these at once,
  // and Estrin's extra live powers made the compiler spill; the terms are the same, the sums in
  // another order (within an ulp).
  const auto horner = [z](const double(&c)[6]) {
    V<Isa, K> p = plusProduct(z, all<Isa, K>(c[5]), all<Isa, K>(c[4]));
    for (int i = 3; i >= 0; --i) p = plusProduct(z, p, all<Isa, K>(c[i]));
    return p;
  };
  const V<Isa, K> ps = horner({f::kSin1, f::kSin2, f::kSin3, f::kSin4, f::kSin5, f::kSin6});
  const V<Isa, K> pc = horner({f::kCos1, f::kCos2, f::kCos3, f::kCos4, f::kCos5, f::kCos6});
  const V<Isa, K> hz = mul(all<Isa, K>(0.5), z);
  const V<Isa, K> w = sub(all<Isa, K>(1.0), hz);
  return {plusProduct(mul(z, r), ps, r),
          add(w, plusProduct(z2, pc, sub(sub(all<Isa, K>(1.0), w), hz))), reduction.shifted};
}

// Lanes beyond the reduction's range: |x| > kReducible (NaN is not, and stays NaN anyway).
template <class Isa, int K>
[[gnu::always_inline]] inline M<Isa, K> beyondReduction(V<Isa, K> x) {
  return greater(clearBits(all<Isa, K>(-0.0), x), all<Isa, K>(f::kReducible));
}

template <class Isa, int K>
[[gnu::always_inline]] inline SinCos<Isa, K> sinCos(V<Isa, K> x) {
  const Reduced<Isa, K> k = reduced(x);
  // Bit 0 of the quadrant picks s or c, bit 1 of n and of n + 1 are the signs of sin and cos.
  SinCos<Isa, K> result;
  for (int i = 0; i < K; ++i) {
    const typename Isa::Mask odd = Isa::oddQuadrant(k.shifted.v[i]);
    result.sin.v[i] =
        Isa::xorBits(Isa::select(odd, k.c.v[i], k.s.v[i]), Isa::sinSign(k.shifted.v[i]));
    result.cos.v[i] =
        Isa::xorBits(Isa::select(odd, k.s.v[i], k.c.v[i]), Isa::cosSign(k.shifted.v[i]));
  }
  const M<Isa, K> large = beyondReduction(x);
  if (any(large)) [[unlikely]] {
    result.sin = choose(large, libmvecSin(x), result.sin);
    result.cos = choose(large, libmvecCos(x), result.cos);
  }
  result.sin = choose(equal(x, all<Isa, K>(0.0)), x, result.sin);  // zero keeps its sign
  return result;
}

// sin²x and cos²x, as formula::sinCosSquared: the square of the sine kernel and 1 minus it, no
// signs, only the swap of odd quadrants.
template <class Isa, int K>
[[gnu::always_inline]] inline SinCos<Isa, K> sinCosSquared(V<Isa, K> x) {
  const Reduction<Isa, K> reduction = reduce(x);
  const V<Isa, K> r = reduction.r;
  const V<Isa, K> z = mul(r, r), z2 = mul(z, z), z4 = mul(z2, z2);
  const V<Isa, K> s = sineKernel(r, z, z2, z4);
  const V<Isa, K> s2 = mul(s, s), c2 = sub(all<Isa, K>(1.0), s2);
  SinCos<Isa, K> result;
  for (int i = 0; i < K; ++i) {
    const typename Isa::Mask odd = Isa::oddQuadrant(reduction.shifted.v[i]);
    result.sin.v[i] = Isa::select(odd, c2.v[i], s2.v[i]);
    result.cos.v[i] = Isa::select(odd, s2.v[i], c2.v[i]);
  }
  const M<Isa, K> large = beyondReduction(x);
  if (any(large)) [[unlikely]] {
    const V<Isa, K> ls = libmvecSin(x), lc = libmvecCos(x);
    result.sin = choose(large, mul(ls, ls), result.sin);
    result.cos = choose(large, mul(lc, lc), result.cos);
  }
  return result;
}

// atan2(y, x) as formula::arcTangent2 computes it, with the kernel's polynomial fused: the same
// reduction and octants, within an ulp or two of the scalar answer. Both zero gives the math
// library's signed 0 or π, NaN gives NaN; infinities do not reach it.
template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> arcTangent2(V<Isa, K> y, V<Isa, K> x) {
  const V<Isa, K> signBit = all<Isa, K>(-0.0);
  const V<Isa, K> ax = clearBits(signBit, x), ay = clearBits(signBit, y);
  const V<Isa, K> big = maximum(ax, ay), small = minimum(ax, ay);
  // Rows 0, 1, 2: (m, k) = (1, 0), (2, 1), (1, 1), and atan k in two parts.
  const M<Isa, K> past1 = atLeast(small, mul(all<Isa, K>(f::kArcTangentSplit1), big));
  const M<Isa, K> past2 = atLeast(small, mul(all<Isa, K>(f::kArcTangentSplit2), big));
  const V<Isa, K> m = choose(maskAndNot(past2, past1), all<Isa, K>(2.0), all<Isa, K>(1.0));
  const V<Isa, K> k = zeroUnless(past1, all<Isa, K>(1.0));
  const V<Isa, K> high =
      choose(past2, all<Isa, K>(f::kAtanOneHigh), zeroUnless(past1, all<Isa, K>(f::kAtanHalfHigh)));
  const V<Isa, K> low =
      choose(past2, all<Isa, K>(f::kAtanOneLow), zeroUnless(past1, all<Isa, K>(f::kAtanHalfLow)));
  // Both products are exact, and so is their difference; the sum is rounded once, as there.
  V<Isa, K> u = div(sub(mul(small, m), mul(big, k)), add(mul(big, m), mul(small, k)));
  u = choose(equal(big, all<Isa, K>(0.0)), all<Isa, K>(0.0), u);  // 0/0: atan 0

  const V<Isa, K> z = mul(u, u), z2 = mul(z, z), z4 = mul(z2, z2), z8 = mul(z4, z4);
  const V<Isa, K> q = plusProduct(
      z8,
      plusProduct(z2, all<Isa, K>(f::kAtan10),
                  plusProduct(z, all<Isa, K>(f::kAtan9), all<Isa, K>(f::kAtan8))),
      plusProduct(z4,
                  plusProduct(z2, plusProduct(z, all<Isa, K>(f::kAtan7), all<Isa, K>(f::kAtan6)),
                              plusProduct(z, all<Isa, K>(f::kAtan5), all<Isa, K>(f::kAtan4))),
                  plusProduct(z2, plusProduct(z, all<Isa, K>(f::kAtan3), all<Isa, K>(f::kAtan2)),
                              plusProduct(z, all<Isa, K>(f::kAtan1), all<Isa, K>(f::kAtan0)))));
  V<Isa, K> a = sub(high, sub(sub(mul(u, mul(z, q)), low), u));  // atan t, in [0, π/4]
  a = choose(eitherNaN(x, y), add(x, y), a);                     // max and min may drop a NaN

  // The octant: a, π/2 − a, π − a or π/2 + a as |y| > |x| and x < 0 (by its sign bit), then
  // the sign of y.
  const M<Isa, K> steep = greater(ay, ax);
  const M<Isa, K> negative = signSet(x);
  const V<Isa, K> flip = zeroUnless(maskXor(steep, negative), signBit);
  const V<Isa, K> offset =
      choose(steep, all<Isa, K>(f::kHalfPi), zeroUnless(negative, all<Isa, K>(2.0 * f::kHalfPi)));
  const V<Isa, K> angle = add(offset, bitXor(a, flip));
  return bitXor(angle, bitAnd(y, signBit));
}

// ω from √S and √C as formula::arcOfRoots computes it, with the kernel's polynomials fused.
template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> arcOfRoots(V<Isa, K> rootS, V<Isa, K> rootC) {
  const V<Isa, K> m = minimum(rootS, rootC), other = maximum(rootS, rootC);
  const V<Isa, K> w = mul(sub(other, m), all<Isa, K>(f::kHalfSqrt2));
  const M<Isa, K> upper = less(w, m), far = less(rootC, rootS);
  const V<Isa, K> v = minimum(m, w);

  const V<Isa, K> t = mul(v, v), t2 = mul(t, t), t4 = mul(t2, t2), t8 = mul(t4, t4);
  const V<Isa, K> r = plusProduct(
      t8,
      plusProduct(t2, all<Isa, K>(f::kArcsine10),
                  plusProduct(t, all<Isa, K>(f::kArcsine9), all<Isa, K>(f::kArcsine8))),
      plusProduct(
          t4,
          plusProduct(t2, plusProduct(t, all<Isa, K>(f::kArcsine7), all<Isa, K>(f::kArcsine6)),
                      plusProduct(t, all<Isa, K>(f::kArcsine5), all<Isa, K>(f::kArcsine4))),
          plusProduct(t2, plusProduct(t, all<Isa, K>(f::kArcsine3), all<Isa, K>(f::kArcsine2)),
                      plusProduct(t, all<Isa, K>(f::kArcsine1), all<Isa, K>(f::kArcsine0)))));
  const V<Isa, K> a = plusProduct(mul(v, t), r, v);

  // a, π/4 − a, π/2 − a or π/4 + a, as in the scalar table.
  const V<Isa, K> signBit = all<Isa, K>(-0.0);
  const V<Isa, K> flip = zeroUnless(maskXor(upper, far), signBit);
  const V<Isa, K> offset =
      choose(far, choose(upper, all<Isa, K>(f::kQuarterPi), all<Isa, K>(2.0 * f::kQuarterPi)),
             zeroUnless(upper, all<Isa, K>(f::kQuarterPi)));
  return add(offset, bitXor(a, flip));
}

// The squares of the half-angles' sines and cosines: the first of the distance's two stages.
template <class Isa, int K>
struct HalfAngles {
  SinCos<Isa, K> g, f, l;  // G, F and L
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

template <class Isa, int K>
[[gnu::always_inline]] inline SinCos<Isa, K> foldedSinCosSquared(V<Isa, K> x) {
  const V<Isa, K> a = clearBits(all<Isa, K>(-0.0), x);
  const M<Isa, K> pastQuarter = greater(a, all<Isa, K>(f::kQuarterPi));
  const M<Isa, K> pastThreeQuarters = greater(a, all<Isa, K>(3.0 * f::kQuarterPi));
  const V<Isa, K> fromHalfPi = add(sub(all<Isa, K>(kHalfPiHigh), a), all<Isa, K>(kHalfPiLow));
  const V<Isa, K> fromPi = add(sub(all<Isa, K>(kPiHigh), a), all<Isa, K>(kPiLow));
  const V<Isa, K> r = choose(pastThreeQuarters, fromPi, choose(pastQuarter, fromHalfPi, a));
  const V<Isa, K> z = mul(r, r), z2 = mul(z, z), z4 = mul(z2, z2);
  const V<Isa, K> s = sineKernel(r, z, z2, z4);
  const V<Isa, K> s2 = mul(s, s), c2 = sub(all<Isa, K>(1.0), s2);
  const M<Isa, K> swapped = maskAndNot(pastThreeQuarters, pastQuarter);  // odd quadrants
  return {choose(swapped, c2, s2), choose(swapped, s2, c2)};
}

// Any angle, through the reduction: out of line, so that the usual way keeps the registers.
template <class Isa, int K>
[[gnu::noinline]] HalfAngles<Isa, K> reducedHalfAngles(V<Isa, K> G, V<Isa, K> F, V<Isa, K> L) {
  return {sinCosSquared(G), sinCosSquared(F), sinCosSquared(L)};
}

template <class Isa, int K>
[[gnu::always_inline]] inline HalfAngles<Isa, K> halfAngles(V<Isa, K> lat1, V<Isa, K> lon1,
                                                            V<Isa, K> lat2, V<Isa, K> lon2) {
  const V<Isa, K> phi1 = mul(all<Isa, K>(f::DEG2RAD), lat1);
  const V<Isa, K> lambda1 = mul(all<Isa, K>(f::DEG2RAD), lon1);
  const V<Isa, K> phi2 = mul(all<Isa, K>(f::DEG2RAD), lat2);
  const V<Isa, K> lambda2 = mul(all<Isa, K>(f::DEG2RAD), lon2);

  // Halving by a product: the same exact result as the division, without the divider.
  const V<Isa, K> F = mul(add(phi1, phi2), all<Isa, K>(0.5));
  const V<Isa, K> G = mul(sub(phi1, phi2), all<Isa, K>(0.5));
  const V<Isa, K> L = mul(sub(lambda1, lambda2), all<Isa, K>(0.5));
  // Valid latitudes give |F|, |G| <= π/2, and longitudes less than 360° apart |L| < π.
  const V<Isa, K> signBit = all<Isa, K>(-0.0);
  const V<Isa, K> widest =
      maximum(maximum(clearBits(signBit, F), clearBits(signBit, G)), clearBits(signBit, L));
  if (any(greater(widest, all<Isa, K>(kSquaresFoldLimit)))) [[unlikely]]
    return reducedHalfAngles(G, F, L);
  return {foldedSinCosSquared(G), foldedSinCosSquared(F), foldedSinCosSquared(L)};
}

// From the squares, the roots of S and C and the two corrections, and the masks of the
// degenerate cases.
template <class Isa, int K>
struct Roots {
  V<Isa, K> rootS, rootC, k1, k2;
  M<Isa, K> coincident, antipodal;
};

template <class Isa, int K>
[[gnu::always_inline]] inline Roots<Isa, K> rootsOf(const HalfAngles<Isa, K>& h) {
  const V<Isa, K> sinG2 = h.g.sin, cosG2 = h.g.cos, sinF2 = h.f.sin, cosF2 = h.f.cos,
                  sinL2 = h.l.sin, cosL2 = h.l.cos;

  const V<Isa, K> S = add(mul(sinG2, cosL2), mul(cosF2, sinL2));
  const V<Isa, K> C = add(mul(cosG2, cosL2), mul(sinF2, sinL2));

  // k1 = f·sin²F·cos²G / 2C and k2 = f·cos²F·sin²G / 2S through one division by 4SC: the
  // divider is this formula's narrowest unit, and the products move the result by an ulp or so.
  const V<Isa, K> twoC = add(C, C), twoS = add(S, S);
  const V<Isa, K> reciprocal = div(all<Isa, K>(1.0), mul(twoC, twoS));
  return {sqrt(S),
          sqrt(C),
          mul(mul(all<Isa, K>(f::FLATTENING), mul(sinF2, cosG2)), mul(twoS, reciprocal)),
          mul(mul(all<Isa, K>(f::FLATTENING), mul(cosF2, sinG2)), mul(twoC, reciprocal)),
          less(S, all<Isa, K>(f::kDegenerate)),
          less(C, all<Isa, K>(f::kDegenerate))};
}

// The distance from the roots and corrections.
template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> distanceOf(const Roots<Isa, K>& q) {
  const V<Isa, K> T = mul(all<Isa, K>(6.0 * f::ERAD), mul(q.rootS, q.rootC));
  const V<Isa, K> omega = arcOfRoots(q.rootS, q.rootC);
  const V<Isa, K> D = mul(all<Isa, K>(f::ERAD), add(omega, omega));
  V<Isa, K> result = sub(add(D, mul(q.k1, sub(T, D))), mul(q.k2, add(T, D)));

  const V<Isa, K> half = all<Isa, K>(f::kHalfMeridian);
  result = choose(greater(result, half), half, result);
  result = choose(q.antipodal, half, result);
  return choose(q.coincident, all<Isa, K>(0.0), result);
}

template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> distance(V<Isa, K> lat1, V<Isa, K> lon1, V<Isa, K> lat2,
                                                 V<Isa, K> lon2) {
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
template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> wideSine(V<Isa, K> u) {
  const V<Isa, K> z = mul(u, u);
  V<Isa, K> p = plusProduct(z, all<Isa, K>(kWideSine[7]), all<Isa, K>(kWideSine[6]));
  for (int i = 5; i >= 0; --i) p = plusProduct(z, p, all<Isa, K>(kWideSine[i]));
  return plusProduct(mul(u, z), p, u);
}

// sin x for |x| <= kFoldLimit: beyond π/2, sin(π − |x|) with the sign of x. π − |x| is exact
// there (|x| lies within a factor of two of π) up to the low part's rounding.
template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> foldedSine(V<Isa, K> x) {
  const V<Isa, K> sign = bitAnd(x, all<Isa, K>(-0.0));
  const V<Isa, K> a = bitXor(x, sign);
  const V<Isa, K> folded = add(sub(all<Isa, K>(kPiHigh), a), all<Isa, K>(kPiLow));
  return bitXor(wideSine(choose(greater(a, all<Isa, K>(f::kHalfPi)), folded, a)), sign);
}

// cos x = sin(π/2 − |x|) for |x| <= kFoldLimit. The difference is exact from |x| = π/4 on, where
// the cosine falls towards zero; below, its rounding moves a cosine of at least 0.7 by less than
// an ulp.
template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> foldedCosine(V<Isa, K> x) {
  const V<Isa, K> a = clearBits(all<Isa, K>(-0.0), x);
  return wideSine(add(sub(all<Isa, K>(kHalfPiHigh), a), all<Isa, K>(kHalfPiLow)));
}

// The sines and cosines of the course: of φB, of half the difference in longitude, and the
// sines of the latitudes' difference and sum.
template <class Isa, int K>
struct CourseTerms {
  V<Isa, K> cosPhiB, sinH, cosH, sinDifference, sinSum;
};

template <class Isa, int K>
[[gnu::always_inline]] inline CourseTerms<Isa, K> foldedCourseTerms(V<Isa, K> phiB,
                                                                    V<Isa, K> halfDLambda,
                                                                    V<Isa, K> difference,
                                                                    V<Isa, K> sum) {
  return {foldedCosine(phiB), foldedSine(halfDLambda), foldedCosine(halfDLambda),
          foldedSine(difference), foldedSine(sum)};
}

// Any angle, through the reduction: out of line, so that the usual way keeps the registers.
template <class Isa, int K>
[[gnu::noinline]] CourseTerms<Isa, K> reducedCourseTerms(V<Isa, K> phiB, V<Isa, K> halfDLambda,
                                                         V<Isa, K> difference, V<Isa, K> sum) {
  const SinCos<Isa, K> h = sinCos(halfDLambda);
  return {sinCos(phiB).cos, h.sin, h.cos, sinCos(difference).sin, sinCos(sum).sin};
}

template <class Isa, int K>
[[gnu::always_inline]] inline V<Isa, K> direction(V<Isa, K> latA, V<Isa, K> lonA, V<Isa, K> latB,
                                                  V<Isa, K> lonB) {
  const M<Isa, K> nan = maskOr(eitherNaN(latA, lonA), eitherNaN(latB, lonB));
  const Q<Isa, K> qAphi = quantise(latA), qAlambda = quantise(lonA);
  const Q<Isa, K> qBphi = quantise(latB), qBlambda = quantise(lonB);
  const M<Isa, K> sameMeridian = equal(qAlambda, qBlambda);
  const M<Isa, K> samePoint = maskAnd(equal(qAphi, qBphi), sameMeridian);
  const V<Isa, K> meridian = choose(greater(qAphi, qBphi), all<Isa, K>(180.0), all<Isa, K>(0.0));

  V<Isa, K> result = all<Isa, K>(0.0);
  if (!every(maskOr(nan, sameMeridian))) {  // samePoint lies within sameMeridian
    const V<Isa, K> phiB = mul(all<Isa, K>(f::DEG2RAD), latB);
    const V<Isa, K> halfDLambda =
        mul(mul(all<Isa, K>(f::DEG2RAD), sub(lonB, lonA)), all<Isa, K>(0.5));
    const V<Isa, K> difference = mul(all<Isa, K>(f::DEG2RAD), sub(latB, latA));
    const V<Isa, K> sum = mul(all<Isa, K>(f::DEG2RAD), add(latB, latA));
    // NaN lanes may take either way: their answer is NaN or a rule's, whatever is computed.
    const V<Isa, K> signBit = all<Isa, K>(-0.0);
    const V<Isa, K> widest =
        maximum(maximum(clearBits(signBit, phiB), clearBits(signBit, halfDLambda)),
                maximum(clearBits(signBit, difference), clearBits(signBit, sum)));
    const CourseTerms<Isa, K> t = any(greater(widest, all<Isa, K>(kFoldLimit)))
                                      ? reducedCourseTerms(phiB, halfDLambda, difference, sum)
                                      : foldedCourseTerms(phiB, halfDLambda, difference, sum);
    const V<Isa, K> cosPhiB = t.cosPhiB, sinH = t.sinH, cosH = t.cosH;
    const V<Isa, K> sinDifference = t.sinDifference, sinSum = t.sinSum;
    const V<Isa, K> y = mul(cosPhiB, mul(mul(all<Isa, K>(2.0), sinH), cosH));
    const V<Isa, K> x = add(mul(mul(cosH, cosH), sinDifference), mul(mul(sinH, sinH), sinSum));
    V<Isa, K> bearing = mul(arcTangent2(y, x), all<Isa, K>(f::RAD2DEG));
    bearing = add(bearing, zeroUnless(less(bearing, all<Isa, K>(0.0)), all<Isa, K>(360.0)));
    result = choose(atLeast(bearing, all<Isa, K>(360.0)), all<Isa, K>(0.0), bearing);
  }
  result = choose(sameMeridian, meridian, result);
  result = choose(samePoint, all<Isa, K>(0.0), result);
  return choose(nan, all<Isa, K>(__builtin_nan("")), result);
}

// Each formula is measured kBlocks registers of pairs at a time, the count that measured fastest
// with AVX2: more blocks overlap more chains, until the values spilled to the stack cost more.
struct Distance {
  static constexpr int kBlocks = 2;
  template <class Isa, int K>
  static V<Isa, K> measure(V<Isa, K> latA, V<Isa, K> lonA, V<Isa, K> latB, V<Isa, K> lonB) {
    return distance(latA, lonA, latB, lonB);
  }
};

struct Direction {
  static constexpr int kBlocks = 4;
  template <class Isa, int K>
  static V<Isa, K> measure(V<Isa, K> latA, V<Isa, K> lonA, V<Isa, K> latB, V<Isa, K> lonB) {
    return direction(latA, lonA, latB, lonB);
  }
};

// The points of kLanes·K pairs from index i.
template <class Isa, int K>
struct Points {
  V<Isa, K> latA, lonA, latB, lonB;
};

template <class Isa, int K, bool oneA>
[[gnu::always_inline]] inline Points<Isa, K> load(const Pairs& p, std::size_t i,
                                                  typename Isa::Reg oneLatA,
                                                  typename Isa::Reg oneLonA) {
  Points<Isa, K> q;
  for (int k = 0; k < K; ++k) {
    const std::size_t at = i + Isa::kLanes * static_cast<std::size_t>(k);
    q.latA.v[k] = oneA ? oneLatA : Isa::load(p.latA + at);
    q.lonA.v[k] = oneA ? oneLonA : Isa::load(p.lonA + at);
    q.latB.v[k] = Isa::load(p.latB + at);
    q.lonB.v[k] = Isa::load(p.lonB + at);
  }
  return q;
}

// kLanes·K pairs from index i: loads, measures, stores.
template <class Isa, typename Formula, int K, bool oneA>
[[gnu::always_inline]] inline void step(const Pairs& p, std::size_t i, typename Isa::Reg oneLatA,
                                        typename Isa::Reg oneLonA) {
  const Points<Isa, K> q = load<Isa, K, oneA>(p, i, oneLatA, oneLonA);
  const V<Isa, K> r = Formula::template measure<Isa, K>(q.latA, q.lonA, q.latB, q.lonB);
  for (int k = 0; k < K; ++k) {
    Isa::store(p.out + i + Isa::kLanes * static_cast<std::size_t>(k), r.v[k]);
  }
}

// kStage distances from index i in two passes, the squares of every pair first, then every
// distance, each pass Distance::kBlocks registers at a time: the iterations of each pass are
// independent of each other, so the processor overlaps them, where the whole formula is one chain
// longer than it looks ahead. The squares wait in between in the first level of the cache. The
// answers are those of distance().
constexpr std::size_t kStage = 64;

template <class Isa, bool oneA>
void distancesStaged(const Pairs& p, std::size_t i, typename Isa::Reg oneLatA,
                     typename Isa::Reg oneLonA) {
  constexpr int K = Distance::kBlocks;
  constexpr std::size_t kStep = Isa::kLanes * K;
  static_assert(kStage % kStep == 0);
  alignas(64) double between[6][kStage];
  const auto put = [&between](int row, std::size_t j, V<Isa, K> v) {
    for (int k = 0; k < K; ++k) Isa::store(between[row] + j + Isa::kLanes * k, v.v[k]);
  };
  const auto get = [&between](int row, std::size_t j) {
    V<Isa, K> v;
    for (int k = 0; k < K; ++k) v.v[k] = Isa::load(between[row] + j + Isa::kLanes * k);
    return v;
  };
  for (std::size_t j = 0; j < kStage; j += kStep) {
    const Points<Isa, K> q = load<Isa, K, oneA>(p, i + j, oneLatA, oneLonA);
    const HalfAngles<Isa, K> h = halfAngles(q.latA, q.lonA, q.latB, q.lonB);
    put(0, j, h.g.sin);
    put(1, j, h.g.cos);
    put(2, j, h.f.sin);
    put(3, j, h.f.cos);
    put(4, j, h.l.sin);
    put(5, j, h.l.cos);
  }
  for (std::size_t j = 0; j < kStage; j += kStep) {
    const HalfAngles<Isa, K> h{
        {get(0, j), get(1, j)}, {get(2, j), get(3, j)}, {get(4, j), get(5, j)}};
    const V<Isa, K> d = distanceOf(rootsOf(h));
    for (int k = 0; k < K; ++k) Isa::store(p.out + i + j + Isa::kLanes * k, d.v[k]);
  }
}

template <class Isa, typename Formula, bool oneA>
void run(const Pairs& p) {
  if (p.n == 0) return;  // the spans' pointers may be null
  const typename Isa::Reg oneLatA = Isa::set(oneA ? p.latA[0] : 0.0);
  const typename Isa::Reg oneLonA = Isa::set(oneA ? p.lonA[0] : 0.0);
  constexpr std::size_t kLanes = Isa::kLanes;
  std::size_t i = 0;
  if constexpr (std::is_same_v<Formula, Distance>) {
    for (; i + kStage <= p.n; i += kStage) distancesStaged<Isa, oneA>(p, i, oneLatA, oneLonA);
  }
  constexpr int K = Formula::kBlocks;
  for (; i + kLanes * K <= p.n; i += kLanes * K) {
    step<Isa, Formula, K, oneA>(p, i, oneLatA, oneLonA);
  }
  for (; i + kLanes <= p.n; i += kLanes) step<Isa, Formula, 1, oneA>(p, i, oneLatA, oneLonA);
  if (i == p.n) return;
  // The last pairs, fewer than a register, through masked loads and stores: the lanes past the
  // end read the point (0, 0), and their answers are never written.
  const std::size_t rest = p.n - i;
  V<Isa, 1> latA, lonA, latB, lonB;
  latA.v[0] = oneA ? oneLatA : Isa::loadFirst(p.latA + i, rest);
  lonA.v[0] = oneA ? oneLonA : Isa::loadFirst(p.lonA + i, rest);
  latB.v[0] = Isa::loadFirst(p.latB + i, rest);
  lonB.v[0] = Isa::loadFirst(p.lonB + i, rest);
  const V<Isa, 1> r = Formula::template measure<Isa, 1>(latA, lonA, latB, lonB);
  Isa::storeFirst(p.out + i, r.v[0], rest);
}

template <class Isa, typename Formula>
void dispatch(const Pairs& p) {
  if (p.oneA) {
    run<Isa, Formula, true>(p);
  } else {
    run<Isa, Formula, false>(p);
  }
}

// The two kernels of a lane type.
template <class Isa>
constexpr Kernels kernelsOf() {
  return {dispatch<Isa, Distance>, dispatch<Isa, Direction>};
}

}  // namespace

}  // namespace zelmora::geodesy::batch
