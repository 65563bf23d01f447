/*
 * Checks that GeoJSON text and files turn into the right regions, or are refused with a message
 * that says where the fault lies. Accepted input is judged through the regions: their names, and
 * points that must fall inside or outside. Refused text runs through one parameterised test, whose
 * table pairs each text with the whole message and the index of the feature at fault. The last
 * test takes the file route, where the message opens with the path.
 */
#include "zelmora/regions/geojson.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using zelmora::regions::GeoJsonError;
using zelmora::regions::readGeoJson;
using zelmora::regions::readGeoJsonFile;
using zelmora::regions::Region;

const std::string kData = ZELMORA_REGIONS_DATA;

TEST(GeoJson, ReadsPolygonsWithHolesMultiPolygonsAndCirclesWithTheirNames) {
  const std::vector<Region> regions = readGeoJsonFile(kData + "/good.geojson");
  ASSERT_EQ(regions.size(), 5u);
  EXPECT_EQ(regions[0].name(), "Harbour");
  EXPECT_EQ(regions[1].name(), "islands");  // no name: the id
  EXPECT_EQ(regions[2].name(), "7");        // a numeric id
  EXPECT_EQ(regions[3].name(), "3");        // a name that is no string, no id: the index
  EXPECT_EQ(regions[4].name(), "Date line");

  // Points are latitude first here, while GeoJSON's positions put longitude first.
  EXPECT_TRUE(regions[0].contains({48.32, -4.48}));
  EXPECT_FALSE(regions[0].contains({48.35, -4.45}));  // the hole
  EXPECT_TRUE(regions[1].contains({48.46, -5.05}));
  EXPECT_TRUE(regions[1].contains({48.02, -4.75}));
  // Lies between the two islands in both latitude and longitude, so a reader that took the
  // MultiPolygon's bounding box for its area would fail here.
  EXPECT_FALSE(regions[1].contains({48.2, -4.9}));
  EXPECT_TRUE(regions[2].isCircle());
  EXPECT_TRUE(regions[2].contains({48.391, -4.486}));   // 111 m away
  EXPECT_FALSE(regions[2].contains({48.393, -4.486}));  // 334 m away
  // Clockwise, against the right-hand rule, and across the antimeridian without a cut.
  EXPECT_TRUE(regions[4].contains({0.0, 180.0}));
  // On the far side of the globe: a ring taken the long way round, from 180 back through 0, would
  // contain it.
  EXPECT_FALSE(regions[4].contains({0.0, 0.0}));
}

TEST(GeoJson, ASingleFeatureIsOneRegion) {
  const auto regions = readGeoJson(
      R"({"type":"Feature","properties":{"radius":5},"geometry":{"type":"Point","coordinates":[1,2]}})",
      "<input>");
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].name(), "0");
  // The position [1,2] is longitude 1, latitude 2. With a radius of 5 m, swapping the two would
  // move the centre some 157 km off and fail this check.
  EXPECT_TRUE(regions[0].contains({2.0, 1.0}));
}

struct Broken {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  std::string text;
  std::string message;
  // Counted from 0, or kWhole when the fault belongs to no single feature.
  std::size_t feature;
};

std::ostream& operator<<(std::ostream& out, const Broken& c) {
  return out << c.name;
}

class BrokenText : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenText, NamesTheFeatureAndWhatIsWrong) {
  try {
    readGeoJson(GetParam().text, "in.geojson");
    // Reached only if nothing was thrown. An exception of another type passes the handler below
    // and fails the test in GoogleTest itself.
    FAIL() << "accepted";
  } catch (const GeoJsonError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
    EXPECT_EQ(e.feature(), GetParam().feature);
  }
}

// Pastes the features in as raw text, so a case can pass something that is no Feature at all, such
// as the bare 3 after kGood.
std::string collection(const std::string& features) {
  return R"({"type":"FeatureCollection","features":[)" + features + "]}";
}
// Placed before a broken feature, it moves the fault to index 1, which catches a reader that
// answers 0 regardless.
const std::string kGood =
    R"({"type":"Feature","properties":{"radius":5},"geometry":{"type":"Point","coordinates":[1,2]}})";
constexpr std::size_t kWhole = GeoJsonError::npos;

// Vertices, positions, holes and polygons count from 0. In ALatitudeOffTheEllipsoid, [1,91] is the
// third position, so vertex 2, and its second number is the latitude. The closing position counts
// towards a ring's length: [0,0],[1,0],[0,0] has 3 and falls short of 4. Holes are numbered apart
// from the outer ring, so the first is hole 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenText,
    ::testing::Values(
        Broken{"NotAnObject", "[1, 2]", "in.geojson: the text is an array, not a GeoJSON object",
               kWhole},
        Broken{"AGeometryAlone", R"({"type":"Polygon","coordinates":[]})",
               "in.geojson: the top level is a Polygon; a FeatureCollection or a Feature is "
               "expected",
               kWhole},
        Broken{"NoFeatures", R"({"type":"FeatureCollection"})",
               "in.geojson: the FeatureCollection has no \"features\" array", kWhole},
        Broken{"ACrs", R"({"type":"FeatureCollection","features":[],"crs":{}})",
               "in.geojson: has a \"crs\" member; GeoJSON's coordinates are WGS 84 longitude and "
               "latitude",
               kWhole},
        Broken{"AFeatureThatIsNoObject", collection(kGood + ",3"),
               "in.geojson: feature 1: is a number, not a Feature object", 1},
        Broken{
            "ALineString",
            collection(
                kGood + "," +
                R"({"type":"Feature","id":"road","properties":{},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}})"),
            "in.geojson: feature 1 (id \"road\"): its geometry is a LineString; a region is "
            "a Polygon, a MultiPolygon or a Point with a \"radius\" property",
            1},
        Broken{"NoGeometry",
               collection(R"({"type":"Feature","properties":{"name":"x"},"geometry":null})"),
               "in.geojson: feature 0 (\"x\"): has no geometry", 0},
        Broken{
            "APointWithoutRadius",
            collection(
                R"({"type":"Feature","id":4,"properties":{"radius":"10"},"geometry":{"type":"Point","coordinates":[1,2]}})"),
            "in.geojson: feature 0 (id 4): Point: needs a numeric \"radius\" property in "
            "metres to be a circle",
            0},
        Broken{
            "ANegativeRadius",
            collection(
                R"({"type":"Feature","properties":{"radius":-1},"geometry":{"type":"Point","coordinates":[1,2]}})"),
            "in.geojson: feature 0: Point: circle radius -1 is not a positive number of "
            "metres up to 10 000 km",
            0},
        Broken{
            "ALatitudeOffTheEllipsoid",
            collection(
                R"({"type":"Feature","properties":{"name":"Harbour"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,91],[0,0]]]}})"),
            "in.geojson: feature 0 (\"Harbour\"): Polygon: outer ring: vertex 2: latitude 91 "
            "is outside [-90, 90]",
            0},
        Broken{
            "AShortRing",
            collection(
                R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[0,0]]]}})"),
            "in.geojson: feature 0: Polygon: outer ring: has 3 positions; a ring needs at "
            "least 4, the last one the first's",
            0},
        Broken{
            "APositionOfOneNumber",
            collection(
                R"({"type":"Feature","properties":{},"geometry":{"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],[[[0,0],[1],[1,1],[0,0]]]]}})"),
            "in.geojson: feature 0: MultiPolygon: polygon 1: outer ring: position 1: a "
            "position has 1 numbers, not longitude and latitude",
            0},
        Broken{
            "AHoleThroughAPole",
            collection(
                R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[0,0],[10,0],[10,10],[0,0]],[[1,1],[2,90],[2,1],[1,1]]]}})"),
            "in.geojson: feature 0: Polygon: hole 0: vertex 1 is at a pole; a ring goes "
            "around a pole, not through it",
            0},
        Broken{"ATypeThatIsNotFeature", collection(R"({"type":"Polygon","coordinates":[]})"),
               "in.geojson: feature 0: is not a Feature (its \"type\" is not \"Feature\")", 0}),
    [](const auto& info) { return info.param.name; });

TEST(GeoJson, FilesThatAreNotJsonOrHaveAnOpenRingOrAreMissing) {
  auto message = [](const std::string& path) {
    try {
      readGeoJsonFile(path);
    } catch (const GeoJsonError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(message(kData + "/open-ring.geojson"),
            kData +
                "/open-ring.geojson: feature 1 (\"Quay\"): Polygon: outer ring: is not "
                "closed: its last position is not its first");
  const std::string notJson = message(kData + "/not-json.geojson");
  // Searching backwards from position 0 can match only at the very front, so this asks for a
  // prefix. What follows the prefix is not compared.
  EXPECT_EQ(notJson.rfind(kData + "/not-json.geojson: not valid JSON: ", 0), 0u) << notJson;
  EXPECT_EQ(message(kData + "/missing.geojson"),
            kData + "/missing.geojson: cannot read: No such file or directory");
  // Linux lets a directory be opened for reading and fails only the read, so checking the open
  // alone would not give this message.
  EXPECT_EQ(message(kData), kData + ": cannot read: Is a directory");
}

}  // namespace
