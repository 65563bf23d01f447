/// \file
/// The base of objects that turn values into display text and back. A program calls a formatter
/// directly or hands it to anything that consults one, and a derived formatter overrides the
/// three conversions below; every value it sees is an Object (or null).
#pragma once

#include <memory>

#include "zelmora/platform/attributed_string.h"
#include "zelmora/platform/dictionary.h"
#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

namespace zelmora::platform {

/// The abstract base of formatters: value to text, text to value, value to styled text.
class ZELMORA_EXPORT Formatter : public Object {
 public:
  /// A formatter; the base keeps no state.
  Formatter() = default;
  ~Formatter() override;

  /// The display text of value; null when there is none to show.
  virtual Text stringForObjectValue(const std::shared_ptr<const Object>& value) const = 0;

  /// Reads a value from text: on success stores it in *value and answers true; on failure
  /// answers false and, when errorDescription is not null, may store there why.
  virtual bool getObjectValue(std::shared_ptr<const Object>* value, const Text& string,
                              Text* errorDescription) const = 0;

  /// The display text of value with the given attributes, as a new attributed string. The base
  /// answers null: a formatter without a styled form has none to give.
  virtual std::shared_ptr<AttributedString> attributedStringForObjectValue(
      const std::shared_ptr<const Object>& value,
      const std::shared_ptr<const Dictionary>& attributes) const;
};

}  // namespace zelmora::platform
