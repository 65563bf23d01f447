// UTM/UPS and MGRS through GeographicLib's UTMUPS and MGRS classes, with their errors turned
// into std::invalid_argument so that the public headers need none of GeographicLib's.
#include "zelmora/geodesy/grid.h"

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/MGRS.hpp>
#include <GeographicLib/UTMUPS.hpp>
#include <GeographicLib/Utility.hpp>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace zelmora::geodesy {
namespace {

using GeographicLib::GeographicErr;
using GeographicLib::MGRS;
using GeographicLib::UTMUPS;

// The latitude test is negated so that a NaN, for which every comparison is false, fails it too.
// Longitude has no range here: 540 passes, while an infinity or NaN does not.
void checkPoint(double latitude, double longitude, const char* function) {
  if (!(std::abs(latitude) <= 90.0) || !std::isfinite(longitude)) {
    throw std::invalid_argument(
        fmt::format("zelmora::geodesy::{}: ({}, {}) is not a latitude in [-90, 90] and a finite "
                    "longitude",
                    function, latitude, longitude));
  }
}

// Stricter than GeographicLib, whose zone arguments also take negative selectors such as
// UTMUPS::STANDARD: a caller of the public functions can name a real zone only, 0 to 60.
void checkZone(int zone, const char* function) {
  if (zone < UTMUPS::MINZONE || zone > UTMUPS::MAXZONE) {
    throw std::invalid_argument(
        fmt::format("zelmora::geodesy::{}: zone {} is neither UPS (0) nor a UTM zone in [1, 60]",
                    function, zone));
  }
}

// GeoConvert's separators between the tokens of a grid reference.
std::vector<std::string> tokens(std::string_view text) {
  static constexpr std::string_view kSpaces = " \t\n\v\f\r,";
  std::vector<std::string> words;
  std::size_t begin = text.find_first_not_of(kSpaces);
  while (begin != std::string_view::npos) {
    // The last word has no separator after it, so find_first_of gives npos; cut down to
    // text.size() it yields the right length and makes the next search end the loop. Runs of
    // separators count as one, so "a, b" is two words, and a text of separators alone gives none.
    const std::size_t end = std::min(text.find_first_of(kSpaces, begin), text.size());
    words.emplace_back(text.substr(begin, end - begin));
    begin = text.find_first_not_of(kSpaces, end);
  }
  return words;
}

// The one way from degrees to a grid position, for gridPosition and mgrsText alike. `function` is
// the public caller's name for the messages, and setzone is either a zone already checked or
// UTMUPS::STANDARD, which leaves the choice to the library; position.zone receives the zone used.
GridPosition forward(double latitude, double longitude, int setzone, const char* function) {
  checkPoint(latitude, longitude, function);
  GridPosition position;
  try {
    UTMUPS::Forward(latitude, longitude, position.zone, position.northern, position.easting,
                    position.northing, setzone);
  } catch (const GeographicErr& e) {
    throw std::invalid_argument(fmt::format("zelmora::geodesy::{}: {}", function, e.what()));
  }
  return position;
}

}  // namespace

GridPosition gridPosition(double latitude, double longitude) {
  return forward(latitude, longitude, UTMUPS::STANDARD, "gridPosition");
}

GridPosition gridPosition(const GeoPoint& point) {
  return gridPosition(point.latitude, point.longitude);
}

GridPosition gridPosition(const ZMCoordinate& coordinate) {
  return gridPosition(geoPoint(coordinate));
}

// Zone 0 forces UPS. A zone too far from the point for the library to project into ends as
// std::invalid_argument, not as a switch to the standard zone.
GridPosition gridPosition(double latitude, double longitude, int zone) {
  checkZone(zone, "gridPosition");
  return forward(latitude, longitude, zone, "gridPosition");
}

GeoPoint geoPoint(const GridPosition& position) {
  checkZone(position.zone, "geoPoint");
  GeoPoint point;
  try {
    UTMUPS::Reverse(position.zone, position.northern, position.easting, position.northing,
                    point.latitude, point.longitude);
  } catch (const GeographicErr& e) {
    throw std::invalid_argument(fmt::format("zelmora::geodesy::geoPoint: {}", e.what()));
  }
  return point;
}

// Decimals count from the metre, so 9 is a nanometre. geoPoint is called below only for its
// exceptions; its result is dropped.
std::string utmUpsText(const GridPosition& position, int decimals) {
  if (decimals < 0 || decimals > 9) {
    throw std::invalid_argument(fmt::format(
        "zelmora::geodesy::utmUpsText: {} decimals of a metre, not in [0, 9]", decimals));
  }
  // A position that does not read back is not printed.
  geoPoint(position);
  // Each nested precision takes the argument after its number, hence decimals twice.
  return fmt::format("{} {:.{}f} {:.{}f}", UTMUPS::EncodeZone(position.zone, position.northern),
                     position.easting, decimals, position.northing, decimals);
}

std::string utmUpsText(double latitude, double longitude, int decimals) {
  return utmUpsText(gridPosition(latitude, longitude), decimals);
}

GridPosition readUtmUps(std::string_view text) {
  // Builds the exception and leaves the throw to the caller, so that each exit shows as a throw
  // where it happens.
  const auto fail = [&](const std::string& why) {
    return std::invalid_argument(fmt::format(
        "zelmora::geodesy::readUtmUps: \"{}\" is not a UTM/UPS position: {}", text, why));
  };
  const std::vector<std::string> words = tokens(text);
  if (words.size() != 3) {
    throw fail(
        fmt::format("{} tokens, not the three of a zone, an easting and a northing", words.size()));
  }
  GridPosition position;
  // Index of the easting, with the northing right after it: 1 when the zone leads ("31N 448000
  // 5411000"), 0 when it comes last ("448000 5411000 31N").
  std::size_t first = 1;
  try {
    UTMUPS::DecodeZone(words[0], position.zone, position.northern);
  } catch (const GeographicErr& zoneFirst) {
    // The zone may come last, as GeoConvert allows; if neither end is a zone, the first one's
    // reason is the useful one.
    try {
      UTMUPS::DecodeZone(words[2], position.zone, position.northern);
      first = 0;
    } catch (const GeographicErr&) {
      throw fail(zoneFirst.what());
    }
  }
  try {
    position.easting = GeographicLib::Utility::val<double>(words[first]);
    position.northing = GeographicLib::Utility::val<double>(words[first + 1]);
    double latitude = 0.0;
    double longitude = 0.0;
    // Run for its range checks alone: numbers that parse but lie outside the zone's limits throw
    // here, and the degrees are discarded.
    UTMUPS::Reverse(position.zone, position.northern, position.easting, position.northing, latitude,
                    longitude);
  } catch (const GeographicErr& e) {
    throw fail(e.what());
  }
  return position;
}

// Each digit makes the square ten times finer: 0 names a 100 km square, 5 a metre and 11 a
// micrometre.
std::string mgrsText(double latitude, double longitude, int digits) {
  if (digits < 0 || digits > 11) {
    throw std::invalid_argument(
        fmt::format("zelmora::geodesy::mgrsText: {} digits, not in [0, 11]", digits));
  }
  const GridPosition position = forward(latitude, longitude, UTMUPS::STANDARD, "mgrsText");
  std::string text;
  try {
    // The original latitude goes along so that the band letter comes from it and need not be
    // worked out again from the northing.
    MGRS::Forward(position.zone, position.northern, position.easting, position.northing, latitude,
                  digits, text);
  } catch (const GeographicErr& e) {
    throw std::invalid_argument(fmt::format("zelmora::geodesy::mgrsText: {}", e.what()));
  }
  return text;
}

std::string mgrsText(const GeoPoint& point, int digits) {
  return mgrsText(point.latitude, point.longitude, digits);
}

GeoPoint readMgrs(std::string_view text) {
  const auto fail = [&](const std::string& why) {
    return std::invalid_argument(
        fmt::format("zelmora::geodesy::readMgrs: \"{}\" is not an MGRS reference: {}", text, why));
  };
  const std::vector<std::string> words = tokens(text);
  // A reference must be written without spaces: "31U DQ 48251 11932" counts as four tokens and is
  // refused.
  if (words.size() != 1) {
    throw fail(fmt::format("{} tokens, not one", words.size()));
  }
  GeoPoint point;
  try {
    int zone = 0;
    bool northern = true;
    double easting = 0.0;
    double northing = 0.0;
    int digits = 0;
    // The final true asks for the centre of the square, not its south-west corner: for a reference
    // to the metre that is half a metre further east and north. `digits` is filled by the call but
    // not used.
    MGRS::Reverse(words[0], zone, northern, easting, northing, digits, true);
    UTMUPS::Reverse(zone, northern, easting, northing, point.latitude, point.longitude);
  } catch (const GeographicErr& e) {
    throw fail(e.what());
  }
  return point;
}

}  // namespace zelmora::geodesy
