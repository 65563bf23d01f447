/// \file
/// Sky: the satellites a receiver has in view in one cycle, as NMEA's GSV and GSA or gpsd's SKY
/// tell them: each satellite's system and number, where it stands, how well it is heard, on
/// which signal and whether the fix uses it. A sky is whole or not made at all: a source that
/// hears only part of a cycle's satellites reports no sky for that cycle, and a receiver that
/// lists no satellites gives none. Skies are immutable once made and may be shared between
/// threads freely.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelmora/platform/object.h"

namespace zelmora::positioning {

/// The navigation satellite systems a satellite may belong to.
enum class SatelliteSystem : unsigned char {
  GPS,      ///< The United States' GPS.
  GLONASS,  ///< Russia's GLONASS.
  Galileo,  ///< The European Union's Galileo.
  BeiDou,   ///< China's BeiDou.
  QZSS,     ///< Japan's Quasi-Zenith Satellite System.
  SBAS,     ///< A satellite-based augmentation system (WAAS, EGNOS, MSAS, GAGAN, ...).
  NavIC,    ///< India's NavIC (IRNSS).
};

/// The system's name as the console's JSON writes it: "GPS", "GLONASS", "Galileo", "BeiDou",
/// "QZSS", "SBAS" or "NavIC".
ZELMORA_EXPORT std::string_view satelliteSystemName(SatelliteSystem system) noexcept;

/// One satellite heard on one signal. A satellite heard on two signals is two entries, with the
/// same system and id and different signals.
struct Satellite {
  SatelliteSystem system = SatelliteSystem::GPS;  ///< The system it belongs to.
  /// Its number within its system: GPS's PRN (1 to 63), a GLONASS orbital slot (1 to 32; NMEA's
  /// 65 to 96 less 64), Galileo's (1 to 36), BeiDou's (1 to 63), QZSS's PRN less 192 (1 to 10),
  /// SBAS's PRN (120 to 158), NavIC's (1 to 14). A number a receiver writes outside these
  /// ranges is kept as that system's number as it stands.
  int id = 0;
  std::optional<double> elevation;  ///< Degrees above the horizon, [-90, 90]; none when unknown.
  std::optional<double>
      azimuth;  ///< Degrees clockwise from true north, [0, 360); none when unknown.
  /// Carrier-to-noise density, dB-Hz, [0, 99]; none when the satellite is not tracked (NMEA's
  /// empty field).
  std::optional<double> snr;
  /// The signal where the source names it ("L1 C/A", "L5-Q", "E5a", "B1I", ...), a static
  /// text; empty when the source does not say or names a signal of no known name.
  std::string_view signal;
  /// The fix uses this satellite. Only meaningful when the sky's usedKnown() is true.
  bool used = false;
};

/// The satellites of one cycle; see the file's description.
class ZELMORA_EXPORT Sky final : public platform::Object {
 public:
  /// The clock of sky times: UTC, as the fix's.
  using Clock = std::chrono::system_clock;

  /// A sky. time: the cycle's time (the receiver's, else when it was read); satellites: in the
  /// order the source lists them; hdop: the horizontal dilution of precision the same cycle
  /// gives (≥ 0), negative when unknown; usedKnown: the source says which satellites the fix
  /// uses (NMEA's GSA, gpsd's "used"), so that a `used` of false means "not used" rather than
  /// "not told".
  Sky(Clock::time_point time, std::vector<Satellite> satellites, double hdop, bool usedKnown);
  ~Sky() override;

  /// The cycle's time, UTC.
  Clock::time_point time() const noexcept { return time_; }
  /// Every satellite heard, once per signal; empty only when the source said it sees none
  /// (a GSV set of 0 in view).
  const std::vector<Satellite>& satellites() const noexcept { return satellites_; }
  /// Satellites in view, each counted once however many of its signals are heard.
  std::size_t visible() const noexcept { return visible_; }
  /// Of those, the ones the fix uses; 0 when !usedKnown().
  std::size_t used() const noexcept { return used_; }
  /// Whether the source said which satellites are used (see the constructor).
  bool usedKnown() const noexcept { return usedKnown_; }
  /// Horizontal dilution of precision, ≥ 0; negative when unknown.
  double hdop() const noexcept { return hdop_; }

  /// "<Sky: 12 visible, 8 used @ 2026-12-22T16:31:29.000Z>" ("used unknown" when not told).
  std::string description() const override;

 private:
  Clock::time_point time_;
  std::vector<Satellite> satellites_;
  double hdop_;
  bool usedKnown_;
  std::size_t visible_ = 0;
  std::size_t used_ = 0;
};

}  // namespace zelmora::positioning
