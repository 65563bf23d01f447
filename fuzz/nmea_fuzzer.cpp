// Feeds arbitrary bytes, line by line, to the NMEA reader and the epoch assembler, and checks
// that whatever they accept stays within the ranges they promise.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "positioning/nmea.h"

namespace {

using zelmora::positioning::NmeaDate;
using zelmora::positioning::NmeaEpoch;
using zelmora::positioning::NmeaSentence;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void checkPosition(bool hasFix, double latitude, double longitude) {
  if (!hasFix) return;
  require(std::isfinite(latitude) && std::fabs(latitude) <= 90.0);
  require(std::isfinite(longitude) && std::fabs(longitude) <= 180.0);
}

void checkDate(const NmeaDate& date) {
  if (!date.isKnown()) return;
  require(date.year >= 1980 && date.year <= 2100);  // two-digit years, plus midnight carries
  require(date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= 31);
}

void checkMotion(const std::optional<double>& speedMps, const std::optional<double>& courseDeg) {
  if (speedMps) require(std::isfinite(*speedMps) && *speedMps >= 0.0);
  if (courseDeg) require(*courseDeg >= 0.0 && *courseDeg < 360.0);
}

void checkEpoch(const NmeaEpoch& epoch) {
  require(epoch.timeOfDayMs >= -1 && epoch.timeOfDayMs < 24 * 3600 * 1000 + 1000);
  checkPosition(epoch.hasFix, epoch.latitude, epoch.longitude);
  checkDate(epoch.date);
  const double accuracy = epoch.horizontalAccuracy();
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

bool isRead(NmeaSentence::Kind kind) {
  using Kind = NmeaSentence::Kind;
  return kind == Kind::GGA || kind == Kind::RMC || kind == Kind::GLL || kind == Kind::GNS ||
         kind == Kind::GSA || kind == Kind::GST || kind == Kind::VTG;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  zelmora::positioning::NmeaEpochAssembler assembler;
  // A reader's way, one sentence and one memo for all the lines, answers as reading afresh.
  NmeaSentence reused;
  zelmora::positioning::NmeaPositionMemo memo;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);

    const NmeaSentence sentence = zelmora::positioning::parseNmeaSentence(line);
    zelmora::positioning::parseNmeaSentence(line, reused, memo);
    require(reused.kind == sentence.kind && reused.hasFix == sentence.hasFix &&
            reused.problem.view() == sentence.problem.view());
    if (sentence.hasFix) {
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
    if (auto epoch = assembler.add(sentence)) checkEpoch(*epoch);
  }
  if (auto epoch = assembler.finish()) checkEpoch(*epoch);
  return 0;
}
