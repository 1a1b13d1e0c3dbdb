// Arbitrary bytes as a TIFF-structured raw file: the preview search must
// stay within the bytes and end, whatever the directories say.
#include <cstddef>
#include <cstdint>
#include <string>

#include "exif/raw_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const tavimo::exif::RawPreview preview = tavimo::exif::FindRawPreviewInBytes(bytes);
  if (preview.length > 0 && (preview.offset < 0 || preview.offset + preview.length > static_cast<std::int64_t>(size))) {
    __builtin_trap();
  }
  return 0;
}
