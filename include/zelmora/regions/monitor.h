/// \file
/// Monitor: watches a position against any number of regions and announces on a notification
/// center when it enters one, leaves one, or has stayed in one for the dwell time. A program
/// gives it fixes (update()); regions may be added and removed between them.
///
/// Hysteresis. Each fix counts with its horizontal accuracy as a margin: the monitor takes the
/// position as entering a region only when the fix is inside it by more than its accuracy, and
/// as leaving only when it is outside by more than its accuracy. A fix within its accuracy of
/// the boundary changes nothing, so a position that wanders along an edge does not flap. A fix
/// of unknown accuracy (negative) has a margin of 0. A region first seen with the position
/// inside it (when it is added, or on the first fix) is entered on the first fix that is
/// inside it by more than the margin.
///
/// Dwelling is counted in the fixes' own time: a region is announced as dwelt in once per stay,
/// on the first fix whose time is at least the dwell time after the fix that entered it, while
/// the position is still taken as inside. With no fixes the monitor announces nothing: it has
/// no timer of its own. A lost fix (a position that is withheld or unknown) is not given to the
/// monitor, and changes no state: the position is taken to be where the last fix put it.
///
/// Notifications. Each carries a RegionEvent as its object (the region, its identifier, the
/// fix's position, accuracy and time) and no user info; they are posted synchronously from
/// update(), after every region has been weighed against the fix, in increasing order of the
/// regions' identifiers:
///   - ZMRegionEnteredNotification, ZMRegionLeftNotification, ZMRegionDwellingNotification.
/// A region removed is left silently: its removal is the program's own doing.
///
/// At scale the monitor weighs only the regions whose boxes hold the fix (an R-tree of the
/// regions' boxes) and those the position is inside: no other can change its state. So a fix
/// costs about the same among 100 000 regions as among ten.
///
/// Threads: a monitor belongs to the thread that uses it; none of its operations may run on
/// two threads at once. An observer of its notifications may add and remove regions (a region
/// removed by an observer has no more events of that fix posted), but may not call update().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "zelmora/platform/export.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/object.h"
#include "zelmora/positioning/fix.h"
#include "zelmora/regions/region.h"

/// The name of the notification that a position entered a region: "zelmora.region.entered".
extern ZELMORA_EXPORT const char ZMRegionEnteredNotification[];
/// The name of the notification that a position left a region: "zelmora.region.left".
extern ZELMORA_EXPORT const char ZMRegionLeftNotification[];
/// The name of the notification that a position has stayed in a region for the dwell time:
/// "zelmora.region.dwelling".
extern ZELMORA_EXPORT const char ZMRegionDwellingNotification[];

namespace zelmora::regions {

/// Identifies a region in a monitor: from 1 up in the order they are added, never reused by a
/// monitor, so 0 can stand for none.
using RegionId = std::uint64_t;

/// One position to weigh against the regions.
struct Sample {
  GeoPoint position;                 ///< Degrees; a NaN or out-of-range one is ignored.
  double horizontalAccuracy = -1.0;  ///< Metres; negative (or NaN) when unknown: margin 0.
  std::chrono::system_clock::time_point time;  ///< When the fix was taken (UTC).
};

/// What happened: entered, left or dwelling.
enum class RegionEventKind {
  Entered,   ///< The position is now inside the region.
  Left,      ///< The position is now outside the region.
  Dwelling,  ///< The position has been inside for the dwell time.
};

/// The object of a region notification: immutable, safe to keep and share.
class ZELMORA_EXPORT RegionEvent final : public platform::Object {
 public:
  /// An event of `kind` for the region `id` at the fix `sample`.
  RegionEvent(RegionEventKind kind, RegionId id, Region region, Sample sample)
      : kind_(kind), id_(id), region_(std::move(region)), sample_(sample) {}

  /// Entered, left or dwelling.
  RegionEventKind kind() const noexcept { return kind_; }
  /// "entered", "left" or "dwelling".
  const char* kindName() const noexcept;
  /// The region's identifier in its monitor.
  RegionId id() const noexcept { return id_; }
  /// The region (sharing the monitor's geometry).
  const Region& region() const noexcept { return region_; }
  /// The fix that made it happen.
  const Sample& sample() const noexcept { return sample_; }

  /// "<RegionEvent: entered "NAME" (1) at <+48.50000000,-2.25000000> +/- 5.00m @ TIME>".
  std::string description() const override;

 private:
  RegionEventKind kind_;
  RegionId id_;
  Region region_;
  Sample sample_;
};

/// Announces entering, leaving and dwelling; see the file's description.
class ZELMORA_EXPORT Monitor {
 public:
  /// A monitor with no regions, posting on `center` (which must outlive it), dwell time 60 s.
  explicit Monitor(
      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  /// How long a position stays inside a region before it is announced as dwelling; 0
  /// announces it with the entry. A negative time counts as 0.
  void setDwellTime(std::chrono::milliseconds time);
  /// The dwell time; 60 s unless set.
  std::chrono::milliseconds dwellTime() const noexcept;

  /// Watches the region from the next fix on, taking the position as outside it until then;
  /// answers its identifier.
  RegionId add(Region region);
  /// Stops watching a region, posting nothing; false for an identifier it does not watch.
  bool remove(RegionId id);
  /// How many regions it watches.
  std::size_t size() const noexcept;
  /// Whether the position is taken as inside the region; false for an unknown identifier.
  bool isInside(RegionId id) const;

  /// Weighs a fix against the regions and posts what changed. A sample whose position is NaN
  /// or out of range changes nothing. std::logic_error when called from an observer of its
  /// own notifications.
  void update(const Sample& sample);
  /// The same for a fix: its coordinate, horizontal accuracy and time.
  void update(const positioning::Fix& fix);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelmora::regions
