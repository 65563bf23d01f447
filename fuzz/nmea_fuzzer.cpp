// Feeds arbitrary bytes, line by line, to the NMEA reader and the epoch assembler, and checks
// that whatever they accept stays within the ranges they promise.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "positioning/nmea.h"

namespace {

using zelmora::positioning::NmeaDate;
using zelmora::positioning::NmeaEpoch;
using zelmora::positioning::NmeaSentence;

// A trap ends the process at once, so the fuzzing engine records the input as a crash. Unlike
// assert, it still works when NDEBUG is defined.
void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Without a fix the coordinates carry no promise, so they are left unread. With one, both poles
// and both signs of the antimeridian are accepted.
void checkPosition(bool hasFix, double latitude, double longitude) {
  if (!hasFix) return;
  require(std::isfinite(latitude) && std::fabs(latitude) <= 90.0);
  require(std::isfinite(longitude) && std::fabs(longitude) <= 180.0);
}

void checkDate(const NmeaDate& date) {
  if (!date.isKnown()) return;
  require(date.year >= 1980 && date.year <= 2100);  // two-digit years, plus midnight carries
  // The day is not checked against the month: 31 February would pass here.
  require(date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= 31);
}

void checkMotion(const std::optional<double>& speedMps, const std::optional<double>& courseDeg) {
  // Infinity would satisfy the lower bound alone, hence the separate finiteness test.
  if (speedMps) require(std::isfinite(*speedMps) && *speedMps >= 0.0);
  // North is 0.0 and never 360.0. NaN fails both comparisons, so this needs no finiteness test.
  if (courseDeg) require(*courseDeg >= 0.0 && *courseDeg < 360.0);
}

void checkEpoch(const NmeaEpoch& epoch) {
  // -1 is the lowest value let through. The extra 1000 ms leaves room for a leap second:
  // 23:59:60.999 is 86,400,999, just below the limit of 86,401,000.
  require(epoch.timeOfDayMs >= -1 && epoch.timeOfDayMs < 24 * 3600 * 1000 + 1000);
  checkPosition(epoch.hasFix, epoch.latitude, epoch.longitude);
  checkDate(epoch.date);
  const double accuracy = epoch.horizontalAccuracy();
  // Exactly -1.0 is the one negative answer allowed; any other must be a finite, non-negative
  // figure.
  require(accuracy == -1.0 || (std::isfinite(accuracy) && accuracy >= 0.0));
  if (epoch.altitudeMsl) require(std::isfinite(*epoch.altitudeMsl));
  checkMotion(epoch.speedMps, epoch.courseDeg);
  for (const auto& figure : {epoch.hdop, epoch.vdop, epoch.pdop, epoch.latitudeError,
                             epoch.longitudeError, epoch.altitudeError}) {
    if (figure) require(std::isfinite(*figure) && *figure >= 0.0);
  }
  if (epoch.satellitesUsed) require(*epoch.satellitesUsed >= 0);
  require(!epoch.hasFix || epoch.mode);
}

void checkSatelliteList(const NmeaSentence& s) {
  const auto& list = s.satelliteList;
  // This must hold before the loop below, which indexes entries up to count.
  require(list.count <= zelmora::positioning::NmeaSatelliteList::kMost);
  if (s.kind == NmeaSentence::Kind::GSV) {
    // Message numbering is checked for GSV alone; a GSA sentence also comes through here and skips
    // it.
    require(list.messages >= 1 && list.messages <= 9 && list.message >= 1 &&
            list.message <= list.messages && list.inView >= 0 && list.inView <= 999);
  }
  require(list.signalId <= 15 && list.systemId <= 15);
  if (list.hdop) require(std::isfinite(*list.hdop) && *list.hdop >= 0.0);
  for (unsigned i = 0; i < list.count; ++i) {
    const auto& e = list.entries[i];
    constexpr short kUnknown = zelmora::positioning::NmeaSatelliteList::kUnknown;
    require(e.number >= 1 && e.number <= 999);
    // The kUnknown marker is tested first in these three checks, so an absent figure passes
    // whatever the marker's value is.
    require(e.elevation == kUnknown || (e.elevation >= -90 && e.elevation <= 90));
    require(e.azimuth == kUnknown || (e.azimuth >= 0 && e.azimuth < 360));
    require(e.snr == kUnknown || (e.snr >= 0 && e.snr <= 99));
  }
}

void checkSky(const std::shared_ptr<const zelmora::positioning::Sky>& sky) {
  if (!sky) return;
  // The counts must nest: 5 used, 8 visible and 12 listed pass, while 9 used of 8 visible traps.
  require(sky->used() <= sky->visible() && sky->visible() <= sky->satellites().size());
  for (const auto& s : sky->satellites()) {
    require(s.id >= 1 && s.id <= 999);
    if (s.elevation) require(*s.elevation >= -90 && *s.elevation <= 90);
    if (s.azimuth) require(*s.azimuth >= 0 && *s.azimuth < 360);
    if (s.snr) require(*s.snr >= 0 && *s.snr <= 99);
    require(!s.used || sky->usedKnown());
  }
}

// GSV is left out, so a GSV sentence must carry no fix, though its satellite list is still
// checked. GSA counts here and has its list checked as well.
bool isRead(NmeaSentence::Kind kind) {
  using Kind = NmeaSentence::Kind;
  return kind == Kind::GGA || kind == Kind::RMC || kind == Kind::GLL || kind == Kind::GNS ||
         kind == Kind::GSA || kind == Kind::GST || kind == Kind::VTG;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Both assemblers gather state across the lines of one input but are made anew for each input,
  // so a failure can be reproduced from that input alone.
  zelmora::positioning::NmeaEpochAssembler assembler;
  zelmora::positioning::NmeaSkyAssembler sky;
  // A reader's way, one sentence and one memo for all the lines, answers as reading afresh.
  NmeaSentence reused;
  zelmora::positioning::NmeaPositionMemo memo;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    // Each pass removes at least one byte, so the loop ends. For "A\nB" the first pass reads "A"
    // and removes two bytes; the second finds no newline, reads "B" and empties the input.
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);

    const NmeaSentence sentence = zelmora::positioning::parseNmeaSentence(line);
    zelmora::positioning::parseNmeaSentence(line, reused, memo);
    // Anything left in the reused sentence or the memo by an earlier line would show up as a
    // difference from the fresh parse.
    require(reused.kind == sentence.kind && reused.hasFix == sentence.hasFix &&
            reused.problem.view() == sentence.problem.view());
    if (sentence.hasFix) {
      // The comparison is exact, without tolerance: the memo may not change even the last bit of a
      // coordinate.
      require(reused.latitude == sentence.latitude && reused.longitude == sentence.longitude);
    }
    if (sentence.kind == NmeaSentence::Kind::Invalid) require(!sentence.problem.empty());
    if (sentence.kind == NmeaSentence::Kind::Unsupported) require(!sentence.type.empty());
    require(!(sentence.hasFix && sentence.reportsNoFix));
    if (isRead(sentence.kind)) {
      require(sentence.timeOfDayMs >= -1 && sentence.timeOfDayMs < 24 * 3600 * 1000 + 1000);
      checkPosition(sentence.hasFix, sentence.latitude, sentence.longitude);
      checkDate(sentence.date);
      require(!(sentence.badDate && sentence.date.isKnown()));
      checkMotion(sentence.speedMps, sentence.courseDeg);
      if (sentence.hdop) require(std::isfinite(*sentence.hdop) && *sentence.hdop >= 0.0);
      if (sentence.satellites) require(*sentence.satellites >= 0);
      for (const auto& figure : {sentence.pdop, sentence.vdop, sentence.latitudeError,
                                 sentence.longitudeError, sentence.altitudeError}) {
        if (figure) require(std::isfinite(*figure) && *figure >= 0.0);
      }
      require(reused.fixQuality == sentence.fixQuality && reused.fixMode == sentence.fixMode);
    } else {
      require(!sentence.hasFix && !sentence.reportsNoFix);
    }
    if (sentence.kind == NmeaSentence::Kind::GSV || sentence.kind == NmeaSentence::Kind::GSA) {
      checkSatelliteList(sentence);
      // The sentence joins the sky before the assembler sees it, so it is already there if that
      // same sentence makes an epoch come out below.
      sky.add(sentence);
    }
    if (auto epoch = assembler.add(sentence)) {
      checkEpoch(*epoch);
      checkSky(sky.take({}, epoch->hdop));
    }
  }
  // The input may end in the middle of an epoch; this checks what the assembler still holds.
  if (auto epoch = assembler.finish()) checkEpoch(*epoch);
  checkSky(sky.take({}, std::nullopt));
  return 0;
}
