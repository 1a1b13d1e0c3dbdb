#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "exif/exif_reader.h"
#include "shell/picture_workers.h"

class QIODevice;

namespace tavimo::shell {

// The pictures the photo list and the preview show, made from the photos'
// files. Each function runs on any thread (the picture workers' in the
// program) and touches no widget.

inline constexpr int kThumbnailSize = 80;

// The image as PNG bytes; empty for a null image or when it cannot be encoded.
std::string EncodePng(const QImage& image);

// The 80 x 80 thumbnail of the photo at `path`: its embedded EXIF thumbnail,
// turned as the photo is, when it has one, else the photo decoded from the
// file at reduced size. The one place a thumbnail is made from a file; runs
// on worker threads. Reads only what the decoder asks for, and never more
// than platform::kMaxPhotoBytes; a file that holds no picture is given up
// after its header, whatever its size, and a picture larger than the decode
// budget (platform/decode_budget.h) is refused after its header. A null
// image when no thumbnail can be made (and for FIFOs and devices, which are
// not read), or when `cancelled` says so between reading, decoding and
// scaling or at any read from the file while it is decoded.
QImage PhotoThumbnail(const exif::ExifReader& reader, const std::string& path, const Cancelled& cancelled = {});
// The image in `bytes` scaled to exactly width x height (a size below 1 is
// the image's own); a null image when it cannot be decoded, when its header
// claims more pixels than the decode budget allows (refused before
// decoding), or when `cancelled` says so. `orientation` is an EXIF orientation (1-8) to apply, or 0 for the
// image's own.
QImage MakeThumbnail(std::string_view bytes, int width, int height, int orientation = 0,
                     const Cancelled& cancelled = {});
// The same for the image `device` reads from its current position.
QImage MakeThumbnail(QIODevice* device, int width, int height, int orientation = 0, const Cancelled& cancelled = {});
// A raw file's own JPEG picture, when it keeps one larger than what the
// TIFF decoder would show of it (its first directory, often a tiny or no
// picture at all): the JPEG's bytes, the raw's EXIF orientation, and the
// size shown. `records` are the file's EXIF records, which give the
// orientation. Nullopt for every other file, and when the JPEG cannot be read.
struct RawPicture {
  std::string jpeg;
  int orientation = 1;
  QSize shown;
};
std::optional<RawPicture> RawPictureOf(const exif::ReadOnlyFile& file, const exif::TagRecordList& records);

// The EXIF orientation to apply to a picture whose decoder does not (PNG
// and WebP, whose EXIF blocks Qt does not read); 0, "the decoder's own",
// for every other container.
int ExifOnlyOrientation(const exif::TagRecordList& records);

// What a video shows in place of a picture: a film strip of `size` with
// the video's length ("1:05", "1:02:03") in the middle, or none when it is
// not known.
QImage VideoPlaceholder(QSize size, std::optional<double> seconds);
// A video's length as the placeholder writes it: m:ss, or h:mm:ss from an
// hour; whole seconds, rounded.
QString DurationText(double seconds);

// The plain 80 x 80 PNG shown for a photo until its thumbnail is ready, and
// for good when none can be made.
const std::string& PlaceholderThumbnail();

}  // namespace tavimo::shell
