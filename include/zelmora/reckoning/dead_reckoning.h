/// \file
/// ZMDeadReckoning: a tracker that measures how far and in which direction a moving observer
/// has gone from where it started, and from tracking points that the caller stores under keys
/// of its own. The host application sets the start and reckoned points; the tracker computes no
/// position itself and measures with ZMCoordinate's distanceTo() and directionTo().
#pragma once

#include <memory>
#include <unordered_map>

#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/atomic_shared.h"
#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"
#include "zelmora/reckoning/sms.h"

/// A dead-reckoning tracker: distances and bearings between the start point, the reckoned
/// point and tracking points stored under keys, and the opening of the motion sensor.
class ZELMORA_EXPORT ZMDeadReckoning : public zelmora::platform::Object {
 public:
  /// A tracker with no tracking points and null start and reckoned points. The motion sensor
  /// is not touched.
  ZMDeadReckoning();
  ~ZMDeadReckoning() override;
  /// Not copyable: a tracker is shared by reference.
  ZMDeadReckoning(const ZMDeadReckoning&) = delete;
  /// Not copyable: a tracker is shared by reference.
  ZMDeadReckoning& operator=(const ZMDeadReckoning&) = delete;

  /// \name The motion sensor
  /// The connection belongs to the process, not to a tracker.
  ///@{

  /// Opens the connection through sms_initialize() and logs "initReturn: %i dataPort: %p" with
  /// its answer and the handle held afterwards. While a connection is open it is kept (the
  /// answer is 0 and the handle unchanged): no second connection is made.
  void startReckoning();
  /// Closes the process's connection, whoever opened it, and clears the handle; with none open
  /// it does nothing.
  void stopReckoning();
  ///@}

  /// \name Points
  /// The setters keep the very object they are given; nothing is copied, so a later change of
  /// a coordinate in place is seen wherever it is held. The accessors are atomic: a reader
  /// gets the old or the new coordinate, and it stays valid while held. Either point may be
  /// null, as it is in a new tracker.
  ///@{

  /// Where the observer started.
  std::shared_ptr<ZMCoordinate> startPoint() const { return startPoint_.load(); }
  /// Keeps point (null too) as the start point.
  void setStartPoint(std::shared_ptr<ZMCoordinate> point) { startPoint_.store(std::move(point)); }
  /// Where the observer is reckoned to be now.
  std::shared_ptr<ZMCoordinate> reckonedPoint() const { return reckonedPoint_.load(); }
  /// Keeps point (null too) as the reckoned point.
  void setReckonedPoint(std::shared_ptr<ZMCoordinate> point) {
    reckonedPoint_.store(std::move(point));
  }
  ///@}

  /// The accuracy of distances, in kilometres. Always 0.0: nothing estimates it yet.
  double distanceAccuracy() const noexcept { return distanceAccuracy_; }
  /// The accuracy of bearings, in degrees. Always 0.0: nothing estimates it yet.
  double directionAccuracy() const noexcept { return directionAccuracy_; }

  /// \name Measurements
  /// A null coordinate that would be asked makes the answer 0.0; a null coordinate on the
  /// other side is measured as latitude 0, longitude 0. Distances and bearings are those of
  /// ZMCoordinate::distanceTo() and ZMCoordinate::directionTo(), with their ranges.
  ///@{

  /// Kilometres from the reckoned point to the start point.
  double distanceTravelled() const;
  /// Degrees in [0, 360), the bearing from the start point towards the reckoned point.
  double directionTravelled() const;
  ///@}

  /// \name Tracking points
  /// By key; keys compare by content. The map holds no null key and no null point: the add
  /// operations refuse them with std::invalid_argument and change nothing. Not thread-safe:
  /// one thread at a time uses a tracker's tracking points.
  ///@{

  /// Stores the current reckoned point object itself under key, replacing the point of an
  /// equal key. Throws std::invalid_argument when key is null or there is no reckoned point.
  void addTrackingPoint(const zelmora::platform::Text& key);
  /// Stores point itself under key, replacing the point of an equal key. Throws
  /// std::invalid_argument when key or point is null.
  void addTrackingPoint(const zelmora::platform::Text& key, std::shared_ptr<ZMCoordinate> point);
  /// Removes the entry of key; an absent (or null) key changes nothing.
  void removeTrackingPoint(const zelmora::platform::Text& key);
  /// The point stored under key, or null.
  std::shared_ptr<ZMCoordinate> trackingPoint(const zelmora::platform::Text& key) const;

  /// Kilometres from the reckoned point to the point stored under key. (The name's spelling is
  /// the library's interface.)
  double distaceFromTrackingPoint(const zelmora::platform::Text& key) const;
  /// distanceAccuracy() plus the stored point's precision, in that point's own unit; 0.0 when
  /// there is no stored point.
  double accuracyFromTrackingPoint(const zelmora::platform::Text& key) const;
  /// Degrees in [0, 360), the bearing from the stored point towards the reckoned point.
  double directionFromTrackingPoint(const zelmora::platform::Text& key) const;
  /// Not computed yet: logs "TODO declinationFromTrackingPoint: %@" with the stored point (or
  /// "(null)") on every call and answers directionAccuracy(), that is 0.0.
  double declinationFromTrackingPoint(const zelmora::platform::Text& key) const;
  ///@}

 private:
  zelmora::platform::AtomicShared<ZMCoordinate> startPoint_;
  zelmora::platform::AtomicShared<ZMCoordinate> reckonedPoint_;
  double distanceAccuracy_ = 0.0;
  double directionAccuracy_ = 0.0;
  std::unordered_map<zelmora::platform::Text, std::shared_ptr<ZMCoordinate>> trackingPoints_;
};
