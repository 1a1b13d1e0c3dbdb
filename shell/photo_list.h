#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/photo_catalogue.h"
#include "catalogue/place_index.h"
#include "exif/exif_reader.h"
#include "platform/window_runtime.h"
#include "shell/gui_thread.h"
#include "shell/picture_workers.h"
#include "shell/pictures.h"

namespace tavimo::shell {

// What a listing reads and where it shows it.
// A listing longer than this is filled a slice at a time: this many entries
// at once, and each further slice on a later turn of the GUI thread's event
// loop, so that 100,000 entries never hold the window up for long.
inline constexpr std::size_t kListingSlice = 2000;

// How the slices of a long listing are filled: their tasks are posted with
// `post` (to the GUI thread) under `generation`, which each listing moves on
// and whose Close drops what is still to come.
struct ListingFill {
  GuiGeneration generation;
  PostToGui post;
};

struct ListingContext {
  const catalogue::PhotoTables& tables;  // the folder shown
  const exif::ExifReader& reader;        // finds embedded thumbnails
  platform::WindowRuntime& window;       // the list and the canvas
  PictureWorkers* pictures;              // makes the thumbnails; null: placeholders only
  ListingFill* fill = nullptr;           // null: every listing is filled at once
};

// The order a listing's entries come in.
enum class ListingOrder {
  kTable,  // as the photos are in the table
  kTaken,  // the order they were taken, undated last (see catalogue::SortByTimeTaken)
};

// True when `text` begins with `prefix`, byte for byte; the empty prefix
// matches every text.
bool MatchesPrefix(std::string_view text, std::string_view prefix);
// Lists every photo whose longitude and latitude texts begin with the
// prefixes, in table order, entry k showing image k of a new image group,
// and clears the preview; an empty list when none match. The entries show
// the placeholder at once; their thumbnails are made by context.pictures,
// those in view first, and each replaces its placeholder when it is ready.
// Drops the thumbnails of the listing before that are not shown yet.
void ListPhotosAt(const ListingContext& context, const std::string& lng_prefix, const std::string& lat_prefix);
// Lists the photos whose record ids are in `ids` (rising), in `order` (by
// default the order they were taken), as ListPhotosAt lists; ids of no
// photo are passed over.
void ListPhotosByIds(const ListingContext& context, const std::vector<std::uint32_t>& ids,
                     ListingOrder order = ListingOrder::kTaken);
// The status bar's word for a box of `count` photos picked on the map: "已选择 N 张照片".
std::string SelectedPhotosText(std::size_t count);
// Lists the photos whose table index `listed` accepts (asked in rising
// order, once each), as ListPhotosAt lists, in `order`. Entries are
// captioned "图片1", "图片2", ... in that order; each keeps its photo's table
// index + 1. With context.fill, a listing of more than kListingSlice photos
// shows its first slice at once and the rest slice by slice (the
// thumbnails are asked for once every entry is in); a new listing, or
// a list cleared meanwhile, ends the filling of the one before.
void ListPhotosWhere(const ListingContext& context, const std::function<bool(std::size_t index)>& listed,
                     ListingOrder order = ListingOrder::kTable);

// The places for naming where photos were taken; null while there are none.
using PlacesSource = std::function<std::shared_ptr<const catalogue::PlaceIndex>()>;
// Lines a tooltip adds for photo `index` of the catalogue (where its
// position came from, a position not yet saved); empty for none.
using ToolTipNotes = std::function<std::string(std::size_t index)>;
// The tooltips of the list's entries: the photo's name, date taken and
// nearest place (see ToolTipText), then the lines `notes` gives, made when
// asked; none for a value that is no photo of the catalogue (a list older
// than the catalogue). `catalogue` must outlive the source.
platform::WindowRuntime::ToolTipSource PhotoToolTips(const catalogue::PhotoCatalogue& catalogue,
                                                     PlacesSource places, ToolTipNotes notes = {});
// Makes the thumbnails of the entries in the list's view next: for when the
// list scrolls.
void MakeVisibleThumbnailsFirst(const ListingContext& context);

}  // namespace tavimo::shell
