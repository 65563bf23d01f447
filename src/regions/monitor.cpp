/*
 * Follows a series of fixes through a set of regions and posts a notification when the position
 * enters a region, leaves it or has stayed in it for the dwell time. An R-tree of the regions'
 * boxes and the set of regions now inside pick the few regions a fix can affect, and each one's
 * placement decides its change of state. A fix too close to a boundary for its accuracy changes
 * neither way, so jitter there causes no run of events. Every state is settled before the first
 * event is posted. Nothing here locks, so calls from several threads must be kept apart by the
 * caller.
 */
#include "zelmora/regions/monitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zelmora/platform/time_text.h"

const char ZMRegionEnteredNotification[] = "zelmora.region.entered";
const char ZMRegionLeftNotification[] = "zelmora.region.left";
const char ZMRegionDwellingNotification[] = "zelmora.region.dwelling";

namespace zelmora::regions {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

// Longitude as x, latitude as y: the boxes never cross the antimeridian (a region's boxes
// are split there), so plain Cartesian boxes hold them.
using IndexPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using IndexBox = bg::model::box<IndexPoint>;
using IndexValue = std::pair<IndexBox, RegionId>;

IndexBox indexBox(const Box& box) {
  return IndexBox(IndexPoint(box.west, box.south), IndexPoint(box.east, box.north));
}

// The texts are built on first use and live as long as the process, so the returned reference
// stays valid.
const platform::Text& notificationName(RegionEventKind kind) {
  static const platform::Text entered(ZMRegionEnteredNotification);
  static const platform::Text left(ZMRegionLeftNotification);
  static const platform::Text dwelling(ZMRegionDwellingNotification);
  switch (kind) {
    case RegionEventKind::Entered:
      return entered;
    case RegionEventKind::Left:
      return left;
    case RegionEventKind::Dwelling:
      break;
  }
  return dwelling;
}

// NaN fails every comparison, so a position with a NaN coordinate is invalid too.
bool validPosition(GeoPoint p) {
  return p.latitude >= -90.0 && p.latitude <= 90.0 && p.longitude >= -180.0 && p.longitude <= 180.0;
}

}  // namespace

const char* RegionEvent::kindName() const noexcept {
  switch (kind_) {
    case RegionEventKind::Entered:
      return "entered";
    case RegionEventKind::Left:
      return "left";
    case RegionEventKind::Dwelling:
      break;
  }
  return "dwelling";
}

std::string RegionEvent::description() const {
  return fmt::format("<RegionEvent: {} \"{}\" ({}) at <{:+.8f},{:+.8f}> +/- {:.2f}m @ {}>",
                     kindName(), region_.name(), id_, sample_.position.latitude,
                     sample_.position.longitude, sample_.horizontalAccuracy,
                     platform::timeText(sample_.time, platform::TimeZone::Utc));
}

struct Monitor::State {
  struct Entry {
    Region region;
    // Has to agree with the membership of this id in State::inside; update() changes both
    // together.
    bool inside = false;
    // Whether this stay has had its Dwelling event; a new entry resets it.
    bool dwelt = false;
    // In the samples' time, not the clock's at the call; it has a meaning only while inside.
    std::chrono::system_clock::time_point enteredAt;
  };

  explicit State(platform::NotificationCenter& c) : center(c) {}

  // Not owned: it has to outlive the monitor.
  platform::NotificationCenter& center;
  std::chrono::milliseconds dwell{60000};
  // Counts up and is not wound back on removal, so an old id does not come to mean a newer region.
  RegionId nextId = 1;
  std::unordered_map<RegionId, Entry> entries;
  std::unordered_set<RegionId> inside;  // the regions the position is taken as inside
  bgi::rtree<IndexValue, bgi::rstar<16>> index;
  bool posting = false;
  std::vector<RegionId> candidates;  // kept between fixes for its capacity
};

Monitor::Monitor(platform::NotificationCenter& center) : state_(std::make_unique<State>(center)) {}

Monitor::~Monitor() = default;

void Monitor::setDwellTime(std::chrono::milliseconds time) {
  // A negative time counts as 0, with which a region's Dwelling follows its Entered from the same
  // fix. A change also applies to stays under way that have not dwelt yet.
  state_->dwell = std::max(time, std::chrono::milliseconds(0));
}

std::chrono::milliseconds Monitor::dwellTime() const noexcept {
  return state_->dwell;
}

RegionId Monitor::add(Region region) {
  const RegionId id = state_->nextId++;
  // The boxes are indexed before the region is moved into its entry. A region starts as outside,
  // even around the current position, until the next fix is weighed.
  for (const Box& box : region.boxes()) state_->index.insert(IndexValue(indexBox(box), id));
  state_->entries.emplace(id, State::Entry{std::move(region), false, false, {}});
  return id;
}

bool Monitor::remove(RegionId id) {
  const auto found = state_->entries.find(id);
  if (found == state_->entries.end()) return false;
  // The tree finds a value by its box and id together, so the boxes must be read from the entry
  // before it is erased. No Left event is posted for a removed region.
  for (const Box& box : found->second.region.boxes()) {
    state_->index.remove(IndexValue(indexBox(box), id));
  }
  state_->inside.erase(id);
  state_->entries.erase(found);
  return true;
}

std::size_t Monitor::size() const noexcept {
  return state_->entries.size();
}

bool Monitor::isInside(RegionId id) const {
  const auto found = state_->entries.find(id);
  return found != state_->entries.end() && found->second.inside;
}

void Monitor::update(const positioning::Fix& fix) {
  update(Sample{{fix.coordinate().latitude, fix.coordinate().longitude},
                fix.horizontalAccuracy(),
                fix.timestamp()});
}

void Monitor::update(const Sample& sample) {
  State& s = *state_;
  // A nested update would post newer events ahead of those the outer one still has to deliver.
  if (s.posting) throw std::logic_error("Monitor::update() called from one of its own observers");
  if (!validPosition(sample.position)) return;
  // An accuracy that is zero, negative, NaN or infinite gives no margin: the position is then
  // taken as exact.
  const double margin = sample.horizontalAccuracy > 0.0 && std::isfinite(sample.horizontalAccuracy)
                            ? sample.horizontalAccuracy
                            : 0.0;
  const GeoPoint p = sample.position;
  // Only a region whose boxes hold the fix can be entered (inside by more than the margin is
  // inside), and only one the position is inside can be left: the others keep their state
  // whatever the fix, so they are not weighed.
  std::vector<RegionId>& ids = s.candidates;
  ids.clear();
  s.index.query(
      bgi::intersects(IndexPoint(p.longitude, p.latitude)),
      boost::make_function_output_iterator([&](const IndexValue& v) { ids.push_back(v.second); }));
  ids.insert(ids.end(), s.inside.begin(), s.inside.end());
  // A region found both by its box and as inside is weighed once. Sorting also fixes the order of
  // events: by id, which is the order of adding.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  std::vector<std::shared_ptr<RegionEvent>> events;
  for (const RegionId id : ids) {
    State::Entry& entry = s.entries.at(id);
    // With a circle of 100 m and a margin of 20 m, a fix less than 80 m from the centre enters and
    // one more than 120 m away leaves; between them the state stays.
    const Placement placement = entry.region.placement(p, margin);
    if (!entry.inside && placement == Placement::Inside) {
      entry.inside = true;
      entry.dwelt = false;
      entry.enteredAt = sample.time;
      s.inside.insert(id);
      events.push_back(
          std::make_shared<RegionEvent>(RegionEventKind::Entered, id, entry.region, sample));
    } else if (entry.inside && placement == Placement::Outside) {
      entry.inside = false;
      s.inside.erase(id);
      events.push_back(
          std::make_shared<RegionEvent>(RegionEventKind::Left, id, entry.region, sample));
    }
    // Tested after the changes above: with a dwell of 60 s, a fix 70 s after entry that lies
    // outside gives Left alone, while one on the edge still counts as staying.
    if (entry.inside && !entry.dwelt && sample.time - entry.enteredAt >= s.dwell) {
      entry.dwelt = true;
      events.push_back(
          std::make_shared<RegionEvent>(RegionEventKind::Dwelling, id, entry.region, sample));
    }
  }
  if (events.empty()) return;

  // The destructor clears the flag even when an observer throws; left set, it would make every
  // later update throw.
  struct Posting {
    bool& flag;
    explicit Posting(bool& f) : flag(f) { flag = true; }
    ~Posting() { flag = false; }
  } posting(s.posting);
  // The events are held apart from the entries, so an observer may add or remove regions
  // meanwhile.
  for (const auto& event : events) {
    // An observer may have removed the region since the fix was weighed.
    if (!s.entries.count(event->id())) continue;
    s.center.post(notificationName(event->kind()), event);
  }
}

}  // namespace zelmora::regions
