/*
 * A view whose drawing is empty and whose frame setup is left to View.
 */
#include "zelmora/map/map_view.h"

ZMMapView::~ZMMapView() = default;

ZMMapView* ZMMapView::initWithFrame(const zelmora::platform::Rect& frame) {
  return static_cast<ZMMapView*>(View::initWithFrame(frame));
}

void ZMMapView::drawRect(const zelmora::platform::Rect& /*dirty*/) {}
