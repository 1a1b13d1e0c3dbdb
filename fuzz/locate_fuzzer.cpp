// Arbitrary bytes through one family of container locators, then through the
// whole read (registry, walk, degrees texts, thumbnail cut). Built once per
// family, TAVIMO_LOCATOR_FAMILY naming it; the locators run on every input,
// whatever its first bytes, so the fuzzer need not keep a magic number intact.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exif/exif_reader.h"
#include "exif/locators.h"

namespace {

namespace locators = tavimo::exif::locators;

#define TAVIMO_FAMILY_TIFF 1
#define TAVIMO_FAMILY_HEIF 2
#define TAVIMO_FAMILY_PNG 3
#define TAVIMO_FAMILY_WEBP 4
#define TAVIMO_FAMILY_VIDEO 5

void LocateFamily(const tavimo::exif::ByteSource& bytes) {
#if TAVIMO_LOCATOR_FAMILY == TAVIMO_FAMILY_TIFF
  (void)locators::LocateTiff(bytes);
  (void)locators::LocateRaf(bytes);
  (void)locators::LocateByMarker(bytes);
#elif TAVIMO_LOCATOR_FAMILY == TAVIMO_FAMILY_HEIF
  (void)locators::LocateHeif(bytes);
  (void)locators::LocateCr3(bytes);
#elif TAVIMO_LOCATOR_FAMILY == TAVIMO_FAMILY_PNG
  (void)locators::LocatePng(bytes);
#elif TAVIMO_LOCATOR_FAMILY == TAVIMO_FAMILY_WEBP
  (void)locators::LocateWebp(bytes);
#elif TAVIMO_LOCATOR_FAMILY == TAVIMO_FAMILY_VIDEO
  (void)tavimo::exif::ReadVideoFacts(bytes);
#else
#error "TAVIMO_LOCATOR_FAMILY names no family"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tavimo::exif::ExifReader reader = [] {
    tavimo::exif::ExifReader camera;
    camera.SetPointerTags(tavimo::exif::ExifReader::CameraPointerTags());
    return camera;
  }();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  LocateFamily(tavimo::exif::MemoryBytes(bytes));
  const tavimo::exif::TagRecordList list = reader.ReadTagsFromBytes(bytes);
  for (const tavimo::exif::TagRecord& record : list.records) {
    (void)tavimo::exif::ExifReader::ToDegreesText(record.value, list.byteorder, record.type);
  }
  (void)tavimo::exif::DegreesTextOf(list, "0002");
  (void)reader.ReadThumbnailFromBytes(bytes);
  return 0;
}
