// Truncation of a double through a signed 32-bit integer, as the degree decomposition and the
// bearing's quantisation use it.
#pragma once

#include <cmath>
#include <cstdint>

namespace zelmora::geodesy {

// The integer part toward zero; NaN, and an integer part outside the 32-bit range, give
// INT32_MIN (what the x86 conversion instruction answers for them).
inline std::int32_t truncate32(double v) noexcept {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

}  // namespace zelmora::geodesy
