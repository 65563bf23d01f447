// Skips the running test when a program it needs is not installed, naming the program. With
// ZELMORA_NO_SKIP=1 in the environment (as CI sets it) the missing program fails the test
// instead, so that a machine without it cannot pass by skipping.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zelmora::test {

// The program's path as found on $PATH, or empty.
inline std::string findProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    std::string candidate(dirs.substr(0, colon));
    candidate += '/';
    candidate += name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
  }
  return {};
}

inline bool noSkip() {
  const char* value = std::getenv("ZELMORA_NO_SKIP");
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace zelmora::test

// Use in a test body (or SetUp): returns from it when `name` is missing.
#define ZELMORA_REQUIRE_PROGRAM(name)                              \
  do {                                                             \
    if (::zelmora::test::findProgram(name).empty()) {              \
      if (::zelmora::test::noSkip()) FAIL() << "needs " << (name); \
      GTEST_SKIP() << "needs " << (name);                          \
    }                                                              \
  } while (0)
