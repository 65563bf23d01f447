// Reading NMEA 0183 position sentences, as the replay backend of the location manager does:
// one line at a time into a checked sentence, then sentences into one position report per
// time stamp. Only GGA and RMC carry what the library needs; other sentence types are
// recognised as such and left unread. Every input, however damaged, gives an answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelmora::platform {

// Horizontal accuracy in metres for an HDOP of 1: the user equivalent range error of a
// consumer GPS receiver, about 5 m. A fix's accuracy is HDOP × this.
extern const double kNmeaMetresPerHdop;

// Longest line read, in bytes without the line end; the standard allows 82, receivers that
// print more digits go beyond it.
inline constexpr std::size_t kNmeaMaxLineLength = 200;

struct NmeaDate {
  int year = 0;  // 0 when no date was given
  int month = 0;
  int day = 0;
  bool isKnown() const noexcept { return year != 0; }
};

struct NmeaSentence {
  enum class Kind {
    Blank,        // an empty line
    Invalid,      // not a sentence, damaged, or with a checksum that does not match
    Unsupported,  // a well-formed sentence of another type; `type` names it
    GGA,
    RMC,
  };
  Kind kind = Kind::Invalid;
  std::string type;     // the address field without talker for GGA/RMC ("GGA"), else whole
  std::string problem;  // why a sentence is Invalid

  int timeOfDayMs = -1;    // UTC milliseconds since midnight; -1 when the sentence gives none
  bool hasFix = false;     // GGA quality above 0; RMC status A (and a mode other than N)
  double latitude = 0.0;   // degrees, north positive; read only when hasFix
  double longitude = 0.0;  // degrees, east positive; read only when hasFix
  // GGA
  int quality = 0;
  std::optional<double> hdop;
  std::optional<double> altitudeMsl;  // metres
  // RMC
  NmeaDate date;
};

// Reads one line (a trailing CR/LF and surrounding spaces are ignored). The checksum is
// required and must match.
NmeaSentence parseNmeaSentence(std::string_view line);

// What the sentences of one time stamp say together.
struct NmeaEpoch {
  int timeOfDayMs = -1;  // -1 when the sentences gave none
  NmeaDate date;         // of this epoch's RMC, else the last date seen, else unknown
  bool hasFix = false;   // some sentence reports a fix and none reports that there is none
  double latitude = 0.0;
  double longitude = 0.0;
  std::optional<double> altitudeMsl;  // from GGA
  std::optional<double> hdop;         // from GGA
  // Metres; HDOP × kNmeaMetresPerHdop, or -1 when no HDOP was given.
  double horizontalAccuracy() const noexcept;
};

// Gathers GGA and RMC sentences into epochs: consecutive sentences with one time stamp form
// one epoch (a repeated sentence there replaces the values it gave), a new time stamp begins
// the next. Sentences without a time stamp form epochs of their own kind.
class NmeaEpochAssembler {
 public:
  // Takes a GGA or RMC sentence (others are ignored) and answers the epoch that it ends, if
  // any.
  std::optional<NmeaEpoch> add(const NmeaSentence& sentence);
  // Answers the epoch in progress, if any, and begins afresh.
  std::optional<NmeaEpoch> finish();

 private:
  std::optional<NmeaEpoch> current_;
  bool sawGga_ = false;
  bool sawRmc_ = false;
  bool sawNoFix_ = false;
  bool sawFix_ = false;
  bool ggaPosition_ = false;
  NmeaDate lastDate_;
  int lastTime_ = -1;
};

}  // namespace zelmora::platform
