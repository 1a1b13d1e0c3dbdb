#include "exif/byte_source.h"

#include <algorithm>

namespace tavimo::exif {

std::string FileBytes::Read(std::int64_t offset, std::int64_t length) const {
  if (offset < 0 || length <= 0) return {};
  if (offset + length > kHeadBytes) return file_.Read(offset, length);
  if (!head_read_) {
    head_ = file_.Read(0, kHeadBytes);
    head_read_ = true;
  }
  const auto size = static_cast<std::int64_t>(head_.size());
  if (offset >= size) return {};
  return head_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(std::min(length, size - offset)));
}

std::string MemoryBytes::Read(std::int64_t offset, std::int64_t length) const {
  if (offset < 0 || offset >= Size() || length <= 0) return {};
  return std::string(bytes_.substr(static_cast<std::size_t>(offset),
                                   static_cast<std::size_t>(std::min(length, Size() - offset))));
}

SliceBytes::SliceBytes(const ByteSource& whole, std::int64_t start, std::int64_t size) : whole_(whole) {
  const std::int64_t total = whole.Size();
  start_ = std::clamp<std::int64_t>(start, 0, total);
  size_ = std::clamp<std::int64_t>(size, 0, total - start_);
}

std::string SliceBytes::Read(std::int64_t offset, std::int64_t length) const {
  if (offset < 0 || offset >= size_ || length <= 0) return {};
  return whole_.Read(start_ + offset, std::min(length, size_ - offset));
}

std::uint64_t BigEndian(std::string_view bytes, std::size_t width) {
  if (width > 8 || bytes.size() < width) return 0;
  std::uint64_t value = 0;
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
