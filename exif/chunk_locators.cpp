// Locators of files made of chunks: PNG (eXIf, or hex "Raw profile" text)
// and WebP (the EXIF chunk of a RIFF file).
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "exif/locators.h"

namespace tavimo::exif::locators {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);
constexpr std::int64_t kPngChunkHeader = 8;  // length, type; the data, then a 4-byte CRC
constexpr std::int64_t kPngChunkTrailer = 4;
constexpr std::uint64_t kPngMaxLength = 0x7FFFFFFF;
constexpr std::string_view kExifPrefix("Exif\0\0", 6);
// A PNG keyword is 1 to 79 bytes and ends with a NUL.
constexpr std::int64_t kKeywordBytes = 80;
// Hex text is two digits a byte plus line ends; compressed text is read to this size.
constexpr std::int64_t kMaxProfileText = 2 * kMaxExifPayload + kMaxExifPayload / 8;

constexpr std::string_view kRiff = "RIFF";
constexpr std::string_view kWebp = "WEBP";
constexpr std::int64_t kRiffHeader = 12;
constexpr std::int64_t kRiffChunkHeader = 8;  // four letters, then a little-endian size

ExifLocation Failure(LocateStatus status, std::string reason) {
  ExifLocation where;
  where.status = status;
  where.reason = std::move(reason);
  return where;
}

// A block whose data may start with JPEG's "Exif\0\0"; the TIFF header follows it.
ExifLocation BlockAt(std::int64_t at, std::string data) {
  ExifLocation where;
  where.status = LocateStatus::kFound;
  std::size_t skip = 0;
  if (std::string_view(data).substr(0, kExifPrefix.size()) == kExifPrefix) skip = kExifPrefix.size();
  where.tiff_at = at + static_cast<std::int64_t>(skip);
  where.block = data.substr(skip);
  return where;
}

bool IsProfileKeyword(std::string_view keyword) {
  return keyword == "Raw profile type exif" || keyword == "Raw profile type APP1";
}

// zlib data inflated, up to `cap` bytes; nothing when the data is broken.
std::optional<std::string> Inflate(std::string_view data, std::int64_t cap) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[64 * 1024];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int result = Z_OK;
  while (result == Z_OK && static_cast<std::int64_t>(out.size()) < cap) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;  // the data ends early: keep what came out
  }
  inflateEnd(&stream);
  if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return std::nullopt;
  if (static_cast<std::int64_t>(out.size()) > cap) out.resize(static_cast<std::size_t>(cap));
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a "Raw profile" text: a line end, the profile's name, a line
// end, its length in bytes in decimal, then that many bytes as hex digits
// broken into lines. Nothing when the text is not of that form.
std::optional<std::string> DecodeProfileText(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  const std::size_t name_end = text.find('\n', at);
  if (name_end == std::string_view::npos) return std::nullopt;
  at = name_end + 1;
  while (at < text.size() && text[at] == ' ') ++at;
  std::int64_t length = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), length);
  if (error != std::errc() || length <= 0) return std::nullopt;
  at = static_cast<std::size_t>(end - text.data());
  const auto wanted = static_cast<std::size_t>(std::min(length, kMaxExifPayload));
  std::string bytes;
  bytes.reserve(wanted);
  int high = -1;
  for (; at < text.size() && bytes.size() < wanted; ++at) {
    const int digit = HexDigit(text[at]);
    if (digit < 0) {
      if (std::isspace(static_cast<unsigned char>(text[at]))) continue;
      break;
    }
    if (high < 0) {
      high = digit;
    } else {
      bytes += static_cast<char>(high << 4 | digit);
      high = -1;
    }
  }
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

// The text of a tEXt, zTXt or iTXt chunk's data after its keyword's NUL.
std::optional<std::string> ChunkText(std::string_view type, std::string_view data, std::size_t after_keyword) {
  const std::string_view rest = data.substr(after_keyword);
  if (type == "tEXt") return std::string(rest);
  if (type == "zTXt") {
    if (rest.empty() || rest[0] != 0) return std::nullopt;  // method 0: zlib
    return Inflate(rest.substr(1), kMaxProfileText);
  }
  // iTXt: compressed flag, method, language tag NUL, translated keyword NUL, text.
  if (rest.size() < 2) return std::nullopt;
  const bool compressed = rest[0] != 0;
  const std::size_t language_end = rest.find('\0', 2);
  if (language_end == std::string_view::npos) return std::nullopt;
  const std::size_t translated_end = rest.find('\0', language_end + 1);
  if (translated_end == std::string_view::npos) return std::nullopt;
  const std::string_view text = rest.substr(translated_end + 1);
  if (!compressed) return std::string(text);
  if (rest[1] != 0) return std::nullopt;
  return Inflate(text, kMaxProfileText);
}

struct ProfileChunk {
  std::string type;
  std::int64_t data_at = 0;
  std::int64_t length = 0;
};

ExifLocation ReadProfileChunk(const ByteSource& file, const ProfileChunk& chunk) {
  const std::int64_t cap = chunk.type == "tEXt" ? kMaxProfileText + kKeywordBytes : kMaxProfileText;
  const std::string data = file.Read(chunk.data_at, std::min(chunk.length, cap));
  const std::size_t keyword_end = data.find('\0');
  std::optional<std::string> text =
      keyword_end == std::string::npos ? std::nullopt : ChunkText(chunk.type, data, keyword_end + 1);
  std::optional<std::string> bytes = text ? DecodeProfileText(*text) : std::nullopt;
  if (!bytes) return Failure(LocateStatus::kMalformed, "the " + chunk.type + " Raw profile text cannot be decoded");
  ExifLocation where = BlockAt(-1, std::move(*bytes));
  // Decoded from text, the block has no place in the file.
  where.tiff_at = -1;
  where.block_in_file = false;
  return where;
}

constexpr std::string_view kXmpKeyword = "XML:com.adobe.xmp";

// `length` bytes at `at`, or nullopt when the file holds fewer.
std::optional<std::string> Whole(const ByteSource& file, std::int64_t at, std::int64_t length) {
  std::string bytes = file.Read(at, length);
  if (static_cast<std::int64_t>(bytes.size()) != length) return std::nullopt;
  return bytes;
}

}  // namespace

bool IsPng(std::string_view head) { return head.substr(0, kPngSignature.size()) == kPngSignature; }

ExifLocation LocatePng(const ByteSource& file) {
  const std::int64_t size = file.Size();
  std::optional<ProfileChunk> profile;
  std::string stopped;
  LocateStatus stop_status = LocateStatus::kAbsent;
  std::int64_t at = static_cast<std::int64_t>(kPngSignature.size());
  for (int count = 0;; ++count) {
    if (at >= size) break;  // no IEND: the file ends between chunks
    if (count >= kMaxEntriesPerLevel) {
      stopped = "more than " + std::to_string(kMaxEntriesPerLevel) + " chunks";
      stop_status = LocateStatus::kMalformed;
      break;
    }
    const std::string header = file.Read(at, kPngChunkHeader);
    if (static_cast<std::int64_t>(header.size()) < kPngChunkHeader) {
      stopped = "a chunk header cut short at " + std::to_string(at);
      stop_status = LocateStatus::kTruncated;
      break;
    }
    const std::uint64_t length = BigEndian(header, 4);
    const std::string type = header.substr(4, 4);
    if (length > kPngMaxLength) {
      stopped = "chunk '" + type + "' at " + std::to_string(at) + " has length " + std::to_string(length);
      stop_status = LocateStatus::kMalformed;
      break;
    }
    const std::int64_t data_at = at + kPngChunkHeader;
    const auto data_length = static_cast<std::int64_t>(length);
    if (type == "eXIf") {
      ExifLocation where = BlockAt(data_at, file.Read(data_at, std::min(data_length, kMaxExifPayload)));
      if (data_at + data_length > size) {
        where.status = LocateStatus::kTruncated;
        where.reason = "the file ends inside the eXIf chunk";
      }
      return where;
    }
    if (!profile && (type == "tEXt" || type == "zTXt" || type == "iTXt")) {
      const std::string keyword_area = file.Read(data_at, std::min(data_length, kKeywordBytes));
      const std::size_t keyword_end = keyword_area.find('\0');
      if (keyword_end != std::string::npos && IsProfileKeyword(std::string_view(keyword_area).substr(0, keyword_end))) {
        profile = ProfileChunk{type, data_at, data_length};
      }
    }
    if (type == "IEND") break;
    at = data_at + data_length + kPngChunkTrailer;
  }
  // No eXIf chunk: the text older tools wrote, when there is one.
  if (profile) return ReadProfileChunk(file, *profile);
  if (!stopped.empty()) return Failure(stop_status, "no eXIf chunk before " + stopped);
  return Failure(LocateStatus::kAbsent, "no eXIf chunk and no Raw profile text");
}

bool IsWebp(std::string_view head) {
  return head.size() >= 12 && head.substr(0, 4) == kRiff && head.substr(8, 4) == kWebp;
}

ExifLocation LocateWebp(const ByteSource& file) {
  const std::string header = file.Read(0, kRiffHeader);
  if (static_cast<std::int64_t>(header.size()) < kRiffHeader) {
    return Failure(LocateStatus::kTruncated, "the file ends inside the RIFF header");
  }
  // The RIFF size counts from byte 8; the file may be cut shorter or carry more.
  const std::int64_t end =
      std::min(file.Size(), static_cast<std::int64_t>(LittleEndian(std::string_view(header).substr(4), 4)) + 8);
  std::int64_t at = kRiffHeader;
  for (int count = 0; at < end; ++count) {
    if (count >= kMaxEntriesPerLevel) {
      return Failure(LocateStatus::kMalformed, "more than " + std::to_string(kMaxEntriesPerLevel) + " chunks");
    }
    const std::string chunk = file.Read(at, kRiffChunkHeader);
    if (static_cast<std::int64_t>(chunk.size()) < kRiffChunkHeader) {
      return Failure(LocateStatus::kTruncated, "a chunk header cut short at " + std::to_string(at));
    }
    const auto length = static_cast<std::int64_t>(LittleEndian(std::string_view(chunk).substr(4), 4));
    const std::int64_t data_at = at + kRiffChunkHeader;
    if (chunk.substr(0, 4) == "EXIF") {
      ExifLocation where = BlockAt(data_at, file.Read(data_at, std::min(length, kMaxExifPayload)));
      if (data_at + length > file.Size()) {
        where.status = LocateStatus::kTruncated;
        where.reason = "the file ends inside the EXIF chunk";
      }
      return where;
    }
    // Chunks are padded to an even length.
    at = data_at + length + (length & 1);
  }
  if (end < static_cast<std::int64_t>(LittleEndian(std::string_view(header).substr(4), 4)) + 8) {
    return Failure(LocateStatus::kTruncated, "the file ends before the RIFF size says, without an EXIF chunk");
  }
  return Failure(LocateStatus::kAbsent, "no EXIF chunk");
}

std::optional<std::string> XmpOfPng(const ByteSource& file, std::int64_t cap) {
  const std::int64_t size = file.Size();
  std::int64_t at = static_cast<std::int64_t>(kPngSignature.size());
  for (int count = 0; count < kMaxEntriesPerLevel && at < size; ++count) {
    const std::string header = file.Read(at, kPngChunkHeader);
    if (static_cast<std::int64_t>(header.size()) < kPngChunkHeader) return std::nullopt;
    const std::uint64_t length = BigEndian(header, 4);
    const std::string_view type = std::string_view(header).substr(4, 4);
    if (length > kPngMaxLength || type == "IEND") return std::nullopt;
    const std::int64_t data_at = at + kPngChunkHeader;
    const auto data_length = static_cast<std::int64_t>(length);
    if (type == "iTXt") {
      const std::string keyword_area = file.Read(data_at, std::min(data_length, kKeywordBytes));
      const std::size_t keyword_end = keyword_area.find('\0');
      if (keyword_end != std::string::npos && std::string_view(keyword_area).substr(0, keyword_end) == kXmpKeyword) {
        // The text, its language tags and (compressed) its zlib stream: twice the
        // packet's room is more than any packet within `cap` needs.
        if (data_length > 2 * cap + kKeywordBytes) return std::nullopt;
        const auto data = Whole(file, data_at, data_length);
        if (!data) return std::nullopt;
        std::optional<std::string> text = ChunkText(type, *data, keyword_end + 1);
        if (!text || static_cast<std::int64_t>(text->size()) > cap) return std::nullopt;
        return text;
      }
    }
    at = data_at + data_length + kPngChunkTrailer;
  }
  return std::nullopt;
}

std::optional<std::string> XmpOfWebp(const ByteSource& file, std::int64_t cap) {
  const std::string header = file.Read(0, kRiffHeader);
  if (static_cast<std::int64_t>(header.size()) < kRiffHeader) return std::nullopt;
  const std::int64_t end =
      std::min(file.Size(), static_cast<std::int64_t>(LittleEndian(std::string_view(header).substr(4), 4)) + 8);
  std::int64_t at = kRiffHeader;
  for (int count = 0; count < kMaxEntriesPerLevel && at < end; ++count) {
    const std::string chunk = file.Read(at, kRiffChunkHeader);
    if (static_cast<std::int64_t>(chunk.size()) < kRiffChunkHeader) return std::nullopt;
    const auto length = static_cast<std::int64_t>(LittleEndian(std::string_view(chunk).substr(4), 4));
    const std::int64_t data_at = at + kRiffChunkHeader;
    if (chunk.substr(0, 4) == "XMP ") {
      if (length > cap) return std::nullopt;
      return Whole(file, data_at, length);
    }
    at = data_at + length + (length & 1);
  }
  return std::nullopt;
}

}  // namespace tavimo::exif::locators
