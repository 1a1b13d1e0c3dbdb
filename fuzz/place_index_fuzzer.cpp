// Arbitrary bytes as the places table: every line is taken or passed over,
// and every lookup answers a place of the index.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalogue/place_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t skipped = 0;
  const tavimo::catalogue::PlaceIndex index = tavimo::catalogue::PlaceIndex::FromTsv(text, &skipped);
  for (const tavimo::catalogue::LngLat at : {tavimo::catalogue::LngLat{0, 0}, {179.99, -89.9}, {-180, 90}, {116.4, 39.9}}) {
    const auto found = index.Nearest(at);
    if (found.has_value() != (index.size() > 0) || (found && !(found->distance_km >= 0))) __builtin_trap();
  }
  return 0;
}
