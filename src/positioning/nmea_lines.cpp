#include "nmea_lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "backend_support.h"
#include "zelmora/platform/log.h"
#include "zelmora/platform/recycling_allocator.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

namespace {

// Past the bytes that reads fill, room for the vector that findNewline() reads across the
// end of what was read; zeroed, so that no byte read is undefined.
constexpr std::size_t kPadding = 16;

// The first '\n' of [from, from + size), or null. Sixteen bytes at a time, inline: a line is
// some 70 bytes, and memchr's call and set-up for each costs about as much as the scan.
// Reads up to 15 bytes past the end, which must be in the same allocation.
const char* findNewline(const char* from, std::size_t size) {
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  for (std::size_t i = 0; i < size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
    if (size - i < 16) found &= (1u << (size - i)) - 1;  // past the end: left out
    if (found != 0) return from + i + static_cast<unsigned>(__builtin_ctz(found));
  }
  return nullptr;
#else
  return static_cast<const char*>(std::memchr(from, '\n', size));
#endif
}

}  // namespace

NmeaLineSplitter::NmeaLineSplitter() : buffer_(new char[kKeep + kBlockSize + kPadding]()) {}

ssize_t NmeaLineSplitter::readFrom(int fd) {
  // What is left is the head of an unfinished line: keep it when it may still be read, else
  // drop it and remember to drop the rest of its line as well.
  const std::size_t left = end_ - begin_;
  if (left > kKeep) {
    dropping_ = true;
    begin_ = end_ = 0;
  } else if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, left);
    begin_ = 0;
    end_ = left;
  }
  ssize_t n;
  do {
    n = ::read(fd, buffer_.get() + end_, kKeep + kBlockSize - end_);
  } while (n < 0 && errno == EINTR);
  if (n > 0) end_ += static_cast<std::size_t>(n);
  return n;
}

std::optional<NmeaLineSplitter::Line> NmeaLineSplitter::next() {
  char* const from = buffer_.get() + begin_;
  const std::size_t left = end_ - begin_;
  const char* const newline = findNewline(from, left);
  if (!newline) return std::nullopt;
  const auto length = static_cast<std::size_t>(newline - from);
  begin_ += length + 1;
  const bool tooLong = dropping_ || length > kKeep;
  dropping_ = false;
  if (tooLong) return Line{{}, true};
  return Line{{from, length}, false};
}

std::optional<NmeaLineSplitter::Line> NmeaLineSplitter::finish() {
  const std::size_t left = end_ - begin_;
  if (left == 0 && !dropping_) return std::nullopt;
  const bool tooLong = dropping_ || left > kKeep;
  const std::string_view text(buffer_.get() + begin_, left);
  begin_ = end_ = 0;
  dropping_ = false;
  if (tooLong) return Line{{}, true};
  return Line{text, false};
}

void NmeaLineSplitter::clear() noexcept {
  begin_ = end_ = 0;
  dropping_ = false;
}

void NmeaSkipLog::clear() {
  skipped_ = 0;
  types_.clear();
  typesFull_ = false;
  badDateSaid_ = false;
}

void NmeaSkipLog::badDate(long lineNumber) {
  if (badDateSaid_) return;
  badDateSaid_ = true;
  log("nmea: %s:%ld: an RMC date cannot be read; its fix is kept, dated as the last date seen "
      "or else today",
      source_, lineNumber);
}

void NmeaSkipLog::skipped(long lineNumber, std::string_view why) {
  if (++skipped_ <= kLoggedSkips) {
    log("nmea: %s:%ld: sentence skipped: %s", source_, lineNumber, std::string(why));
  }
}

void NmeaSkipLog::unsupported(long lineNumber, std::string_view type) {
  if (typesFull_ || std::find(types_.begin(), types_.end(), type) != types_.end()) return;
  if (types_.size() == kNamedTypes) {
    // A stream of ever new types (noise that happens to pass the checksum) is not a list of
    // names worth keeping.
    typesFull_ = true;
    log("nmea: %s:%ld: more than %zu sentence types are not read; no more are named", source_,
        lineNumber, kNamedTypes);
    return;
  }
  types_.emplace_back(type);
  log("nmea: %s:%ld: %s sentences are not read and are skipped", source_, lineNumber,
      std::string(type));
}

void NmeaSkipLog::summarize() {
  if (skipped_ > kLoggedSkips) {
    log("nmea: %s: %ld lines skipped in all, only the first %ld logged", source_, skipped_,
        kLoggedSkips);
  }
  skipped_ = 0;
}

bool readNmeaLine(const NmeaLineSplitter::Line& line, long lineNumber, NmeaSkipLog& skips,
                  NmeaSentence& sentence, NmeaPositionMemo& memo) {
  if (line.tooLong) {
    skips.skipped(lineNumber, "line too long");
    return false;
  }
  parseNmeaSentence(line.text, sentence, memo);
  switch (sentence.kind) {
    case NmeaSentence::Kind::Blank:
      return false;
    case NmeaSentence::Kind::Invalid:
      skips.skipped(lineNumber, sentence.problem);
      return false;
    case NmeaSentence::Kind::Unsupported:
      skips.unsupported(lineNumber, sentence.type);
      return false;
    default:
      if (sentence.badDate) skips.badDate(lineNumber);
      return true;
  }
}

void NmeaEpochReporter::report(const NmeaEpoch& epoch, LocationBackendListener& listener) {
  lastDate_ = epoch.date;
  lastTimeMs_ = epoch.timeOfDayMs;
  lastHdop_ = epoch.hdop;
  if (!epoch.hasFix) {
    if (!lost_) {
      lost_ = true;
      listener.backendDidFail(makeLocationError(kLocationUnknown, noFix_));
    }
    return;
  }
  lost_ = false;
  listener.backendDidUpdate(locationOfNmeaEpoch(epoch, source_));
}

void NmeaEpochReporter::clear() noexcept {
  lost_ = false;
  sky_.take({}, std::nullopt);
  lastTimeMs_ = -1;
}

void NmeaEpochReporter::reportSky(LocationBackendListener& listener) {
  if (!sky_.gathering()) return;
  if (auto sky = sky_.take(timeOfNmeaEpoch(lastDate_, lastTimeMs_), lastHdop_)) {
    listener.backendDidUpdateSky(std::move(sky));
  }
}

std::shared_ptr<const Fix> locationOfNmeaEpoch(const NmeaEpoch& epoch,
                                               std::shared_ptr<const std::string> source) {
  const Fix::Clock::time_point when = timeOfNmeaEpoch(epoch.date, epoch.timeOfDayMs);
  const double accuracy = epoch.horizontalAccuracy();
  // GGA gives no vertical figure; GPS errors in height run about 1.5 times those across.
  double vertical = !epoch.altitudeMsl ? -1.0 : accuracy < 0 ? -1.0 : accuracy * 1.5;
  if (epoch.altitudeMsl && epoch.altitudeError) vertical = *epoch.altitudeError;
  FixDetails details;
  details.mode = epoch.mode;
  details.quality = epoch.quality;
  details.hdop = epoch.hdop;
  details.vdop = epoch.vdop;
  details.pdop = epoch.pdop;
  details.satellitesUsed = epoch.satellitesUsed;
  details.latitudeError = epoch.latitudeError;
  details.longitudeError = epoch.longitudeError;
  details.altitudeError = epoch.altitudeError;
  details.source = std::move(source);
  // A new fix for every epoch, in a block that the thread releasing an earlier one kept.
  return std::allocate_shared<Fix>(
      RecyclingAllocator<Fix>(), FixCoordinate{epoch.latitude, epoch.longitude},
      epoch.altitudeMsl.value_or(0.0), accuracy, vertical, when, epoch.speedMps.value_or(-1.0),
      epoch.courseDeg.value_or(-1.0), std::move(details));
}

Fix::Clock::time_point timeOfNmeaEpoch(const NmeaDate& date, int timeOfDayMs) {
  using namespace std::chrono;
  if (timeOfDayMs < 0) return Fix::Clock::now();
  const sys_days day =
      date.isKnown()
          ? sys_days(year_month_day{year(date.year), month(static_cast<unsigned>(date.month)),
                                    std::chrono::day(static_cast<unsigned>(date.day))})
          : floor<days>(Fix::Clock::now());  // a stream without dates is of today
  return time_point_cast<Fix::Clock::duration>(day + milliseconds(timeOfDayMs));
}

}  // namespace zelmora::positioning
