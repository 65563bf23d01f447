/// \file
/// ZMLocationFormatter: shows a location as its name and its coordinate, in the form of the
/// localised format "%@ at %@" ("Harbour at N51° 30.4440' W0° 7.6680'"), plain or with text
/// attributes. Clients make their own; it keeps no state.
#pragma once

#include <memory>

#include "zelmora/platform/formatter.h"

/// Shows a location as "name at coordinate", in the user's language.
class ZELMORA_EXPORT ZMLocationFormatter : public zelmora::platform::Formatter {
 public:
  /// A formatter; it keeps no state.
  ZMLocationFormatter() = default;
  ~ZMLocationFormatter() override;

  /// The format "%@ at %@", looked up in the message catalogs on every call, with the name and
  /// then the coordinate; a translation whose conversions differ from the key's is not used.
  /// An absent name or coordinate shows as "(null)". A value that is not a ZMLocationProtocol
  /// (null included) has neither, so it shows as "(null) at (null)".
  zelmora::platform::Text stringForObjectValue(
      const std::shared_ptr<const zelmora::platform::Object>& value) const override;

  /// Parses nothing: stores string's own object (null for the null text) in *value and answers
  /// true; errorDescription is never written. value must not be null (std::invalid_argument).
  bool getObjectValue(std::shared_ptr<const zelmora::platform::Object>* value,
                      const zelmora::platform::Text& string,
                      zelmora::platform::Text* errorDescription) const override;

  /// The text of this formatter's own stringForObjectValue() (a derived class's, when
  /// overridden) with the caller's attributes; null when that text is null.
  std::shared_ptr<zelmora::platform::AttributedString> attributedStringForObjectValue(
      const std::shared_ptr<const zelmora::platform::Object>& value,
      const std::shared_ptr<const zelmora::platform::Dictionary>& attributes) const override;
};
