#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/photo_record.h"

namespace tavimo::catalogue {

// Many short texts (relative paths) packed into one buffer: a text costs its
// bytes and one offset, where a std::string each would cost a heap block and
// 32 bytes more.
class PathList {
 public:
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    Iterator() = default;
    Iterator(const PathList* list, std::size_t index) : list_(list), index_(index) {}
    std::string_view operator*() const { return (*list_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) { return {list_, index_++}; }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }

   private:
    const PathList* list_ = nullptr;
    std::size_t index_ = 0;
  };

  PathList() = default;
  PathList(std::initializer_list<std::string_view> texts);

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // Text `index`; valid until the list next changes.
  std::string_view operator[](std::size_t index) const;
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }
  // All texts' bytes together.
  std::size_t TextBytes() const { return text_.size(); }

  void Reserve(std::size_t count, std::size_t text_bytes);
  void Append(std::string_view text);
  void Clear();
  // Gives back what Reserve or growth left unused.
  void ShrinkToFit();

  // Texts equal one by one (tests and tools compare with a vector).
  friend bool operator==(const PathList& list, const std::vector<std::string>& texts);

 private:
  std::string text_;
  std::vector<std::size_t> ends_;  // text i is text_[ends_[i-1], ends_[i])
};

// One photo of the catalogue: what its scan derived, and which listed photo
// it is. 56 bytes; its path is kept beside it.
struct PhotoRecord {
  LngLat wgs84;       // hemisphere signs applied; 0,0 without a position
  LngLat gcj02;       // the converted position the map and lists use; 0,0 without one
  std::int64_t taken = kUnknownTime;
  std::uint32_t id = 0;  // the photo's place in the sorted listing of its folder: stable for the scan
  PhotoStatus status = PhotoStatus::kUnreadable;
  std::uint8_t orientation = 1;
  bool has_thumbnail = false;
  PositionSource source = PositionSource::kExif;  // where the position came from
  std::int16_t taken_offset = kUnknownOffset;
};

// The photos of the folder being shown, in listing order, one record and
// one path each. Written and read on one thread.
class PhotoCatalogue {
 public:
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const PhotoRecord& Record(std::size_t index) const { return records_[index]; }
  // The photo's path relative to the folder, "/" separated.
  std::string_view Path(std::size_t index) const { return paths_[index]; }
  // The index of the photo whose record id is `id`; nullopt when none is.
  // Records are added in rising id order, so this is a binary search.
  std::optional<std::size_t> IndexOf(std::uint32_t id) const;

  // Makes room for `count` photos whose paths take `path_bytes` together.
  void Reserve(std::size_t count, std::size_t path_bytes);
  // Adds a photo after the others.
  void Add(std::string_view path, std::uint32_t id, const PhotoFacts& facts);
  void Clear();
  // Gives back what Reserve left unused (call when no photo is to come).
  void ShrinkToFit();

 private:
  std::vector<PhotoRecord> records_;
  PathList paths_;
};

// Orders `indices` (of photos in `catalogue`) as the photos were taken:
// earliest first, then the photos without a date. Photos taken at the same
// second, and those without a date, keep the order `indices` gives them (a
// scan's catalogue order: by path).
void SortByTimeTaken(const PhotoCatalogue& catalogue, std::vector<std::size_t>& indices);

// The photos' names as a list of texts: the catalogue's paths, in its order.
class PhotoNameView {
 public:
  explicit PhotoNameView(const PhotoCatalogue& catalogue) : catalogue_(catalogue) {}
  std::size_t size() const { return catalogue_.size(); }
  bool empty() const { return catalogue_.empty(); }
  std::string_view operator[](std::size_t index) const { return catalogue_.Path(index); }
  // The names as a vector (tests and tools).
  std::vector<std::string> ToVector() const;
  friend bool operator==(const PhotoNameView& view, const std::vector<std::string>& names) {
    return view.ToVector() == names;
  }

 private:
  const PhotoCatalogue& catalogue_;
};

// The photos' converted positions, parallel to the names: GCJ-02, {0, 0}
// for a photo without one.
class PhotoTableView {
 public:
  explicit PhotoTableView(const PhotoCatalogue& catalogue) : catalogue_(catalogue) {}
  std::size_t size() const { return catalogue_.size(); }
  bool empty() const { return catalogue_.empty(); }
  LngLat operator[](std::size_t index) const { return catalogue_.Record(index).gcj02; }

 private:
  const PhotoCatalogue& catalogue_;
};

// A photo on the map: where the map pages put it, in both datums, and which
// photo it is.
// 48 bytes, a million of them for a million located photos: the members
// are laid out without padding, and made in the order the constructor takes.
struct MapPoint {
  MapPoint() = default;
  MapPoint(LngLat gcj02_in, LngLat wgs84_in, std::uint32_t id_in = 0, std::int64_t local_time_in = kUnknownTime,
           PositionSource source_in = PositionSource::kExif)
      : gcj02(gcj02_in), wgs84(wgs84_in), id(id_in), source(source_in), local_time(local_time_in) {}

  LngLat gcj02;
  LngLat wgs84;
  std::uint32_t id = 0;  // the photo's record id (see PhotoRecord)
  PositionSource source = PositionSource::kExif;  // where the position came from
  // The date taken as the camera's clock showed it (see LocalTakenTime):
  // what the timeline and the days of the track go by.
  std::int64_t local_time = kUnknownTime;
  friend bool operator==(const MapPoint&, const MapPoint&) = default;
};
static_assert(sizeof(MapPoint) == 48);

// The photos on the map, in the catalogue's order.
using PointList = std::vector<MapPoint>;

// The map points as published to other threads: a scan replaces the list as
// a whole or appends to it, so a reader sees a whole list as it stood after
// one change, never one being changed.
class MapPointStore {
 public:
  // The current list; an empty one before the first scan, never null.
  std::shared_ptr<const PointList> Snapshot() const;
  // The current list and how many times it was replaced: a list of another
  // generation is another folder's (or another scan's).
  std::pair<std::shared_ptr<const PointList>, std::uint64_t> SnapshotAndGeneration() const;
  void Replace(PointList points);
  // Adds `points` at the end; costs what `points` holds, not the whole list.
  void Append(PointList points);

 private:
  using Chunks = std::vector<std::shared_ptr<const PointList>>;
  mutable std::mutex mutex_;
  // Appended pieces, joined into one by the first Snapshot that needs it.
  mutable std::shared_ptr<const Chunks> chunks_ = std::make_shared<const Chunks>();
  std::uint64_t generation_ = 0;
};

// The photo tables of the folder being shown: the catalogue, and the names,
// positions and map points as views of it. Written on one thread only; the
// map points may be read on any.
struct PhotoTables {
  std::string current_folder;  // ends with "/"; empty before any folder
  PhotoCatalogue catalogue;
  PhotoNameView photo_names{catalogue};   // relative to current_folder, "/" separated
  PhotoTableView photo_table{catalogue};  // parallel to photo_names
  MapPointStore map_points;               // the photos that go on the map (see OnMap)

  // Empties the catalogue and the map points.
  void Clear();
  // Adds a photo named `path` with the GCJ-02 position `gcj02` to the
  // catalogue, its status following from the position; the map points are
  // left as they are (tools and tests: a scan adds what it read).
  void AddPhoto(std::string_view path, LngLat gcj02);
};

// True when a position goes on the AMap page's map (the points "/" answers):
// its longitude is farther than 1e-7 from zero (not a number is not). A
// photo on the prime meridian is left out there, as the page was made.
bool OnMap(LngLat position);
// True when a position was read: both numbers finite, and not 0,0, which
// receivers write when they have no fix. What the catalogue calls located,
// and what the built-in map, the exports and the place names go by: a photo
// on the prime meridian or the equator is located.
bool HasPosition(LngLat position);
// A coordinate's text: "0.0" for zero, else the ECMAScript number text.
std::string CoordinateText(double value);
// The text of a position's longitude (index 0) or latitude (index 1); empty
// for any other index.
std::string CoordinateTextAt(LngLat position, std::size_t index);

}  // namespace tavimo::catalogue
