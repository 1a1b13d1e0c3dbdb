// Arbitrary bytes as a search box's text (the first line) and a places table
// (the rest): the folded text is well-formed UTF-8 that folds to itself,
// with single blanks between words and none at either end, and every place
// found starts with it by a name, comes once, at most ten, the most
// populous first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "catalogue/place_search.h"

namespace {

using tavimo::catalogue::FoldForSearch;

// Whether `text` is well-formed UTF-8 (no overlong form, no surrogate, nothing beyond U+10FFFF).
bool WellFormed(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t more = 0;
    unsigned low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      more = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - at <= more) return false;
    for (std::size_t i = 1; i <= more; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return false;
    }
    at += more + 1;
  }
  return true;
}

bool StartsWith(const std::string& name, const std::string& prefix) {
  return FoldForSearch(name).compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find('\n');
  const std::string_view text = input.substr(0, end);
  const std::string folded = FoldForSearch(text);
  if (!WellFormed(folded) || FoldForSearch(folded) != folded) __builtin_trap();
  if (!folded.empty() && (folded.front() == ' ' || folded.back() == ' ')) __builtin_trap();
  if (folded.find("  ") != std::string::npos) __builtin_trap();
  const std::string_view table = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  const auto index = std::make_shared<const tavimo::catalogue::PlaceIndex>(tavimo::catalogue::PlaceIndex::FromTsv(table));
  const tavimo::catalogue::PlaceSearch search(index);
  const auto found = search.Find(text);
  if (found.size() > tavimo::catalogue::PlaceSearch::kDefaultLimit || (folded.empty() && !found.empty())) __builtin_trap();
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!StartsWith(found[i]->name, folded) && !StartsWith(found[i]->chinese_name, folded)) __builtin_trap();
    if (i > 0 && found[i - 1]->population < found[i]->population) __builtin_trap();
    if (std::count(found.begin(), found.end(), found[i]) != 1) __builtin_trap();
  }
  return 0;
}
