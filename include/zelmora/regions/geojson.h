/// \file
/// Regions read from GeoJSON (RFC 7946): a FeatureCollection, or a single Feature, whose
/// features are regions for a Monitor (zelmora/regions/monitor.h).
///
/// What is accepted, per feature's geometry:
///   - Polygon: its first ring is the boundary, the others are holes; each ring has at least
///     four positions and ends where it begins (longitude -180 and 180 count as the same);
///   - MultiPolygon: the union of its polygons;
///   - Point with a numeric "radius" property in metres (more than 0, at most 10 000 km): the
///     circle of that radius around it.
/// Positions are [longitude, latitude] in degrees, an altitude after them ignored. Edges are
/// geodesics and the inside of a ring is its smaller side, whichever way it runs (see
/// zelmora/regions/region.h), so rings need not follow the right-hand rule nor be cut at the
/// antimeridian. Any other geometry type, a missing or null geometry, or a "crs" member is an
/// error. Members that RFC 7946 allows and that say nothing about the area (bbox, foreign
/// members, other properties) are ignored.
///
/// A region's name is the feature's "name" property when it is a string; else its "id" (a
/// string as it is, a number as JSON writes it); else its index in the file, in decimal.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zelmora/platform/export.h"
#include "zelmora/regions/region.h"

namespace zelmora::regions {

/// Why a GeoJSON text is not a set of regions. what() is one line: the origin (a file's path),
/// the feature (its index, and its name or id when it has one) and what is wrong, e.g.
/// `fences.geojson: feature 2 ("Harbour"): Polygon: outer ring: vertex 3: latitude 91 is
/// outside [-90, 90]`.
class ZELMORA_EXPORT GeoJsonError : public std::runtime_error {
 public:
  /// An error about the feature at `feature` (npos for the text as a whole).
  GeoJsonError(const std::string& message, std::size_t feature)
      : std::runtime_error(message), feature_(feature) {}
  /// The index of the feature that is wrong in the file's list of features, or npos when the
  /// text as a whole is (not JSON, not a FeatureCollection, unreadable).
  std::size_t feature() const noexcept { return feature_; }
  /// Stands for "no feature".
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  std::size_t feature_;
};

/// The regions of a GeoJSON text, in the order of its features; `origin` begins every error
/// message (a file's path, or a word such as "<input>"). GeoJsonError for anything wrong: a
/// text with one bad feature gives no regions at all.
ZELMORA_EXPORT std::vector<Region> readGeoJson(std::string_view text, std::string_view origin);

/// The regions of the GeoJSON file at `path`; GeoJsonError when it cannot be read (with the
/// system's reason) or is wrong as readGeoJson() says.
ZELMORA_EXPORT std::vector<Region> readGeoJsonFile(const std::string& path);

}  // namespace zelmora::regions
