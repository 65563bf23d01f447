/// \file
/// ZMMap: a small map document for a host application to show: a title, a legend of labelled
/// images, two display flags and an ordered list of layers. It holds no coordinates and draws
/// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "zelmora/map/map_layer.h"
#include "zelmora/platform/image.h"
#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

/// A map document: a title, a legend of labelled images, two display flags and an ordered
/// list of layers.
///
/// Misuse is refused before anything changes, so a map that throws is as it was: an index
/// outside the valid range throws std::out_of_range, and a null layer, image or label given to
/// an operation that stores or removes it throws std::invalid_argument. A map is used from one
/// thread at a time.
class ZELMORA_EXPORT ZMMap : public zelmora::platform::Object {
 public:
  /// Title: the translation of "Untitled Map" (that text itself without one); the title hidden,
  /// the legend shown; no legend entries and no layers.
  ZMMap();
  ~ZMMap() override;
  /// Not copyable: a map is shared by reference.
  ZMMap(const ZMMap&) = delete;
  /// Not copyable: a map is shared by reference.
  ZMMap& operator=(const ZMMap&) = delete;

  /// \name Title and display flags
  ///@{

  /// The title; null when the map has none.
  const zelmora::platform::Text& title() const noexcept { return title_; }
  /// Keeps the text it is given (null leaves the map without a title); given the very text it
  /// holds, it does nothing.
  void setTitle(const zelmora::platform::Text& title);
  /// Whether a host shows the title: false for a new map. The library only keeps the flag.
  bool showTitle() const noexcept { return show_title_; }
  /// Sets showTitle().
  void setShowTitle(bool show) noexcept { show_title_ = show; }
  /// Whether a host shows the legend: true for a new map. The library only keeps the flag.
  bool showLegend() const noexcept { return show_legend_; }
  /// Sets showLegend().
  void setShowLegend(bool show) noexcept { show_legend_ = show; }
  ///@}

  /// \name Legend
  /// Labels compare by content; each holds one image.
  ///@{

  /// Stores image under label, replacing the image of an equal label (which keeps its place).
  /// Throws std::invalid_argument when image or label is null.
  void addImageToLegend(std::shared_ptr<zelmora::platform::Image> image,
                        const zelmora::platform::Text& label);
  /// Removes label and its image; an absent label changes nothing. Throws
  /// std::invalid_argument when label is null.
  void removeLegendImageLabeled(const zelmora::platform::Text& label);
  /// A new list of every label, in the order in which they were first added.
  std::vector<zelmora::platform::Text> legendLabels() const;
  /// The image under label; null when there is none (a null label has none).
  std::shared_ptr<zelmora::platform::Image> imageForLegendLabel(
      const zelmora::platform::Text& label) const;
  ///@}

  /// \name Layers
  /// Indexed from 0; one layer may stand in the list more than once. The operations that
  /// store or remove a layer throw std::invalid_argument for a null one.
  ///@{

  /// The number of entries in the list (a layer listed twice counts twice).
  std::uint32_t countLayers() const noexcept { return static_cast<std::uint32_t>(layers_.size()); }
  /// The entry at index, below countLayers(); std::out_of_range otherwise.
  std::shared_ptr<ZMMapLayer> layerAtIndex(std::uint32_t index) const;
  /// Appends layer, even when it is listed already.
  void addLayer(std::shared_ptr<ZMMapLayer> layer);
  /// Removes every entry that is this very layer (layers compare by identity); the others keep
  /// their order. A layer not in the list changes nothing.
  void removeLayer(const std::shared_ptr<ZMMapLayer>& layer);
  /// Inserts layer before the entry at index; index countLayers() appends, a greater one
  /// throws std::out_of_range.
  void insertLayer(std::shared_ptr<ZMMapLayer> layer, std::uint32_t index);
  /// Removes the layer at index, below countLayers(), with every other entry of that layer;
  /// std::out_of_range otherwise.
  void removeLayerAtIndex(std::uint32_t index);
  /// Puts layer in place of the entry at index, below countLayers(); std::out_of_range
  /// otherwise. Other entries of the replaced layer stay.
  void replaceLayerAtIndex(std::uint32_t index, std::shared_ptr<ZMMapLayer> layer);
  ///@}

 private:
  void checkIndex(const char* operation, std::uint32_t index, std::uint32_t limit) const;

  zelmora::platform::Text title_;
  bool show_title_ = false;
  std::vector<std::pair<zelmora::platform::Text, std::shared_ptr<zelmora::platform::Image>>>
      legend_;
  bool show_legend_ = true;
  std::vector<std::shared_ptr<ZMMapLayer>> layers_;
};
