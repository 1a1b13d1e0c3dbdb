/*
 * Checks the map page generator and its helpers from outside. MapPage must render a CR LF page of
 * fixed shape that carries its settings only when they are plain, and PageSettingsFromEnvironment
 * must drop values that could break out of the page's quotes. WriteMapPage must rewrite the page
 * file and its .html twin only when their bytes differ, as private regular files in place of
 * whatever stood there. InterceptNavigation must let the map page and non-file URLs load, while
 * turning other main-frame file URLs into folder paths. The tests share no state; each makes its
 * own temporary folder and environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mapview/map_page.h"
#include "mapview/navigation_intercept.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::mapview {
namespace {

using testing::TempDir;

// The whole file as bytes, in binary mode so no line ends are translated; an empty string when the
// file cannot be opened.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Empty settings still give a complete page: only the settings' values are left blank.
TEST(MapPage, HasTheDocumentedPartsWithCrLfLineEnds) {
  const std::string page = MapPage({});
  // rfind from position 0 can only match at 0, so this is a prefix test.
  EXPECT_EQ(page.rfind("<!doctype html>\r\n<html>\r\n", 0), 0u);
  EXPECT_EQ(page.substr(page.size() - 7), "</html>");
  // Every LF must follow a CR. The page starts with '<', so no LF sits at index 0.
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\n') {
      ASSERT_EQ(page[i - 1], '\r') << "at " << i;
    }
  }
  // The page must not start with a UTF-8 byte order mark.
  EXPECT_NE(page.substr(0, 3), "\xEF\xBB\xBF");
  for (const char* part :
       {"<meta charset=\"utf-8\">", "content=\"IE=edge\"", "<title>by:Orsel</title>", "href=\"./demo-center.css\"",
        "width: 25px;", "height: 34px;", "<div id=\"container\"></div>", "src=\"./jq.js\"",
        "https://webapi.amap.com/maps?v=1.4.15&key=您申请的key值", "https://webapi.amap.com/ui/1.1/main.js",
        "center: [116.397428, 39.90923]", "zoom: 13", "'control/BasicControl'", "position: 'rt'",
        "icon: './poi-marker-default.png'", "new AMap.Pixel(-13, -30)", "target.De.position",
        "position.R;", "position.Q;", "'http://127.0.0.1:8080/?token='", "'http://127.0.0.1:8080/data?token='",
        "map.setFitView();", "function removeMarkers()", "function opendraw()", "function postdata(position)"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  // With no security code, the whole security config script is left out, not written with an empty
  // value.
  EXPECT_EQ(page.find("_AMapSecurityConfig"), std::string::npos);
}

// Counts CR LF pairs without overlap: each search resumes two bytes past the last hit, so
// "a\r\n\r\n" gives 2.
std::size_t LineEnds(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++count;
  return count;
}

// The page for key 0123abcd, security code feed42, port 18080 and token
// 00ff11ee, with LF for each CR LF.
constexpr const char* kFilledInPage = R"(<!doctype html>
<html>
<head>
    <meta charset="utf-8">
    <meta http-equiv="X-UA-Compatible" content="IE=edge">
    <meta name="viewport" content="initial-scale=1.0, user-scalable=no, width=device-width">
    <title>by:Orsel</title>
    <link rel="stylesheet" href="./demo-center.css"/>
    <style>
        html, body, #container {
            height: 100%;
            width: 100%;
        }

        .amap-icon img {
            width: 25px;
            height: 34px;
        }
    </style>
</head>
<body>
<div id="container"></div>
<script type="text/javascript" src="./jq.js"></script>
<script type="text/javascript">window._AMapSecurityConfig = {securityJsCode: 'feed42'};</script><script type="text/javascript" src="https://webapi.amap.com/maps?v=1.4.15&key=0123abcd"></script>
<script src="https://webapi.amap.com/ui/1.1/main.js"></script>
<script type="text/javascript">
    var map = new AMap.Map('container', {
        resizeEnable: true,
        center: [116.397428, 39.90923],
        zoom: 13
    });
    AMapUI.loadUI(['control/BasicControl'], function (BasicControl) {
        map.addControl(new BasicControl.LayerSwitcher({
            position: 'rt'
        }));
    });
    var markers = [];

    function removeMarkers() {
        map.remove(markers);
        markers = [];
    }

    function drawpoint(positions) {
        for (var i = 0; i < positions.length; i++) {
            var marker = new AMap.Marker({
                map: map,
                position: positions[i],
                icon: './poi-marker-default.png',
                offset: new AMap.Pixel(-13, -30)
            });
            markers.push(marker);
            AMap.event.addListener(marker, 'click', function (e) {
                var target = e.target;
                postdata(target.De.position);
            });
        }
        map.setFitView();
    }

    function opendraw() {
        removeMarkers();
        $.post('http://127.0.0.1:18080/?token=00ff11ee', {}, function (positions) {
            drawpoint(positions);
        });
    }

    function postdata(position) {
        var lng = position.R;
        var lat = position.Q;
        $.post('http://127.0.0.1:18080/data?token=00ff11ee', {lng: lng, lat: lat});
    }

    opendraw();
</script>
</body>
</html>)";

TEST(MapPage, HasSeventySixLineEndsWhateverItCarries) {
  std::string expected = kFilledInPage;
  // Turns each LF into CR LF. After the insert the LF has moved one place right, so the search
  // resumes at at + 2, just past it. For "a\nb": at is 1, the string becomes "a\r\nb", and the
  // next search starts at 3.
  for (std::size_t at = expected.find('\n'); at != std::string::npos; at = expected.find('\n', at + 2)) {
    expected.insert(at, "\r");
  }
  // The braced fields are key, security code, port and token, matching the constant's description.
  const std::string page = MapPage({"0123abcd", "feed42", 18080, "00ff11ee"});
  EXPECT_EQ(page, expected);
  // The security script shares a line with the API script, so leaving it out changes no line
  // count: each page has 76.
  for (const std::string& other : {page, MapPage({}), MapPage({"userkey", "", 8080, ""})}) {
    EXPECT_EQ(LineEnds(other), 76u);
    // Checks that no LF stands alone, since the LF count must equal the CR LF count.
    EXPECT_EQ(std::count(other.begin(), other.end(), '\n'), 76);
  }
}

TEST(MapPage, CarriesKeySecurityCodeAndPort) {
  const std::string page = MapPage({"0123abcd", "feed42", 18080, "00ff11ee"});
  EXPECT_NE(page.find("maps?v=1.4.15&key=0123abcd\""), std::string::npos);
  const std::size_t security = page.find("window._AMapSecurityConfig = {securityJsCode: 'feed42'};");
  ASSERT_NE(security, std::string::npos);
  // The security config must appear before the API script that reads it.
  EXPECT_LT(security, page.find("webapi.amap.com/maps")) << "set before the API loads";
  EXPECT_NE(page.find("$.post('http://127.0.0.1:18080/?token=00ff11ee', {}"), std::string::npos);
  EXPECT_NE(page.find("$.post('http://127.0.0.1:18080/data?token=00ff11ee', {lng"), std::string::npos);
  // A token that is not plain hex could break out of the quotes: left out.
  const std::string unsafe = MapPage({"", "", 8080, "ab'+alert(1)+'"});
  // A token containing a quote is dropped whole, not escaped.
  EXPECT_EQ(unsafe.find("alert"), std::string::npos);
  // The URL keeps its "?token=" with nothing after it.
  EXPECT_NE(unsafe.find("'http://127.0.0.1:8080/?token='"), std::string::npos);
}

// The variables are set just before the call and unset right after, so no other test sees them.
TEST(PageSettingsFromEnvironment, TakesOnlyPlainKeys) {
  ::setenv("TAVIMO_AMAP_KEY", "abc123", 1);
  ::setenv("TAVIMO_AMAP_SECURITY_CODE", "x'};alert(1);//", 1);
  // The port and token come from the caller; the key and security code come from the environment.
  const PageSettings settings = PageSettingsFromEnvironment(9000, "beef");
  ::unsetenv("TAVIMO_AMAP_KEY");
  ::unsetenv("TAVIMO_AMAP_SECURITY_CODE");
  EXPECT_EQ(settings.key, "abc123");
  EXPECT_EQ(settings.token, "beef");
  // A security code with quote characters becomes empty rather than being escaped.
  EXPECT_EQ(settings.security_code, "");
  EXPECT_EQ(settings.port, 9000);
}

TEST(WriteMapPage, WritesOnlyAMissingOrDifferentFile) {
  const TempDir dir;
  const std::string path = MapPagePath(dir.Path());
  // MapPagePath appends "/option" to the folder it is given.
  EXPECT_EQ(path, dir.Path() + "/option");
  const std::string page = MapPage({});
  EXPECT_TRUE(WriteMapPage(path, page));
  EXPECT_EQ(Read(path), page);
  // The same page also goes to BrowserPagePath, which is path + ".html".
  EXPECT_EQ(Read(BrowserPagePath(path)), page);
  EXPECT_EQ(BrowserPagePath(path), path + ".html");
  const auto written = std::filesystem::last_write_time(path);
  // Returns false for an equal file and leaves its modification time unchanged.
  EXPECT_FALSE(WriteMapPage(path, page)) << "an equal file is left alone";
  EXPECT_EQ(std::filesystem::last_write_time(path), written);
  // The variants are one byte longer, one byte shorter, and different settings; each must be
  // rewritten.
  for (std::string changed : {page + " ", page.substr(0, page.size() - 1), MapPage({"userkey", "", 8080, ""})}) {
    dir.Write("option", changed);
    EXPECT_TRUE(WriteMapPage(path, page));
    EXPECT_EQ(Read(path), page);
  }
  std::string one_byte = page;
  // Same length and one byte different, so the comparison must look at the bytes and not only the
  // size.
  one_byte[100] = 'X';
  dir.Write("option", one_byte);
  EXPECT_TRUE(WriteMapPage(path, page));
  // A path whose folders do not exist gives false.
  EXPECT_FALSE(WriteMapPage(dir.Path() + "/no/such/folder/option", page));
}

TEST(WriteMapPage, ReplacesALinkOrAFifoInItsPlaceAndKeepsThePageItsUsersAlone) {
  const TempDir dir;
  const std::string path = MapPagePath(dir.Path());
  // A 32-hex-digit token passes the plain-token rule, so the page really carries it.
  const std::string page = MapPage({"", "", 8080, "0123456789abcdef0123456789abcdef"});
  const std::string elsewhere = dir.Write("elsewhere.txt", "someone else's");
  // The page path is a symlink to another file, and the browser path is a FIFO.
  std::filesystem::create_symlink(elsewhere, path);
  ASSERT_EQ(::mkfifo(BrowserPagePath(path).c_str(), 0644), 0);
  // A FIFO opened for reading or writing would wait here for ever.
  EXPECT_TRUE(WriteMapPage(path, page));
  // The link is replaced instead of followed, so its target keeps its bytes.
  EXPECT_EQ(Read(elsewhere), "someone else's") << "the link's target is not written";
  for (const std::string& written : {path, BrowserPagePath(path)}) {
    struct stat info {};
    // lstat and not stat, so a link left in place would show up as a link rather than as its
    // target.
    ASSERT_EQ(::lstat(written.c_str(), &info), 0) << written;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << written;
    // The permission bits must be exactly 0600, with no set-id or sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << written << ": the page carries the run's token";
    EXPECT_EQ(Read(written), page) << written;
  }
}

TEST(InterceptNavigation, KeepsTheMapAndOpensDroppedPaths) {
  const std::string map = "/opt/tavimo/option";
  // In each case, folder is the percent-decoded path with exactly one trailing '/' added, even for
  // a file such as a.jpg; '/media/card/' keeps its single slash. folder is empty whenever the
  // navigation proceeds. Matching the map is byte-exact, so OPTION in capitals counts as another
  // path. A file URL outside the main frame proceeds.
  struct Case {
    const char* url;
    bool main_frame;
    bool proceed;
    const char* folder;
  } cases[] = {
      {"file:///opt/tavimo/option", true, true, ""},
      {"file:///home/me/Photos/Trip", true, false, "/home/me/Photos/Trip/"},
      {"file:///media/card/", true, false, "/media/card/"},
      {"file:///home/me/a.jpg", true, false, "/home/me/a.jpg/"},
      {"file:///opt/tavimo/OPTION", true, false, "/opt/tavimo/OPTION/"},
      // Names are bytes: those that are not UTF-8 keep them, UTF-8 ones are UTF-8.
      {"file:///home/me/trip%FF%FE", true, false, "/home/me/trip\xFF\xFE/"},
      {"file:///home/me/%E6%97%85%E8%A1%8C", true, false, "/home/me/\xE6\x97\x85\xE8\xA1\x8C/"},
      {"file:///home/me/a%20b", true, false, "/home/me/a b/"},
      {"file:///home/me/Photos", false, true, ""},
      {"https://example.org/", true, true, ""},
      {"about:blank", true, true, ""},
  };
  for (const Case& c : cases) {
    // fromEncoded keeps the percent escapes, so decoding them gives raw bytes whether or not those
    // bytes are valid UTF-8.
    const NavigationDecision decision = InterceptNavigation(QUrl::fromEncoded(c.url), c.main_frame, map);
    EXPECT_EQ(decision.proceed, c.proceed) << c.url;
    EXPECT_EQ(decision.folder, c.folder) << c.url;
  }
}

}  // namespace
}  // namespace tavimo::mapview
