// Arbitrary photos (paths of any bytes, positions and dates of any bits)
// exported in every format: nothing crashes, the XML files stay well formed
// and a GeoJSON file of UTF-8 paths is JSON.
#include <QByteArray>
#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "catalogue/photo_export.h"

namespace {

// Takes `size` bytes from the front of the input; zeros when it runs out.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  template <typename T>
  T Take() {
    T value{};
    const std::size_t n = std::min(sizeof(T), size);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
  }
  std::string Text(std::size_t length) {
    length = std::min(length, size);
    std::string text(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return text;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavimo::catalogue;
  static const PlaceIndex places = PlaceIndex::FromTsv(
      "Beijing\tCN\t22\t116.3972\t39.9075\t11716620\nApia\tWS\t\t-171.7666\t-13.8333\t40407\n");
  Input input{data, size};
  PhotoCatalogue catalogue;
  bool ascii = true;
  for (std::uint32_t id = 0; input.size > 0 && id < 64; ++id) {
    const std::string path = input.Text(input.Take<std::uint8_t>() % 32);
    for (const char c : path) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    PhotoFacts facts;
    // Sometimes real positions, sometimes any bits.
    if (input.Take<std::uint8_t>() % 2 == 0) {
      facts.wgs84 = {input.Take<std::int16_t>() / 182.0, input.Take<std::int16_t>() / 365.0};
      facts.gcj02 = facts.wgs84;
    } else {
      facts.wgs84 = {input.Take<double>(), input.Take<double>()};
      facts.gcj02 = {input.Take<double>(), input.Take<double>()};
    }
    facts.status = static_cast<PhotoStatus>(input.Take<std::uint8_t>() % 5);
    facts.taken = input.Take<std::int64_t>();
    facts.taken_offset = input.Take<std::int16_t>();
    catalogue.Add(path, id, facts);
  }
  for (const ExportFormat format : {ExportFormat::kCsv, ExportFormat::kGeoJson, ExportFormat::kGpx, ExportFormat::kKml}) {
    const std::string text = ExportPhotos(catalogue, format, &places);
    if (format == ExportFormat::kGpx || format == ExportFormat::kKml) {
      QXmlStreamReader reader(QByteArray::fromStdString(text));
      while (!reader.atEnd()) reader.readNext();
      if (reader.hasError()) __builtin_trap();
    } else if (format == ExportFormat::kGeoJson && ascii && !nlohmann::json::accept(text)) {
      __builtin_trap();
    }
  }
  return 0;
}
