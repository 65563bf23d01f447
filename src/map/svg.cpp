/*
 * Draws the tracks and places of a map as an SVG document and writes it to disk. SvgLayout::of
 * first fits the valid points into the picture, fixing one scale and centre; project and unproject
 * then convert between degrees and picture units with those values. Writer appends the elements to
 * one string in painting order, so what comes later lies on top. writeSvgFile finishes that string
 * before it touches the disk, then writes a neighbouring part file and renames it into place.
 */
#include "zelmora/map/svg.h"

#include <fmt/format.h>
#include <GeographicLib/Constants.hpp>
#include <GeographicLib/TransverseMercator.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "zelmora/platform/text.h"

namespace zelmora::map {

namespace {

constexpr double kSmallestWidth = 200.0;
// With a title and the greatest padding this still leaves height to draw in: 150 − 40 − 16 = 94
// for the area, less 2 · 40 = 14.
constexpr double kSmallestHeight = 150.0;
constexpr double kTitleBand = 40.0;
// Taken from the map area by SvgLayout::of and filled by Writer::panel, both on the word of
// showsPanel; the two have to agree or the panel would cover the map.
constexpr double kPanelWidth = 200.0;
constexpr double kInset = 8.0;  // between the picture's frame and the map area

// Scale 1 on the central meridian: the map's centre is true, not shrunk as UTM's is.
const GeographicLib::TransverseMercator& projection() {
  // Built once, on first use. The central meridian is an argument of each Forward and Reverse
  // call, so one object serves maps centred anywhere.
  static const GeographicLib::TransverseMercator tm(GeographicLib::Constants::WGS84_a(),
                                                    GeographicLib::Constants::WGS84_f(), 1.0);
  return tm;
}

// Applied both when the layout is fitted and when tracks and places are drawn, so a point that is
// left out neither stretches the map nor appears on it.
bool valid(double latitude, double longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && std::abs(latitude) <= 90.0 &&
         std::abs(longitude) <= 180.0;
}

// SvgLayout::of runs this twice, for the box in degrees and then for the box in metres; both
// passes must see the same points, which is why the filter sits here.
template <typename F>
void forEachPoint(const MapContent& content, F&& f) {
  for (const auto& track : content.tracks) {
    for (const auto& segment : track.segments) {
      for (const auto& p : segment) {
        if (valid(p.latitude, p.longitude)) f(p.latitude, p.longitude);
      }
    }
  }
  for (const auto& place : content.places) {
    if (valid(place.latitude, place.longitude)) f(place.latitude, place.longitude);
  }
}

// Decides both the band reserved by the layout and the heading that is drawn. A title that is set
// but not shown still reaches the document's title element.
bool showsTitle(const ZMMap& map) {
  return map.showTitle() && !map.title().isNull();
}

bool hasNamedTrack(const MapContent& content) {
  return std::any_of(content.tracks.begin(), content.tracks.end(),
                     [](const TrackLine& t) { return !t.name.empty(); });
}

// Tracks without names have no line in the legend, so they alone do not cost the map its panel
// width.
bool showsPanel(const ZMMap& map, const MapContent& content) {
  return map.showLegend() &&
         (hasNamedTrack(content) || !map.legendLabels().empty() || map.countLayers() > 0);
}

// A number for an attribute, in the C locale's notation whatever the program's locale.
std::string num(double value) {
  if (std::abs(value) < 5e-3) value = 0.0;  // no "-0.00"
  return fmt::format("{:.2f}", value);
}

// The largest of 1, 2 and 5 times a power of ten that is at most limit (positive).
double niceBelow(double limit) {
  // For a limit of 340 the power is 100: 500 is too large, 200 fits and is returned. The small
  // tolerance accepts a candidate that equals the limit but for rounding.
  const double power = std::pow(10.0, std::floor(std::log10(limit)));
  for (const double m : {5.0, 2.0, 1.0}) {
    if (m * power <= limit * (1.0 + 1e-9)) return m * power;
  }
  // Met only if rounding in the logarithm puts the power itself above the limit.
  return power;
}

// The graticule's step in degrees: the smallest of 1, 2 and 5 times a power of ten (then 10,
// 15, 30, 45 and 90) that draws at most about six lines across span.
double graticuleStep(double span) {
  // A span of 0.9° wants 0.15 and gets 0.2, the first candidate not below it. The floor keeps a
  // vanishing span from asking for a step of zero.
  const double wanted = std::max(span / 6.0, 1e-6);
  // Beyond 5° the series would go on to 20 and 50, which do not divide the circle into familiar
  // parts, so a list takes over: 58 finds nothing in it and gets 90.
  if (wanted > 5.0) {
    for (const double step : {10.0, 15.0, 30.0, 45.0}) {
      if (step >= wanted) return step;
    }
    return 90.0;
  }
  // Needs no end condition: wanted is at most 5 here, so the search stops by 5 · 1 at the latest.
  // The tolerance covers the rounding gathered by multiplying power up from 1e-6.
  for (double power = 1e-6;; power *= 10.0) {
    for (const double m : {1.0, 2.0, 5.0}) {
      if (m * power >= wanted * (1.0 - 1e-9)) return m * power;
    }
  }
}

std::string degreeLabel(double value, double step, bool latitude) {
  // As many decimals as the step itself needs: 0.2 gives ceil(0.699) = 1, 0.05 gives 2, and 5
  // gives 0. Taking off 1e-9 stops a step of 0.1 from reaching 2 through a rounding error in the
  // logarithm.
  const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 7);
  const char hemisphere = latitude ? (value < 0 ? 'S' : 'N') : (value < 0 ? 'W' : 'E');
  double shown = std::abs(value);
  // Lines are reached by repeated addition, so the equator may arrive as a tiny number; it has to
  // count as 0 to lose its hemisphere letter. The 180° meridian is neither east nor west and loses
  // its letter too.
  if (shown < step * 1e-6) shown = 0.0;
  return fmt::format("{:.{}f}\u00b0{}", shown, decimals,
                     shown == 0.0 || (!latitude && shown == 180.0) ? ' ' : hemisphere);
}

std::string lengthLabel(double metres) {
  // The general format drops trailing zeros: 2000 gives "2 km" and 0.5 gives "0.5 m".
  if (metres >= 1000.0) return fmt::format("{:g} km", metres / 1000.0);
  return fmt::format("{:g} m", metres);
}

// Text for the side panel, cut to about what its width holds at size px (DejaVu Sans averages
// some 0.6 em a character) with an ellipsis; the whole text goes in a tooltip.
std::string panelText(std::string_view text, double size, double width) {
  // At size 12 and width 168 this is 168 / 7.2, so 23 characters. They are counted by UTF-8
  // sequence, not by byte, so that a cut never falls inside one.
  const auto fits = static_cast<std::size_t>(width / (0.6 * size));
  std::size_t characters = 0, at = 0;
  while (at < text.size() && characters < fits) {
    // At least one byte per round, so that a sequence length of 0 could not hold the loop in
    // place.
    at += std::max<std::size_t>(platform::utf8SequenceLength(text, at), 1);
    ++characters;
  }
  if (at >= text.size()) return xmlEscaped(text);
  std::size_t cut = 0;  // one character fewer, for the ellipsis
  // Of 23 characters that fit, 22 are kept and the ellipsis is the last. The condition is written
  // as i + 1 because characters − 1 would wrap around at zero.
  for (std::size_t i = 0; i + 1 < characters; ++i) {
    cut += std::max<std::size_t>(platform::utf8SequenceLength(text, cut), 1);
  }
  // Escaped after the cut, since cutting escaped text could split an entity such as &amp;. The
  // result carries markup of its own, so callers insert it as it is, inside a text element.
  return xmlEscaped(text.substr(0, cut)) + "\u2026<title>" + xmlEscaped(text) + "</title>";
}

// Picked by a track's index modulo four, both on the map and in the legend; the fifth track has
// the first one's colour again.
constexpr std::array<std::string_view, 4> kTrackColours{"#1565c0", "#6a1b9a", "#ef6c00", "#00838f"};

constexpr std::string_view kFont = "DejaVu Sans, Verdana, sans-serif";

// Good for one document: it keeps references to the map, the content and the options, which must
// outlive it, and document() moves the finished text out. The layout is made in the constructor,
// so an unusable picture size throws before anything is written.
class Writer {
 public:
  Writer(const ZMMap& map, const MapContent& content, const SvgOptions& options)
      : map_(map),
        content_(content),
        options_(options),
        layout_(SvgLayout::of(map, content, options)) {}

  std::string document() {
    const double w = options_.width;
    const double h = options_.height;
    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    // The size and the viewBox get the same two numbers, so one unit of every coordinate below is
    // one pixel at the picture's natural size.
    out_ += fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "version=\"1.1\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
        "font-family=\"{2}\">\n",
        num(w), num(h), kFont);
    if (!map_.title().isNull()) {
      out_ += "<title>" + xmlEscaped(map_.title().view()) + "</title>\n";
    }
    // A stroke of width 1 is centred on its edge; set in by half a unit, it covers whole pixels
    // and stays inside the picture.
    out_ += fmt::format(
        "<rect class=\"frame\" x=\"0.5\" y=\"0.5\" width=\"{}\" height=\"{}\" fill=\"#ffffff\" "
        "stroke=\"#424242\" stroke-width=\"1\"/>\n",
        num(w - 1.0), num(h - 1.0));
    if (showsTitle(map_)) {
      out_ += fmt::format(
          "<text class=\"title\" x=\"{}\" y=\"27\" font-size=\"20\" font-weight=\"bold\" "
          "fill=\"#212121\">{}</text>\n",
          num(kInset + 8.0), xmlEscaped(map_.title().view()));
    }
    mapArea();
    if (showsPanel(map_, content_)) panel();
    out_ += "</svg>\n";
    // A member is not moved from by a plain return; without the move the whole document would be
    // copied.
    return std::move(out_);
  }

 private:
  void mapArea() {
    const auto& l = layout_;
    out_ += fmt::format(
        "<clipPath id=\"map-area\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/>"
        "</clipPath>\n",
        num(l.areaX), num(l.areaY), num(l.areaWidth), num(l.areaHeight));
    out_ += fmt::format(
        "<rect class=\"map-area\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#f7f9f4\" "
        "stroke=\"#757575\" stroke-width=\"1\"/>\n",
        num(l.areaX), num(l.areaY), num(l.areaWidth), num(l.areaHeight));
    // Without points the layout has no centre or scale, on which everything below depends, so only
    // the empty area is drawn.
    if (!l.hasPoints()) return;
    out_ += "<g clip-path=\"url(#map-area)\">\n";
    graticule();
    // Tracks cover the graticule and places cover the tracks. The scale bar and the arrow follow
    // outside the clipped group, above them all.
    for (std::size_t i = 0; i < content_.tracks.size(); ++i) track(i);
    places();
    out_ += "</g>\n";
    scaleBar();
    northArrow();
  }

  std::string pointList(const std::vector<SvgPoint>& points) {
    std::string list;
    for (const auto& p : points) {
      if (!list.empty()) list += ' ';
      list += num(p.x) + ',' + num(p.y);
    }
    return list;
  }

  void graticule() {
    const auto& l = layout_;
    double minLat = 90.0, maxLat = -90.0, minLon = 180.0, maxLon = -180.0;
    // Looks at 25 points, not just the corners, because parallels curve on this projection: north
    // of the equator, the highest latitude along the top edge lies at its middle.
    for (int i = 0; i <= 4; ++i) {
      for (int j = 0; j <= 4; ++j) {
        const SvgPoint g =
            l.unproject({l.areaX + l.areaWidth * i / 4.0, l.areaY + l.areaHeight * j / 4.0});
        minLat = std::min(minLat, g.y);
        maxLat = std::max(maxLat, g.y);
        minLon = std::min(minLon, g.x);
        maxLon = std::max(maxLon, g.x);
      }
    }
    // Kept just short of the poles, where all meridians meet in a point.
    minLat = std::max(minLat, -89.999);
    maxLat = std::min(maxLat, 89.999);
    const double latStep = graticuleStep(maxLat - minLat);
    const double lonStep = graticuleStep(maxLon - minLon);
    // Each line is drawn as 32 short pieces, since parallels and meridians are curves here; two
    // end points would give a straight chord.
    constexpr int kSamples = 32;
    const double bottom = l.areaY + l.areaHeight;
    // Meridians are labelled along the bottom edge and parallels down the left one. The latitude
    // and longitude at the middle of those edges serve to find where each line meets them.
    const double bottomLat = l.unproject({l.areaX + l.areaWidth / 2.0, bottom}).y;
    const double leftLon = l.unproject({l.areaX, l.areaY + l.areaHeight / 2.0}).x;
    std::string lines, labels;
    // Begins at the first multiple of the step inside the range: from 47.3 with a step of 0.5,
    // ceil(94.6) · 0.5 = 47.5. Labels thus fall on round values wherever the map lies.
    for (double lat = std::ceil(minLat / latStep) * latStep; lat <= maxLat; lat += latStep) {
      std::vector<SvgPoint> points;
      for (int k = 0; k <= kSamples; ++k) {
        points.push_back(l.project(lat, minLon + (maxLon - minLon) * k / kSamples));
      }
      lines += "<polyline points=\"" + pointList(points) + "\"/>\n";
      const SvgPoint at = l.project(lat, leftLon);
      // The upper limit leaves room for the 10-unit text under the area's top edge; the lower one
      // matches scaleBar, whose background starts 44 units above the bottom.
      if (at.y > l.areaY + 12.0 && at.y < bottom - 46.0) {  // clear of the scale bar
        labels += fmt::format("<text x=\"{}\" y=\"{}\">{}</text>\n", num(l.areaX + 4.0),
                              num(at.y - 3.0), xmlEscaped(degreeLabel(lat, latStep, true)));
      }
    }
    for (double lon = std::ceil(minLon / lonStep) * lonStep; lon <= maxLon; lon += lonStep) {
      std::vector<SvgPoint> points;
      for (int k = 0; k <= kSamples; ++k) {
        points.push_back(l.project(minLat + (maxLat - minLat) * k / kSamples, lon));
      }
      lines += "<polyline points=\"" + pointList(points) + "\"/>\n";
      const SvgPoint at = l.project(bottomLat, lon);
      // The 60 units at the right leave room for the label, which starts beside its line and would
      // otherwise be cut off by the clip path.
      if (at.x > l.areaX + 4.0 && at.x < l.areaX + l.areaWidth - 60.0) {
        labels += fmt::format("<text x=\"{}\" y=\"{}\">{}</text>\n", num(at.x + 3.0),
                              num(bottom - 4.0), xmlEscaped(degreeLabel(lon, lonStep, false)));
      }
    }
    out_ += "<g class=\"graticule\" fill=\"none\" stroke=\"#b0bec5\" stroke-width=\"0.75\">\n" +
            lines + "</g>\n";
    out_ +=
        "<g class=\"graticule-labels\" font-size=\"10\" fill=\"#546e7a\">\n" + labels + "</g>\n";
  }

  void track(std::size_t index) {
    const TrackLine& t = content_.tracks[index];
    const std::string_view colour = kTrackColours[index % kTrackColours.size()];
    // Taken over all segments, so a track has one start and one end marker however often it is
    // interrupted.
    std::optional<SvgPoint> first, last;
    std::string body;
    for (const auto& segment : t.segments) {
      // Every segment gets a polyline of its own, so the gap between two segments is not bridged.
      // An invalid point inside a segment is dropped and its neighbours are joined.
      std::vector<SvgPoint> points;
      for (const auto& p : segment) {
        if (valid(p.latitude, p.longitude))
          points.push_back(layout_.project(p.latitude, p.longitude));
      }
      if (points.empty()) continue;
      if (!first) first = points.front();
      last = points.back();
      // One point makes no line, so it becomes a dot; it switches off the stroke it would inherit
      // from the group.
      if (points.size() == 1) {
        body += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"2.5\" fill=\"{}\" stroke=\"none\"/>\n",
                            num(points[0].x), num(points[0].y), colour);
      } else {
        body += "<polyline points=\"" + pointList(points) + "\"/>\n";
      }
    }
    if (!first) return;
    out_ += fmt::format(
        "<g class=\"track\" fill=\"none\" stroke=\"{}\" stroke-width=\"3\" "
        "stroke-linejoin=\"round\" stroke-linecap=\"round\">\n",
        colour);
    if (!t.name.empty()) out_ += "<title>" + xmlEscaped(t.name) + "</title>\n";
    out_ += body;
    // The end marker is drawn second and so covers the start of a round trip.
    for (const auto& [point, fill, role] : {std::tuple{*first, kTrackStartColour, "start"},
                                            std::tuple{*last, kTrackEndColour, "end"}}) {
      out_ += fmt::format(
          "<circle class=\"{}\" cx=\"{}\" cy=\"{}\" r=\"5\" fill=\"{}\" stroke=\"#ffffff\" "
          "stroke-width=\"1.5\"/>\n",
          role, num(point.x), num(point.y), fill);
    }
    out_ += "</g>\n";
  }

  void places() {
    std::string body;
    for (const auto& place : content_.places) {
      if (!valid(place.latitude, place.longitude)) continue;
      const SvgPoint p = layout_.project(place.latitude, place.longitude);
      body += fmt::format(
          "<circle cx=\"{}\" cy=\"{}\" r=\"4\" fill=\"#212121\" stroke=\"#ffffff\" "
          "stroke-width=\"1.5\"/>\n",
          num(p.x), num(p.y));
      // The white stroke is painted before the fill and forms a halo that keeps the name readable
      // over lines.
      if (!place.name.empty()) {
        body += fmt::format(
            "<text x=\"{}\" y=\"{}\" stroke=\"#ffffff\" stroke-width=\"3\" "
            "paint-order=\"stroke\">{}</text>\n",
            num(p.x + 7.0), num(p.y + 4.0), xmlEscaped(place.name));
      }
    }
    if (body.empty()) return;
    out_ += "<g class=\"places\" font-size=\"12\" fill=\"#212121\">\n" + body + "</g>\n";
  }

  void scaleBar() {
    const auto& l = layout_;
    // At most a quarter of the area's width: 800 units at 2 m each allow 400 m, niceBelow gives
    // 200 m, and the bar is 100 units long.
    const double metres = niceBelow(l.areaWidth / 4.0 * l.metresPerUnit());
    const double length = metres / l.metresPerUnit();
    const double x = l.areaX + 12.0;
    // The background runs from 44 to 20 units above the area's bottom, between the lowest label of
    // a parallel and the row of meridian labels; graticule() relies on this position.
    const double y = l.areaY + l.areaHeight - 30.0;
    out_ += "<g class=\"scale-bar\">\n";
    out_ += fmt::format(
        "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"24\" fill=\"#ffffff\" "
        "fill-opacity=\"0.8\"/>\n",
        num(x - 4.0), num(y - 14.0), num(length + 8.0));
    out_ += fmt::format(
        "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"5\" fill=\"#212121\" stroke=\"#212121\" "
        "stroke-width=\"1\"/>\n",
        num(x), num(y + 2.0), num(length / 2.0));
    out_ += fmt::format(
        "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"5\" fill=\"#ffffff\" stroke=\"#212121\" "
        "stroke-width=\"1\"/>\n",
        num(x + length / 2.0), num(y + 2.0), num(length / 2.0));
    out_ += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#212121\">{}</text>\n",
                        num(x), num(y - 2.0), xmlEscaped(lengthLabel(metres)));
    out_ += "</g>\n";
  }

  // North at the arrow itself: the grid's north differs from true north by the meridian
  // convergence there, nothing at the centre and a little away from it.
  void northArrow() {
    const auto& l = layout_;
    const double cx = l.areaX + l.areaWidth - 22.0;
    const double cy = l.areaY + 30.0;
    // unproject answers with the longitude in x and the latitude in y, hence the order at.y, at.x
    // in the call below.
    const SvgPoint at = l.unproject({cx, cy});
    double x = 0.0, y = 0.0, gamma = 0.0, k = 0.0;
    projection().Forward(l.centreLongitude(), at.y, at.x, x, y, gamma, k);
    // gamma is the bearing of grid north clockwise from true north, and a positive SVG rotation
    // turns clockwise, so true north needs the opposite sign: a gamma of 1.5 tilts the arrow 1.5°
    // to the left.
    out_ += fmt::format("<g class=\"north-arrow\" transform=\"translate({} {}) rotate({})\">\n",
                        num(cx), num(cy), num(-gamma));
    out_ +=
        "<path d=\"M 0 -16 L 7 8 L 0 3 L -7 8 Z\" fill=\"#212121\" stroke=\"#ffffff\" "
        "stroke-width=\"1\"/>\n"
        "<text x=\"0\" y=\"-19\" font-size=\"12\" font-weight=\"bold\" text-anchor=\"middle\" "
        "fill=\"#212121\">N</text>\n</g>\n";
  }

  void panel() {
    const double x = options_.width - kPanelWidth;
    const double top = layout_.areaY;
    // The baseline of the next entry; each entry moves it down by its own height. Entries past the
    // bottom of the panel are hidden by the clip path, not moved or counted.
    double y = top + 16.0;
    out_ += fmt::format(
        "<clipPath id=\"legend-area\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/>"
        "</clipPath>\n",
        num(x), num(top), num(kPanelWidth - kInset), num(layout_.areaHeight));
    out_ += "<g class=\"legend\" clip-path=\"url(#legend-area)\" fill=\"#212121\">\n";
    // Captures y by reference, so a heading also advances the baseline for what follows it.
    auto heading = [&](std::string_view text) {
      out_ +=
          fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"13\" font-weight=\"bold\">{}</text>\n",
                      num(x), num(y), xmlEscaped(text));
      y += 20.0;
    };
    if (hasNamedTrack(content_) || !map_.legendLabels().empty()) heading("Legend");
    for (std::size_t i = 0; i < content_.tracks.size(); ++i) {
      // Unnamed tracks are skipped but still counted by i, which keeps each legend colour the same
      // as on the map.
      if (content_.tracks[i].name.empty()) continue;
      out_ += fmt::format(
          "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"{}\" stroke-width=\"3\"/>\n",
          num(x), num(y - 4.0), num(x + 16.0), num(y - 4.0),
          kTrackColours[i % kTrackColours.size()]);
      out_ += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"12\">{}</text>\n", num(x + 22.0),
                          num(y), panelText(content_.tracks[i].name, 12.0, kPanelWidth - 32.0));
      y += 18.0;
    }
    for (const auto& label : map_.legendLabels()) {
      const auto image = map_.imageForLegendLabel(label);
      // The image's name serves as its link, so an image without one gets the same empty box as a
      // label without an image.
      if (image && !image->name().isNull() && !image->name().view().empty()) {
        out_ +=
            fmt::format("<image x=\"{}\" y=\"{}\" width=\"16\" height=\"16\" xlink:href=\"{}\"/>\n",
                        num(x), num(y - 12.0), xmlEscaped(image->name().view()));
      } else {
        out_ += fmt::format(
            "<rect x=\"{}\" y=\"{}\" width=\"14\" height=\"14\" fill=\"none\" "
            "stroke=\"#757575\"/>\n",
            num(x + 1.0), num(y - 11.0));
      }
      out_ += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"12\">{}</text>\n", num(x + 22.0),
                          num(y), panelText(label.view(), 12.0, kPanelWidth - 32.0));
      y += 20.0;
    }
    if (map_.countLayers() > 0) {
      // The baseline has moved only if something stands above; then the layers get an extra gap.
      if (y > top + 16.0) y += 8.0;
      heading("Layers");
      for (std::uint32_t i = 0; i < map_.countLayers(); ++i) {
        const auto layer = map_.layerAtIndex(i);
        out_ +=
            fmt::format("<g class=\"layer\"><text x=\"{}\" y=\"{}\" font-size=\"12\">{}</text>",
                        num(x), num(y), panelText(layer->name().view(), 12.0, kPanelWidth - 10.0));
        y += 14.0;
        if (!layer->info().view().empty()) {
          out_ += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"10\" fill=\"#616161\">{}</text>",
                              num(x + 8.0), num(y),
                              panelText(layer->info().view(), 10.0, kPanelWidth - 18.0));
          y += 14.0;
        }
        out_ += "</g>\n";
        y += 4.0;
      }
    }
    out_ += "</g>\n";
  }

  const ZMMap& map_;
  const MapContent& content_;
  const SvgOptions& options_;
  SvgLayout layout_;
  std::string out_;
};

}  // namespace

SvgLayout SvgLayout::of(const ZMMap& map, const MapContent& content, const SvgOptions& options) {
  // Written as negated comparisons so that a NaN is refused as well; infinity would pass them and
  // is tested separately.
  if (!(options.width >= kSmallestWidth) || !(options.height >= kSmallestHeight) ||
      !std::isfinite(options.width) || !std::isfinite(options.height)) {
    throw std::invalid_argument(fmt::format("a map picture of {} by {} is smaller than {} by {}",
                                            options.width, options.height, kSmallestWidth,
                                            kSmallestHeight));
  }
  SvgLayout layout;
  const double band = showsTitle(map) ? kTitleBand : 0.0;
  const double panel = showsPanel(map, content) ? kPanelWidth : 0.0;
  // For 800 by 600 with title and panel: the area starts at (8, 48) and measures 800 − 200 − 16 =
  // 584 by 600 − 40 − 16 = 544.
  layout.areaX = kInset;
  layout.areaY = band + kInset;
  layout.areaWidth = options.width - panel - 2.0 * kInset;
  layout.areaHeight = options.height - band - 2.0 * kInset;

  double minLat = 90.0, maxLat = -90.0, minLon = 180.0, maxLon = -180.0;
  forEachPoint(content, [&](double lat, double lon) {
    layout.hasPoints_ = true;
    minLat = std::min(minLat, lat);
    maxLat = std::max(maxLat, lat);
    minLon = std::min(minLon, lon);
    maxLon = std::max(maxLon, lon);
  });
  // The area is already set, so a map without points still gets its frame.
  if (!layout.hasPoints_) return layout;
  layout.centreLatitude_ = (minLat + maxLat) / 2.0;
  layout.centreLongitude_ = (minLon + maxLon) / 2.0;
  double x = 0.0, y = 0.0;
  projection().Forward(layout.centreLongitude_, layout.centreLatitude_, layout.centreLongitude_, x,
                       y);
  // Northings count from the equator; subtracting the centre's leaves small values around zero,
  // and unproject has to add it back.
  layout.centreNorthing_ = y;

  // The projected box of the points, centred in the area at the one scale that fits it.
  double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
  // A second pass, because the projection needs the centre found by the first, and because a box
  // in degrees is not a rectangle in metres.
  forEachPoint(content, [&](double lat, double lon) {
    projection().Forward(layout.centreLongitude_, lat, lon, x, y);
    y -= layout.centreNorthing_;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  });
  const double padding = std::clamp(options.padding, 0.0, 40.0);
  const double usableWidth = layout.areaWidth - 2.0 * padding;
  const double usableHeight = layout.areaHeight - 2.0 * padding;
  const double span = std::max(options.minimumSpan, 1.0);
  // The largest of the three is the scale at which everything fits: 3000 m by 1000 m in 500 by 400
  // units needs 6 and 2.5, so 6 is used. The span, at least 1 m, sets the scale for a single
  // point, whose box is 0 by 0 and would leave project dividing by zero.
  layout.metresPerUnit_ = std::max({(maxX - minX) / usableWidth, (maxY - minY) / usableHeight,
                                    span / std::min(usableWidth, usableHeight)});
  // The middle of the box in metres need not be the projected middle of the box in degrees; this
  // offset makes up the difference and centres the drawing.
  layout.offsetX_ = (minX + maxX) / 2.0;
  layout.offsetY_ = (minY + maxY) / 2.0;
  return layout;
}

SvgPoint SvgLayout::project(double latitude, double longitude) const {
  const double cx = areaX + areaWidth / 2.0;
  const double cy = areaY + areaHeight / 2.0;
  if (!hasPoints_) return {cx, cy};
  double x = 0.0, y = 0.0;
  projection().Forward(centreLongitude_, latitude, longitude, x, y);
  y -= centreNorthing_;
  // Northing grows upwards and SVG's y downwards, hence the minus for y only.
  return {cx + (x - offsetX_) / metresPerUnit_, cy - (y - offsetY_) / metresPerUnit_};
}

// Undoes project step by step, so a change to either belongs in both. It has no answer for a
// layout without points; Writer calls it only after checking hasPoints.
SvgPoint SvgLayout::unproject(SvgPoint point) const {
  const double cx = areaX + areaWidth / 2.0;
  const double cy = areaY + areaHeight / 2.0;
  const double x = (point.x - cx) * metresPerUnit_ + offsetX_;
  const double y = -(point.y - cy) * metresPerUnit_ + offsetY_ + centreNorthing_;
  double lat = 0.0, lon = 0.0;
  projection().Reverse(centreLongitude_, x, y, lat, lon);
  return {lon, lat};
}

std::string svgDocument(const ZMMap& map, const MapContent& content, const SvgOptions& options) {
  return Writer(map, content, options).document();
}

namespace {

// Beside the file, so that the rename that puts it in place stays on one file system.
std::string partPath(const std::string& path) {
  return path + ".part";
}

// A stream may fail without setting errno; a code of 0 would read as success, so EIO stands in.
// Callers clear errno before opening, lest an older error be reported.
[[noreturn]] void fail(const std::string& path, int error) {
  throw std::system_error(error != 0 ? error : EIO, std::generic_category(),
                          "cannot write the map to " + path);
}

}  // namespace

// Tries the part file, not the target, so an existing map stays as it is. A directory needs its
// own test: the part file beside it could be created, and only the final rename would fail.
void checkSvgFileWritable(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) fail(path, EISDIR);
  const std::string part = partPath(path);
  errno = 0;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) fail(path, errno);
  }
  // Comes after the block that closes the stream, since some platforms refuse to remove an open
  // file.
  std::filesystem::remove(part, ec);
}

void writeSvgFile(const std::string& path, const ZMMap& map, const MapContent& content,
                  const SvgOptions& options) {
  // Built before any file is opened, so that an exception from the layout leaves the disk
  // unchanged.
  const std::string text = svgDocument(map, content, options);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) fail(path, EISDIR);
  const std::string part = partPath(path);
  errno = 0;
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) fail(path, errno);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes what is still buffered, so an error such as a full disk may show only now; the
  // check has to follow it.
  out.close();
  if (!out) {
    // Saved first, because removing the part file can change errno.
    const int error = errno;
    std::filesystem::remove(part, ec);
    fail(path, error);
  }
  // Until this step the old file at path is intact, and a failure before or during it removes the
  // part file and reports the error.
  std::filesystem::rename(part, path, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    fail(path, ec.value());
  }
}

std::string xmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  platform::appendXmlEscaped(out, text);
  return out;
}

}  // namespace zelmora::map
