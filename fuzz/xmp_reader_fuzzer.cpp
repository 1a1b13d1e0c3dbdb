// Arbitrary bytes as an XMP sidecar and as a photo carrying an XMP packet:
// every position read lies on the globe, every date in years 1 to 9999.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exif/byte_source.h"
#include "exif/xmp_reader.h"

namespace {

constexpr std::int64_t kFirstSecond = -62'135'596'800 - 14 * 3600;  // 0001-01-01, less the largest offset
constexpr std::int64_t kLastSecond = 253'402'300'799 + 14 * 3600;   // 9999-12-31T23:59:59, plus it

void Check(const tavimo::exif::XmpFacts& facts) {
  if (!facts.parsed && (facts.position || facts.taken)) __builtin_trap();
  if (facts.position) {
    const auto& at = *facts.position;
    if (!(std::fabs(at.latitude) <= 90) || !(std::fabs(at.longitude) <= 180)) __builtin_trap();
    if (at.altitude && !std::isfinite(*at.altitude)) __builtin_trap();
  }
  if (facts.taken && (*facts.taken < kFirstSecond || *facts.taken > kLastSecond)) __builtin_trap();
  if (facts.taken_offset_minutes && (!facts.taken || std::abs(*facts.taken_offset_minutes) > 14 * 60)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(tavimo::exif::ParseXmp(bytes));
  const tavimo::exif::MemoryBytes photo(bytes);
  if (const auto packet = tavimo::exif::ReadXmpPacket(photo)) {
    if (packet->size() > tavimo::exif::kMaxXmpBytes) __builtin_trap();
    Check(tavimo::exif::ParseXmp(*packet));
  }
  return 0;
}
