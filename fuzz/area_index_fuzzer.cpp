// Arbitrary bytes as the borders' table and as the regions' names: every
// line is taken or passed over, and a lookup answers nothing or a code some
// line of the table begins with. The cells hold fewer edges than the
// program allows, so that a run stays quick.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "catalogue/area_index.h"
#include "catalogue/place_index.h"

namespace {

bool BeginsALine(std::string_view text, std::string_view code) {
  const std::string line = std::string(code) + '\t';
  if (text.substr(0, line.size()) == line) return true;
  return text.find('\n' + line) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t skipped = 0;
  constexpr std::size_t kMostCellEdges = std::size_t{1} << 16;
  const tavimo::catalogue::AreaIndex areas = tavimo::catalogue::AreaIndex::FromTsv(text, &skipped, kMostCellEdges);
  // Fixed positions, the corners and the antimeridian, and some the bytes choose.
  tavimo::catalogue::LngLat positions[12] = {{0, 0}, {180, 90}, {-180, -90}, {179.9999999, 0.25}, {0.5, 0.5}, {NAN, 0}};
  for (std::size_t i = 6; i < 12; ++i) {
    double lng = 0, lat = 0;
    if (size >= 16 * (i - 5)) {
      std::memcpy(&lng, data + size - 16 * (i - 5), 8);
      std::memcpy(&lat, data + size - 16 * (i - 5) + 8, 8);
    }
    positions[i] = {std::fmod(lng, 181.0), std::fmod(lat, 91.0)};
  }
  for (const tavimo::catalogue::LngLat at : positions) {
    const std::string_view code = areas.CodeAt(at);
    if (!code.empty() && !BeginsALine(text, code)) __builtin_trap();
  }
  tavimo::catalogue::PlaceIndex places = tavimo::catalogue::PlaceIndex::FromTsv("Here\tAA\t01\t0.5\t0.5\t10\n");
  places.SetRegions(text, &skipped);
  places.SetBorders(areas, tavimo::catalogue::AreaIndex());
  for (const tavimo::catalogue::LngLat at : positions) {
    const tavimo::catalogue::Whereabouts where = places.Locate(at);
    if (where.region != nullptr && where.region->name.empty()) __builtin_trap();
  }
  return 0;
}
