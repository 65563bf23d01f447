/*
 * Stores a view's frame and supplies a drawRect() that draws nothing.
 */
#include "zelmora/platform/view.h"

namespace zelmora::platform {

View::~View() = default;

View* View::initWithFrame(const Rect& frame) {
  frame_ = frame;
  return this;
}

void View::drawRect(const Rect& /*dirty*/) {}

}  // namespace zelmora::platform
