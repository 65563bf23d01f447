#include "zelmora/reckoning/dead_reckoning.h"

#include <cstdint>
#include <stdexcept>

#include "zelmora/platform/log.h"
#include "zelmora/platform/motion_sensor.h"

using zelmora::platform::MotionSensor;
using zelmora::platform::Text;

namespace {

// The process's motion sensor connection, shared by every tracker and every caller of
// sms_initialize(); 0 while none is open. Not guarded: opening and closing are serialised by
// the callers.
MotionSensor::Handle dataPort = 0;

// The handle in the log's pointer form, as "%p" shows it.
const void* asPointer(MotionSensor::Handle handle) {
  return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(handle));
}

}  // namespace

std::int32_t sms_initialize() {
  // A connection already open is kept rather than replaced: replacing it would leave the
  // older one open with nobody holding its handle.
  if (MotionSensor::isOpen(dataPort)) return MotionSensor::kOpened;
  return MotionSensor::open(dataPort);
}

ZMDeadReckoning::ZMDeadReckoning() = default;

ZMDeadReckoning::~ZMDeadReckoning() = default;

void ZMDeadReckoning::startReckoning() {
  const std::int32_t result = sms_initialize();
  zelmora::platform::log("initReturn: %i dataPort: %p", result, asPointer(dataPort));
}

void ZMDeadReckoning::stopReckoning() {
  MotionSensor::release(dataPort);  // its result tells nothing the caller could act on
  dataPort = 0;
}

double ZMDeadReckoning::distanceTravelled() const {
  const auto reckoned = reckonedPoint();
  return reckoned ? reckoned->distanceTo(startPoint()) : 0.0;
}

double ZMDeadReckoning::directionTravelled() const {
  const auto start = startPoint();
  return start ? start->directionTo(reckonedPoint()) : 0.0;
}

void ZMDeadReckoning::addTrackingPoint(const Text& key) {
  auto reckoned = reckonedPoint();
  if (!reckoned)
    throw std::invalid_argument("ZMDeadReckoning::addTrackingPoint: there is no reckoned point");
  addTrackingPoint(key, std::move(reckoned));
}

void ZMDeadReckoning::addTrackingPoint(const Text& key, std::shared_ptr<ZMCoordinate> point) {
  if (key.isNull()) throw std::invalid_argument("ZMDeadReckoning::addTrackingPoint: null key");
  if (!point) throw std::invalid_argument("ZMDeadReckoning::addTrackingPoint: null point");
  trackingPoints_.insert_or_assign(key, std::move(point));
}

void ZMDeadReckoning::removeTrackingPoint(const Text& key) {
  trackingPoints_.erase(key);
}

std::shared_ptr<ZMCoordinate> ZMDeadReckoning::trackingPoint(const Text& key) const {
  const auto it = trackingPoints_.find(key);
  return it == trackingPoints_.end() ? nullptr : it->second;
}

double ZMDeadReckoning::distaceFromTrackingPoint(const Text& key) const {
  const auto reckoned = reckonedPoint();
  return reckoned ? reckoned->distanceTo(trackingPoint(key)) : 0.0;
}

double ZMDeadReckoning::accuracyFromTrackingPoint(const Text& key) const {
  const auto stored = trackingPoint(key);
  return distanceAccuracy() + (stored ? stored->precision() : 0.0);
}

double ZMDeadReckoning::directionFromTrackingPoint(const Text& key) const {
  const auto stored = trackingPoint(key);
  return stored ? stored->directionTo(reckonedPoint()) : 0.0;
}

double ZMDeadReckoning::declinationFromTrackingPoint(const Text& key) const {
  zelmora::platform::log("TODO declinationFromTrackingPoint: %@", trackingPoint(key));
  return directionAccuracy();
}
