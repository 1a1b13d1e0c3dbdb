// Arbitrary bytes through the walk, the degrees texts and the thumbnail cut;
// then the same bytes as a file, read a page at a time, which must give the
// records the bytes in memory give, and a read of a few tags' long values
// only, which must give those tags the values a read of all gives them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "exif/exif_reader.h"

namespace {

bool SameRecords(const tavimo::exif::TagRecordList& a, const tavimo::exif::TagRecordList& b) {
  if (a.records.size() != b.records.size() || a.off != b.off || a.byteorder != b.byteorder) return false;
  for (std::size_t i = 0; i < a.records.size(); ++i) {
    const tavimo::exif::TagRecord& x = a.records[i];
    const tavimo::exif::TagRecord& y = b.records[i];
    if (x.tag != y.tag || x.type != y.type || x.num != y.num || x.value != y.value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tavimo::exif::ExifReader reader = [] {
    tavimo::exif::ExifReader camera;
    camera.SetPointerTags(tavimo::exif::ExifReader::CameraPointerTags());
    return camera;
  }();
  static const int memory_file = ::memfd_create("photo", MFD_CLOEXEC);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const tavimo::exif::TagRecordList list = reader.ReadTagsFromBytes(bytes);
  for (const tavimo::exif::TagRecord& record : list.records) {
    (void)tavimo::exif::ExifReader::ToDegreesText(record.value, list.byteorder, record.type);
  }
  (void)reader.ReadThumbnailFromBytes(bytes);

  if (memory_file < 0 || ::ftruncate(memory_file, 0) != 0 ||
      ::pwrite(memory_file, data, size, 0) != static_cast<ssize_t>(size)) {
    return 0;
  }
  const tavimo::exif::ReadOnlyFile file("/proc/self/fd/" + std::to_string(memory_file));
  if (file.Status() != tavimo::exif::FileStatus::kOk) return 0;
  if (!SameRecords(reader.ReadTags(file), list)) std::abort();
  const std::vector<std::string> listed = {"9003", "0002", "927C"};
  const tavimo::exif::TagRecordList all = reader.ReadTags(file, tavimo::exif::MissingPointer::kTryNext);
  const tavimo::exif::TagRecordList some = reader.ReadTags(file, tavimo::exif::MissingPointer::kTryNext, listed);
  if (all.records.size() != some.records.size()) std::abort();
  for (std::size_t i = 0; i < all.records.size(); ++i) {
    const tavimo::exif::TagRecord& full = all.records[i];
    const bool wanted = full.tag == "9003" || full.tag == "0002" || full.tag == "927C" ||
                        std::int64_t{full.num} * tavimo::exif::ExifReader::UnitSize(full.type) <= 64;
    if (full.tag != some.records[i].tag || (wanted && full.value != some.records[i].value)) std::abort();
  }
  return 0;
}
