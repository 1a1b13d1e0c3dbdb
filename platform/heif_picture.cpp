/*
 * Reads HEIF and AVIF stills through libheif, using a custom reader over an exif::ReadOnlyFile, so
 * libheif fetches only the byte ranges it asks for and every read can be cancelled. OpenPrimary
 * builds a Primary that holds the reader, the context and the primary image handle. It is
 * heap-allocated because libheif keeps a pointer to the reader, which must not move.
 * DecodeHeifPicture picks the smallest thumbnail that covers the wanted size, or else the primary
 * image. It checks that image against the decode budget, decodes it to RGBA, copies the pixels
 * out, and scales them to the exact size.
 */
#include "platform/heif_picture.h"

#include "platform/decode_budget.h"

#include <libheif/heif.h>

#include <array>
#include <cstring>
#include <memory>

namespace tavimo::platform {
namespace {

// The brands of HEIF still images libheif decodes through its plugins:
// HEVC (libde265) and AV1 (dav1d).
constexpr std::array<const char*, 5> kStillBrands = {"heic", "heix", "mif1", "avif", "heim"};
// The ftyp box header, a 4-byte size then the type "ftyp"; IsHeifPicture also needs the 8 bytes of
// major brand and minor version after it.
constexpr std::size_t kFtypHeader = 8;

// libheif reads the file through this, only the ranges it asks for.
struct FileReader {
  const exif::ReadOnlyFile* file = nullptr;
  std::int64_t position = 0;
  const std::function<bool()>* cancelled = nullptr;  // asked on every read; null: never
};

std::int64_t Position(void* user) { return static_cast<FileReader*>(user)->position; }

// Returns 1 (failure) when cancelled or on a short read; the position advances only after a full
// read.
int Read(void* data, std::size_t size, void* user) {
  auto* reader = static_cast<FileReader*>(user);
  // Calls the function only when the pointer is set and the function is not empty.
  if (reader->cancelled != nullptr && *reader->cancelled && (*reader->cancelled)()) return 1;
  const std::int64_t wanted = static_cast<std::int64_t>(size);
  if (reader->file->ReadInto(reader->position, static_cast<char*>(data), wanted) != wanted) return 1;
  reader->position += wanted;
  return 0;
}

int Seek(std::int64_t position, void* user) {
  auto* reader = static_cast<FileReader*>(user);
  // Position equal to Size, the end of the file, is allowed; anything past it is refused.
  if (position < 0 || position > reader->file->Size()) return 1;
  reader->position = position;
  return 0;
}

// The file is already whole, so nothing is waited for: a target within its size is reached, and
// one past it is beyond the end.
heif_reader_grow_status WaitForFileSize(std::int64_t target, void* user) {
  return target <= static_cast<FileReader*>(user)->file->Size() ? heif_reader_grow_status_size_reached
                                                                 : heif_reader_grow_status_size_beyond_eof;
}

// Version 1 of libheif's reader table, with the four callbacks above.
constexpr heif_reader kReader{1, Position, Read, Seek, WaitForFileSize};

struct ContextDeleter {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;

// The file's context and primary image; both null when libheif cannot read them.
struct Primary {
  // Members are destroyed in reverse order: the handle is released before the context is freed,
  // and the reader outlives both.
  FileReader reader;
  Context context;
  Handle handle;
};

// `cancelled`, when given, must outlive the result.
std::unique_ptr<Primary> OpenPrimary(const exif::ReadOnlyFile& file,
                                     const std::function<bool()>* cancelled = nullptr) {
  auto primary = std::make_unique<Primary>();
  primary->reader.file = &file;
  primary->reader.cancelled = cancelled;
  // The reader is filled in before this check, but on failure the whole Primary is dropped and
  // null is returned.
  if (file.Status() != exif::FileStatus::kOk) return nullptr;
  primary->context.reset(heif_context_alloc());
  if (!primary->context) return nullptr;
  if (heif_context_read_from_reader(primary->context.get(), &kReader, &primary->reader, nullptr).code !=
      heif_error_Ok) {
    return nullptr;
  }
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(primary->context.get(), &handle).code != heif_error_Ok) return nullptr;
  primary->handle.reset(handle);
  return primary;
}

QSize SizeOf(const heif_image_handle* handle) {
  return {heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)};
}

// The thumbnail of `handle` that is at least `size` both ways, the smallest
// such; null when there is none.
Handle ThumbnailFor(const heif_image_handle* handle, QSize size) {
  const int count = heif_image_handle_get_number_of_thumbnails(handle);
  // An invalid size, meaning the image's own size, never takes a thumbnail.
  if (count <= 0 || !size.isValid()) return nullptr;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  heif_image_handle_get_list_of_thumbnail_IDs(handle, ids.data(), count);
  Handle best;
  for (const heif_item_id id : ids) {
    heif_image_handle* thumbnail = nullptr;
    if (heif_image_handle_get_thumbnail(handle, id, &thumbnail).code != heif_error_Ok) continue;
    Handle candidate(thumbnail);
    const QSize own = SizeOf(thumbnail);
    // A thumbnail smaller than the wanted size either way is skipped.
    if (own.width() < size.width() || own.height() < size.height()) continue;
    // Among those large enough, the narrowest wins. For 200x150, thumbnails of 160x120, 320x240
    // and 640x480 give 320x240.
    if (!best || own.width() < SizeOf(best.get()).width()) best = std::move(candidate);
  }
  return best;
}

QImage Decode(const heif_image_handle* handle) {
  const QSize own = SizeOf(handle);
  // libheif decodes the whole image, whatever size is shown.
  if (!WithinDecodeBudget(own, QSize(), false)) return {};
  const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
  heif_image* decoded = nullptr;
  if (heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get()).code !=
      heif_error_Ok) {
    return {};
  }
  const std::unique_ptr<heif_image, ImageDeleter> image(decoded);
  int stride = 0;
  const std::uint8_t* pixels = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(decoded, heif_channel_interleaved);
  const int height = heif_image_get_height(decoded, heif_channel_interleaved);
  // With no pixels or an empty plane, nothing is returned.
  if (pixels == nullptr || width <= 0 || height <= 0) return {};
  // Copied out: the pixels belong to the decoded image, released here.
  return QImage(pixels, width, height, stride, QImage::Format_RGBA8888).copy();
}

}  // namespace

bool IsHeifPicture(std::string_view head) {
  // Fewer than 16 bytes, or no "ftyp" at offset 4, means this is not a HEIF picture.
  if (head.size() < kFtypHeader + 8 || head.substr(4, 4) != "ftyp") return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
  // libheif looks at most at the first 4096 bytes for the compatible brands.
  const int length = static_cast<int>(std::min<std::size_t>(head.size(), 4096));
  for (const char* brand : kStillBrands) {
    if (heif_has_compatible_brand(bytes, length, brand) == 1) return true;
  }
  return false;
}

QSize HeifPictureSize(const exif::ReadOnlyFile& file) {
  const std::unique_ptr<Primary> primary = OpenPrimary(file);
  if (!primary) return {};
  const QSize size = SizeOf(primary->handle.get());
  // A zero width or height reports as an invalid size.
  return size.isEmpty() ? QSize() : size;
}

QImage DecodeHeifPicture(const exif::ReadOnlyFile& file, QSize size, const std::function<bool()>& cancelled) {
  const std::unique_ptr<Primary> primary = OpenPrimary(file, &cancelled);
  if (!primary) return {};
  const Handle thumbnail = ThumbnailFor(primary->handle.get(), size);
  QImage image = Decode(thumbnail ? thumbnail.get() : primary->handle.get());
  // Returned as decoded when decoding failed, when no size was asked for, or when the sizes
  // already match. Otherwise it is stretched to the exact size, ignoring aspect: a 320x240
  // thumbnail becomes 200x150.
  if (image.isNull() || !size.isValid() || image.size() == size) return image;
  return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace tavimo::platform
