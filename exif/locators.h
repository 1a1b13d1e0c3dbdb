#pragma once

// The locators behind the registry of containers.h, one per container. Each
// `Is...` says whether a head (the file's first kProbeBytes) is its container;
// each `Locate...` finds the EXIF block and never fails: its status and
// reason say why there is none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exif/containers.h"

namespace tavimo::exif::locators {

// An EXIF block, thumbnail included, is a few kilobytes to a few hundred;
// a payload said to be larger is cut here.
inline constexpr std::int64_t kMaxExifPayload = 4 * 1024 * 1024;
// Chunks and boxes of one level a locator looks at before giving up.
inline constexpr int kMaxEntriesPerLevel = 1 << 16;

// The first "Exif\0\0" marker in the first 16 MiB; the APP1 segment's length
// field before it gives the block's size. Every head matches.
bool IsAnything(std::string_view head);
ExifLocation LocateByMarker(const ByteSource& file);

// FF D8 FF; located by the marker as above.
bool IsJpeg(std::string_view head);

// "II*\0", "MM\0*", ORF's "IIRO", "IIRS", "MMOR" and RW2's "IIU\0": the TIFF
// header is the file's first byte.
bool IsTiff(std::string_view head);
ExifLocation LocateTiff(const ByteSource& file);

// "FUJIFILMCCD-RAW": the embedded JPEG (big-endian offset at 84, length at 88).
bool IsRaf(std::string_view head);
ExifLocation LocateRaf(const ByteSource& file);
// Where a RAF's header says its embedded JPEG is, as written there (not yet
// checked against the file); nullopt when the file ends inside the header.
struct RafJpeg {
  std::int64_t offset = 0;
  std::int64_t length = 0;
};
std::optional<RafJpeg> RafEmbeddedJpeg(const ByteSource& file);

// The PNG signature: the first eXIf chunk, wherever it stands; without one,
// the first tEXt, zTXt or iTXt "Raw profile type exif" (or APP1) text.
bool IsPng(std::string_view head);
ExifLocation LocatePng(const ByteSource& file);

// RIFF....WEBP: the EXIF chunk, with or without an "Exif\0\0" prefix.
bool IsWebp(std::string_view head);
ExifLocation LocateWebp(const ByteSource& file);

// ftyp with the "crx " brand: CMT1, CMT4 (GPS) and CMT2 (Exif) of moov's Canon uuid box.
bool IsCr3(std::string_view head);
ExifLocation LocateCr3(const ByteSource& file);

// ftyp with a HEIF or AVIF brand: the Exif item through meta, iinf and iloc.
bool IsHeif(std::string_view head);
ExifLocation LocateHeif(const ByteSource& file);

// Any other ftyp, or an old QuickTime file starting with moov, mdat, wide,
// free or skip: a video, which has no EXIF block (see ReadVideoFacts).
bool IsVideo(std::string_view head);
ExifLocation LocateVideo(const ByteSource& file);

// The XMP packet each container carries, as ReadXmpPacket reads it. Each
// gives nullopt when there is none, when the way to it is cut short or
// cannot be followed, or when the packet is larger than `cap` bytes.
//
// JPEG: the first APP1 segment "http://ns.adobe.com/xap/1.0/\0" before the
// scan (extended XMP segments are not joined).
std::optional<std::string> XmpOfJpeg(const ByteSource& file, std::int64_t cap);
// TIFF and TIFF-based raw: IFD0's tag 700 (02BC).
std::optional<std::string> XmpOfTiff(const ByteSource& file, std::int64_t cap);
// PNG: the first iTXt chunk "XML:com.adobe.xmp", compressed or not.
std::optional<std::string> XmpOfPng(const ByteSource& file, std::int64_t cap);
// WebP: the "XMP " chunk.
std::optional<std::string> XmpOfWebp(const ByteSource& file, std::int64_t cap);
// HEIF and AVIF: the first item of type mime whose content type is
// application/rdf+xml, through iinf and iloc.
std::optional<std::string> XmpOfHeif(const ByteSource& file, std::int64_t cap);
// Files made of boxes (MP4, QuickTime, CR3, HEIF): the top-level uuid box
// BE7ACFCB-97A9-42E8-9C71-999491E3AFAC, else moov/udta's "XMP_" atom.
std::optional<std::string> XmpOfBoxes(const ByteSource& file, std::int64_t cap);

}  // namespace tavimo::exif::locators
