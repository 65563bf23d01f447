/// \file
/// ZMMapView: the view a host application shows a map in. It holds no map and draws nothing
/// yet; it is the place where map drawing will go.
#pragma once

#include "zelmora/platform/view.h"

/// The view to show a map in; it draws nothing yet.
class ZELMORA_EXPORT ZMMapView : public zelmora::platform::View {
 public:
  /// A view with the empty frame at the origin.
  ZMMapView() = default;
  /// A view initialised with initWithFrame(frame).
  explicit ZMMapView(const zelmora::platform::Rect& frame) { ZMMapView::initWithFrame(frame); }
  ~ZMMapView() override;

  /// Hands the frame to the base view and answers what it answers: this view, never null.
  ZMMapView* initWithFrame(const zelmora::platform::Rect& frame) override;
  /// Draws nothing, whatever the rectangle.
  void drawRect(const zelmora::platform::Rect& dirty) override;
};
