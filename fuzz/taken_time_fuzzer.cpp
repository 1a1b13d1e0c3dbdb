// Arbitrary bytes as date and offset texts, and as a photo whose EXIF
// records give its date taken: every answer is a date that exists.
#include <cstddef>
#include <cstdint>
#include <string>

#include "catalogue/taken_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)tavimo::catalogue::ParseExifDateTime(bytes);
  const auto offset = tavimo::catalogue::ParseExifOffset(bytes);
  if (offset && (*offset < -840 || *offset > 840)) __builtin_trap();
  static const tavimo::exif::ExifReader reader = [] {
    tavimo::exif::ExifReader made;
    made.SetPointerTags(tavimo::exif::ExifReader::CameraPointerTags());
    return made;
  }();
  const auto taken = tavimo::catalogue::TakenTimeOf(reader.ReadTagsFromBytes(bytes));
  // Years 1 to 9999: no answer lies outside them.
  if (taken && (taken->seconds < -62'135'596'800 - 840 * 60 || taken->seconds > 253'402'300'799 + 840 * 60)) {
    __builtin_trap();
  }
  return 0;
}
