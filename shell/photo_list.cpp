#include "shell/photo_list.h"

#include <algorithm>

#include "platform/qt_window_runtime.h"
#include "shell/photo_facts.h"
#include "shell/texts.h"

namespace tavimo::shell {
namespace {

// An entry's caption: its place in the listing, from 1.
constexpr const char* kCaption = QT_TRANSLATE_NOOP("tavimo", "图片%1");
constexpr const char* kSelectedPhotos = QT_TRANSLATE_N_NOOP("tavimo", "已选择 %n 张照片");

}  // namespace

bool MatchesPrefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

void ListPhotosAt(const ListingContext& context, const std::string& lng_prefix, const std::string& lat_prefix) {
  ListPhotosWhere(context, [&tables = context.tables, &lng_prefix, &lat_prefix](std::size_t i) {
    const catalogue::LngLat coordinates = tables.photo_table[i];
    return MatchesPrefix(catalogue::CoordinateTextAt(coordinates, 0), lng_prefix) &&
           MatchesPrefix(catalogue::CoordinateTextAt(coordinates, 1), lat_prefix);
  });
}

std::string SelectedPhotosText(std::size_t count) { return TrText(kSelectedPhotos, count); }

void ListPhotosByIds(const ListingContext& context, const std::vector<std::uint32_t>& ids, ListingOrder order) {
  // Both rise: the catalogue keeps its photos in the order of their ids.
  auto next = ids.begin();
  ListPhotosWhere(
      context,
      [&catalogue = context.tables.catalogue, &next, &ids](std::size_t i) {
        const std::uint32_t id = catalogue.Record(i).id;
        while (next != ids.end() && *next < id) ++next;
        return next != ids.end() && *next == id;
      },
      order);
}

namespace {

// A listing on its way into the list: its entries' item values and paths
// (copied, as the tables may change before the last slice is in), the image
// group they fill, and how many are in.
struct PendingListing {
  std::vector<std::int64_t> values;
  std::vector<std::string> paths;
  int group = 0;
  std::size_t inserted = 0;
};

// Appends entries of `listing` up to `end`, each with the placeholder.
void InsertEntries(platform::WindowRuntime& window, PendingListing& listing, std::size_t end) {
  const std::string caption = TrText(kCaption);
  for (; listing.inserted < end; ++listing.inserted) {
    const int index = static_cast<int>(listing.inserted);
    // Image k stays entry k's: its thumbnail, when one can be made, takes
    // the placeholder's place. The image comes first, so that the entry
    // shows it from the start.
    window.ImageGroupAdd(listing.group, PlaceholderThumbnail());
    window.ListInsert(Fill(caption, {std::to_string(index + 1)}), index, listing.values[listing.inserted]);
  }
}

// Once every entry is in: has their thumbnails made.
void FinishListing(const ListingContext& context, PendingListing& listing) {
  platform::WindowRuntime& window = context.window;
  if (context.pictures == nullptr) return;
  // Thumbnails go into the group with every pixel as it is. Image lists can
  // make one colour of each image transparent, its top-left pixel's; for a
  // photo that would punch holes wherever that colour comes back (a white
  // corner takes every white pixel with it), so no colour is keyed out.
  // The workers end before the window does, and drop what is on its way.
  context.pictures->MakeThumbnails(context.reader, std::move(listing.paths), window.ListVisibleEntries(),
                                   [&window, group = listing.group](int index, const QImage& image) {
                                     window.ImageGroupReplace(group, index, platform::ViewOf(image));
                                   });
}

// Fills the next slice of `listing` on the GUI thread, and posts the one
// after, until every entry is in; stops when another listing began
// (`generation` no longer current) or the list was cleared meanwhile.
void FillLater(ListingContext context, std::shared_ptr<PendingListing> listing, std::uint64_t generation) {
  context.fill->generation.Post(context.fill->post, generation, [context, listing, generation] {
    if (context.window.ListCount() != static_cast<int>(listing->inserted)) return;
    InsertEntries(context.window, *listing, std::min(listing->values.size(), listing->inserted + kListingSlice));
    if (listing->inserted < listing->values.size()) {
      FillLater(context, listing, generation);
    } else {
      FinishListing(context, *listing);
    }
  });
}

}  // namespace

void ListPhotosWhere(const ListingContext& context, const std::function<bool(std::size_t index)>& listed,
                     ListingOrder order) {
  platform::WindowRuntime& window = context.window;
  const catalogue::PhotoTables& tables = context.tables;
  // A listing still being filled ends here.
  const std::uint64_t generation = context.fill != nullptr ? context.fill->generation.Next() : 0;
  window.ListDeleteAll();
  window.CanvasClear();
  // A preview still on its way would draw on the blank canvas.
  if (context.pictures != nullptr) context.pictures->CancelPreview();
  auto listing = std::make_shared<PendingListing>();
  listing->group = window.NewImageGroup(kThumbnailSize, kThumbnailSize);
  window.ListSetImageGroup(listing->group);
  const std::size_t n = tables.photo_table.size();
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < n; ++i) {
    if (listed(i)) chosen.push_back(i);
  }
  // The captions count in the order asked for.
  if (order == ListingOrder::kTaken) catalogue::SortByTimeTaken(tables.catalogue, chosen);
  listing->values.reserve(chosen.size());
  listing->paths.reserve(chosen.size());
  for (const std::size_t i : chosen) {
    listing->values.push_back(static_cast<std::int64_t>(i) + 1);
    listing->paths.push_back(std::string(tables.current_folder).append(tables.photo_names[i]));
  }
  if (context.fill == nullptr || chosen.size() <= kListingSlice) {
    InsertEntries(window, *listing, chosen.size());
    FinishListing(context, *listing);
    return;
  }
  InsertEntries(window, *listing, kListingSlice);
  FillLater(context, std::move(listing), generation);
}

platform::WindowRuntime::ToolTipSource PhotoToolTips(const catalogue::PhotoCatalogue& catalogue,
                                                     PlacesSource places, ToolTipNotes notes) {
  return [&catalogue, places = std::move(places), notes = std::move(notes)](std::int64_t item_value) {
    if (item_value < 1 || static_cast<std::uint64_t>(item_value) > catalogue.size()) return std::string();
    const std::shared_ptr<const catalogue::PlaceIndex> index = places ? places() : nullptr;
    const auto photo = static_cast<std::size_t>(item_value - 1);
    std::string text = ToolTipText(DescribePhoto(catalogue, photo, index.get()));
    const std::string added = notes ? notes(photo) : std::string();
    if (!added.empty()) text += "\n" + added;
    return text;
  };
}

void MakeVisibleThumbnailsFirst(const ListingContext& context) {
  if (context.pictures != nullptr) context.pictures->Prioritise(context.window.ListVisibleEntries());
}

}  // namespace tavimo::shell
