// gpsd's protocol as the library reads it: real lines from gpsd 3.22 read into their reports,
// every field checked, times read exactly, and a stream split into bounded lines.
#include "gpsd_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace zpos = zelmora::positioning;
using namespace std::chrono;

namespace {

// Lines as gpsd 3.22 wrote them, fed NMEA over UDP.
const std::string kVersion =
    R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})";
const std::string kDevices =
    R"({"class":"DEVICES","devices":[{"class":"DEVICE","path":"udp://127.0.0.1:39472","activated":"2027-01-02T02:44:00.987Z"}]})";
// The reader picks the report type from "class"; the test below checks only enable and json of
// this reply, so the other keys show that unchecked ones do not make it refuse the line.
const std::string kWatch =
    R"({"class":"WATCH","enable":true,"json":true,"nmea":false,"raw":0,"scaled":false,"timing":false,"split24":false,"pps":false})";
// This line gives altHAE as 592.3 and altMSL as 545.4, which lets the test tell the two heights
// apart. It also carries keys the test does not look at, such as ept and magtrack, and they must
// not cause a refusal.
const std::string kTpv =
    R"({"class":"TPV","device":"udp://127.0.0.1:39472","mode":3,"time":"2026-12-22T16:31:20.000Z","ept":0.005,"lat":48.117300000,"lon":11.516666667,"altHAE":592.3000,"altMSL":545.4000,"alt":545.4000,"epx":22.674,"epy":21.388,"epv":34.500,"track":84.4000,"magtrack":81.3000,"magvar":-3.1,"speed":11.524,"geoidSep":46.900,"eph":17.100,"sep":34.200})";
// Three satellites of which PRN 12 and PRN 4 are used, in agreement with nSat 3 and uSat 2. There
// is no gnssid or svid here.
const std::string kSky =
    R"({"class":"SKY","device":"udp://127.0.0.1:39472","xdop":1.51,"hdop":0.90,"nSat":3,"uSat":2,"satellites":[{"PRN":1,"el":40.0,"az":83.0,"ss":46.0,"used":false},{"PRN":12,"el":7.0,"az":344.0,"ss":39.0,"used":true},{"PRN":4,"el":40.0,"az":83.0,"ss":46.0,"used":true}]})";

// std::get throws when the variant holds another alternative, so a line that is refused or taken
// for another class fails the test at once. One reader takes the lines one after another, so
// nothing left over from one report may show in the next.
TEST(GpsdProtocol, ReadsWhatGpsdSends) {
  zpos::GpsdReportReader reader;
  const auto version = std::get<zpos::GpsdVersion>(reader.read(kVersion));
  EXPECT_EQ(version.release, "3.22");
  EXPECT_EQ(version.protoMajor, 3);
  EXPECT_EQ(version.protoMinor, 14);
  EXPECT_EQ(std::get<zpos::GpsdDevices>(reader.read(kDevices)).count, 1u);
  const auto watch = std::get<zpos::GpsdWatch>(reader.read(kWatch));
  EXPECT_EQ(watch.enable, true);
  EXPECT_EQ(watch.json, true);
  const auto sky = std::get<zpos::GpsdSky>(reader.read(kSky));
  EXPECT_EQ(sky.satellites, 3u);
  EXPECT_EQ(sky.used, 2u);
  const auto tpv = std::get<zpos::GpsdTpv>(reader.read(kTpv));
  EXPECT_EQ(tpv.mode, 3);
  // The comparison is exact to the clock's resolution, and a time that was not read would compare
  // unequal.
  EXPECT_EQ(tpv.time, sys_days(2026y / 12 / 22) + 16h + 31min + 20s);
  // Doubles are compared exactly on purpose. The text 48.117300000 and the literal 48.1173 are the
  // same decimal number, so a correctly rounding parser gives the same double for both, and one
  // that loses the last bit fails here.
  EXPECT_EQ(tpv.latitude, 48.1173);
  EXPECT_EQ(tpv.longitude, 11.516666667);
  // 545.4 is the height above mean sea level; 592.3 would mean that altHAE had been read instead.
  EXPECT_EQ(tpv.altitudeMsl, 545.4);
  EXPECT_EQ(tpv.eph, 17.1);
  EXPECT_EQ(tpv.epv, 34.5);
  EXPECT_EQ(tpv.speed, 11.524);
  EXPECT_EQ(tpv.track, 84.4);
  const auto error = std::get<zpos::GpsdError>(
      reader.read(R"({"class":"ERROR","message":"Unrecognized request '\u001b[2J'"})"));
  // In the raw string the escape reaches the reader as six characters, and JSON decoding turns it
  // into one ESC byte. The reader must put '?' in its place, so that text from the peer cannot
  // start a terminal control sequence when it is printed.
  EXPECT_EQ(error.message, "Unrecognized request '?[2J'");
  // A class the reader has no type for is not an error: it comes back as GpsdOther with its name,
  // while a line with no class at all is refused.
  EXPECT_EQ(std::get<zpos::GpsdOther>(reader.read(R"({"class":"PPS","real_sec":1})")).className,
            "PPS");
  // gpsd 3.22's TPV of a DGPS fix that climbs, and the GST before it.
  const auto climbing = std::get<zpos::GpsdTpv>(reader.read(
      R"({"class":"TPV","device":"udp://127.0.0.1:29471","status":2,"mode":3,)"
      R"("time":"2027-01-02T12:08:21.000Z","ept":0.005,"lat":48.1173,"lon":11.516666667,)"
      R"("altMSL":545.1,"epv":8.050,"track":20.0,"speed":1.399,"climb":0.100,"eph":3.800})"));
  EXPECT_EQ(climbing.status, 2);
  EXPECT_EQ(climbing.climb, 0.1);
  const auto gst = std::get<zpos::GpsdGst>(reader.read(
      R"({"class":"GST","device":"udp://127.0.0.1:29471","time":"2027-01-02T12:08:21.000Z",)"
      R"("rms":13.000,"lat":1.800,"lon":2.400,"alt":3.100})"));
  EXPECT_EQ(gst.time, sys_days(2027y / 1 / 2) + 12h + 8min + 21s);
  // In a GST the keys lat, lon and alt hold error estimates and not a position, hence the
  // different field names and the refusal of a negative lat further down.
  EXPECT_EQ(gst.latitudeError, 1.8);
  EXPECT_EQ(gst.longitudeError, 2.4);
  EXPECT_EQ(gst.altitudeError, 3.1);
  // A TPV before any fix, and one without time.
  const auto none = std::get<zpos::GpsdTpv>(reader.read(R"({"class":"TPV","mode":1})"));
  EXPECT_EQ(none.mode, 1);
  // Fields that are absent must stay empty and not become 0, since latitude 0 and longitude 0 are
  // a real place. The negated "or" holds only if all three are empty.
  EXPECT_FALSE(none.time || none.latitude || none.longitude);
  // Integers where gpsd usually writes decimals are numbers all the same.
  EXPECT_EQ(std::get<zpos::GpsdTpv>(reader.read(R"({"class":"TPV","mode":2,"lat":-90,"lon":180})"))
                .latitude,
            -90.0);
}

// Both members point at string literals, which live as long as the program, so the parameters can
// be kept by gtest without copying the text.
struct Refusal {
  const char* line;
  const char* why;  // a part of the reason
};

// The fixture holds no state and only carries the parameter; the test body makes a new reader for
// each case.
class GpsdRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(GpsdRefusal, IsRefusedWithItsReason) {
  zpos::GpsdReportReader reader;
  const zpos::GpsdReport report = reader.read(GetParam().line);
  // This must be an ASSERT: the std::get below would throw on another alternative. On failure the
  // index tells which type the line was read as.
  ASSERT_TRUE(std::holds_alternative<zpos::GpsdRefused>(report)) << report.index();
  EXPECT_NE(std::get<zpos::GpsdRefused>(report).why.find(GetParam().why), std::string::npos)
      << std::get<zpos::GpsdRefused>(report).why;
}

// Syntax comes first: a line cut off after good fields is "not JSON", never a partial report.
// 1e400 does not fit a double and counts as "not JSON", while 1e308 fits and fails the range
// check. 12345678901234567890 is above the signed 64-bit maximum, about 9.22e18, yet must still be
// seen as a number out of range. A mode of 3.0 is refused because an integer is required, and one
// bad satellite refuses the whole SKY. Cases are named by index, so inserting one renames those
// after it.
INSTANTIATE_TEST_SUITE_P(
    Gpsd, GpsdRefusal,
    ::testing::Values(
        Refusal{R"({"class":"TPV","mode":3,"lat":45)", "not JSON"},
        Refusal{R"({"class":"TPV","mode":99})", "\"mode\" out of range"},
        Refusal{R"({"class":"TPV","mode":3.0})", "\"mode\" is not an integer"},
        Refusal{R"({"class":"TPV","mode":3,"lat":-Infinity})", "not JSON"},
        Refusal{R"({"class":"TPV","mode":3,"lat":0x10})", "not JSON"},
        Refusal{R"({"class":"TPV","mode":3,"lat":4.8e1.5})", "not JSON"},
        Refusal{R"({"class":"TPV","mode":3,"lat":1e400})", "not JSON"},
        Refusal{R"({"class":"TPV","mode":3,"lat":1e308})", "\"lat\" out of range"},
        Refusal{R"({"class":"TPV","mode":3,"lat":91})", "\"lat\" out of range"},
        Refusal{R"({"class":"TPV","mode":3,"lat":1.2e19})", "\"lat\" out of range"},
        Refusal{R"({"class":"TPV","mode":3,"lat":12345678901234567890})", "\"lat\" out of range"},
        Refusal{R"({"class":"TPV","mode":3,"lon":181})", "\"lon\" out of range"},
        Refusal{R"({"class":"TPV","mode":3,"lon":-540})", "\"lon\" out of range"},
        Refusal{R"({"class":"TPV","mode":3,"lat":"45"})", "\"lat\" is not a number"},
        Refusal{R"({"class":"TPV","mode":3,"lat":45,"lat":46})", "\"lat\" given twice"},
        Refusal{R"({"class":"TPV","mode":3,"eph":-1})", "\"eph\" out of range"},
        Refusal{R"({"class":"TPV","mode":3,"time":"2026-12-22T16:31:29"})", "\"time\" is not"},
        Refusal{R"({"class":"TPV","mode":3,"time":1766421089})", "\"time\" is not a string"},
        Refusal{R"({"class":"TPV","lat":45})", "\"mode\" is missing"},
        Refusal{R"({"class":"TPV","mode":3,"status":10})", "\"status\" out of range"},
        Refusal{R"({"class":"TPV","mode":3,"climb":"up"})", "\"climb\" is not a number"},
        Refusal{R"({"class":"GST","lat":-1.8})", "GST: \"lat\" out of range"},
        Refusal{R"({"class":"GST","alt":1,"alt":2})", "GST: \"alt\" given twice"},
        Refusal{R"({"class":"GST","time":"yesterday"})", "GST: \"time\" is not"},
        Refusal{R"({"class":"DEVICES","devices":[{"path":"/dev/a"},{}]})", "without a path"},
        Refusal{R"({"class":"DEVICES","devices":[1]})", "without a path"},
        Refusal{R"({"class":"DEVICES","devices":{}})", "\"devices\" is not an array"},
        Refusal{R"({"class":"DEVICES"})", "\"devices\" is missing"},
        Refusal{R"({"class":"SKY","satellites":[{"used":1}]})", "\"used\" is not true or false"},
        Refusal{R"({"class":"SKY","satellites":[{"el":4.0,"used":true}]})", "\"PRN\" is missing"},
        Refusal{R"({"class":"SKY","satellites":[{"PRN":0}]})", "\"PRN\" out of range"},
        Refusal{R"({"class":"SKY","satellites":[{"PRN":"12"}]})", "\"PRN\" is not an integer"},
        Refusal{R"({"class":"SKY","satellites":[{"PRN":12,"PRN":13}]})", "\"PRN\" given twice"},
        Refusal{R"({"class":"SKY","satellites":[{"PRN":12,"el":91}]})", "\"el\" out of range"},
        Refusal{R"({"class":"SKY","satellites":[{"PRN":12,"az":-1}]})", "\"az\" out of range"},
        Refusal{R"({"class":"SKY","satellites":[{"PRN":12,"ss":300}]})", "\"ss\" out of range"},
        Refusal{R"({"class":"SKY","satellites":[{"PRN":12,"ss":"38"}]})", "\"ss\" is not a number"},
        Refusal{R"({"class":"SKY","satellites":[{"PRN":12,"gnssid":9,"svid":1}]})",
                "\"gnssid\" out of range"},
        Refusal{R"({"class":"SKY","satellites":[{"PRN":12,"gnssid":0}]})",
                "\"svid\" comes without its partner"},
        Refusal{R"({"class":"SKY","satellites":[{"PRN":12,"sigid":16}]})",
                "\"sigid\" out of range"},
        Refusal{R"({"class":"SKY","satellites":[1]})", "not an object"},
        Refusal{R"({"class":"SKY","satellites":{}})", "\"satellites\" is not an array"},
        Refusal{R"({"class":"SKY","hdop":-1,"satellites":[]})", "\"hdop\" out of range"},
        Refusal{R"({"class":"SKY","time":"yesterday","satellites":[]})", "\"time\" is not"},
        Refusal{R"({"class":"WATCH","enable":"yes"})", "\"enable\" is not true or false"},
        Refusal{R"({"class":"VERSION","release":"3.22"})", "\"proto_major\" is missing"},
        Refusal{R"({"class":3,"mode":3})", "\"class\" is not one string"},
        Refusal{R"({"class":"TPV","class":"SKY","mode":3})", "\"class\" is not one string"},
        Refusal{R"({"mode":3})", "no \"class\""},
        Refusal{R"([{"class":"TPV","mode":3}])", "not an object"},
        Refusal{R"({"class":"TPV","mode":3} {"class":"TPV","mode":3})", "not JSON"},
        Refusal{R"({"class":"TPV","mode":-1})", "\"mode\" out of range"},
        Refusal{R"({"class":"TPV","mode":"3"})", "\"mode\" is not an integer"},
        Refusal{R"({"class":"TPV","mode":3,"lon":NaN})", "not JSON"},
        Refusal{R"({"class":"TPV","mode":3,"lat":null})", "\"lat\" is not a number"},
        Refusal{R"({"class":"TPV","mode":3,"lat":45,"lon":9)", "not JSON"},
        Refusal{
            "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
            "not JSON"},
        Refusal{"", "not JSON"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// gpsd 3.22's SKY for GPS, SBAS, QZSS, GLONASS, Galileo and BeiDou (fed NMEA 4.10's GSV and
// GSA), as `gpspipe -w` showed it, and the same from an older gpsd, without gnssid and svid.
TEST(GpsdProtocol, ReadsTheSkysSatellites) {
  zpos::GpsdReportReader reader;
  // The svid and not the PRN must give the id: PRN 33 is SBAS 120, PRN 193 is QZSS 1, PRN 65 is
  // GLONASS 1 and PRN 311 is Galileo 11.
  const std::string line =
      R"({"class":"SKY","device":"udp://127.0.0.1:29471","vdop":1.50,"hdop":0.90,"pdop":1.80,"nSat":6,"uSat":2,"satellites":[{"PRN":12,"el":45.0,"az":210.0,"ss":38.0,"used":true,"gnssid":0,"svid":12},{"PRN":14,"el":20.0,"az":100.0,"ss":0.0,"used":false,"gnssid":0,"svid":14},{"PRN":33,"el":30.0,"az":200.0,"ss":31.0,"used":false,"gnssid":1,"svid":120},{"PRN":193,"el":50.0,"az":150.0,"ss":42.0,"used":false,"gnssid":5,"svid":1},{"PRN":65,"el":10.0,"az":360.0,"ss":25.0,"used":true,"gnssid":6,"svid":1,"sigid":2},{"PRN":311,"el":60.0,"az":10.0,"ss":40.0,"used":false,"gnssid":2,"svid":11,"sigid":1}]})";
  const auto sky = std::get<zpos::GpsdSky>(reader.read(line));
  ASSERT_TRUE(sky.listed);
  // True because every entry of this SKY has "used"; one entry without it makes it false, as the
  // older SKY below shows.
  EXPECT_TRUE(sky.usedKnown);
  EXPECT_EQ(sky.hdop, 0.9);
  EXPECT_FALSE(sky.time);
  // Each satellite is flattened into one string, so a single comparison checks the fields, the
  // order and the number of satellites, and a failure prints readable text. The value -1 stands
  // for an empty optional.
  std::vector<std::string> seen;
  for (const auto& s : sky.list) {
    seen.push_back(std::string(zpos::satelliteSystemName(s.system)) + " " + std::to_string(s.id) +
                   " " + std::to_string(static_cast<int>(s.elevation.value_or(-1))) + " " +
                   std::to_string(static_cast<int>(s.azimuth.value_or(-1))) + " " +
                   std::to_string(static_cast<int>(s.snr.value_or(-1))) + " " +
                   std::string(s.signal) + (s.used ? " used" : ""));
  }
  // Two values change on the way: an ss of 0.0 is read as no signal strength, shown as -1, and an
  // azimuth of 360 becomes 0. A signal without a sigid is an empty string, which leaves the double
  // space before "used" and the space at the end of the other entries. The same field is filled by
  // sigid 2 for GLONASS and sigid 1 for Galileo.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"GPS 12 45 210 38  used", "GPS 14 20 100 -1 ",
                                      "SBAS 120 30 200 31 ", "QZSS 1 50 150 42 ",
                                      "GLONASS 1 10 0 25 L2 OF used", "Galileo 11 60 10 40 E1 B"}));
  // Without gnssid and svid the system and the id must be worked out from the PRN alone.
  const auto old = std::get<zpos::GpsdSky>(reader.read(
      R"({"class":"SKY","time":"2026-12-22T16:31:20.000Z","satellites":[{"PRN":70,"el":4,"az":5,"ss":30},{"PRN":205,"used":true},{"PRN":140,"used":false},{"PRN":999}]})"));
  ASSERT_EQ(old.list.size(), 3u);  // PRN 999 is of no known system
  EXPECT_EQ(old.list[0].system, zpos::SatelliteSystem::GLONASS);
  // 70 - 64 = 6, the same offset by which PRN 65 is GLONASS 1 in the SKY above.
  EXPECT_EQ(old.list[0].id, 6);
  EXPECT_EQ(old.list[1].system, zpos::SatelliteSystem::BeiDou);
  // 205 - 200 = 5.
  EXPECT_EQ(old.list[1].id, 5);
  EXPECT_EQ(old.list[2].system, zpos::SatelliteSystem::SBAS);
  EXPECT_FALSE(old.usedKnown);  // the first does not say
  // The count covers the entries of the array, PRN 999 included, so it can be larger than
  // list.size(), which is 3 here.
  EXPECT_EQ(old.satellites, 4u);
  EXPECT_EQ(old.time, sys_days(2026y / 12 / 22) + 16h + 31min + 20s);
  // DOPs alone are no sky.
  EXPECT_FALSE(std::get<zpos::GpsdSky>(reader.read(R"({"class":"SKY","hdop":1.2})")).listed);
}

TEST(GpsdProtocol, ALineLongerThanTheBoundIsRefused) {
  zpos::GpsdReportReader reader;
  // The line is valid JSON of an unknown class, which would otherwise be read as GpsdOther, so
  // only its length can be the reason for the refusal. The text around the x's makes it 24 bytes
  // longer than the bound.
  const std::string line =
      R"({"class":"OTHER","x":")" + std::string(zpos::kGpsdMaxLine, 'x') + "\"}";
  EXPECT_TRUE(std::holds_alternative<zpos::GpsdRefused>(reader.read(line)));
}

// --- Times ---

struct TimeCase {
  // The bare time, without the quotes it has in JSON.
  const char* text;
  // Says only whether a time is read; the value itself is checked in KeepsTheFraction and in the
  // report tests.
  bool valid;
};

class GpsdTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(GpsdTime, ReadsOnlyExactUtcTimesInRange) {
  EXPECT_EQ(zpos::parseGpsdTime(GetParam().text).has_value(), GetParam().valid);
}

// The accepted years run from 1980 to 2200, with the last second before and the first after
// refused. Dates in 1676 and 2263 do not fit a signed 64-bit count of nanoseconds since 1970, so
// they must be refused and not wrap into a plausible time. 2000 is a leap year and 2100 is not,
// being divisible by 100 but not by 400. Second 60 is refused, leap second or not. A fraction has
// one to nine digits after a point, and the last case has a space in place of a digit.
INSTANTIATE_TEST_SUITE_P(
    Gpsd, GpsdTime,
    ::testing::Values(
        TimeCase{"2026-12-22T16:31:29.000Z", true}, TimeCase{"2026-12-22T16:31:29Z", true},
        TimeCase{"2026-12-22T16:31:29.1Z", true}, TimeCase{"2026-12-22T16:31:29.123456789Z", true},
        TimeCase{"1980-01-01T00:00:00Z", true}, TimeCase{"2200-12-31T23:59:59Z", true},
        TimeCase{"2024-02-29T00:00:00Z", true}, TimeCase{"2000-02-29T00:00:00Z", true},
        TimeCase{"2100-02-29T00:00:00Z", false}, TimeCase{"2026-02-29T00:00:00Z", false},
        TimeCase{"2026-12-22T16:31:29", false}, TimeCase{"2026-12-22 16:31:29Z", false},
        TimeCase{"2026-13-22T16:31:29Z", false}, TimeCase{"2026-00-22T16:31:29Z", false},
        TimeCase{"2026-12-00T16:31:29Z", false}, TimeCase{"2026-04-31T16:31:29Z", false},
        TimeCase{"2026-12-22T24:00:00Z", false}, TimeCase{"2026-12-22T16:60:00Z", false},
        TimeCase{"2026-12-22T16:31:60Z", false}, TimeCase{"2026-12-22T16:31:29.Z", false},
        TimeCase{"2026-12-22T16:31:29.1234567890Z", false}, TimeCase{"26-12-22T16:31:29Z", false},
        TimeCase{"+2026-12-22T16:31:29Z", false}, TimeCase{"2026-12-22T16:31:29+01:00", false},
        TimeCase{"2026-12-22T16:31:29.000z", false}, TimeCase{"2026-12-22t16:31:29Z", false},
        TimeCase{"2026-1-22T16:31:29Z", false}, TimeCase{"2026-12-22T16:31:29.-1Z", false},
        TimeCase{"2026-12-22T16:31:29,000Z", false}, TimeCase{"2026-12-22T16:31:29.000ZZ", false},
        TimeCase{"", false}, TimeCase{"Z", false}, TimeCase{"1979-12-31T23:59:59Z", false},
        TimeCase{"2201-01-01T00:00:00Z", false}, TimeCase{"1676-12-31T23:59:59Z", false},
        TimeCase{"2263-01-01T00:00:00Z", false}, TimeCase{"99999-01-01T00:00:00Z", false},
        TimeCase{"-001-01-01T00:00:00Z", false}, TimeCase{"2026-12-22T1 :31:29Z", false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(GpsdTime, KeepsTheFraction) {
  // Fraction digits count by their place: ".5" is 500 ms, not 5 of some smaller unit.
  EXPECT_EQ(zpos::parseGpsdTime("2026-12-22T16:31:29.5Z"),
            sys_days(2026y / 12 / 22) + 16h + 31min + 29s + 500ms);
  // The ninth digit is one nanosecond, so the leading zeros must count and the result must keep
  // full nanosecond resolution.
  EXPECT_EQ(zpos::parseGpsdTime("1980-01-01T00:00:00.000000001Z"),
            sys_days(1980y / 1 / 1) + nanoseconds(1));
}

// --- Lines ---

// Feeds `stream` in pieces of `piece` bytes; answers the lines and the count dropped.
std::pair<std::vector<std::string>, std::size_t> split(const std::string& stream,
                                                       std::size_t piece) {
  zpos::GpsdLineSplitter lines;
  // The lines are copied into strings of their own, so the result does not depend on the
  // splitter's buffer once more bytes are fed.
  std::vector<std::string> out;
  std::size_t dropped = 0;
  // The header has no increment: `at` moves by the bytes really fed, which can be fewer than
  // `piece`. Complete lines are taken out before new bytes go in, so that the splitter can offer
  // room again.
  for (std::size_t at = 0; at < stream.size();) {
    while (auto line = lines.next()) out.emplace_back(*line);
    // The count is added up in every round, so takeDropped must answer only the lines dropped
    // since the last call; a running total would be counted more than once.
    dropped += lines.takeDropped();
    auto room = lines.space();
    // The least of the piece size, the room offered and the bytes left. The room must never be
    // empty here: n would be 0 and the loop would not end.
    const std::size_t n = std::min({piece, room.size(), stream.size() - at});
    std::memcpy(room.data(), stream.data() + at, n);
    // received comes after the copy, since it tells the splitter how many bytes of the room now
    // hold data.
    lines.received(n);
    at += n;
  }
  while (auto line = lines.next()) out.emplace_back(*line);
  // The loop drains before it feeds, so lines completed by the last piece, and drops found in it,
  // are collected only here.
  dropped += lines.takeDropped();
  return {out, dropped};
}

TEST(GpsdLines, SplitsAtLineEndsInAnyPieces) {
  // The three kinds of ending in one stream: CR LF, a bare LF, and a CR LF on its own that makes
  // an empty line. The TPV at the end has no line end and must not come out.
  const std::string stream = kVersion + "\r\n" + kTpv + "\n\r\n" + kSky + "\r\n{\"class\":\"TPV\"";
  // Pieces of 1 byte part every CR from its LF, 7 and 100 cut inside lines, and 16384 is more than
  // the whole stream.
  for (std::size_t piece : {1u, 7u, 100u, 16384u}) {
    SCOPED_TRACE(piece);
    auto [out, dropped] = split(stream, piece);
    EXPECT_EQ(out, (std::vector<std::string>{kVersion, kTpv, "", kSky}));
    EXPECT_EQ(dropped, 0u);
  }
}

TEST(GpsdLines, DropsEachOverLongLineWholeAndCountsIt) {
  const std::string longLine(zpos::kGpsdMaxLine + 1, 'x');
  const std::string veryLong(200000, 'y');
  // Exactly at the bound and followed by CR LF, this line must be kept, so the CR does not count
  // towards the length.
  const std::string bound(zpos::kGpsdMaxLine, 'z');
  const std::string stream =
      longLine + "\n" + kTpv + "\n" + veryLong + "\r\n" + bound + "\r\n" + veryLong;
  // At 1000 bytes a piece the 200000-byte line takes at least 200 feeds, and must still be counted
  // as one line.
  for (std::size_t piece : {1000u, 16384u}) {
    SCOPED_TRACE(piece);
    auto [out, dropped] = split(stream, piece);
    EXPECT_EQ(out, (std::vector<std::string>{kTpv, bound}));
    // longLine, the first veryLong and the last one, which is counted although its line end never
    // comes. kTpv and bound, each right after a dropped line, come out whole.
    EXPECT_EQ(dropped, 3u);
  }
}

}  // namespace
