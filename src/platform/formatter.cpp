/*
 * Pairs a text that must not be null with a copy of its optional attributes, and gives formatters
 * a base answer of null, whatever the object.
 */
#include "zelmora/platform/formatter.h"

#include <stdexcept>
#include <utility>

namespace zelmora::platform {

AttributedString::AttributedString(Text string, const Dictionary* attributes)
    : string_(std::move(string)) {
  // Tests the member, because the parameter has already been moved from here.
  if (string_.isNull()) throw std::invalid_argument("AttributedString: null text");
  if (attributes) attributes_ = *attributes;
}

AttributedString::~AttributedString() = default;

std::string AttributedString::description() const {
  return string_.str() + attributes_.description();
}

Formatter::~Formatter() = default;

std::shared_ptr<AttributedString> Formatter::attributedStringForObjectValue(
    const std::shared_ptr<const Object>&, const std::shared_ptr<const Dictionary>&) const {
  return nullptr;
}

}  // namespace zelmora::platform
