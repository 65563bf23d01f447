// Builds NMEA 0183 sentences for tests: the body between '$' and '*', with its checksum added.
#pragma once

#include <cstdio>
#include <string>

namespace zelmora::test {

inline std::string withChecksum(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum ^= c;
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X", sum);
  return "$" + body + tail;
}

}  // namespace zelmora::test
