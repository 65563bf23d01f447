/*
 * Drives a map through tables of small changes and compares the whole result, not just the entry
 * touched. The layer list is flattened to a string of names and the legend to a sorted std::map,
 * so order, duplicates and stray side effects all show in one comparison. The misuse suite puts
 * the same two helpers to work after an exception, to show that a refused call left both lists as
 * they were. What a comparison by content cannot show, such as object identity and lifetime, is
 * checked apart from the tables with isSameObject, pointer equality and weak pointers.
 */
#include <gtest/gtest.h>

#include "support/scoped_env.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "zelmora/map/cache.h"
#include "zelmora/map/map.h"
#include "zelmora/map/map_layer.h"
#include "zelmora/map/map_view.h"
#include "zelmora/platform/bundle.h"

using zelmora::platform::Image;
using zelmora::platform::Rect;
using zelmora::platform::Text;

namespace {

// Three layers, named by one letter each, so that a list of layers reads as a short string.
struct Layers {
  std::shared_ptr<ZMMapLayer> a = named("a");
  std::shared_ptr<ZMMapLayer> b = named("b");
  std::shared_ptr<ZMMapLayer> c = named("c");

  // Makes a new object at each call, so two layers called "a" are equal in name and still
  // different layers. The case on identity in the table below depends on this.
  static std::shared_ptr<ZMMapLayer> named(const char* name) {
    auto layer = std::make_shared<ZMMapLayer>();
    layer->setName(name);
    return layer;
  }
  // Any letter other than 'a' or 'b' yields c, so the start strings must keep to these three
  // letters.
  std::shared_ptr<ZMMapLayer> byLetter(char letter) const {
    return letter == 'a' ? a : letter == 'b' ? b : c;
  }
};

// Joins the names in list order: a map holding a, b and a again gives "aba", and an empty map
// gives "". It sees names only, so it cannot tell two layers of the same name apart.
std::string layersOf(const ZMMap& map) {
  std::string letters;
  for (std::uint32_t i = 0; i < map.countLayers(); ++i)
    letters += map.layerAtIndex(i)->name().str();
  return letters;
}

// The legend as label → image name, ordered by label.
std::map<std::string, std::string> legendOf(const ZMMap& map) {
  std::map<std::string, std::string> legend;
  // Collecting into a std::map makes the result independent of the order in which legendLabels
  // lists the labels. The image is dereferenced unchecked, so a label that is listed must have
  // one.
  for (const Text& label : map.legendLabels())
    legend[label.str()] = map.imageForLegendLabel(label)->name().str();
  return legend;
}

// A new image each time; the name is what legendOf later reads back to tell which image a label
// holds.
std::shared_ptr<Image> image(const char* name) {
  return std::make_shared<Image>(name);
}

TEST(MapTest, NewMapHasItsDefaults) {
  ZMMap map;
  EXPECT_EQ(map.title(), Text("Untitled Map"));
  EXPECT_FALSE(map.showTitle());
  EXPECT_TRUE(map.showLegend());
  EXPECT_EQ(map.countLayers(), 0u);
  EXPECT_TRUE(map.legendLabels().empty());
}

TEST(MapTest, TitleIsTranslatedAndLayerNameIsNot) {
  zelmora::platform::Bundle::setCatalogDirectory(ZELMORA_TEST_LOCALEDIR);
  zelmora::test::ScopedEnv language("LANGUAGE", "de");
  // glibc keeps translations cached until the locale changes: pass through "C" both ways.
  struct Locale {
    Locale() { std::setlocale(LC_ALL, "C"); }
    // Declared after the LANGUAGE override, this object is destroyed before it: the locale is back
    // at "C" by the time the variable is restored. It also runs when the assertion below ends the
    // test early.
    ~Locale() { std::setlocale(LC_ALL, "C"); }
  } locale;
  // gettext ignores LANGUAGE while the locale is plain "C", so another locale must be active
  // before the map asks for its title. Without it the German title could not appear, hence an
  // assertion that stops the test.
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);

  ZMMap map;
  ZMMapLayer layer;
  EXPECT_EQ(map.title(), Text("Unbenannte Karte"));
  // Made under the same German setting as the map, the layer still has its English name.
  EXPECT_EQ(layer.name(), Text("Unnamed Layer"));
}

TEST(MapTest, FlagsAreStored) {
  ZMMap map;
  map.setShowTitle(true);
  map.setShowLegend(false);
  EXPECT_TRUE(map.showTitle());
  EXPECT_FALSE(map.showLegend());
}

TEST(MapTest, SetTitleKeepsTheObjectItIsGiven) {
  ZMMap map;
  // This handle refers to the very object the map holds, which lets the checks below tell "the
  // same text" from "a text with the same content"; == alone would accept both.
  const Text held = map.title();
  map.setTitle(held);
  EXPECT_TRUE(map.title().isSameObject(held));

  // An equal but different text is a change: the map holds the new object, not a copy.
  const Text equal("Untitled Map");
  map.setTitle(equal);
  EXPECT_TRUE(map.title().isSameObject(equal));
  EXPECT_FALSE(map.title().isSameObject(held));

  // Null is stored as null: it neither brings back the default title nor turns into an empty text.
  map.setTitle(nullptr);
  EXPECT_TRUE(map.title().isNull());
}

TEST(MapLayerTest, NewLayerAndItsSetters) {
  ZMMapLayer layer;
  EXPECT_EQ(layer.name(), Text("Unnamed Layer"));
  // Info starts as an empty text and not as null, while setInfo(nullptr) further down does give
  // null, so the two states stay distinct.
  EXPECT_FALSE(layer.info().isNull());
  EXPECT_EQ(layer.info(), Text(""));

  const Text name("Roads");
  const Text info("Motorways and A roads");
  layer.setName(name);
  layer.setInfo(info);
  EXPECT_TRUE(layer.name().isSameObject(name));
  EXPECT_TRUE(layer.info().isSameObject(info));
  layer.setName(nullptr);
  layer.setInfo(nullptr);
  EXPECT_TRUE(layer.name().isNull());
  EXPECT_TRUE(layer.info().isNull());
}

// One row of the table: the layers named in start are added, change is applied, and layersOf must
// then equal expected. The change receives the same Layers the list was built from, so it can
// refer to entries by identity.
struct LayerCase {
  const char* what;
  const char* start;  // layers added in this order
  std::function<void(ZMMap&, const Layers&)> change;
  const char* expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the description;
// without it a failing case would be shown as raw bytes.
void PrintTo(const LayerCase& c, std::ostream* os) {
  *os << c.what;
}

class MapLayersTest : public ::testing::TestWithParam<LayerCase> {};

TEST_P(MapLayersTest, ChangesTheListAsExpected) {
  const LayerCase& c = GetParam();
  const Layers layers;
  ZMMap map;
  // A repeated letter adds the same object again, so "abca" holds one layer at indexes 0 and 3. An
  // empty start leaves the map empty.
  for (const char* l = c.start; *l; ++l) map.addLayer(layers.byLetter(*l));
  c.change(map, layers);
  EXPECT_EQ(layersOf(map), c.expected) << c.what;
}

// Removal by index finds the layer at that index and then drops its every entry: index 3 of "abca"
// is a, so index 0 goes as well and "bc" is left. Replacement touches the one index only: putting
// c at index 2 of "aba" gives "abc" and keeps the first a. The test names come from the row
// number, because the descriptions contain spaces, which GoogleTest does not accept in names; a
// row put in the middle therefore renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, MapLayersTest,
    ::testing::Values(
        LayerCase{"add appends", "ab", [](ZMMap& m, const Layers& l) { m.addLayer(l.c); }, "abc"},
        LayerCase{"a layer may stand twice", "ab",
                  [](ZMMap& m, const Layers& l) { m.addLayer(l.a); }, "aba"},
        LayerCase{"insert at 0 puts it first", "ab",
                  [](ZMMap& m, const Layers& l) { m.insertLayer(l.c, 0); }, "cab"},
        LayerCase{"insert in the middle moves the rest up", "ab",
                  [](ZMMap& m, const Layers& l) { m.insertLayer(l.c, 1); }, "acb"},
        LayerCase{"insert at the count appends", "ab",
                  [](ZMMap& m, const Layers& l) { m.insertLayer(l.c, 2); }, "abc"},
        LayerCase{"insert into an empty map", "",
                  [](ZMMap& m, const Layers& l) { m.insertLayer(l.c, 0); }, "c"},
        LayerCase{"removeLayer removes every entry of that layer", "abcab",
                  [](ZMMap& m, const Layers& l) { m.removeLayer(l.a); }, "bcb"},
        LayerCase{"removeLayer of an absent layer changes nothing", "ab",
                  [](ZMMap& m, const Layers& l) { m.removeLayer(l.c); }, "ab"},
        LayerCase{"removeLayer compares identity, not names", "ab",
                  [](ZMMap& m, const Layers&) { m.removeLayer(Layers::named("a")); }, "ab"},
        LayerCase{"removeLayerAtIndex at the first of two entries removes both", "abca",
                  [](ZMMap& m, const Layers&) { m.removeLayerAtIndex(0); }, "bc"},
        LayerCase{"removeLayerAtIndex at the second of two entries removes both", "abca",
                  [](ZMMap& m, const Layers&) { m.removeLayerAtIndex(3); }, "bc"},
        LayerCase{"removeLayerAtIndex of a single entry", "abc",
                  [](ZMMap& m, const Layers&) { m.removeLayerAtIndex(1); }, "ac"},
        LayerCase{"replace keeps the count", "abc",
                  [](ZMMap& m, const Layers& l) { m.replaceLayerAtIndex(1, l.a); }, "aac"},
        LayerCase{"replace one entry of a layer standing twice", "aba",
                  [](ZMMap& m, const Layers& l) { m.replaceLayerAtIndex(2, l.c); }, "abc"},
        LayerCase{"replace with the layer already there", "ab",
                  [](ZMMap& m, const Layers& l) { m.replaceLayerAtIndex(0, l.a); }, "ab"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(MapTest, RemovingTheOnlyHoldersOfALayerIsSafe) {
  // The list holds the only references: the layer must outlive its own removal.
  ZMMap map;
  map.addLayer(Layers::named("a"));
  map.addLayer(Layers::named("b"));
  // Adds the first layer again through the map's own pointer, which makes the list "aba" with no
  // reference kept in the test.
  map.addLayer(map.layerAtIndex(0));
  // A weak pointer adds no reference of its own, so it expires only if the removal at index 2 has
  // let go of both entries, 0 and 2.
  std::weak_ptr<ZMMapLayer> a = map.layerAtIndex(0);
  map.removeLayerAtIndex(2);
  EXPECT_EQ(layersOf(map), "b");
  EXPECT_TRUE(a.expired());
}

TEST(MapTest, LayersStayAliveWhileAnyMapHoldsThem) {
  auto layer = Layers::named("shared");
  std::weak_ptr<ZMMapLayer> watch = layer;
  auto first = std::make_unique<ZMMap>();
  auto second = std::make_unique<ZMMap>();
  first->addLayer(layer);
  second->addLayer(layer);
  // From here the two maps are the only owners. Destroying the first must leave the layer alive
  // for the second, and destroying the second must free it.
  layer.reset();
  first.reset();
  EXPECT_FALSE(watch.expired());
  second.reset();
  EXPECT_TRUE(watch.expired());
}

// One row of the legend table; expected is the complete legend after the change, including the
// entries that were not touched.
struct LegendCase {
  const char* what;
  std::function<void(ZMMap&)> change;
  std::map<std::string, std::string> expected;
};

void PrintTo(const LegendCase& c, std::ostream* os) {
  *os << c.what;
}

class MapLegendTest : public ::testing::TestWithParam<LegendCase> {};

TEST_P(MapLegendTest, ChangesTheLegendAsExpected) {
  const LegendCase& c = GetParam();
  ZMMap map;
  // Every case starts from these two entries, so a change that disturbs the other label is caught
  // too.
  map.addImageToLegend(image("road.png"), "Road");
  map.addImageToLegend(image("river.png"), "River");
  c.change(map);
  EXPECT_EQ(legendOf(map), c.expected) << c.what;
}

// Labels are keys compared by content: a separate text "Road" replaces the image under the
// existing "Road", whereas "road" becomes a third entry. The empty label is an ordinary key,
// unlike a null label, which the misuse table expects to be refused.
INSTANTIATE_TEST_SUITE_P(
    Table, MapLegendTest,
    ::testing::Values(
        LegendCase{"nothing", [](ZMMap&) {}, {{"Road", "road.png"}, {"River", "river.png"}}},
        LegendCase{"a new label",
                   [](ZMMap& m) { m.addImageToLegend(image("rail.png"), "Rail"); },
                   {{"Road", "road.png"}, {"River", "river.png"}, {"Rail", "rail.png"}}},
        LegendCase{"an equal label replaces its image",
                   [](ZMMap& m) { m.addImageToLegend(image("motorway.png"), Text("Road")); },
                   {{"Road", "motorway.png"}, {"River", "river.png"}}},
        LegendCase{"labels compare by content, case included",
                   [](ZMMap& m) { m.addImageToLegend(image("x.png"), "road"); },
                   {{"Road", "road.png"}, {"River", "river.png"}, {"road", "x.png"}}},
        LegendCase{"removing a label",
                   [](ZMMap& m) { m.removeLegendImageLabeled("Road"); },
                   {{"River", "river.png"}}},
        LegendCase{"removing an absent label",
                   [](ZMMap& m) { m.removeLegendImageLabeled("Rail"); },
                   {{"Road", "road.png"}, {"River", "river.png"}}},
        LegendCase{"the empty label is a label",
                   [](ZMMap& m) { m.addImageToLegend(image("blank.png"), ""); },
                   {{"Road", "road.png"}, {"River", "river.png"}, {"", "blank.png"}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(MapTest, LegendHandsBackTheImageItHolds) {
  ZMMap map;
  auto road = image("road.png");
  map.addImageToLegend(road, "Road");
  EXPECT_EQ(map.imageForLegendLabel("Road"), road);
  // Looking up an absent or a null label answers null without throwing; adding or removing with a
  // null label does throw.
  EXPECT_EQ(map.imageForLegendLabel("Rail"), nullptr);
  EXPECT_EQ(map.imageForLegendLabel(nullptr), nullptr);
}

TEST(MapTest, LegendLabelsAreASnapshot) {
  ZMMap map;
  map.addImageToLegend(image("road.png"), "Road");
  const auto labels = map.legendLabels();
  map.addImageToLegend(image("river.png"), "River");
  map.removeLegendImageLabeled("Road");
  // The legend has since gained River and lost Road, yet the list taken earlier still has its one
  // entry. The size is asserted because labels[0] would be undefined on an empty list.
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0], Text("Road"));
}

struct MisuseCase {
  const char* what;
  std::function<void(ZMMap&, const Layers&)> misuse;
  bool outOfRange;  // else std::invalid_argument
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
  *os << c.what;
}

class MapMisuseTest : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(MapMisuseTest, RaisesAndLeavesTheMapUnchanged) {
  const MisuseCase& c = GetParam();
  const Layers layers;
  ZMMap map;
  // With two layers, 2 is the first index that reading, removing and replacing must refuse;
  // insertion still accepts 2, as an append, and refuses from 3 on.
  map.addLayer(layers.a);
  map.addLayer(layers.b);
  map.addImageToLegend(image("road.png"), "Road");
  // Both exceptions derive from std::logic_error but not from each other, so a call that throws
  // the wrong one of the two fails the case.
  if (c.outOfRange) {
    EXPECT_THROW(c.misuse(map, layers), std::out_of_range) << c.what;
  } else {
    EXPECT_THROW(c.misuse(map, layers), std::invalid_argument) << c.what;
  }
  // A refused call must change nothing, so arguments have to be checked before either list is
  // altered.
  EXPECT_EQ(layersOf(map), "ab") << c.what;
  EXPECT_EQ(legendOf(map), (std::map<std::string, std::string>{{"Road", "road.png"}})) << c.what;
}

// The UINT32_MAX rows guard the bounds check against wrapping: index + 1 would become 0 in 32 bits
// and pass a comparison with the count.
INSTANTIATE_TEST_SUITE_P(
    Table, MapMisuseTest,
    ::testing::Values(
        MisuseCase{"layerAtIndex at the count", [](ZMMap& m, const Layers&) { m.layerAtIndex(2); },
                   true},
        MisuseCase{"layerAtIndex far out",
                   [](ZMMap& m, const Layers&) { m.layerAtIndex(UINT32_MAX); }, true},
        MisuseCase{"removeLayerAtIndex at the count",
                   [](ZMMap& m, const Layers&) { m.removeLayerAtIndex(2); }, true},
        MisuseCase{"replaceLayerAtIndex at the count",
                   [](ZMMap& m, const Layers& l) { m.replaceLayerAtIndex(2, l.c); }, true},
        MisuseCase{"insertLayer beyond the count",
                   [](ZMMap& m, const Layers& l) { m.insertLayer(l.c, 3); }, true},
        MisuseCase{"insertLayer far out",
                   [](ZMMap& m, const Layers& l) { m.insertLayer(l.c, UINT32_MAX); }, true},
        MisuseCase{"addLayer with null", [](ZMMap& m, const Layers&) { m.addLayer(nullptr); },
                   false},
        MisuseCase{"insertLayer with null",
                   [](ZMMap& m, const Layers&) { m.insertLayer(nullptr, 0); }, false},
        MisuseCase{"replaceLayerAtIndex with null",
                   [](ZMMap& m, const Layers&) { m.replaceLayerAtIndex(0, nullptr); }, false},
        MisuseCase{"removeLayer with null", [](ZMMap& m, const Layers&) { m.removeLayer(nullptr); },
                   false},
        MisuseCase{"a null image",
                   [](ZMMap& m, const Layers&) { m.addImageToLegend(nullptr, "Road"); }, false},
        MisuseCase{"a null label",
                   [](ZMMap& m, const Layers&) { m.addImageToLegend(image("x.png"), nullptr); },
                   false},
        MisuseCase{"removing a null label",
                   [](ZMMap& m, const Layers&) { m.removeLegendImageLabeled(nullptr); }, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(MapViewTest, KeepsItsFrameAndDrawsNothing) {
  // Each of these values is exact in binary floating point, so the frames can be compared with ==
  // without rounding getting in the way.
  const Rect frame{10.5f, -20.0f, 640.0f, 480.25f};
  ZMMapView view;
  // The initialiser returns the view it was called on, and the constructor below must arrive at
  // the same frame.
  EXPECT_EQ(view.initWithFrame(frame), &view);
  EXPECT_EQ(view.frame(), frame);
  ZMMapView made(frame);
  EXPECT_EQ(made.frame(), frame);

  // Drawing changes nothing the view holds, whatever the rectangle.
  for (const Rect& dirty : {Rect{}, frame, Rect{-1e30f, 1e30f, -5.0f, 0.0f}}) {
    view.drawRect(dirty);
    EXPECT_EQ(view.frame(), frame);
  }
}

TEST(MapTest, CacheClassesAreLibraryObjects) {
  EXPECT_EQ(ZMCacheTile().className(), "ZMCacheTile");
  EXPECT_EQ(ZMConnicalCache().className(), "ZMConnicalCache");
}

}  // namespace
