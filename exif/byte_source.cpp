/*
 * Serves reads by position from an open file, a memory buffer or a clamped stretch of another
 * source, and decodes fixed-width integers. File reads touching at most two pages go through a
 * small page cache: Read slices what PageAt holds or fetches, and other reads go straight to the
 * file. The cache is mutable, so const reads change shared state.
 */
#include "exif/byte_source.h"

#include <algorithm>

namespace tavimo::exif {

const FileBytes::Page& FileBytes::PageAt(std::int64_t index, bool also_next) const {
  for (const Page& page : pages_) {
    if (page.index == index) return page;
  }
  // On a miss, one system read fetches the page and, when asked, the page after it.
  const std::string bytes = file_.Read(index * kPageBytes, also_next ? 2 * kPageBytes : kPageBytes);
  // The first page, asked for again and again, keeps slot 0; the others take turns.
  const auto keep = [this](std::int64_t at, std::string piece) -> const Page& {
    std::size_t slot = 0;
    if (at != 0) {
      slot = next_slot_;
      // Slots 1 to kPagesHeld-1 take turns and never land on 0, so the first page is never
      // evicted.
      next_slot_ = next_slot_ + 1 == kPagesHeld ? 1 : next_slot_ + 1;
    }
    pages_[slot] = {at, std::move(piece)};
    return pages_[slot];
  };
  const Page& page = keep(index, bytes.substr(0, std::min<std::size_t>(bytes.size(), kPageBytes)));
  // The cycle has moved on, so the next page lands in another slot and the returned reference
  // stays valid.
  if (also_next && bytes.size() > kPageBytes) keep(index + 1, bytes.substr(kPageBytes));
  return page;
}

std::string FileBytes::Read(std::int64_t offset, std::int64_t length) const {
  if (offset < 0 || length <= 0) return {};
  const std::int64_t first = offset / kPageBytes;
  const std::int64_t last = (offset + length - 1) / kPageBytes;
  // Offset 4090 with length 10 spans pages 0 and 1 and is paged, while length 8192 at offset 1
  // spans three pages and is read directly.
  if (length > kMaxPagedBytes || last - first > 1) return file_.Read(offset, length);
  std::string out;
  for (std::int64_t index = first; index <= last; ++index) {
    const Page& page = PageAt(index, index < last);
    const std::int64_t from = index == first ? offset - index * kPageBytes : 0;
    const auto size = static_cast<std::int64_t>(page.bytes.size());
    if (from >= size) break;
    const std::int64_t to = std::min(size, offset + length - index * kPageBytes);
    out.append(page.bytes, static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    // A page cut short is the end of the file.
    if (size < kPageBytes) break;
  }
  return out;
}

std::string MemoryBytes::Read(std::int64_t offset, std::int64_t length) const {
  if (offset < 0 || offset >= Size() || length <= 0) return {};
  return std::string(bytes_.substr(static_cast<std::size_t>(offset),
                                   static_cast<std::size_t>(std::min(length, Size() - offset))));
}

SliceBytes::SliceBytes(const ByteSource& whole, std::int64_t start, std::int64_t size) : whole_(whole) {
  const std::int64_t total = whole.Size();
  start_ = std::clamp<std::int64_t>(start, 0, total);
  // With total 100, start 90 and size 50, the slice gets size 10.
  size_ = std::clamp<std::int64_t>(size, 0, total - start_);
}

std::string SliceBytes::Read(std::int64_t offset, std::int64_t length) const {
  if (offset < 0 || offset >= size_ || length <= 0) return {};
  return whole_.Read(start_ + offset, std::min(length, size_ - offset));
}

std::uint64_t BigEndian(std::string_view bytes, std::size_t width) {
  if (width > 8 || bytes.size() < width) return 0;
  std::uint64_t value = 0;
  // Bytes 12 34 at width 2 give 0x1234 here and 0x3412 in LittleEndian.
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::uint64_t LittleEndian(std::string_view bytes, std::size_t width) {
  if (width > 8 || bytes.size() < width) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i - 1]);
  return value;
}

}  // namespace tavimo::exif
