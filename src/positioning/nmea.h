// Reading NMEA 0183 position sentences, as the NMEA backends of the location manager do: one
// line at a time into a checked sentence, then sentences into one position report per receiver
// cycle. GGA, RMC, GLL and GNS, from any talker, carry the position; GSA, GST and VTG add the
// fix's mode, dilutions, error estimates, speed and course; GSV and GSA the satellites in view
// and in use; other sentence types are recognised as such and left unread. Every input,
// however damaged, gives an answer,
// and reading a sentence or adding it to an epoch allocates no memory.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "zelmora/positioning/sky.h"

#include "zelmora/positioning/fix.h"

namespace zelmora::positioning {

// Horizontal accuracy in metres for an HDOP of 1: the user equivalent range error of a
// consumer GPS receiver, about 5 m. A fix's accuracy is HDOP × this.
extern const double kNmeaMetresPerHdop;

// Longest line read, in bytes without the line end; the standard allows 82, receivers that
// print more digits go beyond it.
inline constexpr std::size_t kNmeaMaxLineLength = 200;

// A short text held inside the sentence, so that a sentence owns its texts without allocating
// and may be copied and kept after its line is gone. A longer text keeps its first `Capacity`
// bytes.
template <std::size_t Capacity>
class NmeaText {
  static_assert(Capacity < 256);

 public:
  void assign(std::string_view text) noexcept {
    size_ = static_cast<unsigned char>(std::min(text.size(), Capacity));
    std::copy_n(text.data(), size_, chars_);
  }
  std::string_view view() const noexcept { return {chars_, size_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as a text
  const char* data() const noexcept { return chars_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  friend bool operator==(const NmeaText& a, std::string_view b) noexcept { return a.view() == b; }
  template <typename Stream>
  requires requires(Stream& out, std::string_view v) { out << v; }
  friend auto& operator<<(Stream& out, const NmeaText& text) { return out << text.view(); }

 private:
  char chars_[Capacity];  // only the first size_ are ever read
  unsigned char size_ = 0;
};

struct NmeaDate {
  int year = 0;  // 0 when no date was given
  int month = 0;
  int day = 0;
  bool isKnown() const noexcept { return year != 0; }
};

// The satellites that one GSV or GSA lists, as numbers in NMEA's own numbering.
struct NmeaSatelliteList {
  // The most a GSV (4 is the rule, some receivers write more) or a GSA (12 fields) lists.
  static constexpr std::size_t kMost = 12;
  struct Entry {
    short number;     // NMEA's satellite number, 1 to 999
    short elevation;  // degrees, -90 to 90; kUnknown when the field is empty
    short azimuth;    // degrees, 0 to 359; kUnknown when empty
    short snr;        // dB-Hz, 0 to 99; kUnknown when empty (not tracked)
  };
  static constexpr short kUnknown = -999;
  char talker[2];  // the address's first two letters: "GP", "GL", "GN", "BD", ...
  // GSV: this message's number and the set's count of messages (1 to 9), the satellites in
  // view that the set announces (0 to 999).
  unsigned char message = 0, messages = 0;
  short inView = 0;
  // NMEA 4.10: GSV's signal id (1 to 15) and GSA's system id (1 to 15); 0 when not given.
  unsigned char signalId = 0, systemId = 0;
  unsigned char count = 0;     // entries
  std::optional<double> hdop;  // GSA's, ≥ 0
  Entry entries[kMost];        // only the first `count` are ever read
};

struct NmeaSentence {
  enum class Kind {
    Blank,        // an empty line
    Invalid,      // not a sentence, damaged, or with a checksum that does not match
    Unsupported,  // a well-formed sentence of another type; `type` names it
    GGA,
    RMC,
    GLL,
    GNS,
    GSA,  // the fix's mode and dilutions, and the satellites in use, in `satelliteList`
    GST,
    VTG,
    GSV,  // satellites in view, in `satelliteList`
  };
  Kind kind = Kind::Invalid;
  // The address field without its talker for the types read ("GGA"), else the whole address
  // field ("GPGSV", "PUBX", "AIVDM"); at most 15 characters, a longer address is cut.
  NmeaText<15> type;
  NmeaText<47> problem;  // why a sentence is Invalid; empty otherwise

  int timeOfDayMs = -1;  // UTC milliseconds since midnight; -1 when the sentence gives none
  // The sentence gives a position of its own: GGA with a fix quality above 0 and satellites in
  // use other than 0 (an empty count is taken as some); RMC or GLL with status A and a mode
  // indicator, where there is one, other than N; GNS with one of the modes A, D, E, F, M, P, R
  // or S for some constellation.
  bool hasFix = false;
  // The sentence says the receiver has no fix: GGA quality 0; RMC or GLL with status V, or A
  // with mode N; GNS with mode N for every constellation. A sentence with neither this nor
  // hasFix leaves the question to the other sentences of its cycle: a GGA with a quality above
  // 0 and 0 satellites in use, a GLL without a status, a GNS with an empty mode field (the
  // per-constellation GNS that follow a combined one) or with letters of no known mode.
  bool reportsNoFix = false;
  double latitude = 0.0;   // degrees, north positive; read only when hasFix
  double longitude = 0.0;  // degrees, east positive; read only when hasFix
  // GGA
  int quality = 0;
  // GGA and GNS
  std::optional<int> satellites;  // in use, 0 to 9999; none when the field is empty or not a count
  std::optional<double> hdop;     // ≥ 0
  std::optional<double> altitudeMsl;  // metres above mean sea level
  // RMC
  NmeaDate date;         // unknown when the field is empty or does not parse
  bool badDate = false;  // the date field holds something that is not a date ("2208-1")
  // RMC with a fix, when given and well-formed: speed over ground in metres per second (≥ 0),
  // course over ground in degrees clockwise from true north, in [0, 360).
  // VTG too, when its mode is not N.
  std::optional<double> speedMps;
  std::optional<double> courseDeg;
  // How the position was found: GGA's quality, else the mode letter of an RMC, GNS (the first
  // constellation's letter that gives a fix) or VTG; none for a letter of no known mode.
  std::optional<FixQuality> fixQuality;
  // GSA: the fix mode (its field 1, 2 or 3; none when empty), and the dilutions, each >= 0
  // (the HDOP in `hdop` above).
  std::optional<FixMode> fixMode;
  std::optional<double> pdop, vdop;
  // GST: one standard deviation of the latitude, longitude and altitude error, metres, >= 0.
  std::optional<double> latitudeError, longitudeError, altitudeError;
  // GSV and GSA
  NmeaSatelliteList satelliteList;
};

// Reads one line (a trailing CR/LF and surrounding spaces are ignored). The sentence begins at
// the last '$' before the checksum, so that whatever comes before it (a doubled "$$", the
// remains of a broken line) is ignored; a line without such a '$' that begins with '!' (AIS)
// is taken whole. The checksum is required and must match.
NmeaSentence parseNmeaSentence(std::string_view line);
// The same, written over `sentence`: for a reader that keeps one sentence for all its lines.
void parseNmeaSentence(std::string_view line, NmeaSentence& sentence);

// The position fields that a reader read last, as they stood, and their values. The sentences
// of one cycle repeat the position (GGA and RMC both carry it), mostly in the very same text,
// and the same text reads as the same numbers: it is compared rather than read again.
struct NmeaPositionMemo {
  std::array<char, 40> text;  // latitude, N/S, longitude, E/W with their commas
  std::size_t size = 0;       // of text; 0 when nothing is kept
  double latitude = 0.0, longitude = 0.0;
};
// The same again, for a reader that keeps a memo too: the same answers.
void parseNmeaSentence(std::string_view line, NmeaSentence& sentence, NmeaPositionMemo& memo);

// A plain decimal number as the fields of a sentence hold it: an optional sign (only when
// allowSign), digits, and an optional '.' with more digits, at least one digit in all; no
// exponent, no "inf" or "nan", nothing else, or nullopt. The answer is the double nearest the
// text (ties to even), exactly what std::from_chars answers for it; nullopt also for a
// number beyond the range of a double.
std::optional<double> parseNmeaDecimal(std::string_view text, bool allowSign);

// What the sentences of one receiver cycle say together.
struct NmeaEpoch {
  int timeOfDayMs = -1;  // -1 when the sentences gave none
  NmeaDate date;         // of this epoch's RMC, else the last date seen, else unknown
  // Some sentence gives a position and none reports that there is no fix.
  bool hasFix = false;
  // Degrees; of the GGA, else the GNS, else the RMC, else the GLL that gives a position.
  double latitude = 0.0;
  double longitude = 0.0;
  // Each of the GGA that gives a position, else of the GNS that gives one.
  std::optional<double> altitudeMsl;  // metres
  std::optional<double> hdop;
  // Of the RMC that gives a position (see NmeaSentence).
  std::optional<double> speedMps;
  std::optional<double> courseDeg;
  // Of the GGA, else the GNS, else the RMC, else the VTG.
  std::optional<FixQuality> quality;
  // Of the GSA; else, for an epoch with a fix, 3D with an altitude and 2D without.
  std::optional<FixMode> mode;
  // In use: of the GGA that gives a position, else of the GNS that gives one.
  std::optional<int> satellitesUsed;
  // Of the GSA (its HDOP is taken only where no GGA or GNS gives one).
  std::optional<double> pdop, vdop;
  // Of the GST of the epoch's time (see NmeaSentence).
  std::optional<double> latitudeError, longitudeError, altitudeError;
  // Metres; from the GST's latitude and longitude errors (the root of their squares) where
  // there are both, else HDOP × kNmeaMetresPerHdop, or -1 when neither was given.
  double horizontalAccuracy() const noexcept;
};

// Sentences of one receiver cycle whose time stamps lie less than this many milliseconds apart
// are of one epoch: receivers that stamp each sentence as it is written put a few milliseconds
// between those of one cycle, and the fastest receivers (25 Hz) put 40 ms between cycles.
inline constexpr int kNmeaCycleJitterMs = 20;

// Two times of day (milliseconds since midnight, both >= 0) less than kNmeaCycleJitterMs
// apart, midnight between them or not.
bool nmeaTimesOfOneCycle(int a, int b) noexcept;

// Gathers GGA, RMC, GLL and GNS sentences into epochs: consecutive sentences with one time
// stamp form one epoch (a repeated sentence there replaces the values it gave), and so does a
// sentence of a type not yet in the epoch stamped less than kNmeaCycleJitterMs from the
// epoch's first; any other time stamp begins the next. The epoch's time is that of its
// highest-ranked position sentence (GGA, GNS, RMC, GLL), else its first. GSA and VTG, which
// carry no time, join the epoch in progress; when none is (before the first epoch, or after
// finish(), which a live receiver calls as soon as a cycle's GGA and RMC are in), the last of
// each is kept for the next epoch, which takes its values as its own. A GST joins it
// when its time is the epoch's within kNmeaCycleJitterMs, and is otherwise kept for the next
// epoch, which takes it when the times agree. None of the three begins or ends an epoch. A GLL also
// belongs to the epoch in progress when that epoch holds a GGA, RMC or GNS but no GLL yet and the
// GLL's time falls in the same whole second (receivers stamp the GLL that closes a cycle a fraction
// of a second later), or when the GLL gives no time at all. Other sentences without a time stamp
// form epochs of their own, split where a sentence type repeats.
class NmeaEpochAssembler {
 public:
  // Takes a GGA, RMC, GLL, GNS, GSA, GST or VTG sentence (others are ignored) and answers the epoch
  // that it ends, or null. The epoch is the assembler's, and good until its next call: a reader
  // hands it on without copying it.
  const NmeaEpoch* add(const NmeaSentence& sentence);
  // Answers the epoch in progress, or null when there is none, and begins afresh; the epoch is
  // good until the next call, as add()'s is.
  const NmeaEpoch* finish();
  // Whether an epoch is in progress: a GSA, GST or VTG alone begins none.
  bool inProgress() const noexcept { return open_; }

 private:
  // Ends the epoch in progress and answers it; the next begins in the other slot.
  const NmeaEpoch* close();

  NmeaEpoch slots_[2];
  unsigned current_ = 0;  // the slot of the epoch in progress
  bool open_ = false;     // an epoch is in progress
  unsigned seen_ = 0;     // one bit per sentence kind in the epoch in progress
  bool sawNoFix_ = false;
  bool sawFix_ = false;
  // Which kind gave the epoch's position, altitude and HDOP: a higher rank replaces a lower.
  int positionRank_ = -1;
  int altitudeRank_ = -1;
  int hdopRank_ = -1;
  int qualityRank_ = -1;
  int satellitesRank_ = -1;
  int timeRank_ = -1;
  int firstTime_ = -1;  // of the epoch's first sentence
  // A GST that came before its epoch began.
  struct PendingGst {
    bool held = false;
    int timeOfDayMs = -1;
    std::optional<double> latitudeError, longitudeError, altitudeError;
  } pendingGst_;
  // A GSA and a VTG that came while no epoch was in progress.
  NmeaSentence pendingGsa_, pendingVtg_;
  bool holdsGsa_ = false, holdsVtg_ = false;
  // Adds what a GSA, GST or VTG gives to the epoch in progress.
  void addDetails(const NmeaSentence& sentence);
  NmeaDate lastDate_;
  int lastTime_ = -1;
};

// The system and number within it of a satellite that a talker lists under an NMEA number
// (with NMEA 4.10's system id of a GSA, 0 when none): see Satellite::id. nullopt for 0 or a
// number outside every range known for the talker.
struct NmeaSatelliteName {
  SatelliteSystem system;
  int id;
};
std::optional<NmeaSatelliteName> nmeaSatelliteName(const char talker[2], int systemId, int number);

// The name of NMEA 4.10's signal id within a system ("L1 C/A"), empty for 0 or an unknown id.
std::string_view nmeaSignalName(SatelliteSystem system, int signalId);

// Gathers the GSV and GSA of one cycle into a sky: each talker's GSV set (one per signal under
// NMEA 4.10), assembled across its messages, and the satellites that the GSA say are used. A
// set cut short (a message missing or out of turn, or unfinished when the sky is taken) leaves
// the cycle without a sky: a part of the sky is never the whole. A cycle without GSV has no
// sky either, GSA or not. Which sentences make a cycle is the caller's to say, by when it
// calls take().
class NmeaSkyAssembler {
 public:
  NmeaSkyAssembler();
  // Takes a GSV or GSA (others are ignored). Allocates nothing once warm.
  void add(const NmeaSentence& sentence);
  // Something was gathered since the last take().
  bool gathering() const noexcept { return gathering_; }
  // The sky of what was gathered since the last call, at `time`, with the HDOP of the cycle's
  // GSA, else `hdop`; null when there is no sky (see the class). Begins afresh.
  std::shared_ptr<const Sky> take(Sky::Clock::time_point time, std::optional<double> hdop);

 private:
  struct Set {
    char talker[2];
    unsigned char signalId;
    unsigned char next;      // the message expected next; past `messages` once whole
    unsigned char messages;  // of the set
  };
  struct Used {
    SatelliteSystem system;
    int id;
  };
  void clear() noexcept;

  std::vector<Satellite> satellites_;
  std::vector<unsigned char> setOf_;  // for each satellite, its set's index in sets_
  std::vector<Set> sets_;
  std::vector<Used> used_;
  std::optional<double> hdop_;
  bool gathering_ = false;
  bool sawGsa_ = false;
  bool broken_ = false;
};

}  // namespace zelmora::positioning
