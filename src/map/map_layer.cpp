/*
 * Starts a layer with a placeholder name and info text; each setter skips its store when given the
 * same text object.
 */
#include "zelmora/map/map_layer.h"

using zelmora::platform::Text;

ZMMapLayer::ZMMapLayer() {
  setName("Unnamed Layer");
  setInfo("");
}

ZMMapLayer::~ZMMapLayer() {
  setName(nullptr);
  setInfo(nullptr);
}

void ZMMapLayer::setName(const Text& name) {
  if (name.isSameObject(name_)) return;
  name_ = name;
}

void ZMMapLayer::setInfo(const Text& info) {
  if (info.isSameObject(info_)) return;
  info_ = info;
}
