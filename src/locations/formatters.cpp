/*
 * Turns locations and coordinates into display text, plain or attributed, and takes text back as a
 * value. The attributed form wraps whatever the same class's plain-text method returns, so the two
 * share one wording. In the other direction the text object itself becomes the value, so a caller
 * that wants a location must build one from it. No method here reads or writes a member of its
 * formatter, and the coordinate formatter is offered as one shared instance.
 */
#include <memory>
#include <stdexcept>

#include "zelmora/locations/coordinate_formatter.h"
#include "zelmora/locations/location.h"
#include "zelmora/locations/location_formatter.h"
#include "zelmora/platform/bundle.h"
#include "zelmora/platform/format.h"

using zelmora::platform::AttributedString;
using zelmora::platform::Bundle;
using zelmora::platform::Dictionary;
using zelmora::platform::Object;
using zelmora::platform::Text;

namespace {

constexpr const char* kLocationFormatKey = "%@ at %@";

// Both formatters hand the string back as the value, unparsed.
bool storeString(std::shared_ptr<const Object>* value, const Text& string, const char* who) {
  // A missing out-reference throws instead of answering false, so a caller sees either true or an
  // exception.
  if (!value)
    throw std::invalid_argument(std::string(who) +
                                "::getObjectValue: the value out-reference must be given");
  *value = string.object();
  return true;
}

std::shared_ptr<AttributedString> attributed(const Text& plain,
                                             const std::shared_ptr<const Dictionary>& attributes) {
  // An absent text stays absent instead of becoming an attributed string around nothing. The
  // coordinate formatter can reach this with a null value, or with a location that has no
  // coordinate.
  if (plain.isNull()) return nullptr;
  return std::make_shared<AttributedString>(plain, attributes);
}

}  // namespace

// --- ZMLocationFormatter ---

ZMLocationFormatter::~ZMLocationFormatter() = default;

// The cast of a null pointer is null too, so a null value and an object of another class take the
// same path: name and coordinate stay null and the format still runs over them.
Text ZMLocationFormatter::stringForObjectValue(const std::shared_ptr<const Object>& value) const {
  std::shared_ptr<ZMCoordinate> coordinate;
  Text name;
  if (const auto* location = dynamic_cast<const ZMLocationProtocol*>(value.get())) {
    coordinate = location->coordinate();
    name = location->locationName();
  }
  // The key doubles as the untranslated format. lookupFormat gives a translation only after
  // checking it against the key, and the key itself otherwise, which matters because the arguments
  // below are fixed: the name, then the coordinate.
  const char* format = Bundle::mainBundle().lookupFormat(kLocationFormatKey);
  return Text(zelmora::platform::format(format, name, coordinate));
}

bool ZMLocationFormatter::getObjectValue(std::shared_ptr<const Object>* value, const Text& string,
                                         Text*) const {
  return storeString(value, string, "ZMLocationFormatter");
}

std::shared_ptr<AttributedString> ZMLocationFormatter::attributedStringForObjectValue(
    const std::shared_ptr<const Object>& value,
    const std::shared_ptr<const Dictionary>& attributes) const {
  return attributed(stringForObjectValue(value), attributes);
}

// --- ZMCoordinateFormatter ---

ZMCoordinateFormatter::~ZMCoordinateFormatter() = default;

std::shared_ptr<ZMCoordinateFormatter> ZMCoordinateFormatter::formatter() {
  // Never released; the initialisation of a function-local static is made once, and other
  // threads that ask meanwhile wait for it.
  static const auto* point_formatter =
      new std::shared_ptr<ZMCoordinateFormatter>(std::make_shared<ZMCoordinateFormatter>());
  return *point_formatter;
}

Text ZMCoordinateFormatter::stringForObjectValue(const std::shared_ptr<const Object>& value) const {
  if (!value) return nullptr;
  // A location's text may be absent, which description() cannot say.
  if (const auto* location = dynamic_cast<const ZMLocation*>(value.get()))
    return location->descriptionText();
  // Coordinates end here, as does an object that implements ZMLocationProtocol without being a
  // ZMLocation.
  return Text(value->description());
}

bool ZMCoordinateFormatter::getObjectValue(std::shared_ptr<const Object>* value, const Text& string,
                                           Text*) const {
  return storeString(value, string, "ZMCoordinateFormatter");
}

std::shared_ptr<AttributedString> ZMCoordinateFormatter::attributedStringForObjectValue(
    const std::shared_ptr<const Object>& value,
    const std::shared_ptr<const Dictionary>& attributes) const {
  return attributed(stringForObjectValue(value), attributes);
}
