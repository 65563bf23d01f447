// Skipping a test for a missing program, and only for that. With ZELMORA_NO_SKIP set (as CI
// sets it), a missing program fails the test instead, so that a machine without a service
// cannot pass for one that ran its tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace zelmora::test {

// The full path of `program` found on PATH (or `program` itself when it holds a '/' and is
// executable), or the empty text.
inline std::string findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";  // daemons such as gpsd live there
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::string candidate = dirs.substr(begin, end - begin) + "/" + program;
    if (end > begin && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return {};
}

inline bool skipsAreFailures() {
  const char* value = std::getenv("ZELMORA_NO_SKIP");
  return value && *value && std::string(value) != "0";
}

}  // namespace zelmora::test

// In a test body or SetUp(): skips the test, or fails it under ZELMORA_NO_SKIP, when `why` (a
// text naming what is missing and its Debian package) is not empty.
#define ZELMORA_SKIP_UNLESS_AVAILABLE(why)                                           \
  do {                                                                               \
    const std::string zelmora_missing_ = (why);                                      \
    if (!zelmora_missing_.empty()) {                                                 \
      if (::zelmora::test::skipsAreFailures()) {                                     \
        GTEST_FAIL() << "missing, and ZELMORA_NO_SKIP is set: " << zelmora_missing_; \
      }                                                                              \
      GTEST_SKIP() << "missing: " << zelmora_missing_;                               \
    }                                                                                \
  } while (false)

// In a test body or SetUp(): skips the test (or fails it under ZELMORA_NO_SKIP) when the
// program `name` is not on PATH.
#define ZELMORA_REQUIRE_PROGRAM(name)                                            \
  ZELMORA_SKIP_UNLESS_AVAILABLE(::zelmora::test::findProgram(name).empty()       \
                                    ? std::string(name) + " is not installed"    \
                                    : std::string())
