/*
 * Reads the place table on a worker thread and turns one catalogue photo into tooltip text. The
 * reader task fills the shared atomics that Index, Search and Unreadable read from any thread.
 * DescribePhoto takes that index, or null, to add the nearest place, and ToolTipText joins the
 * parts that are known into lines.
 */
#include "shell/photo_facts.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "catalogue/taken_time.h"
#include "shell/texts.h"

namespace tavimo::shell {
namespace {

// A tooltip's lines after the photo's name.
constexpr const char* kTaken = QT_TRANSLATE_NOOP("tavimo", "拍摄于 %1");
constexpr const char* kPlace = QT_TRANSLATE_NOOP("tavimo", "地点 %1");

}  // namespace

PlaceNames::PlaceNames(std::string path) {
  // The task holds its own reference to the shared state rather than reaching through this object.
  reader_.Run([shared = shared_, path = std::move(path)] {
    std::string error;
    std::optional<catalogue::PlaceIndex> index = catalogue::PlaceIndex::FromFile(path, error);
    if (!index) {
      std::fprintf(stderr, "tavimo: no place names: cannot read %s: %s\n", path.c_str(), error.c_str());
      // Neither pointer is set on failure, so Index and Search stay null for the rest of the run.
      shared->unreadable.store(true);
      return;
    }
    auto places = std::make_shared<const catalogue::PlaceIndex>(std::move(*index));
    // The index is stored before the search, so a non-null Search means Index is non-null too.
    shared->index.store(places);
    shared->search.store(std::make_shared<const catalogue::PlaceSearch>(std::move(places)));
  });
}

std::shared_ptr<const catalogue::PlaceIndex> PlaceNames::Index() const { return shared_->index.load(); }

std::shared_ptr<const catalogue::PlaceSearch> PlaceNames::Search() const { return shared_->search.load(); }

bool PlaceNames::Unreadable() const { return shared_->unreadable.load(); }

PhotoDescription DescribePhoto(const catalogue::PhotoCatalogue& catalogue, std::size_t index,
                               const catalogue::PlaceIndex* places) {
  PhotoDescription description;
  // An index past the end gives a description whose texts are all empty.
  if (index >= catalogue.size()) return description;
  const catalogue::PhotoRecord& record = catalogue.Record(index);
  description.name = catalogue.Path(index);
  description.taken = catalogue::TakenTimeText(record.taken, record.taken_offset);
  // Only the first 'T' becomes a space, so "2026-04-18T09:12:05" shows as "2026-04-18 09:12:05".
  if (const std::size_t t = description.taken.find('T'); t != std::string::npos) description.taken[t] = ' ';
  // A photo gets a place line only when it has a position and the places have been read.
  if (places == nullptr || record.status != catalogue::PhotoStatus::kLocated) return description;
  const catalogue::Whereabouts where = places->Locate(record.wgs84);
  if (where.place == nullptr) return description;
  char distance[32];
  // Under 10 km the distance keeps one decimal ("2.1 km"), otherwise none ("12 km"); 9.96 still
  // prints as "10.0 km".
  if (where.distance_km < 10) {
    std::snprintf(distance, sizeof distance, "%.1f km", where.distance_km);
  } else {
    std::snprintf(distance, sizeof distance, "%.0f km", where.distance_km);
  }
  // The place's and the region's Chinese names for a Chinese window, where
  // the data has them; a region named as its place (Beijing in Beijing) once.
  const bool chinese = CurrentLanguage() == "zh";
  const catalogue::Place& place = *where.place;
  const std::string& name = chinese && !place.chinese_name.empty() ? place.chinese_name : place.name;
  std::string_view region;
  if (where.region != nullptr) {
    region = chinese && !where.region->chinese_name.empty() ? where.region->chinese_name : where.region->name;
  }
  description.place = catalogue::PlaceLine(name, region, where.country) + " · " + distance;
  return description;
}

std::string ToolTipText(const PhotoDescription& description) {
  std::string text = description.name;
  if (!description.taken.empty()) text += "\n" + Fill(TrText(kTaken), {description.taken});
  if (!description.place.empty()) text += "\n" + Fill(TrText(kPlace), {description.place});
  return text;
}

}  // namespace tavimo::shell
