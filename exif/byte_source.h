#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exif/file_access.h"

namespace tavimo::exif {

// Bytes a container reader can ask for by position: an open file, bytes
// already in memory, or a stretch of either. Readers ask only for what they
// need (headers, then the EXIF block), never for the whole of a large file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Number of bytes there are.
  virtual std::int64_t Size() const = 0;
  // Up to `length` bytes from 0-based `offset`, cut at the end; empty for a
  // negative offset or length and for an offset at or past the end.
  virtual std::string Read(std::int64_t offset, std::int64_t length) const = 0;
};

// An open file; a read the system refuses shows in the file's status. Short
// reads (up to kMaxPagedBytes) are served from whole pages of kPageBytes,
// read once and kept (the file's first page always, kPagesHeld in all): containers
// keep their headers, boxes and first directories in the first page, and a
// reader asks for them a few bytes at a time, then for directories and
// values beyond it, often each a little before the one it read last. Pages
// lie where the system's own page cache does, so a read costs one page of
// the disk's. A longer read is read as asked.
class FileBytes final : public ByteSource {
 public:
  static constexpr std::int64_t kPageBytes = 4 * 1024;
  static constexpr std::int64_t kHeadBytes = kPageBytes;
  static constexpr std::int64_t kMaxPagedBytes = 2 * kPageBytes;
  static constexpr std::size_t kPagesHeld = 8;

  explicit FileBytes(const ReadOnlyFile& file) : file_(file) {}
  std::int64_t Size() const override { return file_.Size(); }
  std::string Read(std::int64_t offset, std::int64_t length) const override;

 private:
  struct Page {
    std::int64_t index = -1;  // offset / kPageBytes; -1: none
    std::string bytes;        // fewer than kPageBytes at the end of the file
  };
  // The held page `index`, read (with `also_next`, the one after it in the
  // same read) when it is not held.
  const Page& PageAt(std::int64_t index, bool also_next) const;

  const ReadOnlyFile& file_;
  mutable Page pages_[kPagesHeld];
  mutable std::size_t next_slot_ = 1;  // slot 0 keeps the first page
};

// Bytes already in memory; they must outlive this object.
class MemoryBytes final : public ByteSource {
 public:
  explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::string Read(std::int64_t offset, std::int64_t length) const override;

 private:
  std::string_view bytes_;
};

// The stretch [start, start + size) of another source, cut at its end, seen
// as bytes of its own starting at 0 (a JPEG embedded in a raw file, say).
class SliceBytes final : public ByteSource {
 public:
  SliceBytes(const ByteSource& whole, std::int64_t start, std::int64_t size);
  std::int64_t Size() const override { return size_; }
  std::string Read(std::int64_t offset, std::int64_t length) const override;

 private:
  const ByteSource& whole_;
  std::int64_t start_ = 0;
  std::int64_t size_ = 0;
};

// Big-endian and little-endian integers of the first `width` (at most 8)
// bytes of `bytes`; 0 when there are fewer than `width` bytes.
std::uint64_t BigEndian(std::string_view bytes, std::size_t width);
std::uint64_t LittleEndian(std::string_view bytes, std::size_t width);

}  // namespace tavimo::exif
