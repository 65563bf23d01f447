// The sine, cosine, arc tangent and arc of two roots behind distanceTo, directionTo and the batch
// functions, against the math library: within 2 ulp over the reduced range, next to the multiples
// of π/2 where a short reduction loses every digit, and the library's own answers at the edges.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include "geodesy/geodesic_formula.h"

namespace {

namespace formula = zelmora::geodesy::formula;

// |a − b| in units in the last place of b.
double ulps(double a, double b) {
  if (a == b) return 0.0;
  const double unit =
      std::nextafter(std::fabs(b), std::numeric_limits<double>::infinity()) - std::fabs(b);
  return std::fabs(a - b) / unit;
}

bool sameValue(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

constexpr double kUlpBound = 2.0;

TEST(MathKernels, SineAndCosineWithinTwoUlp) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> wide(-formula::kReducible, formula::kReducible);
  std::uniform_real_distribution<double> angle(-7.0, 7.0);
  std::uniform_int_distribution<int> exponent(-1074, 0);
  double worstSin = 0.0, worstCos = 0.0;
  for (int i = 0; i < 600000; ++i) {
    double x;
    switch (i % 3) {
      case 0:
        x = wide(rng);
        break;
      case 1:
        x = angle(rng);
        break;
      default:
        x = std::ldexp(angle(rng), exponent(rng));  // down to the subnormals
    }
    const formula::SinCos r = formula::sinCos(x);
    worstSin = std::max(worstSin, ulps(r.sin, std::sin(x)));
    worstCos = std::max(worstCos, ulps(r.cos, std::cos(x)));
  }
  EXPECT_LE(worstSin, kUlpBound);
  EXPECT_LE(worstCos, kUlpBound);
}

TEST(MathKernels, NextToMultiplesOfHalfPi) {
  // The double nearest k·π/2, and its neighbours: sin or cos is there of the order of 1e-16·k,
  // and only a reduction that holds π/2 to far more than 53 bits gets it right.
  for (int k = 1; k < 60000; k += (k < 64 ? 1 : 997)) {
    for (double x : {k * (std::numbers::pi / 2), std::nextafter(k * (std::numbers::pi / 2), 0.0),
                     std::nextafter(k * (std::numbers::pi / 2), 1e9)}) {
      for (double v : {x, -x}) {
        const formula::SinCos r = formula::sinCos(v);
        ASSERT_LE(ulps(r.sin, std::sin(v)), kUlpBound) << "sin " << v;
        ASSERT_LE(ulps(r.cos, std::cos(v)), kUlpBound) << "cos " << v;
      }
    }
  }
}

TEST(MathKernels, TheKernelsAloneAreExactlyTheReducedAnswerInsideAQuarterTurn) {
  // Close points take the kernels without the reduction; their distances and courses must not
  // move by a bit for it.
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> quarter(-std::numbers::pi / 4, std::numbers::pi / 4);
  for (int i = 0; i < 200000; ++i) {
    const double x = (i % 2) ? quarter(rng) : quarter(rng) * 1e-6;
    if (x == 0.0) continue;
    const formula::SinCos reduced = formula::sinCos(x), kernels = formula::sinCosKernels(x);
    ASSERT_EQ(reduced.sin, kernels.sin) << x;
    ASSERT_EQ(reduced.cos, kernels.cos) << x;
  }
}

TEST(MathKernels, SquaresWithinFiveUlpOfTheExactSquares) {
  // Against squares of the long double sine and cosine, within twice the sine's bound and a
  // rounding: the smaller square of a quadrant comes from the sine kernel, the larger as 1 minus
  // it, and neither may lose what the other keeps (near the multiples of π/2 one is tiny).
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> wide(-formula::kReducible, formula::kReducible);
  std::uniform_real_distribution<double> angle(-7.0, 7.0);
  std::uniform_int_distribution<int> exponent(-1074, 0);
  double worst = 0.0;
  const auto check = [&worst](double x) {
    const long double s = sinl(x), c = cosl(x);
    const formula::SinCos squared = formula::sinCosSquared(x);
    worst = std::max({worst, ulps(squared.sin, static_cast<double>(s * s)),
                      ulps(squared.cos, static_cast<double>(c * c))});
  };
  for (int i = 0; i < 600000; ++i) {
    switch (i % 3) {
      case 0:
        check(wide(rng));
        break;
      case 1:
        check(angle(rng));
        break;
      default:
        check(std::ldexp(angle(rng), exponent(rng)));
    }
  }
  for (int k = 1; k < 60000; k += (k < 64 ? 1 : 997)) check(k * (std::numbers::pi / 2));
  EXPECT_LE(worst, 2 * kUlpBound + 1);

  // Beyond the reduction, the math library's squares; the sign of a zero does not matter.
  for (double x : {0.0, -0.0, 2e5, -3e7, std::numeric_limits<double>::infinity()}) {
    const double s = std::sin(x), c = std::cos(x);
    const formula::SinCos squared = formula::sinCosSquared(x);
    EXPECT_TRUE(sameValue(squared.sin, s * s) && sameValue(squared.cos, c * c)) << x;
  }
}

// The shortcut of close points: the kernels' squares are the reduced answer itself.
TEST(MathKernels, KernelSquaresAreExactlyTheReducedSquaresInsideAQuarterTurn) {
  std::mt19937_64 rng(10);
  std::uniform_real_distribution<double> quarter(-std::numbers::pi / 4, std::numbers::pi / 4);
  for (int i = 0; i < 200000; ++i) {
    const double x = (i % 2) ? quarter(rng) : quarter(rng) * 1e-6;
    const formula::SinCos reduced = formula::sinCosSquared(x);
    const formula::SinCos kernels = formula::sinCosKernelsSquared(x);
    ASSERT_EQ(reduced.sin, kernels.sin) << x;
    ASSERT_EQ(reduced.cos, kernels.cos) << x;
  }
}

TEST(MathKernels, SineAndCosineEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double x :
       {0.0, -0.0, 1e5, -1e5, 1e5 + 0.5, 1e300, -1e300, inf, -inf,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()}) {
    const formula::SinCos r = formula::sinCos(x);
    EXPECT_TRUE(sameValue(r.sin, std::sin(x)) || ulps(r.sin, std::sin(x)) <= kUlpBound)
        << "sin " << x << " = " << r.sin;
    EXPECT_TRUE(sameValue(r.cos, std::cos(x)) || ulps(r.cos, std::cos(x)) <= kUlpBound)
        << "cos " << x << " = " << r.cos;
  }
}

TEST(MathKernels, ArcTangentWithinTwoUlp) {
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> unit(-4.0, 4.0);
  std::uniform_int_distribution<int> exponent(-300, 300);
  double worst = 0.0;
  for (int i = 0; i < 600000; ++i) {
    const double x = unit(rng);
    // Every ratio of |y| to |x|: near each of the reduction's splits, and far beyond both ends.
    const double y = (i % 2) ? unit(rng) : std::ldexp(unit(rng), exponent(rng));
    worst = std::max(worst, ulps(formula::arcTangent2(y, x), std::atan2(y, x)));
  }
  EXPECT_LE(worst, kUlpBound);
}

TEST(MathKernels, ArcOfRootsWithinTwoUlp) {
  // ω from √S and √C with S + C = 1 as the distance forms them: every S from 0 to 1, densest
  // next to the ends and to the switches at S = sin²(π/8), ½ and cos²(π/8).
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> exponent(-60, 0);
  double worst = 0.0;
  for (int i = 0; i < 600000; ++i) {
    const double S = (i % 2) ? unit(rng) : std::ldexp(unit(rng), exponent(rng));
    for (double s : {S, 1.0 - S}) {
      const double rootS = std::sqrt(s), rootC = std::sqrt(1.0 - s);
      worst = std::max(worst, ulps(formula::arcOfRoots(rootS, rootC), std::atan2(rootS, rootC)));
    }
  }
  // The roots are each rounded, so that √S² + √C² is 1 only within an ulp or two; past sin π/8
  // the angle is taken from both roots, which adds their rounding to the kernel's.
  EXPECT_LE(worst, 4.0);
  EXPECT_EQ(formula::arcOfRoots(0.0, 1.0), 0.0);
  EXPECT_EQ(formula::arcOfRoots(1.0, 0.0), std::numbers::pi / 2);
  EXPECT_TRUE(std::isnan(formula::arcOfRoots(std::numeric_limits<double>::quiet_NaN(),
                                             std::numeric_limits<double>::quiet_NaN())));
}

TEST(MathKernels, ArcTangentOfSignedZerosInfinitiesAndNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {
      0.0, -0.0, 1.0, -1.0, 1e-310, -1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN()};
  for (double y : values) {
    for (double x : values) {
      EXPECT_TRUE(sameValue(formula::arcTangent2(y, x), std::atan2(y, x)))
          << "atan2(" << y << ", " << x << ") = " << formula::arcTangent2(y, x) << ", not "
          << std::atan2(y, x);
    }
  }
}

}  // namespace
