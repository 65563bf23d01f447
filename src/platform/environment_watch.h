// One environment variable, read again only when the environment may have changed: getenv()
// compares the name with every variable, which on a message-catalog lookup per fix costs more
// than the rest of the lookup. The watch keeps the environment's array of entries as it was at
// the last read and compares the entries' addresses, which setenv(), unsetenv() and putenv()
// change (glibc gives each new value a string of its own and puts it into the array; removing
// one moves the rest). The value answered is the environment's own string, so a value rewritten
// in place in a string handed to putenv() is seen too. What it misses: another variable's
// putenv() string rewritten in place to become this one, and an array the program put in
// place of environ at the address of the last one but shorter.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zelmora::platform {

class EnvironmentWatch {
 public:
  explicit EnvironmentWatch(std::string name) : name_(std::move(name)) {}

  // The variable's value now, null when it is unset. The pointer is the environment's own, as
  // getenv() answers it.
  const char* value() {
    if (!unchanged()) read();
    return entry_ ? entry_ + name_.size() + 1 : nullptr;
  }

  // Whether the environment's entries are those of the last read.
  bool unchanged() const noexcept {
    char** const env = environ;
    if (!read_ || env != environ_) return false;
    if (!env) return true;
    // The array is never shorter than it was at the last read while it stays where it was
    // (unsetenv() moves entries down within it), so the whole of the old one may be read.
    return std::memcmp(env, entries_.data(), entries_.size() * sizeof(char*)) == 0;
  }

 private:
  void read() {
    environ_ = environ;
    entries_.clear();
    entry_ = nullptr;
    if (environ_) {
      for (char** e = environ_;; ++e) {
        entries_.push_back(*e);
        if (!*e) break;
        if (std::strncmp(*e, name_.c_str(), name_.size()) == 0 && (*e)[name_.size()] == '=')
          if (!entry_) entry_ = *e;  // the first, as getenv() finds it
      }
    }
    read_ = true;
  }

  std::string name_;
  bool read_ = false;
  char** environ_ = nullptr;
  std::vector<char*> entries_;   // with the terminating null
  const char* entry_ = nullptr;  // "NAME=value", or null
};

}  // namespace zelmora::platform
