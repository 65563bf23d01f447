#include "zelmora/locations/location.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "zelmora/platform/notification_center.h"

using zelmora::platform::Image;
using zelmora::platform::NotificationCenter;
using zelmora::platform::Text;

const char ZMLocationEstablishedNotification[] = "zelmora.location.established";
const char ZMLocationMovedNotification[] = "zelmora.location.moved";
const char ZMLocationForgottenNotification[] = "zelmora.location.forgotten";

namespace {

// The names as Text, built once, so that a post does not build its name anew.
const Text& establishedName() {
  static const Text name(ZMLocationEstablishedNotification);
  return name;
}

const Text& movedName() {
  static const Text name(ZMLocationMovedNotification);
  return name;
}

}  // namespace

ZMLocationProtocol::~ZMLocationProtocol() = default;

// --- Making locations ---

std::shared_ptr<ZMLocation> ZMLocation::locationWithCoordinate(
    std::shared_ptr<ZMCoordinate> coordinate, Text name) {
  auto location = std::make_shared<ZMLocation>();
  location->initWithCoordinate(std::move(coordinate), std::move(name));
  return location;
}

std::shared_ptr<ZMLocation> ZMLocation::locationWithCoordinate(
    std::shared_ptr<ZMCoordinate> coordinate, Text name, Text type, Text url,
    std::shared_ptr<Image> icon) {
  auto location = std::make_shared<ZMLocation>();
  location->initWithCoordinate(std::move(coordinate), std::move(name), std::move(type),
                               std::move(url), std::move(icon));
  return location;
}

std::shared_ptr<ZMLocation> ZMLocation::locationWithCoordinate(
    std::shared_ptr<ZMCoordinate> coordinate, Text name, Text type, Text url,
    std::shared_ptr<Image> icon, bool notify) {
  auto location = std::make_shared<ZMLocation>();
  location->initWithCoordinate(std::move(coordinate), std::move(name), std::move(type),
                               std::move(url), std::move(icon), notify);
  return location;
}

std::shared_ptr<ZMLocation> ZMLocation::locationWithCopy(const ZMLocationProtocol* source) {
  auto location = std::make_shared<ZMLocation>();
  location->initCopy(source);
  return location;
}

// --- Initializers and teardown ---

void ZMLocation::initWithCoordinate(std::shared_ptr<ZMCoordinate> coordinate, Text name, Text type,
                                    Text url, std::shared_ptr<Image> icon, bool notify) {
  const bool announce = notify && !name.isNull() && coordinate != nullptr;
  if (announce) requireShared("initWithCoordinate");

  send_notes_ = false;
  setCoordinate(std::move(coordinate));
  setLocationName(std::move(name));
  setLocationType(std::move(type));
  setLocationURL(std::move(url));
  setLocationIcon(std::move(icon));

  // The location is live once every field is stored, even when an observer of the
  // announcement throws: it is never left half made.
  struct Live {
    bool& flag;
    ~Live() { flag = true; }
  } live{send_notes_};
  if (announce) post(establishedName());
}

void ZMLocation::initCopy(const ZMLocationProtocol* source) {
  if (!source) {
    initWithCoordinate(nullptr, nullptr, nullptr, nullptr, nullptr, false);
    return;
  }
  // Read in the order coordinate, name, type, URL, icon, all before anything is stored, so a
  // location may be initialised as a copy of itself.
  auto coordinate = source->coordinate();
  Text name = source->locationName();
  Text type = source->locationType();
  Text url = source->locationURL();
  auto icon = source->locationIcon();
  initWithCoordinate(std::move(coordinate), std::move(name), std::move(type), std::move(url),
                     std::move(icon), false);
}

ZMLocation::~ZMLocation() {
  send_notes_ = false;
  // Through the setters, as every other change; with the flag off none of them posts.
  ZMLocation::setCoordinate(nullptr);
  ZMLocation::setLocationName(nullptr);
  ZMLocation::setLocationType(nullptr);
  ZMLocation::setLocationURL(nullptr);
  ZMLocation::setLocationIcon(nullptr);
}

// --- Attributes ---

void ZMLocation::setCoordinate(std::shared_ptr<ZMCoordinate> coordinate) {
  if (coordinate == location_) return;
  if (send_notes_) requireShared("setCoordinate");
  if (!location_ && send_notes_) post(establishedName());
  location_ = std::move(coordinate);
  if (send_notes_) post(movedName());
}

void ZMLocation::setLocationName(Text name) {
  if (name.isSameObject(name_)) return;
  if (send_notes_) requireShared("setLocationName");
  name_ = std::move(name);
  if (send_notes_) post(movedName());
}

void ZMLocation::setLocationURL(Text url) {
  if (url.isSameObject(url_)) return;
  if (send_notes_) requireShared("setLocationURL");
  url_ = std::move(url);
  if (send_notes_) post(movedName());
}

void ZMLocation::setLocationIcon(std::shared_ptr<Image> icon) {
  if (icon == icon_) return;
  if (send_notes_) requireShared("setLocationIcon");
  icon_ = std::move(icon);
  if (send_notes_) post(movedName());
}

void ZMLocation::setLocationType(Text type) {
  if (type.isSameObject(type_)) return;
  if (send_notes_) requireShared("setLocationType");
  type_ = std::move(type);
  if (send_notes_) post(movedName());
}

// --- Text and copy ---

Text ZMLocation::descriptionText() const {
  const auto c = coordinate();
  if (!c) return nullptr;
  return Text(c->description());
}

std::string ZMLocation::description() const {
  const Text text = descriptionText();
  return text.isNull() ? std::string("(null)") : text.str();
}

std::shared_ptr<ZMLocation> ZMLocation::copy() const {
  return locationWithCopy(this);
}

// --- Posting ---

void ZMLocation::post(const Text& name) {
  NotificationCenter::defaultCenter().post(name, shared_from_this());
}

void ZMLocation::requireShared(const char* operation) const {
  if (weak_from_this().expired())
    throw std::logic_error(fmt::format(
        "ZMLocation::{}: a location that posts must be owned by a std::shared_ptr (make it "
        "with a ZMLocation factory or std::make_shared)",
        operation));
}

// --- The special locations ---

namespace {

struct SpecialLocation {
  std::shared_ptr<ZMLocation> location;  // written once, under specialsMutex
  std::atomic<bool> ready{false};        // set once the location is made and announced
};

struct Specials {
  // One lock for all three kinds: an observer of one kind's announcement may ask for another
  // kind, and on this thread the lock lets it in, where one lock per kind could deadlock two
  // threads that create different kinds at once.
  std::recursive_mutex specialsMutex;
  SpecialLocation ZMNowhereLocation;
  SpecialLocation ZMAnywhereLocation;
  SpecialLocation ZMRestrictedLocation;
};

Specials& specials() {
  static auto* s = new Specials;  // never destroyed: the special locations outlive everything
  return *s;
}

}  // namespace

std::shared_ptr<ZMLocation> ZMLocation::specialLocation(std::int32_t kind) {
  Specials& s = specials();
  SpecialLocation& slot = kind == 0   ? s.ZMNowhereLocation
                          : kind == 1 ? s.ZMAnywhereLocation
                                      : s.ZMRestrictedLocation;
  if (slot.ready.load(std::memory_order_acquire)) return slot.location;

  std::lock_guard lock(s.specialsMutex);
  // Another thread may have made it meanwhile; or this very thread is announcing it right now
  // and an observer asks again: then it is the notification's own object.
  if (slot.location) return slot.location;

  std::shared_ptr<ZMCoordinate> coordinate;
  const char* name = nullptr;
  if (kind == 0) {
    coordinate = ZMCoordinate::nowhere();
    name = "Nowhere";
  } else if (kind == 1) {
    coordinate = ZMCoordinate::anywhere();
    name = "Anywhere";
  } else {
    coordinate = ZMCoordinate::restricted();
    name = "Restricted";
  }
  // Stored before it is initialised, so that a request made during its announcement finds it
  // instead of making a second one.
  slot.location = std::make_shared<ZMLocation>();
  struct Ready {
    std::atomic<bool>& flag;
    ~Ready() { flag.store(true, std::memory_order_release); }
  } ready{slot.ready};
  slot.location->initWithCoordinate(std::move(coordinate), Text(name));
  return slot.location;
}
