// Positions and dates read from XMP text: both forms of rdf:Description,
// namespaces told by URI, coordinates and dates as writers put them, and
// documents refused before anything in them is expanded or loaded.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "exif/xmp_reader.h"

namespace tavimo::exif {
namespace {

// The margin covers rounding in the minute and second divisions that the expected values repeat.
constexpr double kTolerance = 1e-10;

// An XMP packet around `body`, the inside of rdf:RDF.
std::string Packet(std::string_view body) {
  // The packet is wrapped in xpacket processing instructions, the first with a UTF-8 byte order
  // mark in begin, so the parser must accept them around xmpmeta.
  return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n" +
         std::string(body) + "\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
}

// A description with `attributes` written on it and `children` inside, the
// exif, xmp and photoshop prefixes bound as usual.
std::string Description(std::string_view attributes, std::string_view children = {}) {
  // The prefixes are bound on the description itself. The PrefixOtherThanExifSameUri and
  // ExifPrefixOnAnotherUriIgnored rows bind them differently to show that the URI decides, not the
  // prefix.
  std::string text =
      "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
      "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' " +
      std::string(attributes);
  // Without children the element closes itself, giving the attribute form; with children it gives
  // the element form.
  if (children.empty()) return text + "/>";
  return text + ">" + std::string(children) + "</rdf:Description>";
}

struct ParseCase {
  std::string name;
  std::string packet;
  // Whether ParseXmp must report the text as well-formed, even when nothing useful is in it.
  bool parsed = true;
  std::optional<double> latitude;  // nullopt: no position
  // Compared only when latitude is set.
  double longitude = 0;
  std::optional<double> altitude;
  // taken is seconds since 1970 for the instant, meaning the wall time minus any offset; offset is
  // in minutes.
  std::optional<std::int64_t> taken;
  std::optional<int> offset;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

// A packet that reads, with a position and no date.
ParseCase At(std::string name, std::string packet, double latitude, double longitude,
             std::optional<double> altitude = std::nullopt) {
  // At, Dated and Broken fill every field, so each row states only what it expects.
  return {std::move(name), std::move(packet), true, latitude, longitude, altitude, std::nullopt, std::nullopt};
}
// A packet that reads, without a position, with a date or none.
ParseCase Dated(std::string name, std::string packet, std::optional<std::int64_t> taken = std::nullopt,
                std::optional<int> offset = std::nullopt) {
  return {std::move(name), std::move(packet), true, std::nullopt, 0, std::nullopt, taken, offset};
}
// Text that is not well-formed XMP.
ParseCase Broken(std::string name, std::string packet) {
  return {std::move(name), std::move(packet), false, std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt};
}

// 2023-10-06T22:53:51 read as UTC.
constexpr std::int64_t kOctober6 = 1'696'632'831;

std::vector<ParseCase> ParseCases() {
  // These give about 35.68124 and 139.76712 degrees, shared by the element and attribute rows.
  const double tokyo_lat = 35 + 40.874172 / 60, tokyo_lng = 139 + 46.027488 / 60;
  // Rules traced by the rows: S and W negate in either letter case. An altitude ref of 1 negates,
  // so 4305/10 gives -430.5; a missing ref counts as above sea; a zero denominator drops only the
  // altitude. Properties combine across descriptions, and the first value wins. Values nested in
  // other structures are ignored. A latitude carrying E, minutes without a letter, 60 minutes, 91
  // degrees and four parts are refused. DateTimeOriginal beats CreateDate, which beats
  // DateCreated; with +08:00, taken is kOctober6 - 28,800 and the offset 480.
  return {
      At("ElementForm",
         Packet(Description("",
                            "<exif:GPSLatitude>35,40.874172N</exif:GPSLatitude>"
                            "<exif:GPSLongitude>139,46.027488E</exif:GPSLongitude>")),
         tokyo_lat, tokyo_lng),
      At("AttributeForm", Packet(Description("exif:GPSLatitude='35,40.874172N' exif:GPSLongitude='139,46.027488E'")),
         tokyo_lat, tokyo_lng),
      At("SecondsForm", Packet(Description("exif:GPSLatitude='48,51,23.76N' exif:GPSLongitude='2,17,26.844E'")),
         48 + 51 / 60.0 + 23.76 / 3600, 2 + 17 / 60.0 + 26.844 / 3600),
      At("SouthAndWest", Packet(Description("exif:GPSLatitude='33,51.407064S' exif:GPSLongitude='74,2.670024W'")),
         -(33 + 51.407064 / 60), -(74 + 2.670024 / 60)),
      At("LowerCaseLetters", Packet(Description("exif:GPSLatitude='54,48.114s' exif:GPSLongitude='68,18.18w'")),
         -(54 + 48.114 / 60), -(68 + 18.18 / 60)),
      At("PlainDecimalSigned", Packet(Description("exif:GPSLatitude='-22.9519' exif:GPSLongitude='-43.2105'")),
         -22.9519, -43.2105),
      At("PlainDecimalWithLetter", Packet(Description("exif:GPSLatitude='22.2855N' exif:GPSLongitude='114.1577E'")),
         22.2855, 114.1577),
      At("BlanksAroundValues",
         Packet(Description("",
                            "<exif:GPSLatitude>\n  10,30.5N \n</exif:GPSLatitude>"
                            "<exif:GPSLongitude> 20,15.25E</exif:GPSLongitude>")),
         10 + 30.5 / 60, 20 + 15.25 / 60),
      At("AltitudeAboveSea",
         Packet(Description("exif:GPSLatitude='64,8.8602N' exif:GPSLongitude='21,56.5236W' exif:GPSAltitude='1200/100' "
                            "exif:GPSAltitudeRef='0'")),
         64 + 8.8602 / 60, -(21 + 56.5236 / 60), 12.0),
      At("AltitudeBelowSea",
         Packet(Description("exif:GPSLatitude='31,30N' exif:GPSLongitude='35,30E' exif:GPSAltitude='4305/10' "
                            "exif:GPSAltitudeRef='1'")),
         31.5, 35.5, -430.5),
      At("AltitudeWithoutRefIsAbove",
         Packet(Description("exif:GPSLatitude='1,0N' exif:GPSLongitude='1,0E' exif:GPSAltitude='50/1'")), 1.0, 1.0,
         50.0),
      At("AltitudeZeroDenominatorDropped",
         Packet(Description("exif:GPSLatitude='1,0N' exif:GPSLongitude='1,0E' exif:GPSAltitude='50/0'")), 1.0, 1.0),
      At("PrefixOtherThanExifSameUri",
         Packet("<rdf:Description xmlns:e='http://ns.adobe.com/exif/1.0/' e:GPSLatitude='5,30N' "
                "e:GPSLongitude='6,30E'/>"),
         5.5, 6.5),
      Dated("ExifPrefixOnAnotherUriIgnored",
            Packet("<rdf:Description xmlns:exif='http://example.com/not-exif/' exif:GPSLatitude='5,30N' "
                   "exif:GPSLongitude='6,30E'/>")),
      At("SeveralDescriptions",
         Packet(Description("exif:GPSLatitude='5,30N'") + Description("xmp:Rating='3'") +
                Description("", "<exif:GPSLongitude>6,30W</exif:GPSLongitude>")),
         5.5, -6.5),
      At("FirstDescriptionWins",
         Packet(Description("exif:GPSLatitude='5,30N' exif:GPSLongitude='6,30E'") +
                Description("exif:GPSLatitude='7,30N' exif:GPSLongitude='8,30E'")),
         5.5, 6.5),
      At("UnknownNamespacesAndStructuresAround",
         Packet("<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:dt='http://darktable.sf.net/' "
                "dt:history_end='2' exif:GPSLatitude='64,8.8602N'><dt:history><rdf:Seq><rdf:li dt:num='0' "
                "exif:GPSLatitude='1,0S'/></rdf:Seq></dt:history><exif:Flash exif:Fired='False'/>"
                "<exif:GPSLongitude>21,56.5236W</exif:GPSLongitude></rdf:Description>"),
         64 + 8.8602 / 60, -(21 + 56.5236 / 60)),
      Dated("PropertyOutsideDescriptionIgnored",
            Packet("<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/'><exif:Other><exif:GPSLatitude>1,0N"
                   "</exif:GPSLatitude></exif:Other><exif:GPSLongitude>2,0E</exif:GPSLongitude></rdf:Description>")),
      Dated("LatitudeOnly", Packet(Description("exif:GPSLatitude='5,30N'"))),
      Dated("LetterOfTheOtherAxis", Packet(Description("exif:GPSLatitude='5,30E' exif:GPSLongitude='6,30E'"))),
      Dated("MinutesWithoutLetter", Packet(Description("exif:GPSLatitude='5,30' exif:GPSLongitude='6,30'"))),
      Dated("MinutesOfSixty", Packet(Description("exif:GPSLatitude='5,60N' exif:GPSLongitude='6,30E'"))),
      Dated("LatitudeBeyondPole", Packet(Description("exif:GPSLatitude='91,0N' exif:GPSLongitude='6,30E'"))),
      At("LongitudeAtDateLine", Packet(Description("exif:GPSLatitude='0,0N' exif:GPSLongitude='180,0W'")), 0.0, -180.0),
      Dated("NotANumber", Packet(Description("exif:GPSLatitude='abc' exif:GPSLongitude='12,34.5X'"))),
      Dated("InfinityRefused", Packet(Description("exif:GPSLatitude='inf' exif:GPSLongitude='nan'"))),
      Dated("FourParts", Packet(Description("exif:GPSLatitude='1,2,3,4N' exif:GPSLongitude='6,30E'"))),
      Dated(
          "DateTimeOriginalWithOffset",
          Packet(Description("exif:DateTimeOriginal='2023-10-06T22:53:51+08:00' xmp:CreateDate='2000-01-01T00:00:00'")),
          kOctober6 - 8 * 3600, 8 * 60),
      Dated("CreateDateWhenNoOriginal", Packet(Description("xmp:CreateDate='2023-10-06T22:53:51.724'")), kOctober6,
            std::nullopt),
      Dated("DateCreatedLast", Packet(Description("photoshop:DateCreated='2023-10-06T22:53Z'")), kOctober6 - 51, 0),
      Dated("UnreadableOriginalFallsBack",
            Packet(Description("exif:DateTimeOriginal='yesterday' xmp:CreateDate='2023-10-06T22:53:51-05:30'")),
            kOctober6 + 5 * 3600 + 30 * 60, -(5 * 60 + 30)),
      Dated("ExifStyleColonsInDate", Packet(Description("exif:DateTimeOriginal='2023:10:06T22:53:51'")), kOctober6,
            std::nullopt),
      Dated("DateElementForm", Packet(Description("", "<xmp:CreateDate>2023-10-06T22:53:51Z</xmp:CreateDate>")),
            kOctober6, 0),
      Broken("NotXml", "this is not XML <<<"),
      Broken("Empty", ""),
      Broken("Truncated", Packet(Description("exif:GPSLatitude='5,30N' exif:GPSLongitude='6,30E'")).substr(0, 300)),
      Broken("UndefinedEntity", Packet(Description("", "<exif:GPSLatitude>&lat;</exif:GPSLatitude>"))),
      At("TrailingNulsAndBlanks",
         Packet(Description("exif:GPSLatitude='5,30N' exif:GPSLongitude='6,30E'")) + std::string(40, ' ') +
             std::string(8, '\0'),
         5.5, 6.5),
      At("PredefinedEntitiesRead",
         Packet(Description("",
                            "<exif:GPSLatitude>5,30&#78;</exif:GPSLatitude><exif:GPSLongitude>6,30E"
                            "</exif:GPSLongitude>")),
         5.5, 6.5),
  };
}

class ParseXmpTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseXmpTable, ReadsWhatThePacketHolds) {
  const ParseCase& c = GetParam();
  const XmpFacts facts = ParseXmp(c.packet);
  // parsed is compared on every row, so a row that reads without a position still has to be
  // well-formed.
  EXPECT_EQ(facts.parsed, c.parsed);
  // ASSERT stops the row before dereferencing an empty position.
  ASSERT_EQ(facts.position.has_value(), c.latitude.has_value());
  if (c.latitude) {
    EXPECT_NEAR(facts.position->latitude, *c.latitude, kTolerance);
    EXPECT_NEAR(facts.position->longitude, c.longitude, kTolerance);
    ASSERT_EQ(facts.position->altitude.has_value(), c.altitude.has_value());
    if (c.altitude) {
      EXPECT_NEAR(*facts.position->altitude, *c.altitude, kTolerance);
    }
  }
  // Both the instant and its offset must match; a missing offset must stay nullopt, not become 0.
  EXPECT_EQ(facts.taken, c.taken);
  EXPECT_EQ(facts.taken_offset_minutes, c.offset);
}

INSTANTIATE_TEST_SUITE_P(Packets, ParseXmpTable, ::testing::ValuesIn(ParseCases()),
                         [](const auto& row) { return row.param.name; });

// Documents with a DTD: refused whole, even where the values would read.
struct RefusedCase {
  std::string name;
  std::string packet;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedDocuments : public ::testing::TestWithParam<RefusedCase> {};

// A refused document yields neither a position nor a date, even where one could be read.
TEST_P(RefusedDocuments, GiveNothing) {
  const XmpFacts facts = ParseXmp(GetParam().packet);
  EXPECT_FALSE(facts.parsed);
  EXPECT_FALSE(facts.position.has_value());
  EXPECT_FALSE(facts.taken.has_value());
}

std::vector<RefusedCase> RefusedCases() {
  // The latitude is written as &lat;, which only a DTD could define, so any value read would have
  // had to come from the DTD.
  const std::string body =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/'><exif:GPSLatitude>&lat;</exif:GPSLatitude>"
      "<exif:GPSLongitude>6,30E</exif:GPSLongitude></rdf:Description></rdf:RDF></x:xmpmeta>";
  // l0 is "ha", and each of the twelve levels refers ten times to the one below, so &l12; would
  // expand to 10^12 copies of "ha", two terabytes.
  std::string laughs = "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY l0 'ha'>";
  for (int i = 1; i <= 12; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  // &l12; replaces &lat; in the body, so reading the latitude would need the full expansion.
  laughs += "<!ENTITY lat '5,30N'>]>" + std::string(body).replace(body.find("&lat;"), 5, "&l12;");
  // An external entity naming a file that exists: it must never be read.
  return {
      {"InternalEntity", "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY lat '5,30N'>]>" + body},
      {"ExternalEntity", "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY lat SYSTEM 'file:///etc/hostname'>]>" + body},
      {"ExternalDtd", "<?xml version='1.0'?><!DOCTYPE x SYSTEM 'http://127.0.0.1:9/x.dtd'>" +
                          std::string(body).replace(body.find("&lat;"), 5, "5,30N")},
      {"ParameterEntity",
       "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY % p SYSTEM 'file:///etc/passwd'> %p; <!ENTITY lat '5,30N'>]>" +
           body},
      {"EmptyDoctype", "<!DOCTYPE x>" + std::string(body).replace(body.find("&lat;"), 5, "5,30N")},
      {"BillionLaughs", laughs},
  };
}

INSTANTIATE_TEST_SUITE_P(Dtd, RefusedDocuments, ::testing::ValuesIn(RefusedCases()),
                         [](const auto& row) { return row.param.name; });

// The limit counts every input byte, trailing padding included. One space more leaves the packet
// unchanged, yet parsed turns false and no position comes back.
TEST(ParseXmp, SizeLimitCountsTheWholePacket) {
  const std::string core = Packet(Description("exif:GPSLatitude='5,30N' exif:GPSLongitude='6,30E'"));
  // Padding inside the document keeps it well formed at any size.
  const std::string at_limit = core + std::string(kMaxXmpBytes - core.size(), ' ');
  ASSERT_EQ(at_limit.size(), kMaxXmpBytes);
  EXPECT_TRUE(ParseXmp(at_limit).position.has_value());
  const XmpFacts over = ParseXmp(at_limit + " ");
  EXPECT_FALSE(over.parsed);
  EXPECT_FALSE(over.position.has_value());
}

// The text is UTF-16 little-endian with an FF FE byte order mark, built by following each ASCII
// byte with a zero byte.
TEST(ParseXmp, Utf16PacketWithByteOrderMark) {
  const std::string ascii =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" +
      Description("exif:GPSLatitude='5,30N' exif:GPSLongitude='6,30E'") + "</rdf:RDF></x:xmpmeta>\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : ascii) {
    utf16 += c;
    utf16 += '\0';
  }
  const XmpFacts facts = ParseXmp(utf16);
  EXPECT_TRUE(facts.parsed);
  ASSERT_TRUE(facts.position.has_value());
  EXPECT_NEAR(facts.position->latitude, 5.5, kTolerance);
  EXPECT_NEAR(facts.position->longitude, 6.5, kTolerance);
}

// wall is the written time read as UTC, without the offset applied; offset is in minutes or
// nullopt when none is written.
struct DateCase {
  std::string text;
  std::optional<std::int64_t> wall;
  std::optional<int> offset;
};

void PrintTo(const DateCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class XmpDateTable : public ::testing::TestWithParam<DateCase> {};

// Unlike ParseXmp's taken, wall_seconds is not shifted by the offset: "+01:00" still gives
// kOctober6 - 51, with offset 60.
TEST_P(XmpDateTable, ReadsIso8601) {
  const DateCase& c = GetParam();
  const auto date = ParseXmpDate(c.text);
  ASSERT_EQ(date.has_value(), c.wall.has_value());
  if (!date) return;
  EXPECT_EQ(date->wall_seconds, *c.wall);
  EXPECT_EQ(date->offset_minutes, c.offset);
}

// Rules traced: missing seconds count as zero, and fractions are dropped, so .999999 still gives
// kOctober6. Z means offset 0. Offsets up to ±14:00 are read, but only with a colon. A space or
// EXIF colons are also read. The second before 1970 gives -1, and year 1 gives -62,135,596,800.
// Refused: a non-leap February 29, a date alone, hour 24, a lone dot, one-digit seconds, month 13,
// year 0 and trailing text.
INSTANTIATE_TEST_SUITE_P(Texts, XmpDateTable,
                         ::testing::Values(DateCase{"2023-10-06T22:53:51", kOctober6, std::nullopt},
                                           DateCase{"2023-10-06T22:53", kOctober6 - 51, std::nullopt},
                                           DateCase{"2023-10-06T22:53:51.999999", kOctober6, std::nullopt},
                                           DateCase{"2023-10-06T22:53:51Z", kOctober6, 0},
                                           DateCase{"2023-10-06T22:53+01:00", kOctober6 - 51, 60},
                                           DateCase{"2023-10-06T22:53:51.5-14:00", kOctober6, -14 * 60},
                                           DateCase{"2023-10-06 22:53:51", kOctober6, std::nullopt},
                                           DateCase{"2023:10:06 22:53:51", kOctober6, std::nullopt},
                                           DateCase{"1969-12-31T23:59:59", -1, std::nullopt},
                                           DateCase{"2024-02-29T00:00:00", 1'709'164'800, std::nullopt},
                                           DateCase{"0001-01-01T00:00:00", -62'135'596'800, std::nullopt},
                                           DateCase{"2023-02-29T00:00:00", std::nullopt, std::nullopt},
                                           DateCase{"2023-10-06", std::nullopt, std::nullopt},
                                           DateCase{"2023-10-06T24:00:00", std::nullopt, std::nullopt},
                                           DateCase{"2023-10-06T22:53:51+14:01", std::nullopt, std::nullopt},
                                           DateCase{"2023-10-06T22:53:51+0800", std::nullopt, std::nullopt},
                                           DateCase{"2023-10-06T22:53:51.", std::nullopt, std::nullopt},
                                           DateCase{"2023-10-06T22:53:5", std::nullopt, std::nullopt},
                                           DateCase{"2023-13-06T22:53:51", std::nullopt, std::nullopt},
                                           DateCase{"0000-01-01T00:00:00", std::nullopt, std::nullopt},
                                           DateCase{"2023-10-06T22:53:51 extra", std::nullopt, std::nullopt}));

struct CoordinateCase {
  std::string text;
  std::optional<double> degrees;
};

void PrintTo(const CoordinateCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class LatitudeTable : public ::testing::TestWithParam<CoordinateCase> {};

TEST_P(LatitudeTable, ReadsTheForms) {
  // The letters N and S give the sign, and 90 is the largest magnitude allowed.
  const auto degrees = ParseXmpCoordinate(GetParam().text, 'N', 'S', 90);
  ASSERT_EQ(degrees.has_value(), GetParam().degrees.has_value());
  if (degrees) {
    EXPECT_NEAR(*degrees, *GetParam().degrees, kTolerance);
  }
}

// Accepted: degrees with decimal minutes, degrees with minutes and seconds, plain decimals with a
// sign or a letter, and exactly 90. Refused: anything beyond 90, a sign together with a letter, a
// sign in the comma forms, fractional minutes before seconds, fractional degrees before minutes,
// empty parts, a lone letter, an unknown letter, exponents, and a second decimal point.
INSTANTIATE_TEST_SUITE_P(
    Texts, LatitudeTable,
    ::testing::Values(CoordinateCase{"40,24.004167N", 40 + 24.004167 / 60},
                      CoordinateCase{"40,24,0.25S", -(40 + 24 / 60.0 + 0.25 / 3600)}, CoordinateCase{"0,0.0N", 0.0},
                      CoordinateCase{"90,0N", 90.0}, CoordinateCase{"90,0.1N", std::nullopt},
                      CoordinateCase{"45.5", 45.5}, CoordinateCase{"+45.5", 45.5}, CoordinateCase{"-45.5", -45.5},
                      CoordinateCase{"45.5S", -45.5}, CoordinateCase{"-45.5S", std::nullopt},
                      CoordinateCase{"40,24.5,10N", std::nullopt}, CoordinateCase{"40.5,24N", std::nullopt},
                      CoordinateCase{"-40,24N", std::nullopt}, CoordinateCase{"-0,30N", std::nullopt},
                      CoordinateCase{"+1,30N", std::nullopt}, CoordinateCase{"40,,N", std::nullopt},
                      CoordinateCase{"N", std::nullopt}, CoordinateCase{"", std::nullopt},
                      CoordinateCase{"40,24.0Q", std::nullopt}, CoordinateCase{"1e1", std::nullopt},
                      CoordinateCase{"40,24.0.0N", std::nullopt}));

}  // namespace
}  // namespace tavimo::exif
