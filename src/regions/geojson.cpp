/*
 * Turns GeoJSON text into regions, one for each feature and in the text's order, and stops at the
 * first thing wrong. simdjson parses the whole text into a tree; the top level is checked, its
 * feature objects are gathered, and each is then named and built into a circle, polygon or
 * multipolygon. The helpers that walk coordinates throw a FeatureFault holding a path and a
 * complaint, such as "Polygon: hole 0: is not closed". The reader's loop catches it and adds the
 * origin and the feature to make a GeoJsonError. Reading from a file loads all of it first and
 * then takes the same path.
 */
#include "zelmora/regions/geojson.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

namespace zelmora::regions {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// What is wrong inside one feature; the reader adds which feature it is.
struct FeatureFault {
  std::string what;
};

// A FeatureFault does not derive from std::exception, so one thrown inside featureRegion's try
// block passes its std::invalid_argument handler and keeps its text as it is.
[[noreturn]] void fault(std::string what) {
  throw FeatureFault{std::move(what)};
}

const char* typeName(element_type type) {
  switch (type) {
    case element_type::ARRAY:
      return "an array";
    case element_type::OBJECT:
      return "an object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return "a number";
    case element_type::STRING:
      return "a string";
    case element_type::BOOL:
      return "a boolean";
    case element_type::NULL_VALUE:
      break;
  }
  return "null";
}

// A missing key gives nullopt, but a key whose value is null gives an element of type NULL_VALUE:
// a caller for whom the two mean the same has to test for both.
std::optional<element> member(const object& o, std::string_view key) {
  element value;
  if (o.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

std::string quoted(std::string_view text) {
  return fmt::format("\"{}\"", text);
}

// The number a JSON value holds, in the text JSON would give it.
std::string numberText(const element& e) {
  if (e.is_int64()) return std::to_string(e.get_int64().value_unsafe());
  if (e.is_uint64()) return std::to_string(e.get_uint64().value_unsafe());
  return fmt::format("{}", e.get_double().value_unsafe());
}

// GeoJSON writes longitude first and GeoPoint takes latitude first, so [13.4, 52.5] becomes
// GeoPoint{52.5, 13.4}. Ranges are not checked here: the Region factories refuse a latitude of 95.
GeoPoint position(const element& e, const std::string& where) {
  array numbers;
  if (e.get_array().get(numbers) != simdjson::SUCCESS) {
    fault(fmt::format("{}: a position is {}, not an array of numbers", where, typeName(e.type())));
  }
  double values[2] = {0.0, 0.0};
  std::size_t count = 0;
  for (const element n : numbers) {
    if (!n.is_number()) {
      fault(fmt::format("{}: a position holds {}, not a number", where, typeName(n.type())));
    }
    // Numbers after the second, such as an altitude, must still be numbers but are dropped.
    // get_double also converts integers, so [13, 52] works.
    if (count < 2) values[count] = n.get_double().value_unsafe();
    ++count;
  }
  if (count < 2) {
    fault(fmt::format("{}: a position has {} numbers, not longitude and latitude", where, count));
  }
  return GeoPoint{values[1], values[0]};
}

Ring ring(const element& e, const std::string& where) {
  array positions;
  if (e.get_array().get(positions) != simdjson::SUCCESS) {
    fault(fmt::format("{}: is {}, not an array of positions", where, typeName(e.type())));
  }
  Ring points;
  std::size_t index = 0;
  for (const element p : positions) {
    points.push_back(position(p, fmt::format("{}: position {}", where, index++)));
  }
  // The closing position counts: a triangle is written A, B, C, A.
  if (points.size() < 4) {
    fault(fmt::format("{}: has {} positions; a ring needs at least 4, the last one the first's",
                      where, points.size()));
  }
  const GeoPoint first = points.front(), last = points.back();
  // The comparison is exact, with no tolerance. Longitudes 180 and -180 are one meridian, so a
  // ring that starts at one and ends at the other is closed. The repeated position stays in the
  // result; Region drops it when it builds the ring.
  const bool closed =
      first.latitude == last.latitude &&
      (first.longitude == last.longitude || std::abs(first.longitude - last.longitude) == 360.0);
  if (!closed) fault(where + ": is not closed: its last position is not its first");
  return points;
}

Polygon polygon(const element& e, const std::string& where) {
  array rings;
  if (e.get_array().get(rings) != simdjson::SUCCESS) {
    fault(fmt::format("{}: coordinates are {}, not an array of rings", where, typeName(e.type())));
  }
  Polygon result;
  std::size_t index = 0;
  for (const element r : rings) {
    // The first ring is the outline and the later ones are holes, counted from 0 in messages: the
    // ring at index 1 is "hole 0".
    const std::string name =
        index == 0 ? where + ": outer ring" : fmt::format("{}: hole {}", where, index - 1);
    Ring points = ring(r, name);
    if (index == 0) {
      result.outer = std::move(points);
    } else {
      result.holes.push_back(std::move(points));
    }
    ++index;
  }
  if (index == 0) fault(where + ": has no rings");
  return result;
}

// The region of one feature, named `name`.
Region featureRegion(const object& feature, std::string name) {
  const auto geometryValue = member(feature, "geometry");
  object geometry;
  // A missing geometry and an explicit null are refused alike, since neither leaves anything to
  // build a region from.
  if (!geometryValue || geometryValue->type() == element_type::NULL_VALUE) {
    fault("has no geometry");
  }
  if (geometryValue->get_object().get(geometry) != simdjson::SUCCESS) {
    fault(fmt::format("its geometry is {}, not an object", typeName(geometryValue->type())));
  }
  std::string_view type;
  const auto typeValue = member(geometry, "type");
  if (!typeValue || typeValue->get_string().get(type) != simdjson::SUCCESS) {
    fault("its geometry has no \"type\" string");
  }
  const auto coordinates = member(geometry, "coordinates");
  // The type is judged before the coordinates are missed, so a GeometryCollection, which has no
  // "coordinates", is reported for its type.
  if (type != "Polygon" && type != "MultiPolygon" && type != "Point") {
    fault(
        fmt::format("its geometry is a {}; a region is a Polygon, a MultiPolygon or a Point "
                    "with a \"radius\" property",
                    type));
  }
  if (!coordinates) fault(fmt::format("{}: has no \"coordinates\"", type));
  // The Region factories throw std::invalid_argument for values that are well-formed JSON but no
  // usable shape, such as a radius of 0 or a vertex at a pole. The handler turns that into a
  // FeatureFault, so that the message also gets its feature's name.
  try {
    if (type == "Point") {
      const GeoPoint centre = position(*coordinates, "Point");
      object properties;
      std::optional<element> radius;
      // Missing properties, or properties that are not an object, leave the radius empty and end
      // in the same fault as a missing radius.
      if (const auto p = member(feature, "properties");
          p && p->get_object().get(properties) == simdjson::SUCCESS) {
        radius = member(properties, "radius");
      }
      if (!radius || !radius->is_number()) {
        fault("Point: needs a numeric \"radius\" property in metres to be a circle");
      }
      return Region::circle(std::move(name), centre, radius->get_double().value_unsafe());
    }
    if (type == "Polygon")
      return Region::polygon(std::move(name), polygon(*coordinates, "Polygon"));
    array polygons;
    if (coordinates->get_array().get(polygons) != simdjson::SUCCESS) {
      fault(fmt::format("MultiPolygon: coordinates are {}, not an array of polygons",
                        typeName(coordinates->type())));
    }
    std::vector<Polygon> parts;
    for (const element p : polygons) {
      // The argument is built before the part is appended, so parts.size() is this polygon's
      // index, from 0.
      parts.push_back(polygon(p, fmt::format("MultiPolygon: polygon {}", parts.size())));
    }
    if (parts.empty()) fault("MultiPolygon: has no polygons");
    return Region::multiPolygon(std::move(name), parts);
  } catch (const std::invalid_argument& e) {
    fault(fmt::format("{}: {}", type, e.what()));
  }
}

// The name a feature gives its region (see the header), and how an error names the feature.
std::pair<std::string, std::string> featureNames(const object& feature, std::size_t index) {
  // The order is the "name" property, then the "id", then the index. Only a string counts as a
  // name; any other type falls through to the id. Feature 2 with no name and the id 7 gives the
  // name "7" and is shown as "feature 2 (id 7)".
  object properties;
  if (const auto p = member(feature, "properties");
      p && p->get_object().get(properties) == simdjson::SUCCESS) {
    std::string_view name;
    if (const auto n = member(properties, "name");
        n && n->get_string().get(name) == simdjson::SUCCESS) {
      return {std::string(name), fmt::format("feature {} ({})", index, quoted(name))};
    }
  }
  if (const auto id = member(feature, "id")) {
    std::string_view text;
    if (id->get_string().get(text) == simdjson::SUCCESS) {
      return {std::string(text), fmt::format("feature {} (id {})", index, quoted(text))};
    }
    if (id->is_number()) {
      const std::string number = numberText(*id);
      return {number, fmt::format("feature {} (id {})", index, number)};
    }
  }
  return {std::to_string(index), fmt::format("feature {}", index)};
}

}  // namespace

std::vector<Region> readGeoJson(std::string_view text, std::string_view origin) {
  // For errors that belong to no single feature: npos stands where the feature's index would be.
  auto whole = [&](const std::string& what) {
    return GeoJsonError(fmt::format("{}: {}", origin, what), GeoJsonError::npos);
  };
  // The parser owns the parsed tree, and the elements, objects and string views below point into
  // it. It has to live until the last region is built; the regions get their names as strings of
  // their own.
  simdjson::dom::parser parser;
  element root;
  if (const auto error = parser.parse(text.data(), text.size()).get(root)) {
    throw whole(fmt::format("not valid JSON: {}", simdjson::error_message(error)));
  }
  object top;
  if (root.get_object().get(top) != simdjson::SUCCESS) {
    throw whole(fmt::format("the text is {}, not a GeoJSON object", typeName(root.type())));
  }
  // The member's presence is enough: even a null "crs" is refused.
  if (member(top, "crs")) {
    throw whole("has a \"crs\" member; GeoJSON's coordinates are WGS 84 longitude and latitude");
  }
  std::string_view type;
  if (const auto t = member(top, "type"); !t || t->get_string().get(type) != simdjson::SUCCESS) {
    throw whole("has no \"type\" string; a FeatureCollection or a Feature is expected");
  }
  // All features are gathered before any region is built, so an item that is not an object is
  // reported ahead of a bad geometry in an earlier feature.
  std::vector<object> features;
  if (type == "Feature") {
    features.push_back(top);
  } else if (type == "FeatureCollection") {
    const auto list = member(top, "features");
    array items;
    if (!list || list->get_array().get(items) != simdjson::SUCCESS) {
      throw whole("the FeatureCollection has no \"features\" array");
    }
    for (const element item : items) {
      object feature;
      if (item.get_object().get(feature) != simdjson::SUCCESS) {
        // Each earlier item has been appended, so features.size() is the index of this one.
        throw GeoJsonError(fmt::format("{}: feature {}: is {}, not a Feature object", origin,
                                       features.size(), typeName(item.type())),
                           features.size());
      }
      features.push_back(feature);
    }
  } else {
    throw whole(
        fmt::format("the top level is a {}; a FeatureCollection or a Feature is expected", type));
  }

  std::vector<Region> regions;
  for (std::size_t i = 0; i < features.size(); ++i) {
    // The names are read before the feature's type is checked, so that this error can name the
    // feature too. The name is moved into the region, while `shown` stays intact for the handler.
    auto [name, shown] = featureNames(features[i], i);
    try {
      std::string_view featureType;
      if (const auto t = member(features[i], "type");
          !t || t->get_string().get(featureType) != simdjson::SUCCESS || featureType != "Feature") {
        fault("is not a Feature (its \"type\" is not \"Feature\")");
      }
      regions.push_back(featureRegion(features[i], std::move(name)));
    } catch (const FeatureFault& f) {
      throw GeoJsonError(fmt::format("{}: {}: {}", origin, shown, f.what), i);
    }
  }
  return regions;
}

std::vector<Region> readGeoJsonFile(const std::string& path) {
  std::string text;
  bool read = false;
  // Cleared so that an error left by some earlier call is not reported as the reason this file
  // could not be read.
  errno = 0;
  try {
    std::ifstream in(path, std::ios::binary);
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail bit set and is neither good nor at its end. An
    // empty file counts as read and is then refused as invalid JSON.
    read = in.good() || in.eof();
  } catch (const std::exception&) {  // libstdc++ throws from a read that fails (a directory)
  }
  if (!read) {
    // A failure that left errno at 0 is reported as a plain input/output error.
    throw GeoJsonError(
        fmt::format("{}: cannot read: {}", path, std::strerror(errno != 0 ? errno : EIO)),
        GeoJsonError::npos);
  }
  return readGeoJson(text, path);
}

}  // namespace zelmora::regions
