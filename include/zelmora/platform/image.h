/// \file
/// An opaque picture handed to the library to hold, as a location's icon or a map legend's
/// image. The library never looks inside; it keeps the reference and hands it back.
#pragma once

#include <string>

#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

namespace zelmora::platform {

/// An opaque picture, optionally known by a name, that the library holds for the caller.
class ZELMORA_EXPORT Image : public Object {
 public:
  /// An image without a name (a null name()).
  Image() = default;
  /// An image known by a name (a file name, an icon theme name: the caller decides).
  explicit Image(Text name) : name_(std::move(name)) {}

  /// The name given, or null.
  const Text& name() const noexcept { return name_; }

 private:
  Text name_;
};

}  // namespace zelmora::platform
