#include "edits/position_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#include <mutex>
#include <string_view>
#include <vector>

#include "catalogue/folder_scan.h"
#include "exif/containers.h"
#include "exif/decimal_text.h"
#include "exif/exif_reader.h"
#include "exif/file_access.h"
#include "exif/safe_files.h"
#include "exif/xmp_reader.h"

namespace tavimo::edits {
namespace {

using exif::FolderOf;
using exif::NameOf;

// How close a position read back must be to the one asked, in degrees.
constexpr double kTolerance = 1e-7;
// Positions in EXIF are kept as whole micro-arcseconds (2.8e-10 degrees).
constexpr std::int64_t kSecondsDenominator = 1'000'000;
constexpr std::int64_t kUnitsPerMinute = 60 * kSecondsDenominator;
constexpr std::int64_t kUnitsPerDegree = 60 * kUnitsPerMinute;
// Positions in XMP are kept as whole 1e-8 minutes (1.7e-10 degrees).
constexpr int kXmpMinuteDigits = 8;
constexpr std::int64_t kXmpUnitsPerMinute = 100'000'000;
// Altitudes are kept in millimetres.
constexpr std::int64_t kAltitudeDenominator = 1000;
// The largest photo read into memory to be changed, and the largest sidecar.
constexpr std::int64_t kMaxPhotoBytes = std::int64_t{1} << 30;
constexpr std::size_t kMaxSidecarBytes = exif::kMaxXmpBytes;  // what our reader checks
// A temporary file this old is left over whoever made it.
constexpr std::time_t kStaleTemporarySeconds = 3600;
constexpr std::string_view kTemporaryMark = ".tavimo-";
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr std::string_view kEmptyXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>\n"
    "</x:xmpmeta>\n";
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The EXIF tags a position is made of.
constexpr std::array<std::string_view, 6> kExifPositionKeys = {
    "Exif.GPSInfo.GPSLatitudeRef",  "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLongitudeRef",
    "Exif.GPSInfo.GPSLongitude",    "Exif.GPSInfo.GPSAltitudeRef", "Exif.GPSInfo.GPSAltitude"};
// Written with a position; removed with it when no other GPS tag stays.
constexpr std::array<std::string_view, 2> kExifPositionFrame = {"Exif.GPSInfo.GPSVersionID",
                                                                "Exif.GPSInfo.GPSMapDatum"};
constexpr std::string_view kGpsPointerKey = "Exif.Image.GPSTag";
constexpr std::string_view kGpsGroupPrefix = "Exif.GPSInfo.";
// The same in XMP.
constexpr std::array<std::string_view, 6> kXmpPositionKeys = {
    "Xmp.exif.GPSLatitude",   "Xmp.exif.GPSLongitude",   "Xmp.exif.GPSAltitudeRef",
    "Xmp.exif.GPSAltitude",   "Xmp.exif.GPSVersionID",   "Xmp.exif.GPSMapDatum"};

std::function<void(const std::string&)>& Seam() {
  static std::function<void(const std::string&)> seam;
  return seam;
}

// libexiv2's messages while this thread writes, for the reason of a failure.
thread_local std::string* exiv2_messages = nullptr;

void CollectMessage(int level, const char* text) {
  if (exiv2_messages != nullptr && level >= Exiv2::LogMsg::warn && text != nullptr) {
    if (!exiv2_messages->empty()) exiv2_messages->append("; ");
    std::string_view message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
    exiv2_messages->append(message);
  }
}

std::mutex& XmpToolkitLock() {
  static std::mutex lock;
  return lock;
}

void LockXmpToolkit(void* data, bool lock) {
  auto* mutex = static_cast<std::mutex*>(data);
  if (lock) {
    mutex->lock();
  } else {
    mutex->unlock();
  }
}

// Readies libexiv2 once: its XMP toolkit for use from several threads, its
// messages collected rather than printed.
void ReadyExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::XmpParser::initialize(LockXmpToolkit, &XmpToolkitLock());
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    Exiv2::LogMsg::setHandler(CollectMessage);
  });
}

// Collects libexiv2's messages for as long as it lives.
class MessageScope {
 public:
  MessageScope() : previous_(exiv2_messages) { exiv2_messages = &messages_; }
  ~MessageScope() { exiv2_messages = previous_; }
  MessageScope(const MessageScope&) = delete;
  MessageScope& operator=(const MessageScope&) = delete;
  const std::string& Messages() const { return messages_; }

 private:
  std::string messages_;
  std::string* previous_;
};

catalogue::FileStamp StampOf(const struct stat& info) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  return {static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNanosPerSecond + info.st_mtim.tv_nsec};
}

// The same file, unchanged: same inode and device, size and modification time.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && StampOf(a) == StampOf(b);
}

WriteResult Failure(WriteCode code, std::string reason) {
  WriteResult result;
  result.code = code;
  result.reason = std::move(reason);
  return result;
}

// ".<name>.tavimo-<pid>-<counter>.tmp" beside `path`.
std::string TemporaryPathFor(const std::string& path) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string folder = FolderOf(path);
  return (folder == "/" ? "" : folder) + "/." + NameOf(path) + std::string(kTemporaryMark) +
         std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + std::string(kTemporaryEnd);
}

// |degrees| as EXIF's three rationals, "D/1 M/1 S/1000000", in libexiv2's
// text form. Rounded once, on the whole: 59.9999999 seconds carry into the
// minutes rather than becoming 60 seconds.
std::string ExifRationalsText(double degrees) {
  const auto units = static_cast<std::int64_t>(std::llround(std::abs(degrees) * static_cast<double>(kUnitsPerDegree)));
  const std::int64_t whole = units / kUnitsPerDegree;
  const std::int64_t minutes = units % kUnitsPerDegree / kUnitsPerMinute;
  const std::int64_t seconds = units % kUnitsPerMinute;
  return std::to_string(whole) + "/1 " + std::to_string(minutes) + "/1 " + std::to_string(seconds) + "/" +
         std::to_string(kSecondsDenominator);
}

// XMP's "DDD,MM.mmmmmmmmk" of a signed coordinate.
std::string XmpCoordinateText(double degrees, char positive, char negative) {
  const auto units =
      static_cast<std::int64_t>(std::llround(std::abs(degrees) * 60 * static_cast<double>(kXmpUnitsPerMinute)));
  const std::int64_t per_degree = 60 * kXmpUnitsPerMinute;
  char text[64];
  std::snprintf(text, sizeof text, "%lld,%02lld.%0*lld%c", static_cast<long long>(units / per_degree),
                static_cast<long long>(units % per_degree / kXmpUnitsPerMinute), kXmpMinuteDigits,
                static_cast<long long>(units % kXmpUnitsPerMinute), degrees < 0 ? negative : positive);
  return text;
}

std::string AltitudeText(double altitude) {
  return std::to_string(std::llround(std::abs(altitude) * static_cast<double>(kAltitudeDenominator))) + "/" +
         std::to_string(kAltitudeDenominator);
}

// ---- Exiv2 metadata -------------------------------------------------------

void EraseExif(Exiv2::ExifData& exif, std::string_view key) {
  const Exiv2::ExifKey exif_key{std::string(key)};
  for (auto it = exif.findKey(exif_key); it != exif.end(); it = exif.findKey(exif_key)) exif.erase(it);
}

void SetExif(Exiv2::ExifData& exif, std::string_view key, Exiv2::TypeId type, const std::string& text) {
  EraseExif(exif, key);
  auto value = Exiv2::Value::create(type);
  value->read(text);
  exif.add(Exiv2::ExifKey(std::string(key)), value.get());
}

void EraseXmp(Exiv2::XmpData& xmp, std::string_view key) {
  const Exiv2::XmpKey xmp_key{std::string(key)};
  for (auto it = xmp.findKey(xmp_key); it != xmp.end(); it = xmp.findKey(xmp_key)) xmp.erase(it);
}

bool HasXmpPosition(const Exiv2::XmpData& xmp) {
  return xmp.findKey(Exiv2::XmpKey("Xmp.exif.GPSLatitude")) != xmp.end() ||
         xmp.findKey(Exiv2::XmpKey("Xmp.exif.GPSLongitude")) != xmp.end();
}

// The EXIF tags of `position`, or none of them. The version and datum go
// with the position unless other GPS tags (a direction, a time) stay.
void ApplyToExif(Exiv2::ExifData& exif, const std::optional<Position>& position) {
  for (const std::string_view key : kExifPositionKeys) EraseExif(exif, key);
  if (!position) {
    const bool others = std::any_of(exif.begin(), exif.end(), [](const Exiv2::Exifdatum& datum) {
      const std::string key = datum.key();
      return key.starts_with(kGpsGroupPrefix) &&
             std::find(kExifPositionFrame.begin(), kExifPositionFrame.end(), key) == kExifPositionFrame.end();
    });
    if (!others) {
      for (const std::string_view key : kExifPositionFrame) EraseExif(exif, key);
      EraseExif(exif, kGpsPointerKey);
    }
    return;
  }
  SetExif(exif, "Exif.GPSInfo.GPSVersionID", Exiv2::unsignedByte, "2 3 0 0");
  SetExif(exif, "Exif.GPSInfo.GPSLatitudeRef", Exiv2::asciiString, position->latitude < 0 ? "S" : "N");
  SetExif(exif, "Exif.GPSInfo.GPSLatitude", Exiv2::unsignedRational, ExifRationalsText(position->latitude));
  SetExif(exif, "Exif.GPSInfo.GPSLongitudeRef", Exiv2::asciiString, position->longitude < 0 ? "W" : "E");
  SetExif(exif, "Exif.GPSInfo.GPSLongitude", Exiv2::unsignedRational, ExifRationalsText(position->longitude));
  if (position->altitude) {
    SetExif(exif, "Exif.GPSInfo.GPSAltitudeRef", Exiv2::unsignedByte, *position->altitude < 0 ? "1" : "0");
    SetExif(exif, "Exif.GPSInfo.GPSAltitude", Exiv2::unsignedRational, AltitudeText(*position->altitude));
  }
  SetExif(exif, "Exif.GPSInfo.GPSMapDatum", Exiv2::asciiString, "WGS-84");
}

// The exif: properties of `position`, or none of them.
void ApplyToXmp(Exiv2::XmpData& xmp, const std::optional<Position>& position) {
  for (const std::string_view key : kXmpPositionKeys) EraseXmp(xmp, key);
  if (!position) return;
  xmp["Xmp.exif.GPSVersionID"] = "2.3.0.0";
  xmp["Xmp.exif.GPSLatitude"] = XmpCoordinateText(position->latitude, 'N', 'S');
  xmp["Xmp.exif.GPSLongitude"] = XmpCoordinateText(position->longitude, 'E', 'W');
  if (position->altitude) {
    xmp["Xmp.exif.GPSAltitudeRef"] = *position->altitude < 0 ? "1" : "0";
    xmp["Xmp.exif.GPSAltitude"] = AltitudeText(*position->altitude);
  }
  xmp["Xmp.exif.GPSMapDatum"] = "WGS-84";
}

bool IsPositionKey(const std::string& key) {
  const auto in = [&](const auto& keys) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  return in(kExifPositionKeys) || in(kExifPositionFrame) || in(kXmpPositionKeys) || key == kGpsPointerKey;
}

// Tags whose values are places in the file (directories, strips, thumbnails,
// previews): they move when the file is rewritten. What they point at is
// compared instead (the previews), or read through them (directories).
bool IsOffsetKey(const std::string& key) {
  const std::string_view tag = std::string_view(key).substr(key.find_last_of('.') + 1);
  constexpr std::array<std::string_view, 8> kExact = {"ExifTag", "InteroperabilityTag", "SubIFDs", "Offset",
                                                      "JPEGInterchangeFormat", "PreviewImageStart",
                                                      "ThumbnailOffset", "JpgFromRawStart"};
  if (std::find(kExact.begin(), kExact.end(), tag) != kExact.end()) return true;
  return tag.ends_with("Offsets") || tag.ends_with("IFD") || tag.ends_with("Pointer");
}

// libexiv2's reading of a file's tags, position tags and offsets aside, in
// an order that does not depend on the order in the file.
struct Snapshot {
  std::vector<std::string> entries;
};

std::string Entry(std::string_view key, int type, std::size_t count, std::string_view value) {
  std::string entry(key);
  entry += '\t' + std::to_string(type) + '\t' + std::to_string(count) + '\t';
  entry.append(value);
  return entry;
}

void AddXmp(const Exiv2::XmpData& xmp, Snapshot& snapshot) {
  for (const auto& datum : xmp) {
    if (IsPositionKey(datum.key())) continue;
    snapshot.entries.push_back(Entry(datum.key(), datum.typeId(), datum.count(), datum.toString()));
  }
}

void Finish(Snapshot& snapshot) { std::sort(snapshot.entries.begin(), snapshot.entries.end()); }

Snapshot TakeSnapshot(Exiv2::Image& image) {
  Snapshot snapshot;
  for (const auto& datum : image.exifData()) {
    const std::string key = datum.key();
    if (IsPositionKey(key) || IsOffsetKey(key)) continue;
    std::string value(datum.size(), '\0');
    if (!value.empty()) datum.copy(reinterpret_cast<Exiv2::byte*>(value.data()), Exiv2::littleEndian);
    snapshot.entries.push_back(Entry(key, datum.typeId(), datum.count(), value));
  }
  for (const auto& datum : image.iptcData()) {
    std::string value(datum.size(), '\0');
    if (!value.empty()) datum.copy(reinterpret_cast<Exiv2::byte*>(value.data()), Exiv2::bigEndian);
    snapshot.entries.push_back(Entry(datum.key(), datum.typeId(), datum.count(), value));
  }
  AddXmp(image.xmpData(), snapshot);
  snapshot.entries.push_back(Entry("Comment", 0, 0, image.comment()));
  if (image.iccProfileDefined()) {
    const Exiv2::DataBuf* icc = image.iccProfile();
    snapshot.entries.push_back(
        Entry("IccProfile", 0, 0,
              std::string_view(reinterpret_cast<const char*>(icc->pData_), static_cast<std::size_t>(icc->size_))));
  }
  // The thumbnail and previews, whose offsets were set aside above.
  const Exiv2::PreviewManager previews(image);
  int index = 0;
  for (const auto& properties : previews.getPreviewProperties()) {
    const Exiv2::PreviewImage preview = previews.getPreviewImage(properties);
    snapshot.entries.push_back(Entry("Preview" + std::to_string(index++), 0, 0,
                                     std::string_view(reinterpret_cast<const char*>(preview.pData()),
                                                      static_cast<std::size_t>(preview.size()))));
  }
  Finish(snapshot);
  return snapshot;
}

// The bytes the strip, tile and thumbnail offsets of a TIFF-based file point
// at, per directory: libexiv2 moves them when it rewrites the file, and must
// carry every byte along. A run past the end of the file is marked as such.
void AddDataBehindOffsets(const Exiv2::ExifData& exif, std::string_view file, Snapshot& snapshot) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPairs = {{
      {"StripOffsets", "StripByteCounts"}, {"TileOffsets", "TileByteCounts"},
      {"JPEGInterchangeFormat", "JPEGInterchangeFormatLength"}}};
  for (const auto& datum : exif) {
    const std::string key = datum.key();
    const std::size_t dot = key.find_last_of('.');
    const std::string_view tag = std::string_view(key).substr(dot + 1);
    for (const auto& [offsets, counts] : kPairs) {
      if (tag != offsets) continue;
      const auto lengths = exif.findKey(Exiv2::ExifKey(key.substr(0, dot + 1) + std::string(counts)));
      std::string data;
      for (long i = 0; i < datum.count(); ++i) {
        const long length = lengths != exif.end() && i < lengths->count() ? lengths->toLong(i) : -1;
        const long at = datum.toLong(i);
        if (at < 0 || length < 0 || static_cast<std::size_t>(at) + static_cast<std::size_t>(length) > file.size()) {
          data += "<outside the file at " + std::to_string(at) + ">";
        } else {
          data.append(file.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length)));
        }
      }
      snapshot.entries.push_back(Entry("Data of " + key, 0, 0, data));
    }
  }
}

// A JPEG's segments other than the EXIF one (and the XMP one when
// `with_xmp` is false), in order, each whole with its marker, then the rest
// of the file from the first scan on: what libexiv2 must copy untouched
// (IPTC, ICC, JFIF, comments, the image). Empty when the stream's segment
// lengths cannot be followed.
std::vector<std::string_view> JpegPartsBesideExif(std::string_view file, bool with_xmp) {
  constexpr std::string_view kExifMark("Exif\0\0", 6);
  constexpr std::string_view kXmpMark("http://ns.adobe.com/xap/1.0/\0", 29);
  constexpr unsigned char kStartOfScan = 0xDA;
  constexpr unsigned char kApp1 = 0xE1;
  std::vector<std::string_view> parts;
  std::size_t at = 2;
  while (at + 4 <= file.size()) {
    if (static_cast<unsigned char>(file[at]) != 0xFF) return {};
    const auto marker = static_cast<unsigned char>(file[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == kStartOfScan) {
      parts.push_back(file.substr(at));
      return parts;
    }
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(file[at + 2]) << 8 |
                                                        static_cast<unsigned char>(file[at + 3]));
    if (length < 2 || at + 2 + length > file.size()) return {};
    const std::string_view payload = file.substr(at + 4, length - 2);
    const bool exif = marker == kApp1 && payload.starts_with(kExifMark);
    const bool xmp = marker == kApp1 && payload.starts_with(kXmpMark);
    if (!exif && (with_xmp || !xmp)) parts.push_back(file.substr(at, 2 + length));
    at += 2 + length;
  }
  return {};
}

// "" when the two agree; else the first tag that differs.
std::string FirstDifference(const Snapshot& before, const Snapshot& after) {
  const auto key = [](const std::string& entry) { return entry.substr(0, entry.find('\t')); };
  const auto [a, b] = std::mismatch(before.entries.begin(), before.entries.end(), after.entries.begin(),
                                    after.entries.end());
  if (a == before.entries.end() && b == after.entries.end()) return {};
  return a != before.entries.end() ? key(*a) : key(*b);
}

// The position keys' values libexiv2 reads, for comparing with those meant.
std::vector<std::string> PositionValues(Exiv2::Image& image) {
  std::vector<std::string> values;
  for (const auto& datum : image.exifData()) {
    const std::string key = datum.key();
    if (IsPositionKey(key) && key != kGpsPointerKey) values.push_back(key + "=" + datum.toString());
  }
  for (const auto& datum : image.xmpData()) {
    if (IsPositionKey(datum.key())) values.push_back(datum.key() + "=" + datum.toString());
  }
  std::sort(values.begin(), values.end());
  return values;
}

std::vector<std::string> PositionValues(const Exiv2::XmpData& xmp) {
  std::vector<std::string> values;
  for (const auto& datum : xmp) {
    if (IsPositionKey(datum.key())) values.push_back(datum.key() + "=" + datum.toString());
  }
  std::sort(values.begin(), values.end());
  return values;
}

Exiv2::Image::AutoPtr OpenBytes(std::string_view bytes) {
  auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                         static_cast<long>(bytes.size()));
  image->readMetadata();
  return image;
}

// ---- Our reader ------------------------------------------------------------

// A position as our reader reads it; nullopt when there is none.
struct ReadPosition {
  bool present = false;
  double latitude = 0;
  double longitude = 0;
};

double ParseNumber(const std::string& text) {
  double value = std::nan("");
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : std::nan("");
}

double SignedDegrees(const exif::TagRecordList& list, std::string_view tag, std::string_view reference,
                     char negative) {
  const double degrees = ParseNumber(exif::DegreesTextOf(list, tag));
  const std::string_view ref = exif::ValueAt(list, exif::IndexOf(list, reference));
  return !ref.empty() && ref[0] == negative ? -degrees : degrees;
}

ReadPosition OurExifPosition(std::string_view file) {
  exif::ExifReader reader;
  reader.SetPointerTags(exif::ExifReader::CameraPointerTags());
  const exif::TagRecordList list = reader.ReadTagsFromBytes(file);
  ReadPosition position;
  position.present = exif::IndexOf(list, "0002") >= 0 || exif::IndexOf(list, "0004") >= 0;
  if (position.present) {
    position.latitude = SignedDegrees(list, "0002", "0001", 'S');
    position.longitude = SignedDegrees(list, "0004", "0003", 'W');
  }
  return position;
}

// The records of IFD0, IFD1, the Exif and the Interoperability directories
// as our reader reads them, each as "tag type count value", sorted; the tags
// that hold places in the file left out. The GPS directory is not read.
std::vector<std::string> OurOtherRecords(const exif::TagRecordList& list) {
  static constexpr std::array<std::string_view, 8> kPlaces = {"8769", "8825", "A005", "0111", "0144",
                                                              "0201", "014A", "927C"};
  constexpr std::int32_t kLastTiffType = 13;
  std::vector<std::string> records;
  for (const exif::TagRecord& record : list.records) {
    if (std::find(kPlaces.begin(), kPlaces.end(), record.tag) != kPlaces.end()) continue;
    // Entries of no TIFF type are padding or garbage that libexiv2 drops;
    // an empty value has nothing to keep (its field holds leftovers).
    if (record.type < 1 || record.type > kLastTiffType) continue;
    records.push_back(Entry(record.tag, record.type, static_cast<std::size_t>(record.num),
                            record.num == 0 ? std::string_view() : std::string_view(record.value)));
  }
  std::sort(records.begin(), records.end());
  return records;
}

exif::TagRecordList OurRecordsWithoutGps(std::string_view file) {
  exif::ExifReader reader;
  reader.SetPointerTags({"8769", "A005"});
  return reader.ReadTagsFromBytes(file);
}

// Maker notes whose offsets count from the note's own start (or its own
// TIFF header): they may move in the file. Every other kind points into the
// file with offsets counted from the EXIF block's start, which a move breaks.
bool SelfRelativeMakerNote(std::string_view note) {
  static constexpr std::array<std::string_view, 6> kPrefixes = {
      std::string_view("Nikon\0\x02", 7), "OLYMPUS\0", "OM SYSTEM\0", "FUJIFILM", "Apple iOS\0", "LEICA\0"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [&](std::string_view prefix) { return note.starts_with(prefix); });
}

// "" when our reader finds the same tags in `after` as in `before` (the
// position aside) and, for a maker note libexiv2 does not decode
// (`note_decoded` false), the same bytes at a place where its offsets still
// hold; else what differs. A decoded maker note is rewritten by libexiv2
// with its offsets mended, and compared tag by tag elsewhere.
std::string CompareWithOurReader(std::string_view before, std::string_view after, bool note_decoded) {
  const exif::TagRecordList old_list = OurRecordsWithoutGps(before);
  const exif::TagRecordList new_list = OurRecordsWithoutGps(after);
  if (OurOtherRecords(old_list) != OurOtherRecords(new_list)) return "a tag other than the position changed";
  const std::string_view old_note = exif::ValueAt(old_list, exif::IndexOf(old_list, "927C"));
  const std::string_view new_note = exif::ValueAt(new_list, exif::IndexOf(new_list, "927C"));
  if (note_decoded) return {};
  if (old_note != new_note) return "the maker note changed";
  if (old_note.empty()) return {};
  const auto place = [](std::string_view file, const exif::TagRecordList& list, std::string_view note) {
    const auto tiff_at = static_cast<std::size_t>(list.off - 1);
    const std::size_t found = file.find(note, tiff_at);
    return found == std::string_view::npos ? std::string_view::npos : found - tiff_at;
  };
  if (place(before, old_list, old_note) != place(after, new_list, new_note) && !SelfRelativeMakerNote(old_note)) {
    return "the maker note would move, breaking its offsets";
  }
  return {};
}

// The position our XMP reader reads from a packet or sidecar.
ReadPosition OurXmpPosition(std::string_view xmp) {
  const exif::XmpFacts facts = exif::ParseXmp(xmp);
  ReadPosition position;
  position.present = facts.position.has_value();
  if (facts.position) {
    position.latitude = facts.position->latitude;
    position.longitude = facts.position->longitude;
  }
  return position;
}

// Whether the XMP still names a position our reader cannot read: after a
// write there must be none half there.
bool HalfAPosition(const Exiv2::XmpData& xmp, const ReadPosition& read) { return HasXmpPosition(xmp) && !read.present; }

// "" when `read` is `meant` (within kTolerance), else what is wrong.
std::string CheckPosition(const ReadPosition& read, const std::optional<Position>& meant) {
  if (!meant) return read.present ? "a position is still there" : "";
  if (!read.present) return "no position was read back";
  if (!(std::abs(read.latitude - meant->latitude) <= kTolerance) ||
      !(std::abs(read.longitude - meant->longitude) <= kTolerance)) {
    return "the position read back is " + exif::DecimalText(read.latitude) + ", " +
           exif::DecimalText(read.longitude);
  }
  return {};
}

// ---- Formats ----------------------------------------------------------------

// True when the TIFF's first directory is a plain image or a DNG, not the
// thumbnail or sensor data of a camera's raw format.
bool PlainTiffOrDng(const exif::TagRecordList& ifd0) {
  constexpr std::string_view kDngVersion = "C612";
  constexpr std::string_view kSubIfds = "014A";
  constexpr std::string_view kNewSubfileType = "00FE";
  constexpr std::string_view kPhotometric = "0106";
  constexpr std::int64_t kReducedImage = 1;
  constexpr std::array<std::int64_t, 7> kPlainPhotometrics = {0, 1, 2, 3, 4, 5, 6};
  if (exif::IndexOf(ifd0, kDngVersion) >= 0) return true;
  if (exif::IndexOf(ifd0, kSubIfds) >= 0) return false;
  const std::int64_t subfile =
      exif::ExifReader::ToInteger(exif::ValueAt(ifd0, exif::IndexOf(ifd0, kNewSubfileType)), ifd0.byteorder);
  if (subfile == kReducedImage) return false;
  const std::int64_t photometric =
      exif::ExifReader::ToInteger(exif::ValueAt(ifd0, exif::IndexOf(ifd0, kPhotometric)).substr(0, 2), ifd0.byteorder);
  return std::find(kPlainPhotometrics.begin(), kPlainPhotometrics.end(), photometric) != kPlainPhotometrics.end();
}

// True when `head` and the first directory name a format written in place.
bool InPlaceFormat(std::string_view head, const exif::TagRecordList& ifd0) {
  const int type = Exiv2::ImageFactory::getType(reinterpret_cast<const Exiv2::byte*>(head.data()),
                                                static_cast<long>(head.size()));
  switch (exif::FormatOf(head).container) {
    case exif::Container::kJpeg:
      return type == Exiv2::ImageType::jpeg;
    case exif::Container::kPng:
      return type == Exiv2::ImageType::png;
    case exif::Container::kWebp:
      return type == Exiv2::ImageType::webp;
    case exif::Container::kTiff:
      return type == Exiv2::ImageType::tiff && PlainTiffOrDng(ifd0);
    default:
      return false;
  }
}

// ---- Writing ----------------------------------------------------------------

struct Prepared {
  WriteCode code = WriteCode::kOk;
  std::string reason;
  std::string bytes;
};

Prepared Refused(WriteCode code, std::string reason) { return {code, std::move(reason), {}}; }

// The photo `original` with `position` written by libexiv2, checked: our
// reader reads the position back, libexiv2 every other tag unchanged.
Prepared ChangePhoto(std::string_view original, const std::optional<Position>& position) {
  MessageScope messages;
  try {
    auto image = OpenBytes(original);
    // The photo's own XMP packet is kept byte for byte unless it holds a
    // position, which then changes with the EXIF one. (Asked for while this
    // flag is off, libexiv2 gives its own encoding of the packet instead.)
    image->writeXmpFromPacket(true);
    const std::string packet = image->xmpPacket();
    Snapshot before = TakeSnapshot(*image);
    // libexiv2 tells where a maker note it decoded sat; one it cannot decode
    // it keeps as bytes only.
    const bool note_decoded =
        image->exifData().findKey(Exiv2::ExifKey("Exif.MakerNote.Offset")) != image->exifData().end();
    const bool tiff = image->imageType() == Exiv2::ImageType::tiff;
    if (tiff) AddDataBehindOffsets(image->exifData(), original, before);
    // The block keeps its byte order (libexiv2 writes PNG and WebP blocks in
    // its own unless told); a new block is little-endian.
    const Exiv2::ByteOrder order = image->byteOrder();
    if (!image->exifData().empty()) before.entries.push_back(Entry("ByteOrder", order, 0, {}));
    if (order != Exiv2::invalidByteOrder) image->setByteOrder(order);
    Finish(before);
    ApplyToExif(image->exifData(), position);
    if (!packet.empty() && HasXmpPosition(image->xmpData())) {
      ApplyToXmp(image->xmpData(), position);
      std::string changed;
      if (Exiv2::XmpParser::encode(changed, image->xmpData(), Exiv2::XmpParser::useCompactFormat) > 1) {
        return Refused(WriteCode::kUnsupported, "the photo's XMP could not be written");
      }
      image->setXmpPacket(changed);
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) return Refused(WriteCode::kIo, "libexiv2's result could not be read");
    const Exiv2::DataBuf data = io.read(static_cast<long>(io.size()));
    io.close();
    Prepared prepared;
    prepared.bytes.assign(reinterpret_cast<const char*>(data.pData_), static_cast<std::size_t>(data.size_));

    if (const std::string wrong = CheckPosition(OurExifPosition(prepared.bytes), position); !wrong.empty()) {
      return Refused(WriteCode::kVerifyFailed, wrong);
    }
    if (const std::string wrong = CompareWithOurReader(original, prepared.bytes, note_decoded); !wrong.empty()) {
      return Refused(WriteCode::kVerifyFailed, wrong);
    }
    if (image->imageType() == Exiv2::ImageType::jpeg) {
      const bool xmp_kept = image->xmpPacket() == packet;
      const auto old_parts = JpegPartsBesideExif(original, xmp_kept);
      if (old_parts.empty() || old_parts != JpegPartsBesideExif(prepared.bytes, xmp_kept)) {
        return Refused(WriteCode::kVerifyFailed, "libexiv2 changed more of the JPEG than its EXIF block");
      }
    }
    auto reread = OpenBytes(prepared.bytes);
    reread->writeXmpFromPacket(true);
    if (const std::string& new_packet = reread->xmpPacket(); new_packet != packet) {
      // Changed only for the position it held: our reader must read the new one.
      if (const std::string wrong = CheckPosition(OurXmpPosition(new_packet), position); !wrong.empty()) {
        return Refused(WriteCode::kVerifyFailed, "the photo's XMP: " + wrong);
      }
    }
    Snapshot after = TakeSnapshot(*reread);
    if (!image->exifData().empty() && !before.entries.empty() &&
        std::any_of(before.entries.begin(), before.entries.end(),
                    [](const std::string& entry) { return entry.starts_with("ByteOrder\t"); })) {
      after.entries.push_back(Entry("ByteOrder", reread->byteOrder(), 0, {}));
    }
    if (tiff) AddDataBehindOffsets(reread->exifData(), prepared.bytes, after);
    Finish(after);
    if (const std::string tag = FirstDifference(before, after); !tag.empty()) {
      return Refused(WriteCode::kVerifyFailed, "libexiv2 changed " + tag);
    }
    if (PositionValues(*reread) != PositionValues(*image)) {
      return Refused(WriteCode::kVerifyFailed, "the position tags did not read back as written");
    }
    return prepared;
  } catch (const Exiv2::AnyError& error) {
    return Refused(WriteCode::kUnsupported, "libexiv2: " + std::string(error.what()));
  } catch (const std::exception& error) {
    return Refused(WriteCode::kIo, error.what());
  }
}

// The sidecar `old_text` (empty: a new one) with `position`, checked: the
// position reads back, every other property is unchanged.
Prepared ChangeSidecar(const std::string& old_text, const std::optional<Position>& position) {
  MessageScope messages;
  try {
    Exiv2::XmpData xmp;
    if (!old_text.empty() && Exiv2::XmpParser::decode(xmp, old_text) != 0) {
      return Refused(WriteCode::kUnsupported, "the sidecar is not XMP that can be read: " + messages.Messages());
    }
    Snapshot before;
    AddXmp(xmp, before);
    Finish(before);
    ApplyToXmp(xmp, position);
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::omitPacketWrapper |
                                                  Exiv2::XmpParser::useCompactFormat) > 1) {
      return Refused(WriteCode::kUnsupported, "the sidecar could not be written: " + messages.Messages());
    }
    // Nothing left (a position cleared from a sidecar that held only it): an
    // empty packet, still XMP.
    if (packet.empty()) packet = kEmptyXmp;
    Prepared prepared;
    prepared.bytes = std::string(kXmlDeclaration) + packet;

    if (prepared.bytes.size() > kMaxSidecarBytes || !exif::ParseXmp(prepared.bytes).parsed) {
      return Refused(WriteCode::kVerifyFailed, "the new sidecar does not read back");
    }
    Exiv2::XmpData reread;
    if (Exiv2::XmpParser::decode(reread, prepared.bytes) != 0) {
      return Refused(WriteCode::kVerifyFailed, "the new sidecar does not read back");
    }
    const ReadPosition read = OurXmpPosition(prepared.bytes);
    if (const std::string wrong = CheckPosition(read, position); !wrong.empty() || HalfAPosition(reread, read)) {
      return Refused(WriteCode::kVerifyFailed, wrong.empty() ? "half a position is left" : wrong);
    }
    Snapshot after;
    AddXmp(reread, after);
    Finish(after);
    if (const std::string tag = FirstDifference(before, after); !tag.empty()) {
      return Refused(WriteCode::kVerifyFailed, "the sidecar's " + tag + " changed");
    }
    if (PositionValues(reread) != PositionValues(xmp)) {
      return Refused(WriteCode::kVerifyFailed, "the position properties did not read back as written");
    }
    return prepared;
  } catch (const Exiv2::AnyError& error) {
    return Refused(WriteCode::kUnsupported, "libexiv2: " + std::string(error.what()));
  } catch (const std::exception& error) {
    return Refused(WriteCode::kIo, error.what());
  }
}

// Whether this user may replace the file `info` describes: a file without
// any write permission is read-only, even for root.
bool Writable(const std::string& path, const struct stat& info) {
  constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
  return (info.st_mode & kAnyWrite) != 0 && ::access(path.c_str(), W_OK) == 0;
}

// Replaces (or creates) `path` with `bytes`; `still` says, just before the
// rename, whether what was read is still there.
WriteResult Replace(const std::string& path, const std::string& bytes, const struct stat* old_info,
                    bool keep_times, const std::function<std::string()>& still) {
  WriteCode refusal = WriteCode::kOk;
  std::string refusal_reason;
  exif::WriteOptions options;
  options.mode = std::nullopt;
  options.like = old_info;
  options.keep_times = keep_times && old_info != nullptr;
  options.temporary_name = TemporaryPathFor;
  options.read_back = true;
  options.no_replace = old_info == nullptr;
  options.before_rename = [&](const std::string&) -> std::optional<exif::WriteError> {
    if (Seam()) Seam()(path);
    refusal_reason = still();
    if (refusal_reason.empty()) return std::nullopt;
    refusal = WriteCode::kReplacedDuringWrite;
    return exif::WriteError{ESTALE, "check"};
  };
  const auto failed = exif::WriteFileAtomically(path, bytes, options);
  if (!failed) return {};
  if (refusal != WriteCode::kOk) return Failure(refusal, refusal_reason);
  const std::string words = failed->step + ": " + exif::SystemErrorText(failed->code);
  if (failed->step == "read back") return Failure(WriteCode::kVerifyFailed, "the new file did not read back whole");
  if (failed->step == "rename" && failed->code == EEXIST) {
    return Failure(WriteCode::kReplacedDuringWrite, "a file appeared at " + path + " during the write");
  }
  return Failure(WriteCodeOfErrno(failed->code), words);
}

// "" when `path` is still the file `info` describes; else why not.
std::string StillThere(const std::string& path, const struct stat& info) {
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0) return path + " is gone";
  return SameFile(now, info) ? "" : path + " was changed during the write";
}

WriteResult WriteInPlace(const WriteRequest& request, const std::string& photo, const exif::ReadOnlyFile& file,
                         const struct stat& info) {
  if (file.Size() > kMaxPhotoBytes) return Failure(WriteCode::kUnsupported, "the photo is too large to change");
  if (!Writable(photo, info)) return Failure(WriteCode::kReadOnly, exif::SystemErrorText(EACCES));
  const std::string original = file.Read(0, file.Size());
  if (file.Status() != exif::FileStatus::kOk || static_cast<std::int64_t>(original.size()) != file.Size()) {
    return Failure(WriteCode::kIo, file.Reason());
  }
  const Prepared prepared = ChangePhoto(original, request.position);
  if (prepared.code != WriteCode::kOk) return Failure(prepared.code, prepared.reason);
  WriteResult result = Replace(photo, prepared.bytes, &info, request.keep_file_time,
                               [&] { return StillThere(photo, info); });
  if (result.code == WriteCode::kOk) result.written_path = photo;
  return result;
}

WriteResult WriteSidecar(const WriteRequest& request, const std::string& photo, const struct stat& photo_info) {
  const std::string sidecar = SidecarPathFor(request.photo);
  struct stat info {};
  const bool exists = ::lstat(sidecar.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return Failure(WriteCodeOfErrno(errno), exif::SystemErrorText(errno));
  std::string old_text;
  if (exists) {
    if (!S_ISREG(info.st_mode)) return Failure(WriteCode::kUnsupported, sidecar + " is not a regular file");
    if (!Writable(sidecar, info)) return Failure(WriteCode::kReadOnly, exif::SystemErrorText(EACCES));
    auto text = exif::ReadOwnFile(sidecar, kMaxSidecarBytes);
    if (!text) return Failure(WriteCode::kUnsupported, sidecar + " could not be read, or is too large");
    old_text = std::move(*text);
  }
  const Prepared prepared = ChangeSidecar(old_text, request.position);
  if (prepared.code != WriteCode::kOk) return Failure(prepared.code, prepared.reason);
  const auto still = [&]() -> std::string {
    if (std::string gone = StillThere(photo, photo_info); !gone.empty()) return gone;
    return exists ? StillThere(sidecar, info) : "";
  };
  WriteResult result = Replace(sidecar, prepared.bytes, exists ? &info : nullptr, request.keep_file_time, still);
  if (result.code == WriteCode::kOk) result.written_path = sidecar;
  return result;
}

}  // namespace

WriteCode WriteCodeOfErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return WriteCode::kReadOnly;
    case ENOSPC:
    case EDQUOT:
      return WriteCode::kNoSpace;
    default:
      return WriteCode::kIo;
  }
}

bool IsValidPosition(const Position& position) {
  constexpr double kMaxLatitude = 90;
  constexpr double kMaxLongitude = 180;
  constexpr double kMaxAltitude = 1e6;
  return std::isfinite(position.latitude) && std::isfinite(position.longitude) &&
         std::abs(position.latitude) <= kMaxLatitude && std::abs(position.longitude) <= kMaxLongitude &&
         (!position.altitude || (std::isfinite(*position.altitude) && std::abs(*position.altitude) <= kMaxAltitude));
}

std::string SidecarPathFor(const std::string& photo) {
  std::string found = catalogue::FindSidecar(FolderOf(photo), NameOf(photo));
  return found.empty() ? photo + ".xmp" : found;
}

bool WritesInPlace(const std::string& photo) {
  ReadyExiv2();
  const exif::ReadOnlyFile file(photo);
  if (file.Status() != exif::FileStatus::kOk) return false;
  const std::string head = file.Read(0, exif::kProbeBytes);
  exif::ExifReader reader;
  return InPlaceFormat(head, reader.ReadTags(file));
}

WriteResult WritePosition(const WriteRequest& request) {
  ReadyExiv2();
  if (request.position && !IsValidPosition(*request.position)) {
    return Failure(WriteCode::kUnsupported, "not a position on the earth");
  }
  // The photo itself, not a link to it, is what an in-place write replaces.
  char resolved[PATH_MAX];
  if (::realpath(request.photo.c_str(), resolved) == nullptr) {
    return Failure(errno == ENOENT ? WriteCode::kChangedSinceRead : WriteCodeOfErrno(errno),
                   exif::SystemErrorText(errno));
  }
  const std::string photo = resolved;
  const exif::ReadOnlyFile file(photo);
  if (file.Status() != exif::FileStatus::kOk) {
    return Failure(file.Status() == exif::FileStatus::kMissing ? WriteCode::kChangedSinceRead : WriteCode::kIo,
                   file.Reason());
  }
  struct stat info {};
  if (::fstat(file.Descriptor(), &info) != 0) return Failure(WriteCode::kIo, exif::SystemErrorText(errno));
  if (request.expected && StampOf(info) != *request.expected) {
    return Failure(WriteCode::kChangedSinceRead, "the photo's size or time is not the one it was read with");
  }
  if (request.target == Target::kFile) {
    const std::string head = file.Read(0, exif::kProbeBytes);
    exif::ExifReader reader;
    if (InPlaceFormat(head, reader.ReadTags(file))) {
      WriteResult result = WriteInPlace(request, photo, file, info);
      result.written_to = Target::kFile;  // refused or not, the photo itself was the one to write
      return result;
    }
  }
  WriteResult result = WriteSidecar(request, photo, info);
  result.written_to = Target::kSidecar;
  result.fell_back = request.target == Target::kFile;
  return result;
}

int RemoveLeftTemporaries(const std::string& folder, const std::string& file_name) {
  const std::string prefix = "." + file_name + std::string(kTemporaryMark);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> doomed;
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(prefix) || !name.ends_with(kTemporaryEnd)) continue;
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - kTemporaryEnd.size());
    const std::size_t dash = middle.find('-');
    long pid = 0;
    const auto [end, error] = std::from_chars(middle.data(), middle.data() + std::min(dash, middle.size()), pid);
    if (dash == std::string_view::npos || error != std::errc() || end != middle.data() + dash || pid <= 0) continue;
    const std::string path = folder + "/" + std::string(name);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const bool owner_gone = ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    if (owner_gone || now - info.st_mtim.tv_sec > kStaleTemporarySeconds) doomed.push_back(path);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& path : doomed) removed += ::unlink(path.c_str()) == 0 ? 1 : 0;
  return removed;
}

void SetBeforeRenameSeamForTesting(std::function<void(const std::string& path)> seam) { Seam() = std::move(seam); }

}  // namespace tavimo::edits
