#include "shell/globals.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QStatusBar>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>

#include "geo/conversion.h"
#include "mapview/map_page.h"
#include "mapview/navigation_intercept.h"
#include "mapview/run_directory.h"
#include "shell/main_window.h"
#include "shell/pictures.h"
#include "shell/texts.h"
#include "catalogue/scan_cache.h"
#include "platform/cache_home.h"

namespace tavimo::shell {
namespace {

constexpr const char* kPortTaken = QT_TRANSLATE_NOOP("tavimo", "端口 %1 已被占用，地图无法显示标记");

// Above 500 points the AMap page groups its markers, and each marker gets a
// tooltip of its photos: a script of ours, run in the page once its
// document is ready (the page itself stays as written). It is told the
// server's `port` (0 when the server does not listen: no tooltips then) and
// the page's `token` in a line of its own before it.
void AddAMapMarkerScript(QWebEnginePage* page, const std::string& web_folder, int port, const std::string& token) {
  QFile file(QString::fromStdString(web_folder + "/amap_markers.js"));
  if (!file.open(QIODevice::ReadOnly)) return;
  const QJsonObject bridge{{QStringLiteral("port"), port}, {QStringLiteral("token"), QString::fromStdString(token)}};
  const QString told = QStringLiteral("window.tavimoBridge = %1;\n")
                           .arg(QString::fromUtf8(QJsonDocument(bridge).toJson(QJsonDocument::Compact)));
  QWebEngineScript script;
  script.setName(QStringLiteral("amap_markers"));
  script.setSourceCode(told + QString::fromUtf8(file.readAll()));
  script.setInjectionPoint(QWebEngineScript::DocumentReady);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);
}

}  // namespace

std::unique_ptr<Globals> InitGlobals(StartOptions options) {
  auto globals = std::make_unique<Globals>();
  globals->options = std::move(options);
  // Opened by the first scan, on its thread.
  if (globals->options.use_scan_cache) {
    globals->scan_cache =
        std::make_shared<catalogue::SharedScanCache>(catalogue::ScanCache::DefaultPath(platform::UserCacheHome()));
  }
  globals->reader = std::make_unique<exif::ExifReader>();
  globals->script_host = std::make_unique<geo::ScriptHost>();
  globals->drop_receiver = std::make_unique<DropReceiver>();
  globals->pictures = std::make_unique<PictureWorkers>(PostToGuiThread(), PictureMakers{PhotoThumbnail, DecodePreview});
  globals->places = std::make_unique<PlaceNames>(globals->options.web_folder + "/data/places.tsv");
  globals->exports = std::make_unique<WorkerThread>("tavimo-export");
  Globals* state = globals.get();
  globals->map_server = std::make_unique<bridge::MapServer>(
      // Runs on the GUI thread once it gets to it; the handler waits, the GUI thread never does.
      globals->tables.map_points, PostToGuiThread(),
      [state](const std::string& lng, const std::string& lat) {
        if (state->window != nullptr) ListPhotosAt(ListingOf(*state), lng, lat);
      });
  globals->map_server->ServeMapPage(
      globals->options.web_folder,
      [state](const std::vector<std::uint32_t>& ids) {
        if (state->window != nullptr) ListPhotosByIds(ListingOf(*state), ids);
      },
      [state](std::uint32_t id) -> std::optional<bridge::MapServer::PhotoSummary> {
        const std::optional<std::size_t> index = state->tables.catalogue.IndexOf(id);
        if (!index) return std::nullopt;
        PhotoDescription photo = DescribePhoto(state->tables.catalogue, *index, PlacesOf(*state).get());
        const std::string path = state->tables.current_folder + photo.name;
        return bridge::MapServer::PhotoSummary{std::move(photo.name), path, std::move(photo.taken),
                                               std::move(photo.place)};
      },
      [reader = globals->reader.get()](const std::string& path) { return EncodePng(PhotoThumbnail(*reader, path)); });
  // The search box of the built-in map, on the server's threads: the places once read.
  globals->map_server->SetPlaceSearch([places = globals->places.get()] {
    return bridge::MapServer::PlaceSearchState(places->Search(), places->Unreadable());
  });
  // A box drawn on the built-in map: its photos listed, and counted in the status bar.
  globals->map_server->OnSelection([state](const std::vector<std::uint32_t>& ids) {
    if (state->window == nullptr) return;
    ListPhotosByIds(ListingOf(*state), ids, ListingOrder::kTable);
    state->window->SetStatusNotice(SelectedPhotosText(ids.size()), "");
  });
  return globals;
}

void OnMainWindowCreated(Globals& globals, MainWindow& window, platform::WindowRuntime& runtime) {
  globals.window = &runtime;
  globals.base_title = runtime.Caption();
  Globals* state = &globals;
  const auto open_folder = [state](const std::string& names) { OnNamesDropped(*state, names); };
  const int port = globals.options.port;
  // Listening before a page loads: the built-in map comes from the server,
  // and the AMap page is written with the port actually listened on.
  const bool listening = globals.map_server->Start(port);
  if (listening) globals.port = globals.map_server->Port();
  const std::string page_path = mapview::MapPagePath(mapview::RunDirectory());
  const mapview::PageSettings settings{globals.options.amap_key, globals.options.amap_security_code,
                                       listening ? globals.port : port, globals.map_server->AccessToken()};
  mapview::WriteMapPage(page_path, mapview::MapPage(settings));
  globals.amap_address = mapview::BrowserPagePath(page_path);
  // An installation without the built-in map's page shows the AMap page.
  const bool has_built_in_map = QFileInfo::exists(QString::fromStdString(globals.options.web_folder + "/index.html"));
  globals.map_choice = LoadMapChoice(!settings.key.empty(), has_built_in_map, globals.options.tiles);
  auto* page = new mapview::MapWebPage(page_path, open_folder, window.Browser());
  // Tile servers are told who asks: the browser's own name, then Tavimo's.
  QWebEngineProfile* profile = page->profile();
  if (!profile->httpUserAgent().contains(QStringLiteral(" Tavimo"))) {
    const QString version = QCoreApplication::applicationVersion();
    profile->setHttpUserAgent(profile->httpUserAgent() + QStringLiteral(" Tavimo") +
                              (version.isEmpty() ? QString() : QStringLiteral("/") + version));
  }
  AddAMapMarkerScript(page, globals.options.web_folder, listening ? globals.port : 0, globals.map_server->AccessToken());
  window.Browser()->setPage(page);
  WatchMapDrops(window.Browser(), open_folder);
  geo::LoadConversionScript(*globals.script_host);
  globals.reader->SetPointerTags(exif::ExifReader::CameraPointerTags());
  globals.scan = std::make_unique<ScanSession>(
      ScanContext{globals.tables, runtime, globals.reader->PointerTags(), globals.scan_cache}, window.statusBar());
  globals.editing = std::make_unique<PositionEditing>(
      EditingOf(globals), window, platform::UserDataHome(), [state](const PendingSnapshot& snapshot) {
        if (!state->map_server) return;
        auto view = std::make_shared<bridge::PendingView>();
        view->ids = snapshot.ids;
        view->wgs84 = snapshot.wgs84;
        view->edit_mode = snapshot.edit_mode;
        view->version = snapshot.version;
        view->gap_seconds = snapshot.gap_seconds;
        state->map_server->PublishPending(std::move(view));
      });
  globals.tracks = std::make_unique<TrackSession>(PostToGuiThread(),
                                                  [state](std::shared_ptr<const bridge::TrackLayers> layers) {
                                                    if (state->map_server) state->map_server->PublishTracks(std::move(layers));
                                                  });
  globals.geotagging = std::make_unique<Geotagging>(GeotagOf(globals), window);
  globals.scan->OnListing([state](const catalogue::FolderListing& listing) {
    if (state->editing) state->editing->OnListing(listing, state->tables.current_folder);
    if (state->geotagging) state->geotagging->OnListing();
  });
  globals.scan->OnScanned([state] {
    if (state->geotagging) state->geotagging->OnScanned();
  });
  // The page's requests come on the server's threads; the pending edits are the GUI thread's.
  globals.map_server->SetEditHooks(bridge::MapEditHooks{
      [state](std::vector<std::uint32_t> ids, catalogue::LngLat wgs84) {
        PostToGuiThread()([state, ids = std::move(ids), wgs84] {
          if (state->editing) state->editing->Place(ids, wgs84);
        });
      },
      [state](bool on) {
        PostToGuiThread()([state, on] {
          if (state->editing) state->editing->SetEditMode(on);
        });
      },
      [state](catalogue::LngLat wgs84, double metres) {
        PostToGuiThread()([state, wgs84, metres] {
          if (state->geotagging) state->geotagging->OnTrackPicked(wgs84, metres);
        });
      }});
  runtime.ListSetToolTipSource(PhotoToolTips(globals.tables.catalogue, PlacesSourceOf(globals), [state](std::size_t index) {
    return state->editing ? state->editing->NotesOf(index) : std::string();
  }));
  globals.drop_receiver->Attach(&window, open_folder);
  ConnectMapMenu(MapViewOf(globals), window, has_built_in_map);
  ShowChosenMap(MapViewOf(globals));
  if (!listening) {
    // An empty map would look like a folder without positions: say why.
    auto* notice = new QLabel(Tr(kPortTaken).arg(port));
    notice->setObjectName(QStringLiteral("portNotice"));
    notice->setStyleSheet(QStringLiteral("color: #b00020"));
    window.statusBar()->addWidget(notice);
  }
}

std::shared_ptr<const catalogue::PlaceIndex> PlacesOf(const Globals& globals) {
  return globals.places ? globals.places->Index() : nullptr;
}

PlacesSource PlacesSourceOf(const Globals& globals) {
  return [state = &globals] { return PlacesOf(*state); };
}

IntakeContext IntakeOf(Globals& globals) {
  Globals* state = &globals;
  return {globals.tables, *globals.reader, *globals.script_host, *globals.window, globals.base_title,
          [state](const std::string& folder) {
            if (state->scan) state->scan->Start(folder);
          }};
}

ListingContext ListingOf(Globals& globals) {
  return {globals.tables, *globals.reader, *globals.window, globals.pictures.get(), &globals.listing_fill};
}

PreviewContext PreviewOf(Globals& globals) {
  return {globals.tables, *globals.window, globals.pictures.get(), globals.current_photo_path};
}

MapView MapViewOf(Globals& globals) {
  return {*globals.window,  globals.map_choice, globals.options.tiles, globals.port,
          globals.map_server->AccessToken(), globals.amap_address};
}

namespace {

// The size and time of photo `id` as the newest scan listed it; nullopt
// when not known.
std::function<std::optional<catalogue::FileStamp>(std::uint32_t id)> StampsOf(Globals& globals) {
  Globals* state = &globals;
  return [state](std::uint32_t id) -> std::optional<catalogue::FileStamp> {
    return state->scan ? state->scan->StampOf(id) : std::nullopt;
  };
}

}  // namespace

EditingContext EditingOf(Globals& globals) {
  Globals* state = &globals;
  return {globals.tables,
          *globals.window,
          StampsOf(globals),
          [state] {
            if (state->scan && !state->tables.current_folder.empty()) state->scan->Start(state->tables.current_folder);
          },
          [state](const std::string& script) {
            if (state->window == nullptr || state->map_choice.kind != MapKind::kBuiltIn || state->port == 0) return false;
            state->window->SetBrowserAddress("javascript:" + script);
            return true;
          },
          [state](catalogue::LngLat wgs84) -> std::optional<catalogue::LngLat> {
            if (!state->script_host) return std::nullopt;
            const std::string text = geo::ConvertToGcj02(
                *state->script_host, geo::EcmaNumberText(wgs84.lng) + "," + geo::EcmaNumberText(wgs84.lat));
            double lng = 0;
            double lat = 0;
            if (std::sscanf(text.c_str(), "%lf,%lf", &lng, &lat) != 2) return std::nullopt;
            return catalogue::LngLat{lng, lat};
          }};
}

GeotagContext GeotagOf(Globals& globals) {
  return {globals.tables, *globals.window, *globals.tracks, globals.editing->Pending(),
          StampsOf(globals)};
}

void OnNamesDropped(Globals& globals, const std::string& names) {
  DropSplit split = SplitDroppedTracks(names);
  if (!split.tracks.empty() && globals.geotagging) globals.geotagging->Load(std::move(split.tracks));
  // Track files alone leave the folder shown as it is.
  if (!split.rest.empty() || names.empty()) OnFolderDropped(IntakeOf(globals), split.rest);
}

void ReleaseGlobals(Globals& globals) {
  if (globals.releases > 0) return;
  ++globals.releases;
  // First, so that no request handler runs while the rest goes.
  globals.map_server.reset();
  // Then the scan: its threads end after the photo each is reading.
  globals.scan.reset();
  // The panel and the track reader (a read under way stops at its next points).
  globals.geotagging.reset();
  globals.tracks.reset();
  // A photo being written is finished whole; nothing after it is started.
  globals.editing.reset();
  // The slices of a listing still to come, which would use the workers.
  globals.listing_fill.generation.Close();
  // And the thumbnail and preview workers, each at its next stage.
  globals.pictures.reset();
  // An export being written is finished: its file is never left half made.
  globals.exports.reset();
  globals.places.reset();
  globals.tables.Clear();
  globals.reader.reset();
  globals.tables.current_folder.clear();
  globals.base_title.clear();
  globals.script_host.reset();
  globals.current_photo_path.clear();
  globals.drop_receiver.reset();
  globals.window = nullptr;
}

}  // namespace tavimo::shell
