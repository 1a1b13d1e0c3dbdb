#include "catalogue/place_search.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace tavimo::catalogue {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kLargest = 0x10FFFF;

// What a Latin letter folds to, from U+00C0 and from U+1E00 on: its plain
// lower-case letter; '.' keeps the character as it is, '*' stands for a
// letter that folds to two (see TwoLetters).
constexpr char32_t kLatinFirst = 0x00C0;
constexpr std::string_view kLatinFolds =
    "aaaaaa*ceeeeiiiidnooooo.ouuuuy**aaaaaa*ceeeeiiiidnooooo.ouuuuy*y"
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii**jjkkklllllll"
    "lllnnnnnn...oooooo**rrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs"
    "bb....occdddd..eeffgg.iikkl.mnnooo..pp.....ttttuu.vyyzzz........"
    "....*********aaiioouuuuuuuuuu.aaaa....ggkkoooo..j***gg..nnaa...."
    "aaaaeeeeiiiioooorrrruuuusstt..hh......aaeeooooooooyylntj..acclts"
    "z..bu.ee..qqrryy";
constexpr char32_t kLatinMoreFirst = 0x1E00;
constexpr std::string_view kLatinMoreFolds =
    "aabbbbbbccddddddddddeeeeeeeeeeffgghhhhhhhhhhiiiikkkkkkllllllllmm"
    "mmmmnnnnnnnnoooooooopppprrrrrrrrssssssssssttttttttuuuuuuuuuuvvvv"
    "wwwwwwwwwwxxxxyyzzzzzzhtwy....*.aaaaaaaaaaaaaaaaaaaaaaaaeeeeeeee"
    "eeeeeeeeiiiioooooooooooooooooooooooouuuuuuuuuuuuuuyyyyyyyy......";

// The two letters of a '*' in the tables above.
std::string_view TwoLetters(char32_t c) {
  switch (c) {
    case 0x00DF: case 0x1E9E: return "ss";  // ß, ẞ
    case 0x00C6: case 0x00E6: return "ae";
    case 0x0152: case 0x0153: return "oe";
    case 0x00DE: case 0x00FE: return "th";
    case 0x0132: case 0x0133: return "ij";
    case 0x01C4: case 0x01C5: case 0x01C6: case 0x01F1: case 0x01F2: case 0x01F3: return "dz";
    case 0x01C7: case 0x01C8: case 0x01C9: return "lj";
    default: return "nj";  // U+01CA .. U+01CC
  }
}

// The combining diacritical marks, dropped.
constexpr char32_t kMarksFirst = 0x0300, kMarksLast = 0x036F;
// Greek and Cyrillic capitals, lower-cased by an offset.
constexpr char32_t kGreekCapitalFirst = 0x0391, kGreekCapitalLast = 0x03A9, kGreekNoCapital = 0x03A2;
constexpr char32_t kCyrillicCapitalFirst = 0x0410, kCyrillicCapitalLast = 0x042F;
constexpr char32_t kCyrillicOtherFirst = 0x0400, kCyrillicOtherLast = 0x040F;
constexpr char32_t kToSmallLetter = 0x20, kToSmallCyrillicOther = 0x50;
// Full-width ASCII, as a Chinese input method types it.
constexpr char32_t kFullWidthFirst = 0xFF01, kFullWidthLast = 0xFF5E, kFullWidthOffset = 0xFEE0;

bool IsBlank(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x00A0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character starting at `text[at]`, and moves `at` past it: a byte that
// starts no well-formed sequence (a stray continuation, an overlong form, a
// surrogate, beyond U+10FFFF, cut short) is U+FFFD, and only it is passed.
char32_t NextCharacter(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  int more = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, c = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, c = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, c = lead & 0x07, least = 0x10000;
  } else {
    return kReplacement;
  }
  if (text.size() - at < static_cast<std::size_t>(more)) return kReplacement;
  for (int i = 0; i < more; ++i) {
    const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
    if ((next & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > kLargest || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  at += static_cast<std::size_t>(more);
  return c;
}

// Appends what `c` (no blank) folds to.
void AppendFolded(std::string& out, char32_t c) {
  if (c >= kFullWidthFirst && c <= kFullWidthLast) c -= kFullWidthOffset;
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return;
  }
  if (c >= kMarksFirst && c <= kMarksLast) return;
  const auto from_table = [&](std::string_view table, char32_t first) {
    if (c < first || c - first >= table.size()) return false;
    const char folded = table[c - first];
    if (folded == '.') return false;
    out += folded == '*' ? TwoLetters(c) : std::string_view(&folded, 1);
    return true;
  };
  if (from_table(kLatinFolds, kLatinFirst) || from_table(kLatinMoreFolds, kLatinMoreFirst)) return;
  if (c == 0x2018 || c == 0x2019 || c == 0x02BC) {
    out += '\'';
    return;
  }
  if ((c >= kGreekCapitalFirst && c <= kGreekCapitalLast && c != kGreekNoCapital) ||
      (c >= kCyrillicCapitalFirst && c <= kCyrillicCapitalLast)) {
    c += kToSmallLetter;
  } else if (c >= kCyrillicOtherFirst && c <= kCyrillicOtherLast) {
    c += kToSmallCyrillicOther;
  }
  AppendUtf8(out, c);
}

}  // namespace

std::string FoldForSearch(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = NextCharacter(text, at);
    if (IsBlank(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    const std::size_t mark = out.size();
    AppendFolded(out, c);
    if (out.size() == mark) {
      // A mark that folds to nothing: the blank waits for the next letter.
      if (blank) out.pop_back();
      continue;
    }
    blank = false;
  }
  return out;
}

PlaceSearch::PlaceSearch(std::shared_ptr<const PlaceIndex> places) : index_(std::move(places)) {
  offsets_.push_back(0);
  if (!index_) return;
  const std::vector<Place>& all = index_->Places();
  std::vector<std::pair<std::string, std::uint32_t>> keys;
  keys.reserve(all.size() + all.size() / 4);
  for (std::uint32_t i = 0; i < all.size(); ++i) {
    for (const std::string* name : {&all[i].name, &all[i].chinese_name}) {
      std::string key = FoldForSearch(*name);
      if (!key.empty()) keys.emplace_back(std::move(key), i);
    }
  }
  std::sort(keys.begin(), keys.end());
  for (auto& [key, place] : keys) {
    // The offsets are 32 bits: a table of gigabytes of names is cut short.
    if (key.size() > std::numeric_limits<std::uint32_t>::max() - text_.size()) break;
    text_ += key;
    offsets_.push_back(static_cast<std::uint32_t>(text_.size()));
    places_.push_back(place);
    populations_.push_back(all[place].population);
  }
}

std::string_view PlaceSearch::KeyAt(std::size_t k) const {
  return std::string_view(text_).substr(offsets_[k], offsets_[k + 1] - offsets_[k]);
}

std::vector<const Place*> PlaceSearch::Find(std::string_view text, std::size_t limit) const {
  const std::string prefix = FoldForSearch(text);
  std::vector<const Place*> found;
  if (prefix.empty() || limit == 0 || places_.empty()) return found;
  const std::vector<Place>& all = index_->Places();
  // The keys that start with the prefix are one run of the sorted order:
  // [first, last), each end found by bisection.
  const auto bisect = [](std::size_t low, std::size_t high, const auto& holds) {
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (holds(middle)) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  };
  const std::size_t first = bisect(0, places_.size(), [&](std::size_t k) { return KeyAt(k) < prefix; });
  const std::size_t last =
      bisect(first, places_.size(), [&](std::size_t k) { return KeyAt(k).substr(0, prefix.size()) <= prefix; });
  // More populous first; then by name, country and place, so that equal
  // populations always come in one order.
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    if (all[a].population != all[b].population) return all[a].population > all[b].population;
    if (all[a].name != all[b].name) return all[a].name < all[b].name;
    if (all[a].country != all[b].country) return all[a].country < all[b].country;
    return a < b;
  };
  std::vector<std::uint32_t> best;  // the best places so far, best first
  best.reserve(limit + 1);
  for (std::size_t k = first; k != last; ++k) {
    const std::uint32_t place = places_[k];
    if (best.size() == limit && populations_[k] < all[best.back()].population) continue;
    if (best.size() == limit && !before(place, best.back())) continue;
    // A place may match by its name and its Chinese name: it is kept once.
    if (std::find(best.begin(), best.end(), place) != best.end()) continue;
    best.insert(std::upper_bound(best.begin(), best.end(), place, before), place);
    if (best.size() > limit) best.pop_back();
  }
  found.reserve(best.size());
  for (const std::uint32_t place : best) found.push_back(&all[place]);
  return found;
}

}  // namespace tavimo::catalogue
