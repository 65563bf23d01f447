/*
 * Gives location sources their default behaviour and offers the factories that hand out concrete
 * ones. The defaults describe a source that knows nothing: empty names, the largest distance as
 * accuracy, no coordinate and no updates. A subclass that provides updates has to override both
 * start and stop, because the base versions throw. The core location factory hands out one shared
 * source, while the Bluetooth factory makes a new one for each call.
 */
#include "zelmora/sources/location_source.h"

#include "zelmora/platform/exception.h"
#include "zelmora/sources/bluetooth_gps_source.h"
#include "zelmora/sources/core_location_source.h"

using zelmora::platform::Object;
using zelmora::platform::Text;

// The name under which ZMCoreLocationSource posts an update; the posted object is the new
// coordinate.
const Text kZMLocationUpdate = "kZMLocationUpdate";
// The key in that notification's user info under which an observer finds the source that posted
// it.
const Text kZMLocationSource = "kZMLocationSource";

ZMLocationSource::~ZMLocationSource() = default;
ZMGPSDServer::~ZMGPSDServer() = default;
ZMGPSDClient::~ZMGPSDClient() = default;

Text ZMLocationSource::sourceName() const {
  return "";
}
Text ZMLocationSource::sourceType() const {
  return "";
}
// The largest distance stands for an unknown accuracy, so a comparison never prefers it to a real
// one.
double ZMLocationSource::horizontalAccuracy() const {
  return ZMDistanceMax;
}
double ZMLocationSource::verticalAccuracy() const {
  return ZMDistanceMax;
}
bool ZMLocationSource::knowsCurrentCoordinates() const {
  return false;
}
std::shared_ptr<ZMCoordinate> ZMLocationSource::currentCoordinates() const {
  return nullptr;
}
bool ZMLocationSource::canConvertCoordinateString(const Text&) const {
  return false;
}
std::shared_ptr<ZMCoordinate> ZMLocationSource::coordinateForString(const Text&) const {
  return nullptr;
}
bool ZMLocationSource::providesCoordinateUpdates() const {
  return false;
}

// A caller that asks providesCoordinateUpdates() first does not get here, as the default answer is
// false.
void ZMLocationSource::startCoordinateUpdates() {
  throw zelmora::platform::Exception("AbstractMethodNotImplemented",
                                     "startLocationUpdates not implemented in subclass", nullptr);
}

void ZMLocationSource::stopCoordinateUpdates() {
  throw zelmora::platform::Exception("AbstractMethodNotImplemented",
                                     "stopLocationUpdates not implemented in subclass", nullptr);
}

// The list is new on each call, but its one element is the same shared source each time.
std::shared_ptr<const ZMLocationSourceList> ZMLocationSource::locationSources() {
  return std::make_shared<const ZMLocationSourceList>(ZMLocationSourceList{CoreLocationSource()});
}

std::shared_ptr<ZMLocationSource> ZMLocationSource::GPSLocationSource(
    const std::shared_ptr<Object>&) {
  return nullptr;
}
std::shared_ptr<ZMLocationSource> ZMLocationSource::GPSDLocatoinSource(
    const std::shared_ptr<Object>&) {
  return nullptr;
}
std::shared_ptr<ZMLocationSource> ZMLocationSource::IPLocationSource() {
  return nullptr;
}
std::shared_ptr<ZMLocationSource> ZMLocationSource::CityLocationSource() {
  return nullptr;
}
std::shared_ptr<ZMLocationSource> ZMLocationSource::AddressLocationSource() {
  return nullptr;
}
std::shared_ptr<ZMLocationSource> ZMLocationSource::DNSLocationSource(
    const std::shared_ptr<Object>&) {
  return nullptr;
}

std::shared_ptr<ZMCoreLocationSource> ZMLocationSource::CoreLocationSource() {
  return ZMCoreLocationSource::coreLocationSource();
}

std::shared_ptr<ZMBluetoothGPSSource> ZMLocationSource::BluetoothGPSSource() {
  return std::make_shared<ZMBluetoothGPSSource>();
}

std::shared_ptr<const ZMLocationSourceList> ZMLocationSource::avaliableSources() {
  return nullptr;
}
