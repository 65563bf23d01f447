/// \file
/// ZMMapLayer: one layer of a map document, known by a name and described by free text. A
/// layer does not know the maps that list it; it lives while any map entry holds it.
#pragma once

#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

/// One layer of a ZMMap: a name and free-text info.
class ZELMORA_EXPORT ZMMapLayer : public zelmora::platform::Object {
 public:
  /// A layer named "Unnamed Layer" (not translated) with the empty text as its info.
  ZMMapLayer();
  ~ZMMapLayer() override;
  /// Not copyable: a layer is shared by reference, and maps compare layers by identity.
  ZMMapLayer(const ZMMapLayer&) = delete;
  /// Not copyable: a layer is shared by reference, and maps compare layers by identity.
  ZMMapLayer& operator=(const ZMMapLayer&) = delete;

  /// The layer's name; null after setName(nullptr).
  const zelmora::platform::Text& name() const noexcept { return name_; }
  /// Free text about the layer; null after setInfo(nullptr).
  const zelmora::platform::Text& info() const noexcept { return info_; }
  /// Keeps the text it is given (null included); given the very text it holds, it does
  /// nothing.
  void setName(const zelmora::platform::Text& name);
  /// Keeps the text it is given (null included); given the very text it holds, it does
  /// nothing.
  void setInfo(const zelmora::platform::Text& info);

 private:
  zelmora::platform::Text name_;
  zelmora::platform::Text info_;
};
