/*
 * Builds small camera-like photos byte by byte for the writer's tests. Block lays out TIFF
 * directories through TiffWriter, first writing zero placeholders for the offsets of the Exif,
 * GPS, thumbnail and strip data, then patching each placeholder once the target's offset is known.
 * The same block is wrapped in a JPEG APP1 segment, a PNG eXIf chunk, a WebP EXIF chunk or a HEIF
 * Exif item. XmpDegrees and XmpPacketWith write a position as XMP degrees-and-minutes text.
 */
#include "edits/tests/photo_fixtures.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/support/container_builder.h"

namespace tavimo::testing {
namespace {

constexpr std::uint16_t kTypeUndefined = 7;
constexpr std::uint16_t kTypeRational = 5;
constexpr int kTiffSide = 8;

// The big-endian length counts its own 2 bytes plus the payload; for example, "Exif\0\0" followed
// by a 200-byte block gives 208.
std::string Segment(char marker, std::string_view payload) {
  return std::string{'\xFF', marker} + Be16(static_cast<std::uint16_t>(payload.size() + 2)) + std::string(payload);
}

// Any make other than Canon gets bytes with no known structure, which libexiv2 can only keep
// opaque.
std::string MakerNote(const CameraSpec& spec, const TiffWriter& w) {
  if (spec.make != "Canon") return std::string("TAVIMO\0\0", 8) + std::string("\x01\x02\x03\x04\xF0\xF1\xF2\xF3", 8) + "note";
  // Canon's form: a directory without a header, offsets from the TIFF header.
  constexpr std::uint16_t kSerialNumber = 0x000C;
  constexpr std::uint16_t kModelId = 0x0010;
  constexpr std::uint16_t kTypeLong = 4;
  // Canon's form: an entry count of 2, two 12-byte entries whose single LONG values fit inline,
  // and four zero bytes for no next directory, 30 bytes in all, written in the block's byte order.
  std::string note = w.U16(2);
  note += w.U16(kSerialNumber) + w.U16(kTypeLong) + w.U32(1) + w.U32(123456);
  note += w.U16(kModelId) + w.U16(kTypeLong) + w.U32(1) + w.U32(0x80000001);
  return note + w.U32(0);
}

// The block, with an 8x8 grey image in IFD0 when `with_image`.
std::string Block(const CameraSpec& spec, bool with_image) {
  // Entries are pushed in ascending tag order, with the image tags interleaved where they belong,
  // because TIFF directories must be sorted.
  TiffWriter w(spec.order);
  std::vector<Entry> ifd0;
  std::size_t strip_entry = 0;
  if (with_image) {
    ifd0 = {w.Short(0x0100, kTiffSide), w.Short(0x0101, kTiffSide), w.Short(0x0102, 8), w.Short(0x0103, 1),
            w.Short(0x0106, 1)};
  }
  ifd0.push_back(TiffWriter::Ascii(0x010F, spec.make));
  ifd0.push_back(TiffWriter::Ascii(0x0110, "Tavimo T1"));
  if (with_image) {
    strip_entry = ifd0.size();
    // A placeholder strip offset, patched once the strip is appended at the end.
    ifd0.push_back(w.Long(0x0111, 0));
  }
  ifd0.push_back(w.Short(0x0112, 1));
  if (with_image) {
    ifd0.push_back(w.Short(0x0115, 1));
    ifd0.push_back(w.Short(0x0116, kTiffSide));
    ifd0.push_back(w.Long(0x0117, kTiffSide * kTiffSide));
  }
  ifd0.push_back(TiffWriter::Ascii(0x0131, "fixture 1.0"));
  // The positions of the pointer entries are recorded before they are pushed, so their values can
  // be patched after their directories exist.
  const std::size_t exif_entry = ifd0.size();
  ifd0.push_back(w.Long(0x8769, 0));
  const std::size_t gps_entry = ifd0.size();
  if (spec.gps) ifd0.push_back(w.Long(0x8825, 0));
  const std::uint32_t ifd0_at = w.AddDirectory(ifd0);

  if (!spec.thumbnail.empty()) {
    const std::uint32_t ifd1_at = w.AddDirectory(
        {w.Short(0x0103, 6), w.Long(0x0201, 0), w.Long(0x0202, static_cast<std::uint32_t>(spec.thumbnail.size()))});
    // Links IFD1 through IFD0's next-directory field; entry 1 of IFD1 is the thumbnail offset, set
    // to the current size just before the thumbnail is appended, so it points at the thumbnail's
    // first byte.
    w.Put32(TiffWriter::NextField(ifd0_at, ifd0.size()), ifd1_at);
    w.Put32(TiffWriter::ValueField(ifd1_at, 1), w.Size());
    w.Append(spec.thumbnail);
  }
  std::vector<Entry> exif = {TiffWriter::Ascii(0x9003, "2026:05:01 10:00:00")};
  if (spec.maker_note) {
    // Built with `w` so its numbers follow the block's byte order.
    const std::string note = MakerNote(spec, w);
    exif.push_back({0x927C, kTypeUndefined, static_cast<std::uint32_t>(note.size()), note, std::nullopt});
  }
  // UserComment takes an 8-byte character-set prefix before the text.
  const std::string comment = std::string("ASCII\0\0\0", 8) + "a fixture";
  exif.push_back({0x9286, kTypeUndefined, static_cast<std::uint32_t>(comment.size()), comment, std::nullopt});
  const std::uint32_t exif_at = w.AddDirectory(exif);
  w.Put32(TiffWriter::ValueField(ifd0_at, exif_entry), exif_at);

  if (spec.gps) {
    const auto lat = ToDms(spec.gps->latitude);
    const auto lng = ToDms(spec.gps->longitude);
    std::vector<Entry> gps = {
        {0x0000, 1, 4, std::string("\x02\x03\x00\x00", 4), std::nullopt},
        TiffWriter::Ascii(0x0001, spec.gps->latitude < 0 ? "S" : "N"),
        w.Rational3(0x0002, {lat[0], lat[1], lat[2]}),
        TiffWriter::Ascii(0x0003, spec.gps->longitude < 0 ? "W" : "E"),
        w.Rational3(0x0004, {lng[0], lng[1], lng[2]})};
    // A single rational 12345/100, that is 123.45.
    if (spec.gps_direction) gps.push_back({0x0011, kTypeRational, 1, w.Rationals({{12345, 100}}), std::nullopt});
    const std::uint32_t gps_at = w.AddDirectory(gps);
    w.Put32(TiffWriter::ValueField(ifd0_at, gps_entry), gps_at);
  }
  if (with_image) {
    // The strip goes last; its offset is the size just before the append.
    w.Put32(TiffWriter::ValueField(ifd0_at, strip_entry), w.Size());
    std::string strip;
    // Sixty-four bytes rising 0, 4, 8, and so on up to 252.
    for (int i = 0; i < kTiffSide * kTiffSide; ++i) strip += static_cast<char>(i * 4);
    w.Append(strip);
  }
  return w.Bytes();
}

// For example, -33.8568 with 'N'/'S' has whole part 33 and minutes 0.8568 × 60 = 51.408, giving
// "33,51.408000S".
std::string XmpDegrees(double degrees, char positive, char negative) {
  const double magnitude = std::fabs(degrees);
  const double whole = std::floor(magnitude);
  char text[64];
  std::snprintf(text, sizeof text, "%d,%.6f%c", static_cast<int>(whole), (magnitude - whole) * 60,
                degrees < 0 ? negative : positive);
  return text;
}

}  // namespace

std::string CameraBlock(const CameraSpec& spec) { return Block(spec, false); }

// Output order is SOI, the Exif APP1, an optional XMP APP1, then the plain JPEG's remaining
// segments.
std::string CameraJpeg(const CameraSpec& spec, std::string_view xmp) {
  std::string out("\xFF\xD8", 2);
  out += Segment('\xE1', std::string("Exif\0\0", 6) + CameraBlock(spec));
  // The 29-byte namespace header includes its terminating NUL.
  if (!xmp.empty()) out += Segment('\xE1', std::string("http://ns.adobe.com/xap/1.0/\0", 29) + std::string(xmp));
  // substr(2) drops the plain JPEG's own SOI, so the file has only one.
  return out + JpegClaiming(16, 16, false).substr(2);
}

std::string PlainJpeg() { return JpegClaiming(16, 16, false); }

std::string CameraTiff(const CameraSpec& spec) { return Block(spec, true); }

std::string CameraPng(const CameraSpec& spec, bool with_exif) {
  std::vector<std::string> chunks;
  // Unlike in the JPEG, the eXIf chunk holds the TIFF block with no "Exif\0\0" prefix.
  if (with_exif) chunks.push_back(PngChunk("eXIf", CameraBlock(spec)));
  chunks.push_back(PngChunk("IDAT", Deflated(std::string(4, '\0'))));
  return PngWith(chunks);
}

std::string CameraWebp(const CameraSpec& spec) {
  const std::string lossless("\x2F\x00\x00\x00\x00\x07\x10\x11\x11\x88\x88\xFE\x07\x00", 14);
  return WebpWith({RiffChunk("VP8L", lossless), RiffChunk("EXIF", CameraBlock(spec))});
}

std::string CameraHeic(const CameraSpec& spec) {
  HeifLayout layout;
  layout.tiff = CameraBlock(spec);
  return HeifWithExif(layout);
}

std::string XmpPacketWith(const GpsFix& fix) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
         "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" exif:GPSLatitude=\"" +
         XmpDegrees(fix.latitude, 'N', 'S') + "\" exif:GPSLongitude=\"" + XmpDegrees(fix.longitude, 'E', 'W') +
         "\" xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

}  // namespace tavimo::testing
