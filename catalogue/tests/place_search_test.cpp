/*
 * Tests FoldForSearch, which folds text for matching (case, accents, full-width forms, runs of
 * blanks, and bytes that are not UTF-8), and PlaceSearch, which shares a PlaceIndex. PlaceSearch
 * keys every place by its folded name and its non-empty folded Chinese name, and finds those whose
 * key starts with the folded query. Results come most populous first, ties by name then country,
 * and are cut at a limit. MakeSearch builds the shared fixture, and Names turns results into
 * "name/country" strings so whole lists compare at once. size() counts keys, not places.
 */
#include "catalogue/place_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavimo::catalogue {
namespace {

// A few places whose names share starts, accents, Chinese names and equal
// populations.
constexpr const char* kPlaces =
    "Beijing\tCN\t22\t116.3972\t39.9075\t11716620\t北京\n"
    "Beijiao\tCN\t30\t113.2167\t22.9167\t50000\t北滘\n"
    "Beira\tMZ\t05\t34.8389\t-19.8436\t530604\t贝拉\n"
    "Beirut\tLB\t04\t35.4944\t33.8886\t1916100\t贝鲁特\n"
    "Paris\tFR\t11\t2.3488\t48.8534\t2138551\t巴黎\n"
    "Paris\tUS\tTX\t-95.5555\t33.6609\t24782\t\n"
    "Paris\tUS\tTN\t-88.3267\t36.302\t10150\t\n"
    "Parisot\tFR\t76\t1.8617\t44.2644\t1100\t\n"
    "São Paulo\tBR\t27\t-46.6361\t-23.5475\t10021295\t圣保罗\n"
    "Sao Paulo de Olivenca\tBR\t04\t-68.8725\t-3.3783\t11763\t\n"
    "Zürich\tCH\tZH\t8.55\t47.3667\t341730\t苏黎世\n"
    "Zurrieq\tMT\t00\t14.4742\t35.8311\t11152\t\n"
    "Łódź\tPL\t74\t19.4667\t51.75\t768755\t罗兹\n"
    "Straße\tDE\t01\t9.0\t50.0\t2000\t\n"
    "Aachen\tDE\t07\t6.0833\t50.7766\t265208\t亚琛\n"
    "Aalen\tDE\t01\t10.0931\t48.8378\t68456\t\n"
    "Aarau\tCH\tAG\t8.0444\t47.3925\t21036\t\n"
    "Aba\tNG\t05\t7.3667\t5.1067\t897560\t\n"
    "Abu Dhabi\tAE\t01\t54.3705\t24.4764\t603492\t阿布扎比\n"
    "Twin\tUS\tAL\t-87.0\t34.0\t5000\t\n"
    "Twin\tAU\tNSW\t150.0\t-33.0\t5000\t\n"
    "Twins\tCA\tON\t-80.0\t44.0\t5000\t\n"
    "Москва\tRU\t48\t37.6156\t55.7522\t10381222\t莫斯科\n";

PlaceSearch MakeSearch() {
  // PlaceSearch takes shared ownership of a const index, so the index outlives any search built on
  // it.
  return PlaceSearch(std::make_shared<const PlaceIndex>(PlaceIndex::FromTsv(kPlaces)));
}

// The places found for `text`, each as "name/country".
std::vector<std::string> Names(const PlaceSearch& search, std::string_view text, std::size_t limit = 10) {
  std::vector<std::string> names;
  // Find hands back pointers into the index's places, not copies.
  for (const Place* place : search.Find(text, limit)) names.push_back(place->name + "/" + place->country);
  return names;
}

using Found = std::vector<std::string>;

// Marks are stripped and some letters expand (ß to ss, Þ to th, Æ to ae). Cyrillic and Greek are
// only lowercased, so ё keeps its mark. Blanks of any kind, including tab, no-break and
// ideographic space, collapse to one space and are trimmed, even when a mark that folds to nothing
// sits after one. Each byte of an invalid sequence (overlong, surrogate, beyond U+10FFFF or cut
// short) becomes one U+FFFD, while valid four-byte characters stay.
TEST(FoldForSearch, FoldsCaseAccentsWidthAndBlanks) {
  const struct {
    const char* text;
    const char* folded;
  } cases[] = {
      {"Paris", "paris"},
      {"São Paulo", "sao paulo"},
      {"Sa\xCC\x83o Paulo", "sao paulo"},  // the tilde as a combining mark
      {"ZÜRICH", "zurich"},
      {"Łódź", "lodz"},
      {"Straße", "strasse"},
      {"Æbeltoft", "aebeltoft"},
      {"Þórshöfn", "thorshofn"},
      {"İstanbul", "istanbul"},
      {"Đà Nẵng", "da nang"},
      {"Hồ Chí Minh", "ho chi minh"},
      {"МОСКВА", "москва"},
      {"Ёлки", "ёлки"},
      {"ΑΘΗΝΑ", "αθηνα"},
      {"北京", "北京"},
      {"ｂｅｉｊｉｎｇ", "beijing"},
      {"N’Djamena", "n'djamena"},
      {"  new \t\u00A0 york  ", "new york"},
      {"\u3000北京\u3000", "北京"},
      {"a \xCC\x81", "a"},                // a blank before a mark that folds to nothing
      {"a \xCC\x81 \xCC\x81" "b", "a b"},
      {"\xCC\x81 a", "a"},
      {"", ""},
      {" \t ", ""},
      {"a\xFF" "b", "a\uFFFDb"},          // a byte no character starts with
      {"\xC3", "\uFFFD"},                 // cut short
      {"\xC0\xAF", "\uFFFD\uFFFD"},       // an overlong "/"
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // an emoji stays
  };
  for (const auto& c : cases) EXPECT_EQ(FoldForSearch(c.text), c.folded) << c.text;
  // The string_view carries an explicit length, so the NUL byte is part of the input and survives
  // folding.
  EXPECT_EQ(FoldForSearch(std::string_view("a\0b", 3)), std::string("a\0b", 3)) << "a NUL byte is kept";
}

// Matching is by start only, so "eijing" and "jing" find nothing, and a query longer than the name
// ("Beijingg") fails. "bei" orders Beijing (11.7M), Beirut (1.9M), Beira (530k), Beijiao (50k).
// "%" is plain text, not a wildcard.
TEST(PlaceSearch, FindsByTheStartOfTheNameOrTheChineseNameMostPopulousFirst) {
  const PlaceSearch search = MakeSearch();
  const struct {
    const char* text;
    Found found;
  } cases[] = {
      {"Beij", {"Beijing/CN", "Beijiao/CN"}},
      {"bei", {"Beijing/CN", "Beirut/LB", "Beira/MZ", "Beijiao/CN"}},
      {"BEIR", {"Beirut/LB", "Beira/MZ"}},
      {"北", {"Beijing/CN", "Beijiao/CN"}},
      {"北京", {"Beijing/CN"}},
      {"贝", {"Beirut/LB", "Beira/MZ"}},
      {"巴黎", {"Paris/FR"}},
      {"paris", {"Paris/FR", "Paris/US", "Paris/US", "Parisot/FR"}},
      {"Sao Paulo", {"São Paulo/BR", "Sao Paulo de Olivenca/BR"}},
      {"são paulo d", {"Sao Paulo de Olivenca/BR"}},
      {"zurich", {"Zürich/CH"}},
      {"Züri", {"Zürich/CH"}},
      {"zur", {"Zürich/CH", "Zurrieq/MT"}},
      {"lodz", {"Łódź/PL"}},
      {"strasse", {"Straße/DE"}},
      {"straß", {"Straße/DE"}},
      {"abu d", {"Abu Dhabi/AE"}},
      {"  abu   dhabi ", {"Abu Dhabi/AE"}},
      {"москва", {"Москва/RU"}},
      {"Моск", {"Москва/RU"}},
      {"ｐａｒｉｓｏ", {"Parisot/FR"}},
      {"Beijingg", {}},
      {"eijing", {}},
      {"jing", {}},
      {"", {}},
      {"   ", {}},
      {"\xFF", {}},
      {"%", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(search, c.text), c.found) << c.text;
}

TEST(PlaceSearch, KeepsTheMostPopulousUpToTheLimitAndOrdersTiesByNameAndCountry) {
  const PlaceSearch search = MakeSearch();
  // The five "a" places come by population: 897,560, then 603,492, 265,208, 68,456 and 21,036. A
  // limit of 3 keeps the first three, and a limit of 0 returns none.
  EXPECT_EQ(Names(search, "a"), (Found{"Aba/NG", "Abu Dhabi/AE", "Aachen/DE", "Aalen/DE", "Aarau/CH"}));
  EXPECT_EQ(Names(search, "a", 3), (Found{"Aba/NG", "Abu Dhabi/AE", "Aachen/DE"}));
  EXPECT_EQ(Names(search, "a", 0), Found{});
  // Three places of 5,000 people: by name, then country, whatever the
  // order of the table or the keys.
  EXPECT_EQ(Names(search, "twin"), (Found{"Twin/AU", "Twin/US", "Twins/CA"}));
  EXPECT_EQ(Names(search, "twin", 2), (Found{"Twin/AU", "Twin/US"}));
  // Forty matches of distinct populations: the ten most populous, in order.
  std::string many;
  for (int i = 0; i < 40; ++i) {
    // 7919 shares no factor with 40, so (i * 7919) % 40 takes each of 0..39 once, giving the
    // distinct populations 1000 to 1390 in steps of 10.
    many += "Town" + std::to_string(100 + i) + "\tXX\t\t1\t1\t" + std::to_string(1000 + (i * 7919) % 40 * 10) + "\n";
  }
  const PlaceSearch towns(std::make_shared<const PlaceIndex>(PlaceIndex::FromTsv(many)));
  // Find without a limit returns 10 of the 40 matches, from 1390 down to 1300, as the loop checks.
  const std::vector<const Place*> found = towns.Find("town");
  ASSERT_EQ(found.size(), 10u);
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i]->population, 1000 + 10 * (39 - static_cast<int>(i)));
}

TEST(PlaceSearch, APlaceMatchingByBothNamesComesOnce) {
  // Xian's Chinese name folds to the same key as its name, giving two keys. Xianyang's empty
  // Chinese name gives none, hence size 3. Yet Xian is listed once, and a limit of 1 is filled by
  // it alone.
  const PlaceSearch search(std::make_shared<const PlaceIndex>(PlaceIndex::FromTsv(
      "Xian\tCN\t26\t108.9286\t34.2583\t7000000\txian\n"
      "Xianyang\tCN\t26\t108.7026\t34.3374\t1000000\t\n")));
  EXPECT_EQ(search.size(), 3u);
  EXPECT_EQ(Names(search, "xia"), (Found{"Xian/CN", "Xianyang/CN"}));
  EXPECT_EQ(Names(search, "xia", 1), (Found{"Xian/CN"}));
}

TEST(PlaceSearch, AnEmptyOrMissingIndexFindsNothing) {
  // A null index is allowed and finds nothing.
  EXPECT_EQ(PlaceSearch(nullptr).Find("a").size(), 0u);
  const PlaceSearch empty(std::make_shared<const PlaceIndex>());
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.Find("paris").size(), 0u);
  // A name of blanks and marks alone has no key.
  const PlaceSearch blank(std::make_shared<const PlaceIndex>(PlaceIndex::FromTsv(" \xCC\x81\tXX\t\t1\t1\t5\n")));
  EXPECT_EQ(blank.size(), 0u);
}

TEST(PlaceSearch, FindsEveryBundledPlaceByItsOwnName) {
  const std::optional<PlaceIndex> read = [] {
    std::string error;
    return PlaceIndex::FromFile(TAVIMO_PLACES_TSV, error);
  }();
  if (!read) GTEST_SKIP() << "no " << TAVIMO_PLACES_TSV;
  // The optional is copied into a shared index, so the search owns its own copy.
  const auto index = std::make_shared<const PlaceIndex>(*read);
  const PlaceSearch search(index);
  ASSERT_GT(index->size(), 100'000u);
  EXPECT_EQ(search.Find("Beijing").front()->name, "Beijing");
  EXPECT_EQ(search.Find("北京").front()->name, "Beijing");
  EXPECT_EQ(search.Find("Sao Paulo").front()->name, "São Paulo");
  EXPECT_EQ(search.Find("zurich").front()->name, "Zürich");
  // Each place is found by its full name unless ten places at least as
  // populous share that start.
  std::size_t missed = 0;
  // A miss is counted only when the place is absent and fewer than ten came back, or the last one
  // is less populous. Ten results at least as populous may push an equal place past the limit.
  for (const Place& place : index->Places()) {
    const std::vector<const Place*> found = search.Find(place.name);
    if (std::find(found.begin(), found.end(), &place) == found.end() &&
        (found.size() < 10 || found.back()->population < place.population)) {
      ++missed;
    }
  }
  EXPECT_EQ(missed, 0u);
}

}  // namespace
}  // namespace tavimo::catalogue
