// ZMMapView: the view a host application shows a map in. It holds no map and draws nothing
// yet; it is the place where map drawing will go.
#pragma once

#include "zelmora/platform/view.h"

class ZELMORA_EXPORT ZMMapView : public zelmora::platform::View {
 public:
  ZMMapView() = default;
  explicit ZMMapView(const zelmora::platform::Rect& frame) { ZMMapView::initWithFrame(frame); }
  ~ZMMapView() override;

  // Hands the frame to the base view and answers what it answers.
  ZMMapView* initWithFrame(const zelmora::platform::Rect& frame) override;
  // Draws nothing, whatever the rectangle.
  void drawRect(const zelmora::platform::Rect& dirty) override;
};
