#include "app/inspect.h"

#include <optional>

#include "catalogue/markup_text.h"
#include "catalogue/photo_record.h"
#include "exif/decimal_text.h"
#include "exif/xmp_reader.h"

namespace tavimo::app {
using catalogue::AppendJsonString;
namespace {

void AppendHex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  char* cursor = out.data() + at;
  for (unsigned char c : bytes) {
    *cursor++ = kDigits[c >> 4];
    *cursor++ = kDigits[c & 0xF];
  }
}

}  // namespace

std::string InspectLine(const exif::ExifReader& reader, const std::string& path) {
  std::string out;
  AppendInspectLine(reader, path, out);
  return out;
}

void AppendInspectLine(const exif::ExifReader& reader, const std::string& path, std::string& out) {
  const exif::TagRecordList list = reader.ReadTags(path);
  // Every field but the path is digits, hex or a degrees text, so the line is
  // written directly; thousands of files are inspected at a time.
  out += R"({"file":)";
  // A name that is not UTF-8 keeps its bytes as escapes.
  AppendJsonString(out, path);
  // The container its first bytes name, and why no block came of it. A file
  // of no known kind (or none that could be read) keeps the line it always had.
  if (list.container != exif::Container::kUnknown) {
    out += R"(,"container":")";
    out += exif::ContainerName(list.container);
    out += '"';
    if (!list.reason.empty()) {
      out += R"(,"reason":)";
      AppendJsonString(out, list.reason);
    }
  }
  if (list.container == exif::Container::kVideo) {
    // A video has no block; its location text and creation time stand in.
    const exif::VideoFacts video = exif::ReadVideoFacts(exif::ReadOnlyFile(path));
    out += R"(,"iso6709":)";
    AppendJsonString(out, video.iso6709);
    out += R"(,"created":)";
    out += video.created ? std::to_string(*video.created) : "null";
  }
  out += list.byteorder ? R"(,"byteorder":true,"off":)" : R"(,"byteorder":false,"off":)";
  out += std::to_string(static_cast<std::int64_t>(list.off));
  out += R"(,"records":[)";
  std::size_t value_bytes = 0;
  for (const exif::TagRecord& record : list.records) value_bytes += record.value.size();
  out.reserve(out.size() + list.records.size() * 48 + value_bytes * 2 + 128);
  for (std::size_t i = 0; i < list.records.size(); ++i) {
    const exif::TagRecord& record = list.records[i];
    out += i == 0 ? R"({"tag":")" : R"(,{"tag":")";
    out += record.tag;
    out += R"(","type":)";
    out += std::to_string(record.type);
    out += R"(,"num":)";
    out += std::to_string(record.num);
    out += R"(,"value":")";
    AppendHex(out, record.value);
    out += R"("})";
  }
  out += R"(],"longitude":")";
  out += exif::DegreesTextOf(list, "0004");
  out += R"(","latitude":")";
  out += exif::DegreesTextOf(list, "0002");
  out += R"(","thumbnail":)";
  out += std::to_string(reader.ReadThumbnail(path, list).size());
  // A file whose EXIF block has no position is placed by its XMP packet when
  // that has one: said in keys of their own, so other lines stay as they were.
  if (exif::IndexOf(list, "0002") < 0 && exif::IndexOf(list, "0004") < 0) {
    const std::optional<std::string> packet = exif::ReadXmpPacket(exif::ReadOnlyFile(path));
    const std::optional<exif::XmpPosition> xmp = packet ? exif::ParseXmp(*packet).position : std::nullopt;
    if (xmp) {
      out += R"(,"source":")";
      out += catalogue::PositionSourceName(catalogue::PositionSource::kEmbeddedXmp);
      out += R"(","xmp_longitude":")";
      out += exif::DecimalText(xmp->longitude);
      out += R"(","xmp_latitude":")";
      out += exif::DecimalText(xmp->latitude);
      out += '"';
    }
  }
  out += '}';
}

}  // namespace tavimo::app
