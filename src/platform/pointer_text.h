// An address as descriptions show it: "0x" and its lowercase hexadecimal digits, "0x0" for
// null, as fmt writes a pointer. Descriptions are made for every logged update, so they append
// to one string rather than parse a format each time.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace zelmora::platform {

inline void appendPointerText(std::string& out, const void* address) {
  char digits[2 + 2 * sizeof(std::uintptr_t)] = {'0', 'x'};
  const auto end = std::to_chars(digits + 2, digits + sizeof digits,
                                 reinterpret_cast<std::uintptr_t>(address), 16)
                       .ptr;
  out.append(digits, end);
}

}  // namespace zelmora::platform
