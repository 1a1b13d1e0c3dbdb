#pragma once

// Small photos built byte by byte for the writer's tests and benchmark: a
// camera-like EXIF block in each container the writer handles.

#include <optional>
#include <string>
#include <string_view>

#include "tests/support/jpeg_builder.h"

namespace tavimo::testing {

// What the camera-like block holds.
struct CameraSpec {
  Order order = Order::kLittle;
  // "Canon": a maker note libexiv2 decodes (two inline entries); any other
  // make: a maker note of unknown form, which libexiv2 keeps as bytes.
  std::string make = "Tavimo";
  bool maker_note = false;
  std::optional<GpsFix> gps;
  bool gps_direction = false;  // GPSImgDirection (0011) beside the position
  std::string thumbnail;       // a JPEG stream in IFD1, or empty
};

// IFD0 (Make, Model, Orientation, Software, pointers), the Exif directory
// (DateTimeOriginal, UserComment, MakerNote), the GPS directory when asked,
// IFD1 with the thumbnail when there is one.
std::string CameraBlock(const CameraSpec& spec);
// A whole 16x16 grey baseline JPEG with the block in APP1, and the XMP
// packet in a second APP1 when `xmp` is not empty.
std::string CameraJpeg(const CameraSpec& spec, std::string_view xmp = {});
// A JPEG without any EXIF block.
std::string PlainJpeg();
// An 8x8 grey TIFF whose IFD0 holds the image and the camera's tags.
std::string CameraTiff(const CameraSpec& spec);
// A 1x1 PNG with an image, and the block in an eXIf chunk when `with_exif`.
std::string CameraPng(const CameraSpec& spec, bool with_exif);
// A WebP (VP8X, lossless 1x1 image) with the block in an EXIF chunk.
std::string CameraWebp(const CameraSpec& spec);
// A HEIC whose Exif item holds the block.
std::string CameraHeic(const CameraSpec& spec);
// An XMP packet holding exif:GPSLatitude/GPSLongitude of `fix` and a rating.
std::string XmpPacketWith(const GpsFix& fix);

}  // namespace tavimo::testing
