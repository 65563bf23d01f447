// The GeoJSON reader on any text: it answers regions or a GeoJsonError, nothing else, and each
// region it answers can be asked where a point lies, the poles and the antimeridian included.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zelmora/regions/geojson.h"
#include "zelmora/regions/region.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    for (const auto& region : zelmora::regions::readGeoJson(text, "<input>")) {
      for (const zelmora::regions::GeoPoint p :
           {zelmora::regions::GeoPoint{0.0, 0.0}, zelmora::regions::GeoPoint{90.0, 0.0},
            zelmora::regions::GeoPoint{-90.0, 180.0}, zelmora::regions::GeoPoint{1.0, -180.0},
            zelmora::regions::GeoPoint{48.4, -4.45}}) {
        (void)region.contains(p);
        (void)region.placement(p, 20.0);
      }
    }
  } catch (const zelmora::regions::GeoJsonError&) {
  }
  return 0;
}
