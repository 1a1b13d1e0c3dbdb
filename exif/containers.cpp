#include "exif/containers.h"

#include <array>

#include "exif/locators.h"

namespace tavimo::exif {
namespace {

// Tried in this order. CR3 comes before HEIF and HEIF before the videos: all
// three start with ftyp and differ by brand. The last entry keeps what the
// reader always did with a file of any other kind: search it for the marker.
constexpr std::array kFormats = {
    ContainerFormat{Container::kJpeg, locators::IsJpeg, locators::LocateByMarker},
    ContainerFormat{Container::kTiff, locators::IsTiff, locators::LocateTiff},
    ContainerFormat{Container::kRaf, locators::IsRaf, locators::LocateRaf},
    ContainerFormat{Container::kPng, locators::IsPng, locators::LocatePng},
    ContainerFormat{Container::kWebp, locators::IsWebp, locators::LocateWebp},
    ContainerFormat{Container::kCr3, locators::IsCr3, locators::LocateCr3},
    ContainerFormat{Container::kHeif, locators::IsHeif, locators::LocateHeif},
    ContainerFormat{Container::kVideo, locators::IsVideo, locators::LocateVideo},
    ContainerFormat{Container::kUnknown, locators::IsAnything, locators::LocateByMarker},
};

}  // namespace

std::string_view ContainerName(Container container) {
  switch (container) {
    case Container::kUnknown: return "unknown";
    case Container::kJpeg: return "jpeg";
    case Container::kTiff: return "tiff";
    case Container::kRaf: return "raf";
    case Container::kPng: return "png";
    case Container::kWebp: return "webp";
    case Container::kCr3: return "cr3";
    case Container::kHeif: return "heif";
    case Container::kVideo: return "video";
  }
  return "unknown";
}

std::span<const ContainerFormat> ContainerFormats() { return kFormats; }

const ContainerFormat& FormatOf(std::string_view head) {
  for (const ContainerFormat& format : kFormats) {
    if (format.matches(head)) return format;
  }
  return kFormats.back();
}

}  // namespace tavimo::exif
