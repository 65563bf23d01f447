// The batch kernels four pairs at a time, with AVX2 and FMA.
//
// This file is built with -mavx2 -mfma and runs only where batch.cpp found both. It must share
// no inline function with the rest of the library (the linker could keep this file's AVX2 copy
// for everyone), so it includes only the intrinsics and the plain constants, and keeps all its
// own code in an unnamed namespace.
//
// Each step mirrors formula::distance and formula::direction in geodesic_formula.h, in the same
// order, so that only the sines, cosines and arc functions differ (this file's and libmvec's,
// within a few ulp, against the scalar ones), and one regrouped division in the distance; the
// formulas are well conditioned in them, which keeps every answer within 1e-12 of the scalar
// one. Products and
// sums are not fused unless written so (built with -ffp-contract=off).
//
// Each formula is a long chain of dependent steps, longer than the processor can look ahead,
// so the kernels work on K blocks of four pairs at once, every step applied to all K before
// the next: the chains interleave and the vector units stay busy.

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

constexpr int kBlocks = 2;  // blocks of four pairs interleaved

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
ZM_LANEWISE(atan2, _ZGVdN4vv_atan2(a.v[k], b.v[k]))
#undef ZM_LANEWISE

#define ZM_LANEWISE1(name, expression)               \
  template <int K>                                   \
  [[gnu::always_inline]] inline V<K> name(V<K> a) {  \
    V<K> r;                                          \
    for (int k = 0; k < K; ++k) r.v[k] = expression; \
    return r;                                        \
  }
ZM_LANEWISE1(sqrt, _mm256_sqrt_pd(a.v[k]))
ZM_LANEWISE1(nearest, _mm256_round_pd(a.v[k], _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC))
ZM_LANEWISE1(towardZero, _mm256_round_pd(a.v[k], _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC))
ZM_LANEWISE1(floor, _mm256_floor_pd(a.v[k]))
ZM_LANEWISE1(asin, _ZGVdN4v_asin(a.v[k]))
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

// formula::quantise as a double: the integer part toward zero of v·360000 + 0.5, and
// -2147483648 for NaN and outside the 32-bit range, as truncate32 answers.
template <int K>
[[gnu::always_inline]] inline V<K> quantise(V<K> degrees) {
  const V<K> v = add(mul(degrees, all<K>(360000.0)), all<K>(0.5));
  const V<K> inRange = bitAnd(greater(v, all<K>(-2147483649.0)), less(v, all<K>(2147483648.0)));
  return choose(inRange, towardZero(v), all<K>(-2147483648.0));
}

// Sine and cosine from one argument reduction: x = n·π/2 + r with |r| <= π/4 (π/2 in three
// parts, each product fused, so r keeps its digits for |x| up to 1e5), then the fdlibm kernels
// on r (within 1 ulp) and the quadrant n mod 4. Larger and non-finite angles go to libmvec.
// About a third of the cost of libmvec's separate sine and cosine, in the same accuracy class.
template <int K>
struct SinCos {
  V<K> sin, cos;
};

template <int K>
[[gnu::always_inline]] inline SinCos<K> sinCos(V<K> x) {
  const V<K> n = nearest(mul(x, all<K>(0.6366197723675814)));  // x·2/π
  V<K> r = minusProduct(n, all<K>(1.5707963267948966), x);
  r = minusProduct(n, all<K>(6.123233995736766e-17), r);
  r = minusProduct(n, all<K>(-1.4973849048591698e-33), r);
  const V<K> z = mul(r, r);

  // fdlibm __kernel_sin: r + r·z·(S1 + z·(S2 + z·(S3 + z·(S4 + z·(S5 + z·S6))))).
  V<K> ps = add(all<K>(-2.50507602534068634195e-08), mul(z, all<K>(1.58969099521155010221e-10)));
  ps = add(all<K>(2.75573137070700676789e-06), mul(z, ps));
  ps = add(all<K>(-1.98412698298579493134e-04), mul(z, ps));
  ps = add(all<K>(8.33333333332248946124e-03), mul(z, ps));
  const V<K> s = add(r, mul(mul(z, r), add(all<K>(-1.66666666666666324348e-01), mul(z, ps))));

  // fdlibm __kernel_cos: w + (((1 − w) − z/2) + z²·(C1 + z·(C2 + … + z·C6))), w = 1 − z/2.
  V<K> pc = add(all<K>(2.08757232129817482790e-09), mul(z, all<K>(-1.13596475577881948265e-11)));
  pc = add(all<K>(-2.75573143513906633035e-07), mul(z, pc));
  pc = add(all<K>(2.48015872894767294178e-05), mul(z, pc));
  pc = add(all<K>(-1.38888888888741095749e-03), mul(z, pc));
  pc = add(all<K>(4.16666666666666019037e-02), mul(z, pc));
  const V<K> hz = mul(all<K>(0.5), z);
  const V<K> w = sub(all<K>(1.0), hz);
  const V<K> c = add(w, add(sub(sub(all<K>(1.0), w), hz), mul(mul(z, z), pc)));

  // Quadrant: sin x is s, c, −s, −c and cos x is c, −s, −c, s for n mod 4 = 0, 1, 2, 3.
  const V<K> q = sub(n, mul(all<K>(4.0), floor(mul(n, all<K>(0.25)))));
  const V<K> one = equal(q, all<K>(1.0)), two = equal(q, all<K>(2.0));
  const V<K> odd = bitOr(one, equal(q, all<K>(3.0)));
  const V<K> signBit = all<K>(-0.0);
  SinCos<K> result{bitXor(choose(odd, c, s), bitAnd(atLeast(q, all<K>(2.0)), signBit)),
                   bitXor(choose(odd, s, c), bitAnd(bitOr(one, two), signBit))};

  const V<K> large = greater(clearBits(signBit, x), all<K>(1e5));  // |x| > 1e5
  if (any(large)) [[unlikely]] {
    result.sin = choose(large, libmvecSin(x), result.sin);
    result.cos = choose(large, libmvecCos(x), result.cos);
  }
  return result;
}

template <int K>
[[gnu::always_inline]] inline V<K> distance(V<K> lat1, V<K> lon1, V<K> lat2, V<K> lon2) {
  const V<K> phi1 = mul(all<K>(f::DEG2RAD), lat1);
  const V<K> lambda1 = mul(all<K>(f::DEG2RAD), lon1);
  const V<K> phi2 = mul(all<K>(f::DEG2RAD), lat2);
  const V<K> lambda2 = mul(all<K>(f::DEG2RAD), lon2);

  // Halving by a product: the same exact result as the division, without the divider.
  const V<K> F = mul(add(phi1, phi2), all<K>(0.5));
  const V<K> G = mul(sub(phi1, phi2), all<K>(0.5));
  const V<K> L = mul(sub(lambda1, lambda2), all<K>(0.5));
  const SinCos<K> g = sinCos(G), fs = sinCos(F), l = sinCos(L);
  const V<K> sinG = g.sin, cosG = g.cos, sinF = fs.sin, cosF = fs.cos, sinL = l.sin, cosL = l.cos;

  const V<K> S = add(mul(mul(mul(sinG, sinG), cosL), cosL), mul(mul(mul(cosF, cosF), sinL), sinL));
  const V<K> C = add(mul(mul(mul(cosG, cosG), cosL), cosL), mul(mul(mul(sinF, sinF), sinL), sinL));

  const V<K> rootS = sqrt(S), rootC = sqrt(C);
  // k1 = f·sin²F·cos²G / 2C and k2 = f·cos²F·sin²G / 2S through one division by 4SC: the
  // divider is this formula's narrowest unit, and the products move the result by an ulp or so.
  const V<K> twoC = add(C, C), twoS = add(S, S);
  const V<K> reciprocal = div(all<K>(1.0), mul(twoC, twoS));
  const V<K> k1 =
      mul(mul(all<K>(f::FLATTENING), mul(mul(mul(sinF, sinF), cosG), cosG)), mul(twoS, reciprocal));
  const V<K> k2 =
      mul(mul(all<K>(f::FLATTENING), mul(mul(mul(cosF, cosF), sinG), sinG)), mul(twoC, reciprocal));
  const V<K> rootSC = mul(rootS, rootC);
  // ω: asin(√S) where S < 0.5, else acos(√C), which is π/2 − asin(√C) within an ulp of π/2
  // (ω ≥ π/4 there); one arcsine call serves both.
  const V<K> small = less(S, all<K>(0.5));
  const V<K> arcsine = asin(choose(small, rootS, rootC));
  const V<K> omega = choose(small, arcsine, sub(all<K>(f::kHalfPi), arcsine));
  const V<K> R3 = div(mul(all<K>(3.0), rootSC), omega);
  const V<K> corrected =
      sub(add(mul(k1, sub(R3, all<K>(1.0))), all<K>(1.0)), mul(k2, add(R3, all<K>(1.0))));
  V<K> result = mul(corrected, mul(all<K>(f::ERAD), add(omega, omega)));

  const V<K> half = all<K>(f::kHalfMeridian);
  result = choose(greater(result, half), half, result);
  result = choose(less(C, all<K>(f::kDegenerate)), half, result);
  return choose(less(S, all<K>(f::kDegenerate)), all<K>(0.0), result);
}

template <int K>
[[gnu::always_inline]] inline V<K> direction(V<K> latA, V<K> lonA, V<K> latB, V<K> lonB) {
  const V<K> nan = bitOr(eitherNaN(latA, lonA), eitherNaN(latB, lonB));
  const V<K> qAphi = quantise(latA), qAlambda = quantise(lonA);
  const V<K> qBphi = quantise(latB), qBlambda = quantise(lonB);
  const V<K> sameMeridian = equal(qAlambda, qBlambda);
  const V<K> samePoint = bitAnd(equal(qAphi, qBphi), sameMeridian);
  const V<K> meridian = choose(greater(qAphi, qBphi), all<K>(180.0), all<K>(0.0));

  V<K> result = all<K>(0.0);
  if (!every(bitOr(nan, sameMeridian))) {  // samePoint lies within sameMeridian
    const V<K> cosPhiB = sinCos(mul(all<K>(f::DEG2RAD), latB)).cos;
    const V<K> halfDLambda = mul(mul(all<K>(f::DEG2RAD), sub(lonB, lonA)), all<K>(0.5));
    const SinCos<K> h = sinCos(halfDLambda);
    const V<K> sinH = h.sin, cosH = h.cos;
    const V<K> y = mul(cosPhiB, mul(mul(all<K>(2.0), sinH), cosH));
    const V<K> sinDifference = sinCos(mul(all<K>(f::DEG2RAD), sub(latB, latA))).sin;
    const V<K> sinSum = sinCos(mul(all<K>(f::DEG2RAD), add(latB, latA))).sin;
    const V<K> x = add(mul(mul(cosH, cosH), sinDifference), mul(mul(sinH, sinH), sinSum));
    V<K> bearing = mul(atan2(y, x), all<K>(f::RAD2DEG));
    bearing = choose(less(bearing, all<K>(0.0)), add(bearing, all<K>(360.0)), bearing);
    result = choose(atLeast(bearing, all<K>(360.0)), all<K>(0.0), bearing);
  }
  result = choose(sameMeridian, meridian, result);
  result = choose(samePoint, all<K>(0.0), result);
  return choose(nan, all<K>(__builtin_nan("")), result);
}

struct Distance {
  template <int K>
  static V<K> measure(V<K> latA, V<K> lonA, V<K> latB, V<K> lonB) {
    return distance(latA, lonA, latB, lonB);
  }
};

struct Direction {
  template <int K>
  static V<K> measure(V<K> latA, V<K> lonA, V<K> latB, V<K> lonB) {
    return direction(latA, lonA, latB, lonB);
  }
};

// 4·K pairs from index i: loads, measures, stores.
template <typename Formula, int K, bool oneA>
[[gnu::always_inline]] inline void step(const Pairs& p, std::size_t i, __m256d oneLatA,
                                        __m256d oneLonA) {
  V<K> latA, lonA, latB, lonB;
  for (int k = 0; k < K; ++k) {
    const std::size_t at = i + 4 * static_cast<std::size_t>(k);
    latA.v[k] = oneA ? oneLatA : _mm256_loadu_pd(p.latA + at);
    lonA.v[k] = oneA ? oneLonA : _mm256_loadu_pd(p.lonA + at);
    latB.v[k] = _mm256_loadu_pd(p.latB + at);
    lonB.v[k] = _mm256_loadu_pd(p.lonB + at);
  }
  const V<K> r = Formula::template measure<K>(latA, lonA, latB, lonB);
  for (int k = 0; k < K; ++k) _mm256_storeu_pd(p.out + i + 4 * static_cast<std::size_t>(k), r.v[k]);
}

template <typename Formula, bool oneA>
void run(const Pairs& p) {
  if (p.n == 0) return;  // the spans' pointers may be null
  const __m256d oneLatA = oneA ? _mm256_set1_pd(p.latA[0]) : _mm256_setzero_pd();
  const __m256d oneLonA = oneA ? _mm256_set1_pd(p.lonA[0]) : _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 * kBlocks <= p.n; i += 4 * kBlocks)
    step<Formula, kBlocks, oneA>(p, i, oneLatA, oneLonA);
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
