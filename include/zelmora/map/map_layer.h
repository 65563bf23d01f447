// ZMMapLayer: one layer of a map document, known by a name and described by free text. A
// layer does not know the maps that list it; it lives while any map entry holds it.
#pragma once

#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

class ZELMORA_EXPORT ZMMapLayer : public zelmora::platform::Object {
 public:
  // A layer named "Unnamed Layer" (not translated) with the empty text as its info.
  ZMMapLayer();
  ~ZMMapLayer() override;
  ZMMapLayer(const ZMMapLayer&) = delete;
  ZMMapLayer& operator=(const ZMMapLayer&) = delete;

  const zelmora::platform::Text& name() const noexcept { return name_; }
  const zelmora::platform::Text& info() const noexcept { return info_; }
  // Each keeps the text it is given (null included); given the very text it holds, it does
  // nothing.
  void setName(const zelmora::platform::Text& name);
  void setInfo(const zelmora::platform::Text& info);

 private:
  zelmora::platform::Text name_;
  zelmora::platform::Text info_;
};
