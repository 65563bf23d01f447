/// \file
/// Display text together with the text attributes that apply to all of it (font, colour, …:
/// whatever keys the caller uses). Formatters answer it for callers that show styled text;
/// the library gives the attributes no meaning and hands them back as they were given.
#pragma once

#include <memory>
#include <string>

#include "zelmora/platform/dictionary.h"
#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

namespace zelmora::platform {

/// Immutable display text with one set of text attributes for all of it.
class ZELMORA_EXPORT AttributedString final : public Object {
 public:
  /// The text must not be null (std::invalid_argument): an attributed string always has text.
  /// The attributes are copied, so later changes to the caller's dictionary do not show
  /// through; null gives no attributes.
  AttributedString(Text string, const Dictionary* attributes);
  /// As the constructor above, with the attributes of a shared dictionary (null for none).
  AttributedString(Text string, const std::shared_ptr<const Dictionary>& attributes)
      : AttributedString(std::move(string), attributes.get()) {}
  ~AttributedString() override;

  /// The very text object given, never null.
  const Text& string() const noexcept { return string_; }
  /// The attributes of the whole text; empty when none were given.
  const Dictionary& attributes() const noexcept { return attributes_; }

  /// The text followed by its attributes: "text{key = value; …}".
  std::string description() const override;

 private:
  Text string_;
  Dictionary attributes_;
};

}  // namespace zelmora::platform
