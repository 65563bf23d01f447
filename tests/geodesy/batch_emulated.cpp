// Lanes in plain arrays, with each vector instruction's rules written out: see batch_emulated.h.
// Built with -ffp-contract=off, as the vector paths are, so that a product and a sum round
// twice unless the kernel fuses them.

#include "geodesy/batch_emulated.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "geodesy/batch_lanes.h"
#include "geodesy/truncate.h"

namespace zelmora::geodesy::batch {

namespace {

template <int N>
struct Emulated {
  // Mask has eight bits, so the cast in where would drop a ninth lane.
  static_assert(N <= 8, "a mask holds eight lanes");
  static constexpr int kLanes = N;
  struct Reg {
    double v[N];
  };
  using Mask = std::uint8_t;  // bit i for lane i, as AVX-512's mask registers
  struct Ints {
    std::int32_t v[N];
  };

  template <typename Lane>
  static Reg each(Lane lane) {
    Reg r;
    for (int i = 0; i < N; ++i) r.v[i] = lane(i);
    return r;
  }
  // Lanes 0 and 2 true give 0b101, or 5. Bits from N upwards stay clear, which every relies on.
  template <typename Lane>
  static Mask where(Lane lane) {
    unsigned m = 0;
    for (int i = 0; i < N; ++i) m |= unsigned{lane(i)} << i;
    return static_cast<Mask>(m);
  }
  static bool lane(Mask m, int i) { return (m >> i) & 1; }
  static std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
  static double real(std::uint64_t v) { return std::bit_cast<double>(v); }
  static constexpr std::uint64_t kSign = std::uint64_t{1} << 63;

  static Reg set(double v) {
    return each([v](int) { return v; });
  }
  static Reg load(const double* p) {
    Reg r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
  }
  static void store(double* p, Reg v) { std::memcpy(p, v.v, sizeof v.v); }
  // Lanes from n on become 0.0 without reading p there, so a tail at the end of an array is not
  // overrun. An n of N or more loads every lane.
  static Reg loadFirst(const double* p, std::size_t n) {
    return each([p, n](int i) { return static_cast<std::size_t>(i) < n ? p[i] : 0.0; });
  }
  // n must not exceed N, or the loop reads past the register. Elements of p from n on keep their
  // values.
  static void storeFirst(double* p, Reg v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = v.v[i];
  }

// Lane-wise operations on two registers: `make` is each (a register) or where (a mask).
#define ZM_EMULATED(name, make, expression)                         \
  static auto name(Reg a, Reg b) {                                  \
    return make([&](int i) { return expression(a.v[i], b.v[i]); }); \
  }
  // The comparisons below are false in a lane with a NaN, so only unordered reports one.
  // andNotBits complements its first operand: with -0.0 there, it clears the sign of the second.
  ZM_EMULATED(mul, each, [](double x, double y) { return x * y; })
  ZM_EMULATED(add, each, [](double x, double y) { return x + y; })
  ZM_EMULATED(sub, each, [](double x, double y) { return x - y; })
  ZM_EMULATED(div, each, [](double x, double y) { return x / y; })
  // maxpd and minpd answer the second operand unless the first is greater (less): for NaN too.
  ZM_EMULATED(maximum, each, [](double x, double y) { return x > y ? x : y; })
  ZM_EMULATED(minimum, each, [](double x, double y) { return x < y ? x : y; })
  ZM_EMULATED(andBits, each, [](double x, double y) { return real(bits(x) & bits(y)); })
  ZM_EMULATED(xorBits, each, [](double x, double y) { return real(bits(x) ^ bits(y)); })
  ZM_EMULATED(andNotBits, each, [](double x, double y) { return real(~bits(x) & bits(y)); })
  ZM_EMULATED(less, where, [](double x, double y) { return x < y; })
  ZM_EMULATED(greater, where, [](double x, double y) { return x > y; })
  ZM_EMULATED(atLeast, where, [](double x, double y) { return x >= y; })
  ZM_EMULATED(equal, where, [](double x, double y) { return x == y; })
  ZM_EMULATED(unordered, where, [](double x, double y) { return std::isunordered(x, y); })
#undef ZM_EMULATED

  static Reg sqrt(Reg a) {
    return each([&](int i) { return std::sqrt(a.v[i]); });
  }
  static Reg sin(Reg a) {
    // The std:: matters here, as a plain sin would find this member, which takes a Reg.
    return each([&](int i) { return std::sin(a.v[i]); });
  }
  static Reg cos(Reg a) {
    return each([&](int i) { return std::cos(a.v[i]); });
  }
  static Reg plusProduct(Reg x, Reg y, Reg z) {
    return each([&](int i) { return std::fma(x.v[i], y.v[i], z.v[i]); });
  }
  // Computes z - x * y with one rounding, since negating x is exact: 2, 3 and 10 give 4.
  static Reg minusProduct(Reg x, Reg y, Reg z) {
    return each([&](int i) { return std::fma(-x.v[i], y.v[i], z.v[i]); });
  }
  // Tests the bit itself, so -0.0 counts as negative, which a comparison with zero would miss.
  static Mask signSet(Reg a) {
    return where([&](int i) { return (bits(a.v[i]) & kSign) != 0; });
  }

  static Mask maskOr(Mask a, Mask b) {
    return static_cast<Mask>(a | b);
  }
  static Mask maskAnd(Mask a, Mask b) {
    return static_cast<Mask>(a & b);
  }
  static Mask maskXor(Mask a, Mask b) {
    return static_cast<Mask>(a ^ b);
  }
  // The complement is of a, not b: 0b0011 and 0b0110 give 0b0100. ~a sets bits beyond the lanes
  // too, and b clears them again.
  static Mask maskAndNot(Mask a, Mask b) {
    return static_cast<Mask>(~a & b);
  }
  static Reg select(Mask m, Reg a, Reg b) {
    return each([&](int i) { return lane(m, i) ? a.v[i] : b.v[i]; });
  }
  static Reg zeroUnless(Mask m, Reg a) {
    return each([&](int i) { return lane(m, i) ? a.v[i] : 0.0; });
  }
  static bool any(Mask m) {
    return m != 0;
  }
  // Compares with 15 for four lanes and 255 for eight, so a stray bit above the lanes would make a
  // full mask fail.
  static bool every(Mask m) {
    return m == (1u << N) - 1u;
  }

  // Reads the lowest bit of the double's representation, not of its numeric value: the caller must
  // have left the quadrant number in the low bits.
  static Mask oddQuadrant(Reg shifted) {
    return where([&](int i) { return (bits(shifted.v[i]) & 1) != 0; });
  }
  // Moves bit 1 of the quadrant to the sign position, giving -0.0 for quadrants 2 and 3 and 0.0
  // for 0 and 1, ready to be xored into a result.
  static Reg sinSign(Reg shifted) {
    return each([&](int i) { return real((bits(shifted.v[i]) << 62) & kSign); });
  }
  // Adding 1 first makes quadrants 1 and 2 negative: 1 becomes 2 and 2 becomes 3, both with bit 1
  // set, while 3 becomes 4, whose low two bits are clear.
  static Reg cosSign(Reg shifted) {
    return each([&](int i) { return real(((bits(shifted.v[i]) + 1) << 62) & kSign); });
  }

  static Ints truncate32(Reg a) {
    Ints r;
    // The qualification picks the scalar function from truncate.h; unqualified, the name would
    // find this member.
    for (int i = 0; i < N; ++i) r.v[i] = geodesy::truncate32(a.v[i]);
    return r;
  }
  // The answer uses the same lane bits as the comparisons of doubles, so both kinds of mask
  // combine directly.
  static Mask intEqual(Ints a, Ints b) {
    return where([&](int i) { return a.v[i] == b.v[i]; });
  }
  static Mask intGreater(Ints a, Ints b) {
    return where([&](int i) { return a.v[i] > b.v[i]; });
  }
};

}  // namespace

namespace emulated {

// A const at namespace scope is local to its file unless declared extern first, so the tests can
// link to these two only because the header above declares them.
const Kernels kFourLanes = kernelsOf<Emulated<4>>();
const Kernels kEightLanes = kernelsOf<Emulated<8>>();

}  // namespace emulated

}  // namespace zelmora::geodesy::batch
