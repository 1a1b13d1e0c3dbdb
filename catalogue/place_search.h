#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/place_index.h"

namespace tavimo::catalogue {

// The text a place's name is looked up by: UTF-8 `text` with Latin letters
// lower-cased and stripped of their accents ("São Paulo" → "sao paulo",
// "Zürich" → "zurich", "Straße" → "strasse"), combining marks dropped,
// Greek and Cyrillic capitals lower-cased, full-width Latin letters and
// digits made plain, curly apostrophes straight, and every run of blanks
// (spaces, tabs, no-break and ideographic spaces) one space, none at either
// end. Other characters, Chinese ones among them, stay as they are. A byte
// that is no part of well-formed UTF-8 becomes U+FFFD. Never fails; an
// empty or blank text gives "".
std::string FoldForSearch(std::string_view text);

// Places found by the start of their name, for a search box: every place of
// a PlaceIndex under its folded name and, where it has one, its folded
// Chinese name, in one flat array of keys sorted by their bytes. A prefix is
// found by binary search, and the most populous places among its matches
// are taken in one pass over them. Made once, then asked from any thread
// (all members are const).
class PlaceSearch {
 public:
  // How many places Find gives at most unless told.
  static constexpr std::size_t kDefaultLimit = 10;

  // Indexes every place of `places`, which the search keeps alive; a null
  // or empty index finds nothing.
  explicit PlaceSearch(std::shared_ptr<const PlaceIndex> places);

  // The places whose folded name or Chinese name starts with FoldForSearch
  // of `text`, each once, the most populous first (equal ones by name,
  // then country); at most `limit`. None for a text that folds to "".
  std::vector<const Place*> Find(std::string_view text, std::size_t limit = kDefaultLimit) const;

  // How many keys are indexed: names and Chinese names.
  std::size_t size() const { return places_.size(); }
  // The named region of a place Find gave (see PlaceIndex::RegionOf); null
  // where it is not named.
  const Region* RegionOf(const Place& place) const { return index_ ? index_->RegionOf(place) : nullptr; }

 private:
  // The key at `k` of the sorted order.
  std::string_view KeyAt(std::size_t k) const;

  std::shared_ptr<const PlaceIndex> index_;
  std::string text_;                       // the keys, in sorted order, one after another
  std::vector<std::uint32_t> offsets_;     // key k is text_[offsets_[k], offsets_[k + 1])
  std::vector<std::uint32_t> places_;      // key k names index_->Places()[places_[k]]
  std::vector<std::int64_t> populations_;  // key k's place's population, for the scan
};

}  // namespace tavimo::catalogue
