// What every reader of an NMEA 0183 stream shares, whatever the stream comes from (a log, a
// device, a FIFO): bytes read in blocks and split into lines in a buffer of fixed size, the
// bounded log of what is skipped, and the report of each epoch to a location listener.
// Nothing here waits: callers read when their descriptor is ready and give the run loop
// back between slices.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nmea.h"
#include "zelmora/positioning/fix.h"
#include "zelmora/positioning/location_manager.h"

namespace zelmora::positioning {

// Bytes of a stream split at '\n'. The buffer never grows: a line longer than
// kNmeaMaxLineLength (a trailing CR aside) is dropped while it arrives and only reported as
// too long, so no input, however long its lines, costs more memory than one block.
class NmeaLineSplitter {
 public:
  // The most bytes one read asks for.
  static constexpr std::size_t kBlockSize = 64 * 1024;

  struct Line {
    std::string_view text;  // without its '\n'; valid until the next call of any member
    bool tooLong = false;   // the text is empty then
  };

  NmeaLineSplitter();

  // One read(2) of at most kBlockSize bytes into the buffer, retried when a signal interrupts
  // it; call it only once next() has answered nullopt. Answers the bytes read, 0 at the end of the
  // input, or -1 with errno set (EAGAIN for a non-blocking descriptor with nothing to read).
  ssize_t readFrom(int fd);
  // The next whole line of what was read, or nullopt when the rest is an unfinished line.
  std::optional<Line> next();
  // At the end of the input: the unfinished last line, if there is one; then empty.
  std::optional<Line> finish();
  // Forgets everything read.
  void clear() noexcept;

 private:
  static constexpr std::size_t kKeep = kNmeaMaxLineLength + 1;  // the longest line kept, CR in
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;  // the first byte not yet given out as a line
  std::size_t end_ = 0;    // one past the last byte read
  bool dropping_ = false;  // in a line too long, whose head was dropped
};

// The log of one stream's skipped lines, bounded whatever the stream holds: the first
// kLoggedSkips damaged lines are logged one by one and the rest counted for one summary line;
// each unsupported sentence type is named once, for the first kNamedTypes types.
class NmeaSkipLog {
 public:
  static constexpr long kLoggedSkips = 10;
  static constexpr std::size_t kNamedTypes = 32;

  explicit NmeaSkipLog(std::string source) : source_(std::move(source)) {}
  // Begins afresh, as for a new replay.
  void clear();
  void skipped(long lineNumber, std::string_view why);
  void unsupported(long lineNumber, std::string_view type);
  // An RMC whose date did not parse: its fix is kept with the date unknown, said once.
  void badDate(long lineNumber);
  // Logs how many lines were skipped in all when more were than were logged, then begins the
  // count afresh. Called at the end of a replay and when a reader stops.
  void summarize();

 private:
  std::string source_;
  long skipped_ = 0;
  std::vector<std::string> types_;
  bool typesFull_ = false;
  bool badDateSaid_ = false;
};

// Parses one line into `sentence` (a reader keeps one for all its lines, and one memo):
// answers whether it is one that the epoch assembler takes, after logging why when the line is
// skipped.
bool readNmeaLine(const NmeaLineSplitter::Line& line, long lineNumber, NmeaSkipLog& skips,
                  NmeaSentence& sentence, NmeaPositionMemo& memo);

// A GSV or GSA: a sentence for the sky rather than for the epoch.
inline bool isSkySentence(const NmeaSentence& sentence) noexcept {
  return sentence.kind == NmeaSentence::Kind::GSV || sentence.kind == NmeaSentence::Kind::GSA;
}

// Reports epochs to a listener: a fix for each epoch that has one, and kLocationUnknown once
// for each stretch of epochs without; and the sky of each cycle that heard one whole.
//
// The sky's cycle: the GSV and GSA that come after a cycle's first time-stamped sentence and
// before the next cycle's, the way the fix's epoch ends at a new time stamp, stamped with that
// cycle's time. (A receiver that writes its GSV before the position sentences of the same
// cycle has them stamped with the cycle before.) A replay calls reportSky() after each
// report(), once the listener may still be called: its epoch ends where the next cycle begins.
// A live receiver's epoch is reported early, at its GGA and RMC, often before its GSV: it calls
// reportSky() when a sentence of a new time stamp comes, and after a quiet spell.
class NmeaEpochReporter {
 public:
  // `noFix` is the text of the kLocationUnknown error; `source` names the backend on every fix
  // (see FixDetails::source).
  explicit NmeaEpochReporter(std::string noFix, std::string source = {})
      : noFix_(std::move(noFix)),
        source_(source.empty() ? nullptr : std::make_shared<const std::string>(std::move(source))) {
  }
  void report(const NmeaEpoch& epoch, LocationBackendListener& listener);
  // The next epoch without a fix is reported again, even in a stretch already reported; the
  // sky gathered is dropped.
  void clear() noexcept;

  // A GSV or GSA, for the sky of the cycle in progress.
  void gatherSky(const NmeaSentence& sentence) { sky_.add(sentence); }
  // GSV or GSA were gathered since the last reportSky().
  bool skyGathered() const noexcept { return sky_.gathering(); }
  // Reports the sky gathered since the last call, at the time of the epoch reported last, when
  // it is whole; drops it otherwise.
  void reportSky(LocationBackendListener& listener);

 private:
  std::string noFix_;
  std::shared_ptr<const std::string> source_;
  bool lost_ = false;
  NmeaSkyAssembler sky_;
  NmeaDate lastDate_;
  int lastTimeMs_ = -1;
  std::optional<double> lastHdop_;
};

// The fix of an epoch that has one: its time is the receiver's (today's date where the
// sentences give none), its vertical accuracy the GST's altitude error where there is one, else
// 1.5 times the horizontal accuracy where there is an altitude; every detail the epoch holds,
// and `source`.
std::shared_ptr<const Fix> locationOfNmeaEpoch(const NmeaEpoch& epoch,
                                               std::shared_ptr<const std::string> source = {});

// The time an epoch's date and time of day make: today's date where none is known, now where
// no time of day (-1) is.
Fix::Clock::time_point timeOfNmeaEpoch(const NmeaDate& date, int timeOfDayMs);

}  // namespace zelmora::positioning
