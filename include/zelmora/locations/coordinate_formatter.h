/// \file
/// ZMCoordinateFormatter: shows a coordinate as its text ("N51° 30.4440' W0° 7.6680'"), plain
/// or with text attributes. One shared instance serves the whole process; it keeps no state.
#pragma once

#include <memory>

#include "zelmora/platform/formatter.h"

/// Shows a coordinate (or a location's coordinate) as its text; one shared instance serves.
class ZELMORA_EXPORT ZMCoordinateFormatter : public zelmora::platform::Formatter {
 public:
  /// A formatter of its own; formatter() gives the shared one.
  ZMCoordinateFormatter() = default;
  ~ZMCoordinateFormatter() override;

  /// The shared ZMCoordinateFormatter, made on the first call (safe from several threads at
  /// once) and kept until the process ends; every call answers the same object.
  static std::shared_ptr<ZMCoordinateFormatter> formatter();

  /// value's text form: a coordinate's text, the name of a special coordinate's kind, a
  /// location's descriptionText() (its coordinate's text, null without a coordinate), any other
  /// object's description(). Null for a null value.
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
