// The base of the views a host application shows: a rectangle of its window (the frame) and a
// drawing hook. The library's views derive from it; it draws nothing itself and knows no
// window system, so a host wires it to its own toolkit.
#pragma once

#include "zelmora/platform/object.h"

namespace zelmora::platform {

// A rectangle: its origin, then its size, in the view system's points (32-bit floats).
struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  friend bool operator==(const Rect&, const Rect&) = default;
};

class ZELMORA_EXPORT View : public Object {
 public:
  // A view with the empty frame at the origin.
  View() = default;
  explicit View(const Rect& frame) : frame_(frame) {}
  ~View() override;

  // Takes frame as the view's frame and answers the view; the base never fails, so the answer
  // is never null. Subclasses that override it call the base and answer what it answers.
  virtual View* initWithFrame(const Rect& frame);

  // Draws the part `dirty` of the view; the base draws nothing.
  virtual void drawRect(const Rect& dirty);

  const Rect& frame() const noexcept { return frame_; }
  void setFrame(const Rect& frame) noexcept { frame_ = frame; }

 private:
  Rect frame_;
};

}  // namespace zelmora::platform
