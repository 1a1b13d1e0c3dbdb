#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "catalogue/photo_catalogue.h"
#include "catalogue/place_index.h"
#include "catalogue/place_search.h"
#include "shell/gui_thread.h"

namespace tavimo::shell {

// The populated places of the world, read once per run on a thread of
// their own ("tavimo-places") so that the window never waits for them, and
// then indexed by name there for the built-in map's search box. Until they
// are read (about a tenth of a second), or when they cannot be, photos have
// no place names and the search finds nothing.
class PlaceNames {
 public:
  // Starts reading the places table at `path` (see PlaceIndex::FromFile).
  explicit PlaceNames(std::string path);
  // The places once read; null before, or when the table could not be read.
  // Any thread.
  std::shared_ptr<const catalogue::PlaceIndex> Index() const;
  // The search of the places by name once made, after Index(); null before,
  // or when the table could not be read. Any thread.
  std::shared_ptr<const catalogue::PlaceSearch> Search() const;
  // Whether the table could not be read (said on stderr then). Any thread.
  bool Unreadable() const;

 private:
  struct Shared {
    std::atomic<std::shared_ptr<const catalogue::PlaceIndex>> index;
    std::atomic<std::shared_ptr<const catalogue::PlaceSearch>> search;
    std::atomic<bool> unreadable = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  WorkerThread reader_{"tavimo-places"};  // ends with the object, once the table is read
};

// What the tooltips of the list and of the map say of one photo; each text
// is empty when it is not known.
struct PhotoDescription {
  std::string name;   // the path below the folder
  std::string taken;  // "2026-04-18 09:12:05+08:00", the zone only when known
  // "Windsor, Ontario, CA · 2.1 km": the nearest place in the photo's
  // country, its region, the country and how far (see PlaceIndex::Locate).
  std::string place;
};

// Describes photo `index` of `catalogue`; the place needs `places` (may be
// null) and a position.
PhotoDescription DescribePhoto(const catalogue::PhotoCatalogue& catalogue, std::size_t index,
                               const catalogue::PlaceIndex* places);
// The description as tooltip lines: the name, then "拍摄于 <date>" and
// "地点 <place>" for what is known.
std::string ToolTipText(const PhotoDescription& description);

}  // namespace tavimo::shell
