/*
 * Keeps a folder's scanned photos and the map points published from them. PathList packs texts end
 * to end in one string, with one end offset each. PhotoCatalogue keeps each record and its path at
 * the same index and finds a record by id with a binary search, which needs ids added in rising
 * order. MapPointStore holds an immutable list of point chunks behind a mutex: writers swap in a
 * new list, and readers copy the pointer and join the chunks outside the lock.
 */
#include "catalogue/photo_catalogue.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geo/conversion.h"

namespace tavimo::catalogue {

PathList::PathList(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) Append(text);
}

std::string_view PathList::operator[](std::size_t index) const {
  // Text i starts where text i-1 ends; e.g. after appending "a" and "bc", ends_ is {1, 3}, and
  // index 1 gives substr(1, 2), which is "bc". The index must be below size().
  const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(text_).substr(begin, ends_[index] - begin);
}

void PathList::Reserve(std::size_t count, std::size_t text_bytes) {
  ends_.reserve(count);
  text_.reserve(text_bytes);
}

void PathList::Append(std::string_view text) {
  text_.append(text);
  ends_.push_back(text_.size());
}

void PathList::Clear() {
  // Swapped out rather than cleared, so that a large list's memory goes back.
  std::string().swap(text_);
  std::vector<std::size_t>().swap(ends_);
}

void PathList::ShrinkToFit() {
  text_.shrink_to_fit();
  ends_.shrink_to_fit();
}

bool operator==(const PathList& list, const std::vector<std::string>& texts) {
  if (list.size() != texts.size()) return false;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (list[i] != texts[i]) return false;
  }
  return true;
}

void PhotoCatalogue::Reserve(std::size_t count, std::size_t path_bytes) {
  records_.reserve(count);
  paths_.Reserve(count, path_bytes);
}

void PhotoCatalogue::Add(std::string_view path, std::uint32_t id, const PhotoFacts& facts) {
  // The braced values follow PhotoRecord's member order. The record and the path are appended
  // together, so index i names the same photo in both.
  records_.push_back(
      {facts.wgs84, facts.gcj02, facts.taken, id, facts.status, facts.orientation, facts.has_thumbnail, facts.source,
       facts.taken_offset});
  paths_.Append(path);
}

std::optional<std::size_t> PhotoCatalogue::IndexOf(std::uint32_t id) const {
  // lower_bound relies on records_ being sorted by id; with duplicate ids, the first one is found.
  const auto found = std::lower_bound(records_.begin(), records_.end(), id,
                                      [](const PhotoRecord& record, std::uint32_t wanted) { return record.id < wanted; });
  if (found == records_.end() || found->id != id) return std::nullopt;
  return static_cast<std::size_t>(found - records_.begin());
}

void PhotoCatalogue::Clear() {
  std::vector<PhotoRecord>().swap(records_);
  paths_.Clear();
}

void PhotoCatalogue::ShrinkToFit() {
  records_.shrink_to_fit();
  paths_.ShrinkToFit();
}

std::vector<std::string> PhotoNameView::ToVector() const {
  std::vector<std::string> names;
  names.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) names.emplace_back((*this)[i]);
  return names;
}

std::shared_ptr<const PointList> MapPointStore::Snapshot() const { return SnapshotAndGeneration().first; }

std::pair<std::shared_ptr<const PointList>, std::uint64_t> MapPointStore::SnapshotAndGeneration() const {
  std::shared_ptr<const Chunks> chunks;
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(mutex_);
    chunks = chunks_;
    generation = generation_;
  }
  // An empty list gets a new empty PointList, so the pointer returned is never null; a single
  // chunk is handed out as it is, without copying.
  if (chunks->empty()) return {std::make_shared<const PointList>(), generation};
  if (chunks->size() == 1) return {chunks->front(), generation};
  // Joined outside the lock; kept for the next reader unless the list changed meanwhile.
  auto joined = std::make_shared<PointList>();
  for (const auto& chunk : *chunks) joined->insert(joined->end(), chunk->begin(), chunk->end());
  std::shared_ptr<const PointList> whole = std::move(joined);
  const std::lock_guard lock(mutex_);
  // The joined list is stored only when no Append or Replace ran while it was being joined. The
  // generation stays the same, because the points are the same.
  if (chunks_ == chunks) chunks_ = std::make_shared<const Chunks>(Chunks{whole});
  return {whole, generation};
}

void MapPointStore::Replace(PointList points) {
  auto replacement = std::make_shared<const Chunks>(Chunks{std::make_shared<const PointList>(std::move(points))});
  std::shared_ptr<const Chunks> old;
  {
    const std::lock_guard lock(mutex_);
    old = std::exchange(chunks_, std::move(replacement));
    // Only Replace raises the generation. Append keeps it, so a reader can tell a new folder or
    // scan from a grown list.
    ++generation_;
  }
  // The old list is released here, outside the lock, unless a reader still holds it.
}

void MapPointStore::Append(PointList points) {
  if (points.empty()) return;
  auto piece = std::make_shared<const PointList>(std::move(points));
  std::shared_ptr<const Chunks> old;
  // The lock is declared after old, so it is released first, and the previous chunk list is freed
  // outside it.
  const std::lock_guard lock(mutex_);
  // A new Chunks vector is built by copying rather than by changing the current one in place,
  // because readers may still hold the current one.
  auto grown = std::make_shared<Chunks>(*chunks_);
  grown->push_back(std::move(piece));
  old = std::exchange(chunks_, std::move(grown));
}

void PhotoTables::Clear() {
  catalogue.Clear();
  map_points.Replace({});
}

void PhotoTables::AddPhoto(std::string_view path, LngLat gcj02) {
  PhotoFacts facts;
  facts.gcj02 = gcj02;
  facts.status = HasPosition(gcj02) ? PhotoStatus::kLocated : PhotoStatus::kNoGps;
  // The id is the catalogue's size, so photos added only through here get ids 0, 1, 2 in order, as
  // IndexOf's search needs.
  catalogue.Add(path, static_cast<std::uint32_t>(catalogue.size()), facts);
}

namespace {

// How far from zero a coordinate must be not to count as zero.
constexpr double kZeroThreshold = 1e-7;

}  // namespace

bool OnMap(LngLat position) { return std::fabs(position.lng) > kZeroThreshold; }

bool HasPosition(LngLat position) {
  if (!std::isfinite(position.lng) || !std::isfinite(position.lat)) return false;
  return std::fabs(position.lng) > kZeroThreshold || std::fabs(position.lat) > kZeroThreshold;
}

std::string CoordinateText(double value) { return value == 0 ? "0.0" : geo::EcmaNumberText(value); }

std::string CoordinateTextAt(LngLat position, std::size_t index) {
  if (index > 1) return {};
  return CoordinateText(index == 0 ? position.lng : position.lat);
}

void SortByTimeTaken(const PhotoCatalogue& catalogue, std::vector<std::size_t>& indices) {
  std::stable_sort(indices.begin(), indices.end(), [&catalogue](std::size_t a, std::size_t b) {
    const std::int64_t ta = catalogue.Record(a).taken, tb = catalogue.Record(b).taken;
    const bool da = ta != kUnknownTime, db = tb != kUnknownTime;
    // Dated photos come before undated ones. Two undated photos compare equal, and so do two taken
    // at the same second, so stable_sort keeps their given order; e.g. times {5, unknown, 3} sort
    // to {3, 5, unknown}.
    if (da != db) return da;
    return da && ta < tb;
  });
}

}  // namespace tavimo::catalogue
