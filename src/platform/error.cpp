/*
 * Keeps the three parts of an error and prints them on one line, as in Error Domain=Net Code=7
 * "Timed out".
 */
#include "zelmora/platform/error.h"

#include <fmt/format.h>

namespace zelmora::platform {

Error::Error(Text domain, long code, Text localizedDescription)
    : domain_(std::move(domain)), code_(code), description_(std::move(localizedDescription)) {}

Error::~Error() = default;

std::string Error::description() const {
  return fmt::format("Error Domain={} Code={} \"{}\"", domain_.view(), code_, description_.view());
}

}  // namespace zelmora::platform
