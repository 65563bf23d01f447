/// \file
/// The base of the views a host application shows: a rectangle of its window (the frame) and a
/// drawing hook. The library's views derive from it; it draws nothing itself and knows no
/// window system, so a host wires it to its own toolkit.
#pragma once

#include "zelmora/platform/object.h"

namespace zelmora::platform {

/// A rectangle: its origin, then its size, in the view system's points (32-bit floats).
struct Rect {
  float x = 0.0f;       ///< The origin's horizontal position, in points.
  float y = 0.0f;       ///< The origin's vertical position, in points.
  float width = 0.0f;   ///< The width in points; the library does not check its sign.
  float height = 0.0f;  ///< The height in points; the library does not check its sign.

  /// Whether all four values are equal (as floats: NaN equals nothing).
  friend bool operator==(const Rect&, const Rect&) = default;
};

/// The base view: a frame and a drawing hook, for a host's toolkit to show.
class ZELMORA_EXPORT View : public Object {
 public:
  /// A view with the empty frame at the origin.
  View() = default;
  /// A view with frame as its frame (initWithFrame() is not called).
  explicit View(const Rect& frame) : frame_(frame) {}
  ~View() override;

  /// Takes frame as the view's frame and answers the view; the base never fails, so the answer
  /// is never null. Subclasses that override it call the base and answer what it answers.
  virtual View* initWithFrame(const Rect& frame);

  /// Draws the part `dirty` of the view; the base draws nothing.
  virtual void drawRect(const Rect& dirty);

  /// The view's rectangle in its window.
  const Rect& frame() const noexcept { return frame_; }
  /// Takes frame as the view's rectangle; nothing is redrawn.
  void setFrame(const Rect& frame) noexcept { frame_ = frame; }

 private:
  Rect frame_;
};

}  // namespace zelmora::platform
