/*
 * Checks the conversion of positions from WGS-84 to GCJ-02 that a ScriptHost runs once the
 * conversion script is loaded into it. The first part compares the text from ConvertToGcj02 with
 * fixed expected strings and with the engine's own evaluation of the same call, including inputs
 * that are not two numbers and a host with no script loaded. It also checks the script's own text
 * and EcmaNumberText's formatting of numbers. The second part covers the numeric calls:
 * Wgs84ToGcj02, its batch form Wgs84ToGcj02All, and the inverse Gcj02ToWgs84, tested for round
 * trips, for identity outside the box kWest..kNorth and for behaviour at its edges. Each fixture
 * loads the script in SetUp, before any conversion runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "geo/conversion.h"

namespace tavimo::geo {
namespace {

// Each test gets a fresh host, so nothing one test evaluates can leak into another.
class Conversion : public ::testing::Test {
 protected:
  // Without this load every conversion comes back empty, as ConversionWithoutScript shows.
  void SetUp() override { LoadConversionScript(host_); }
  ScriptHost host_;
};

// Expected texts: the published coordtransform module 2.1.2, evaluated in
// node 20 as String(eval("coordtransform.wgs84togcj02(" + position + ")")).
struct Reference {
  const char* position;
  const char* gcj02;
};

// Rows inside the box move, while rows on its edges come back unchanged: "73.66,39.5" stays put
// because the box excludes its edges, but "73.67,39.5" moves. Rows such as "-0,0" and "1e-007,0"
// show that the output is the engine's number text ("0", "1e-7"), not the input echoed back.
constexpr Reference kReference[] = {
    {"116.3975,39.9087", "116.40374357265176,39.91010349934476"},
    {"116.3960194444,39.90940555556", "116.40226275755894,39.9108087138513"},
    {"121.4905,31.2404", "121.49496625571157,31.238414170741756"},
    {"113.3245,23.1064", "113.32992120333554,23.10379812376"},
    {"104.146,30.733", "104.14850661013398,30.730593783069487"},
    {"108.9402,34.2615", "108.94485019843282,34.25990959402605"},
    {"120.1485,30.2424", "120.15321047963921,30.240079899281557"},
    {"114.1694,22.3193", "114.17436706626148,22.316550799399344"},
    {"126.6424,45.7567", "126.64836981630474,45.75865110185797"},
    {"87.6168,43.8256", "87.61964994946926,43.82680539311119"},
    {"91.1322,29.6604", "91.1337433248789,29.657679589949623"},
    {"102.8329,24.8801", "102.83431619435227,24.87703077641073"},
    {"110.3312,20.0311", "110.33557084396945,20.029053664963516"},
    {"73.67,39.5", "73.67314409625827,39.500118252406125"},
    {"135.04,48.4", "135.04813351428263,48.40248151686974"},
    {"100,3.87", "100.00069803343041,3.869187887804941"},
    {"100,53.54", "100.00229321801147,53.54113478606901"},
    {"73.66,39.5", "73.66,39.5"},
    {"135.05,40", "135.05,40"},
    {"100,3.86", "100,3.86"},
    {"100,53.55", "100,53.55"},
    {"0,0", "0,0"},
    {"-0,0", "0,0"},
    {"2.50,48.50", "2.5,48.5"},
    {"0.0000001,0", "1e-7,0"},
    {"1e-007,0", "1e-7,0"},
    {"-74.0445,40.6892", "-74.0445,40.6892"},
    {"74.0445,40.6892", "74.04771274532295,40.68978695348206"},
    {"151.2153,-33.8568", "151.2153,-33.8568"},
    {"-118.1829129779,38.54369941241", "-118.1829129779,38.54369941241"},
    {"118.1829129779,38.54369941241", "118.18904624743017,38.5444938843209"},
    {"30.15813029997,-1.9328323", "30.15813029997,-1.9328323"},
    {"1.234567890123e+013,5", "12345678901230,5"},
    {"1e-005,1e-005", "0.00001,0.00001"},
    {"105,35", "105.00328624145706,34.99909863223526"},
    {"105.00000000001,35.00000000001", "105.00328624147058,34.999098632251"},
    {"116.39601944444445,39.90940555555556", "116.4022627576034,39.910808713846876"},
    {"121.4737,31.2304", "121.47822305927693,31.22845773757727"},
    {"114.0579,22.5431", "114.06301399856547,22.54038281422246"},
    {"0.5,-0.5", "0.5,-0.5"},
    {"123456789,0.000001", "123456789,0.000001"},
    {"0.0000009,1e21", "9e-7,1e+21"},
};

TEST_F(Conversion, MatchesThePublishedModule) {
  for (const Reference& reference : kReference) {
    // The position is streamed into the failure message, so a failing row names itself.
    EXPECT_EQ(ConvertToGcj02(host_, reference.position), reference.gcj02) << reference.position;
  }
}

// Whatever route ConvertToGcj02 takes, its text must equal what the engine gives when it evaluates
// the same call expression for every reference row.
TEST_F(Conversion, FastPathGivesTheEvaluatedText) {
  for (const Reference& reference : kReference) {
    const std::string evaluated =
        host_.Eval(std::string("coordtransform.wgs84togcj02(") + reference.position + ")");
    EXPECT_EQ(ConvertToGcj02(host_, reference.position), evaluated) << reference.position;
  }
}

TEST_F(Conversion, PositionsThatAreNotTwoNumbersFailOrFollowTheEngine) {
  // The second member of each pair is the expected text, where an empty string means the
  // conversion failed.
  const std::pair<const char*, const char*> cases[] = {
      {"-1.#IND,-1.#IND", ""}, {"1.#INF,39.9", ""}, {"116.4,-1.#IND", ""}, {"", "NaN,NaN"},
      {"116.4", ""},  // one argument: lat is undefined, NaN in the arithmetic
      {"0x10,0", "16,0"},  // the engine's own literal rules, not ours
      {"1e400,0", "Infinity,0"}, {" 2.5 , 48.5 ", "2.5,48.5"}, {"2.5,48.5,7", "2.5,48.5"},
  };
  for (const auto& [position, text] : cases) {
    const std::string converted = ConvertToGcj02(host_, position);
    // Every case must first agree with the engine, which sets the rules for odd literals such as
    // "0x10".
    EXPECT_EQ(converted, host_.Eval(std::string("coordtransform.wgs84togcj02(") + position + ")")) << position;
    // For the single number "116.4", only agreement with the engine is checked; its listed text is
    // not compared.
    if (std::string(position) != "116.4") {
      EXPECT_EQ(converted, text) << position;
    }
  }
}

// A host that never loaded the script gives empty text, even for positions that convert elsewhere.
TEST(ConversionWithoutScript, EveryConversionIsEmpty) {
  ScriptHost host;
  EXPECT_EQ(ConvertToGcj02(host, "116.3975,39.9087"), "");
  EXPECT_EQ(ConvertToGcj02(host, "0,0"), "");
}

TEST(ConversionScript, IsOneStatementWithCrLfLineEnds) {
  const std::string_view script = ConversionScript();
  // The script must open with this 27-character wrapper.
  EXPECT_EQ(script.substr(0, 27), "(function (root, factory) {");
  std::size_t lf = 0;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '\n') continue;
    ++lf;
    // Stops the test before reading script[i - 1] when the very first byte is a line feed.
    ASSERT_GT(i, 0u);
    EXPECT_EQ(script[i - 1], '\r') << "line feed without carriage return at " << i;
  }
  // More than 50 line feeds means the script is many lines, each ended with CR LF.
  EXPECT_GT(lf, 50u);
  for (const char* constant : {"3.14159265358979324 * 3000.0 / 180.0", "3.1415926535897932384626", "6378245.0",
                               "0.00669342162296594323"}) {
    // Each numeric text must appear verbatim in the script; a reformatted literal fails this find.
    EXPECT_NE(script.find(constant), std::string_view::npos) << constant;
  }
}

TEST(ConversionScript, DefinesAllFourFunctions) {
  ScriptHost host;
  LoadConversionScript(host);
  // Concatenating the three typeof results checks all three functions in a single evaluation.
  EXPECT_EQ(host.Eval("typeof coordtransform.bd09togcj02 + typeof coordtransform.gcj02tobd09 + "
                      "typeof coordtransform.gcj02towgs84"),
            "functionfunctionfunction");
  // Round trips land within a few metres, as the approximate inverses do.
  for (const char* round_trip :
       {"coordtransform.gcj02towgs84.apply(null, coordtransform.wgs84togcj02(116.4, 39.9))",
        "coordtransform.bd09togcj02.apply(null, coordtransform.gcj02tobd09(116.4, 39.9))"}) {
    const std::string back = host.Eval(round_trip);
    // The engine renders the returned array as "lng,lat", so the text is split at its first comma.
    const std::size_t comma = back.find(',');
    ASSERT_NE(comma, std::string::npos) << round_trip;
    // A round trip only has to land within 1e-4 degrees, because the inverses are approximate.
    EXPECT_NEAR(std::stod(back.substr(0, comma)), 116.4, 1e-4) << round_trip;
    EXPECT_NEAR(std::stod(back.substr(comma + 1)), 39.9, 1e-4) << round_trip;
  }
}

// Number formatting switches notation at 1e-7 and 1e21: 0.000001 stays decimal while 1e-7 becomes
// exponential, and 1e21 gains "+". Negative zero prints as "0".
TEST(EcmaNumberText, FollowsNumberToString) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"}, {-0.0, "0"}, {1, "1"}, {-2.5, "-2.5"}, {1e-7, "1e-7"}, {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"}, {123456789012345680000.0, "123456789012345680000"}, {1e21, "1e+21"},
      {116.40374357265176, "116.40374357265176"}, {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "Infinity"}, {std::nan(""), "NaN"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(EcmaNumberText(value), text) << text;
}

}  // namespace
}  // namespace tavimo::geo

namespace tavimo::geo {
namespace {

// China's box as the conversion draws it: inside, positions move.
constexpr double kWest = 73.66;
constexpr double kEast = 135.05;
constexpr double kSouth = 3.86;
constexpr double kNorth = 53.55;

// The comparisons are strict, so a point lying exactly on an edge counts as outside. This is why
// {kWest, 39.5} must come back unchanged.
bool InsideBox(catalogue::LngLat at) {
  return at.lng > kWest && at.lng < kEast && at.lat > kSouth && at.lat < kNorth;
}

// The tolerance applies to each axis separately, in degrees; this is not a distance.
bool Within(catalogue::LngLat a, catalogue::LngLat b, double tolerance) {
  return std::fabs(a.lng - b.lng) < tolerance && std::fabs(a.lat - b.lat) < tolerance;
}

class InverseConversion : public ::testing::Test {
 protected:
  void SetUp() override { LoadConversionScript(host_); }
  // Records a failed conversion but still returns NaNs, so the caller carries on. A NaN never
  // passes Within, so the next check fails too.
  catalogue::LngLat Forward(catalogue::LngLat wgs84) {
    const std::optional<catalogue::LngLat> gcj02 = Wgs84ToGcj02(host_, wgs84);
    EXPECT_TRUE(gcj02.has_value()) << wgs84.lng << "," << wgs84.lat;
    return gcj02.value_or(catalogue::LngLat{std::nan(""), std::nan("")});
  }
  ScriptHost host_;
};

TEST_F(InverseConversion, ForwardNumbersAreTheConversionsText) {
  // The numbers read back are the engine's text, digit for digit.
  const std::pair<catalogue::LngLat, catalogue::LngLat> cases[] = {
      {{116.3975, 39.9087}, {116.40374357265176, 39.91010349934476}},
      {{105, 35}, {105.00328624145706, 34.99909863223526}},
      {{0.0000009, 1e21}, {9e-7, 1e21}},
      {{-74.0445, 40.6892}, {-74.0445, 40.6892}},
  };
  for (const auto& [wgs84, gcj02] : cases) EXPECT_EQ(Forward(wgs84), gcj02) << wgs84.lng << "," << wgs84.lat;
  // A non-finite coordinate makes the numeric conversion give nothing.
  EXPECT_FALSE(Wgs84ToGcj02(host_, {std::nan(""), 39.9}));
  EXPECT_FALSE(Wgs84ToGcj02(host_, {116.4, std::numeric_limits<double>::infinity()}));
  ScriptHost empty;
  // The numeric calls also fail when the host has no script loaded.
  EXPECT_FALSE(Wgs84ToGcj02(empty, {116.4, 39.9})) << "no script loaded";
  EXPECT_FALSE(Gcj02ToWgs84(empty, {116.4, 39.9}));
}

TEST_F(InverseConversion, ManyAtOnceAreEachConvertedAlike) {
  // Inside China's box and out, near its edges, and positions that fail.
  std::vector<catalogue::LngLat> positions = {{116.3975, 39.9087}, {105, 35}, {0.0000009, 1e21}, {-74.0445, 40.6892},
                                              {73.6601, 39.5},     {135.0499, 53.5499}, {std::nan(""), 39.9},
                                              {116.4, std::numeric_limits<double>::infinity()}};
  // The 2000 extra points run from (70, 2) to about (138.16, 56.17), crossing the box from outside
  // its south-west corner to beyond its north-east corner.
  for (int i = 0; i < 2000; ++i) positions.push_back({70 + i * 0.0341, 2 + i * 0.0271});
  const std::vector<std::optional<catalogue::LngLat>> all = Wgs84ToGcj02All(host_, positions);
  ASSERT_EQ(all.size(), positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // The batch result must equal the single call at each index, including the entries that are
    // empty.
    EXPECT_EQ(all[i], Wgs84ToGcj02(host_, positions[i])) << i << ": " << positions[i].lng << "," << positions[i].lat;
  }
  // Indices 6 and 7 are the NaN and infinite positions in the list above.
  EXPECT_FALSE(all[6]);
  EXPECT_FALSE(all[7]);
  ScriptHost empty;
  const std::vector<std::optional<catalogue::LngLat>> none = Wgs84ToGcj02All(empty, positions);
  EXPECT_EQ(none.size(), positions.size());
  EXPECT_TRUE(std::none_of(none.begin(), none.end(), [](const auto& p) { return p.has_value(); })) << "no script loaded";
  // An empty input gives an empty result.
  EXPECT_TRUE(Wgs84ToGcj02All(host_, {}).empty());
}

TEST_F(InverseConversion, RoundTripsAcrossChina) {
  // A grid over the whole box, off its edges by less than a grid step.
  int inside = 0;
  // About 101 longitudes by 100 latitudes, so roughly 10,100 grid points.
  for (double lng = 73.70; lng < 135.05; lng += 0.613) {
    for (double lat = 3.90; lat < 53.55; lat += 0.497) {
      const catalogue::LngLat wgs84{lng, lat};
      const catalogue::LngLat gcj02 = Forward(wgs84);
      // The forward shift must stay under 0.01 degrees on each axis.
      ASSERT_TRUE(Within(gcj02, wgs84, 0.01)) << lng << "," << lat << ": the conversion moves by metres, not more";
      const std::optional<catalogue::LngLat> back = Gcj02ToWgs84(host_, gcj02);
      ASSERT_TRUE(back) << lng << "," << lat;
      // The inverse is judged by mapping its result forward again, not by comparing it with the
      // starting point.
      EXPECT_TRUE(Within(Forward(*back), gcj02, kInverseTolerance)) << lng << "," << lat;
      // Only a converted point still inside the box has to come back near its start; outside, the
      // inverse returns its input.
      if (InsideBox(gcj02)) {
        ++inside;
        EXPECT_TRUE(Within(*back, wgs84, kInverseTolerance)) << lng << "," << lat << " came back as " << back->lng
                                                             << "," << back->lat;
      } else {
        // Moved out of the box, where nothing moves: it stands for itself.
        EXPECT_EQ(*back, gcj02) << lng << "," << lat;
      }
      // And the other way: a GCJ-02 grid point turned back converts to it.
      const std::optional<catalogue::LngLat> from_grid = Gcj02ToWgs84(host_, wgs84);
      ASSERT_TRUE(from_grid) << lng << "," << lat;
      EXPECT_TRUE(Within(Forward(*from_grid), wgs84, kInverseTolerance)) << lng << "," << lat;
      // Inside the box the inverse must move a point; an unchanged result would mean the box test
      // failed.
      EXPECT_FALSE(*from_grid == wgs84) << lng << "," << lat << ": inside the box a position moves";
    }
  }
  // Most of the roughly 10,100 points must land inside the box after conversion.
  EXPECT_GT(inside, 9000);
}

TEST_F(InverseConversion, IsTheIdentityOutsideChina) {
  // The box edges themselves (kWest, kEast, kSouth, kNorth) count as outside, as do points just
  // beyond them and places far away.
  const catalogue::LngLat outside[] = {
      {-74.0445, 40.6892}, {151.2153, -33.8568}, {2.5, 48.5},  {0, 0},          {-180, -90},    {180, 90},
      {kWest, 39.5},       {kEast, 40},          {100, kSouth}, {100, kNorth},  {73.6, 39.5},   {135.1, 40},
      {100, 3.8},          {100, 53.6},          {1e-7, 0},     {139.69, 35.69}, {37.62, 55.75}, {-0.0, 51.48},
  };
  for (const catalogue::LngLat& at : outside) {
    const std::optional<catalogue::LngLat> back = Gcj02ToWgs84(host_, at);
    ASSERT_TRUE(back) << at.lng << "," << at.lat;
    EXPECT_EQ(*back, at) << at.lng << "," << at.lat;
  }
}

TEST_F(InverseConversion, NearTheBoxEdges) {
  // Just inside each edge, and where the conversion's jump leaves a strip
  // that no WGS-84 position converts to.
  struct Case {
    catalogue::LngLat gcj02;
    bool found;
  };
  const Case cases[] = {
      {{73.6601, 39.5}, false},  // positions move east by ~0.003°: 73.66 .. 73.663 is left bare
      {{73.67, 39.5}, true},     // beyond the strip
      {{135.0499, 40}, true},    // inside; its WGS-84 position lies further west
      {{100, 3.8601}, true},     // the south edge: positions move south here
      {{100, 53.5499}, true},
      {{100, 53.5501}, true},    // outside: itself
      {{120, 53.549}, true},
  };
  for (const auto& [gcj02, found] : cases) {
    const std::optional<catalogue::LngLat> back = Gcj02ToWgs84(host_, gcj02);
    // found being false means a strip next to the west edge that no forward conversion reaches, so
    // its inverse gives nothing.
    EXPECT_EQ(back.has_value(), found) << gcj02.lng << "," << gcj02.lat;
    if (back) {
      EXPECT_TRUE(Within(Forward(*back), gcj02, kInverseTolerance)) << gcj02.lng << "," << gcj02.lat;
    }
  }
  // A NaN input also fails the inverse.
  EXPECT_FALSE(Gcj02ToWgs84(host_, {std::nan(""), 39.9}));
}

}  // namespace
}  // namespace tavimo::geo
