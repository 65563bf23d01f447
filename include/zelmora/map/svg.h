/// \file
/// A map document drawn as an SVG picture: its title, its legend and layers, tracks as
/// polylines with a marker at each end, named places as labelled markers, a graticule with
/// degree labels, a scale bar and a north arrow. The map subsystem knows nothing of fixes: a
/// caller gives plain latitude and longitude points (the console turns its fixes into them).
///
/// The projection is a transverse Mercator on the WGS 84 ellipsoid whose central meridian
/// and origin are the centre of the points' bounding box, with scale 1 on the central
/// meridian: across a few tens of kilometres distances and angles stay true to better than
/// one part in 10 000, and north is straight up at the centre. All sizes are in SVG user
/// units, which a renderer shows as CSS pixels (96 to the inch).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zelmora/map/map.h"

namespace zelmora::map {

/// A point of a track: WGS 84 degrees, latitude north positive in [-90, 90], longitude east
/// positive in [-180, 180]. A point outside those ranges or not finite is left out.
struct TrackPoint {
  double latitude = 0.0;   ///< degrees, north positive
  double longitude = 0.0;  ///< degrees, east positive
};

/// A track: a name (for the picture's legend; may be empty) and its segments in order, each
/// a polyline. A break between segments (a lost fix) is drawn as a gap. An empty segment is
/// left out; a segment of one point is drawn as a dot.
struct TrackLine {
  std::string name;                               ///< UTF-8; empty for none
  std::vector<std::vector<TrackPoint>> segments;  ///< in the order travelled
};

/// A named place drawn as a labelled marker.
struct Place {
  std::string name;        ///< UTF-8 label; empty for a marker alone
  double latitude = 0.0;   ///< degrees, north positive
  double longitude = 0.0;  ///< degrees, east positive
};

/// What is drawn on the map, apart from the document.
struct MapContent {
  std::vector<TrackLine> tracks;  ///< drawn in order, the last on top
  std::vector<Place> places;      ///< drawn above the tracks
};

/// The picture's size and frame, in SVG user units (CSS pixels).
struct SvgOptions {
  double width = 800.0;   ///< of the whole picture; at least 200
  double height = 600.0;  ///< of the whole picture; at least 150
  /// The space kept free around the points inside the map area, so that markers and labels at
  /// the edge stay whole.
  double padding = 40.0;
  /// The smallest span shown, in metres: a single point or a short track is shown with this
  /// much ground around it rather than magnified without end.
  double minimumSpan = 200.0;
};

/// A position in the picture, in user units from its top-left corner, x to the right and y
/// downward.
struct SvgPoint {
  double x = 0.0;  ///< user units from the left edge
  double y = 0.0;  ///< user units from the top edge
};

/// The placement of the map area in the picture and the projection that fills it; what a
/// caller needs to find a point in the rendered picture.
class ZELMORA_EXPORT SvgLayout {
 public:
  /// The layout svgDocument() uses for content and options: the map area is the picture
  /// less a title band (when the map shows its title) and a side panel (when it shows a
  /// legend or has layers), and the points' bounding box, padded, fills it at one scale.
  /// Throws std::invalid_argument for a size below the smallest one.
  static SvgLayout of(const ZMMap& map, const MapContent& content, const SvgOptions& options);

  /// Whether there is anything to place: false when the content has no valid point, in which
  /// case project() answers the centre of the map area.
  bool hasPoints() const noexcept { return hasPoints_; }
  /// Where a point lands in the picture.
  SvgPoint project(double latitude, double longitude) const;
  /// The latitude and longitude (degrees) at a position of the picture, as {x: longitude,
  /// y: latitude}.
  SvgPoint unproject(SvgPoint point) const;
  /// Ground metres per user unit at the centre; positive.
  double metresPerUnit() const noexcept { return metresPerUnit_; }
  /// The centre of the projection: latitude and longitude in degrees.
  double centreLatitude() const noexcept { return centreLatitude_; }
  /// \copydoc centreLatitude()
  double centreLongitude() const noexcept { return centreLongitude_; }

  /// The map area, in user units: its left edge, top edge, width and height.
  double areaX = 0.0;
  double areaY = 0.0;       ///< \copydoc areaX
  double areaWidth = 0.0;   ///< \copydoc areaX
  double areaHeight = 0.0;  ///< \copydoc areaX

 private:
  bool hasPoints_ = false;
  double centreLatitude_ = 0.0;
  double centreLongitude_ = 0.0;
  double centreNorthing_ = 0.0;  // metres, of the centre on the central meridian
  double offsetX_ = 0.0;         // metres from the centre to the middle of the points' box
  double offsetY_ = 0.0;
  double metresPerUnit_ = 1.0;
};

/// The colours of the markers at a track's ends, distinct from every other colour of the
/// picture so that a reader (or a test) can find them: the first point of each track is a
/// disc of kTrackStartColour, the last a disc of kTrackEndColour, each of radius 5 units.
inline constexpr std::string_view kTrackStartColour = "#00c853";
/// The colour of the marker at a track's last point; see kTrackStartColour.
inline constexpr std::string_view kTrackEndColour = "#d50000";

/// The SVG document (UTF-8, standalone) of map and content. The title is drawn when the map
/// shows it (ZMMap::showTitle()) and has one; the legend panel, when the map shows its legend,
/// lists the tracks by name, the legend's labels each with its image (an `<image>` whose href
/// is the image's name, when it has one) and the layers with their names and info, in the
/// map's order. Every text is escaped for XML; bytes that are not UTF-8 or characters XML
/// cannot carry become U+FFFD. A map with no point draws its frame, title and legend and
/// nothing geographic (no graticule, scale bar or north arrow: there is nothing to measure).
/// Throws std::invalid_argument for a size below the smallest one.
ZELMORA_EXPORT std::string svgDocument(const ZMMap& map, const MapContent& content,
                                       const SvgOptions& options = {});

/// Writes svgDocument() to path, replacing the file there: written beside it and renamed
/// into place, so that a reader never sees half a picture. Throws std::system_error with the
/// path in its message when it cannot be written.
ZELMORA_EXPORT void writeSvgFile(const std::string& path, const ZMMap& map,
                                 const MapContent& content, const SvgOptions& options = {});

/// Checks before a run that writeSvgFile() can write path: that it is not a directory and that
/// the file it is written through (path with ".part" after it) can be made beside it, which
/// is made and removed again; path itself is not touched. Throws std::system_error as
/// writeSvgFile() does.
ZELMORA_EXPORT void checkSvgFileWritable(const std::string& path);

/// Text escaped for XML character data and attribute values: `&`, `<`, `>`, `"` and `'` as
/// entities, tabs, newlines and carriage returns as character references, other control
/// characters and ill-formed UTF-8 as U+FFFD.
ZELMORA_EXPORT std::string xmlEscaped(std::string_view text);

}  // namespace zelmora::map
