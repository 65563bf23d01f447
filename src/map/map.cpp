/*
 * Keeps a map's title, its ordered layers and its legend of labelled images. Arguments are checked
 * before anything changes, so a call refused for a null or an index leaves the map as it was. The
 * same layer may stand at several positions, since adding, inserting and replacing do not look for
 * duplicates, while a legend label occurs once. No method takes a lock.
 */
#include "zelmora/map/map.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "zelmora/platform/bundle.h"

using zelmora::platform::Image;
using zelmora::platform::Text;

namespace {

void requireLayer(const char* operation, const std::shared_ptr<ZMMapLayer>& layer) {
  if (!layer) throw std::invalid_argument(fmt::format("ZMMap::{}: null layer", operation));
}

void requireLabel(const char* operation, const Text& label) {
  if (label.isNull()) throw std::invalid_argument(fmt::format("ZMMap::{}: null label", operation));
}

}  // namespace

ZMMap::ZMMap() : title_(zelmora::platform::Bundle::mainBundle().localizedString("Untitled Map")) {}

ZMMap::~ZMMap() {
  setTitle(nullptr);
  legend_.clear();
  layers_.clear();
}

void ZMMap::setTitle(const Text& title) {
  // Identity decides, not wording: another text object with the same characters is still stored.
  if (title.isSameObject(title_)) return;
  title_ = title;
}

void ZMMap::addImageToLegend(std::shared_ptr<Image> image, const Text& label) {
  requireLabel("addImageToLegend", label);
  if (!image) throw std::invalid_argument("ZMMap::addImageToLegend: null image");
  const auto entry =
      std::find_if(legend_.begin(), legend_.end(), [&](const auto& e) { return e.first == label; });
  // A known label keeps its place and only its image changes: adding A, B and then A again leaves
  // the order A, B.
  if (entry != legend_.end()) {
    entry->second = std::move(image);
  } else {
    legend_.emplace_back(label, std::move(image));
  }
}

void ZMMap::removeLegendImageLabeled(const Text& label) {
  requireLabel("removeLegendImageLabeled", label);
  std::erase_if(legend_, [&](const auto& e) { return e.first == label; });
}

std::vector<Text> ZMMap::legendLabels() const {
  std::vector<Text> labels;
  labels.reserve(legend_.size());
  for (const auto& entry : legend_) labels.push_back(entry.first);
  return labels;
}

std::shared_ptr<Image> ZMMap::imageForLegendLabel(const Text& label) const {
  const auto entry =
      std::find_if(legend_.begin(), legend_.end(), [&](const auto& e) { return e.first == label; });
  // Null images are refused on entry, so null here means that the label is not in the legend.
  return entry != legend_.end() ? entry->second : nullptr;
}

// The limit is exclusive and comes from the caller, while the message reports the real number of
// layers.
void ZMMap::checkIndex(const char* operation, std::uint32_t index, std::uint32_t limit) const {
  if (index >= limit)
    throw std::out_of_range(
        fmt::format("ZMMap::{}: index {} beyond the {} layers", operation, index, layers_.size()));
}

std::shared_ptr<ZMMapLayer> ZMMap::layerAtIndex(std::uint32_t index) const {
  checkIndex("layerAtIndex", index, countLayers());
  return layers_[index];
}

void ZMMap::addLayer(std::shared_ptr<ZMMapLayer> layer) {
  requireLayer("addLayer", layer);
  layers_.push_back(std::move(layer));
}

void ZMMap::removeLayer(const std::shared_ptr<ZMMapLayer>& layer) {
  requireLayer("removeLayer", layer);
  // The argument may be one of the entries themselves: hold it while they go.
  const std::shared_ptr<ZMMapLayer> removing = layer;
  // Takes out every entry that points to this layer; a layer that is not in the map changes
  // nothing.
  std::erase(layers_, removing);
}

void ZMMap::insertLayer(std::shared_ptr<ZMMapLayer> layer, std::uint32_t index) {
  requireLayer("insertLayer", layer);
  // One more than the count, so that the end is a valid place: with 3 layers, index 3 appends and
  // index 4 throws.
  checkIndex("insertLayer", index, countLayers() + 1);
  layers_.insert(layers_.begin() + index, std::move(layer));
}

void ZMMap::removeLayerAtIndex(std::uint32_t index) {
  checkIndex("removeLayerAtIndex", index, countLayers());
  // Removal goes by layer, not by position: with A, B, A, index 0 leaves only B. The argument
  // refers into layers_ itself, which is why removeLayer takes its own copy first.
  removeLayer(layers_[index]);
}

void ZMMap::replaceLayerAtIndex(std::uint32_t index, std::shared_ptr<ZMMapLayer> layer) {
  requireLayer("replaceLayerAtIndex", layer);
  checkIndex("replaceLayerAtIndex", index, countLayers());
  layers_[index] = std::move(layer);
}
