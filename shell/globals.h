#pragma once

#include <memory>
#include <string>

#include "bridge/map_server.h"
#include "shell/folder_intake.h"
#include "shell/geotag_panel.h"
#include "exif/exif_reader.h"
#include "geo/script_host.h"
#include "platform/window_runtime.h"
#include "shell/drop_receiver.h"
#include "shell/gui_thread.h"
#include "shell/map_choice.h"
#include "shell/map_switch.h"
#include "shell/photo_facts.h"
#include "shell/photo_list.h"
#include "shell/position_editing.h"
#include "shell/picture_workers.h"
#include "shell/preview.h"
#include "shell/scan_session.h"
#include "shell/start_options.h"
#include "shell/track_session.h"

namespace tavimo::shell {

class MainWindow;

// Everything the program holds from start-up to exit. Touched on the GUI
// thread only. Functions get the few parts they use through the views below
// (IntakeOf, ListingOf, ...), not the whole.
struct Globals {
  catalogue::PhotoTables tables;  // PhotoTable, PhotoNames, MapPoints, CurrentFolder
  std::unique_ptr<exif::ExifReader> reader;
  std::unique_ptr<geo::ScriptHost> script_host;
  std::unique_ptr<DropReceiver> drop_receiver;
  std::unique_ptr<bridge::MapServer> map_server;
  std::unique_ptr<ScanSession> scan;  // once the main window exists
  std::shared_ptr<catalogue::SharedScanCache> scan_cache;  // null: every photo is read
  std::unique_ptr<PictureWorkers> pictures;  // thumbnails and previews, made off the GUI thread
  ListingFill listing_fill{GuiGeneration(), PostToGuiThread()};  // the slices of a long listing still to come
  std::unique_ptr<PlaceNames> places;        // the nearest place of a position, once read
  std::unique_ptr<WorkerThread> exports;     // writes the exports asked for in the window
  std::unique_ptr<PositionEditing> editing;  // positions placed by hand and their writing; once the window exists
  std::unique_ptr<TrackSession> tracks;      // the GPS tracks loaded; once the window exists
  std::unique_ptr<Geotagging> geotagging;    // their menu, panel and matches; once the window exists
  std::string base_title;
  std::string current_photo_path;
  platform::WindowRuntime* window = nullptr;  // set once the main window exists
  int releases = 0;                           // runs of ReleaseGlobals that released anything
  int port = 0;                               // the map server's port; 0 when it could not listen
  MapChoice map_choice;                       // the map the browser box shows
  std::string amap_address;                   // the AMap page Tavimo wrote, as the browser loads it
  StartOptions options;                       // as the program was started
};

// The global state, made in start-up order, as `options` say; never null.
std::unique_ptr<Globals> InitGlobals(StartOptions options = StartOptionsFromEnvironment());
// The start-up steps run once the main window exists, in their order.
void OnMainWindowCreated(Globals& globals, MainWindow& window, platform::WindowRuntime& runtime);
// The places for naming where photos were taken: null until they are read,
// when they cannot be, and once released.
std::shared_ptr<const catalogue::PlaceIndex> PlacesOf(const Globals& globals);
// The places as the tooltips ask for them, each time: null until read.
PlacesSource PlacesSourceOf(const Globals& globals);
// The folder intake's view of the global state; needs the window set.
IntakeContext IntakeOf(Globals& globals);
// The photo list's view; needs the window set.
ListingContext ListingOf(Globals& globals);
// The preview's view; needs the window set.
PreviewContext PreviewOf(Globals& globals);
// The map's view; needs the window set.
MapView MapViewOf(Globals& globals);
// What placing photos by hand uses; needs the window and the scan set.
EditingContext EditingOf(Globals& globals);
// What placing photos by a track uses; needs the window, the editing and the tracks set.
GeotagContext GeotagOf(Globals& globals);
// Takes dropped names ("\r\n" between them): track files are loaded, the
// rest go to the folder intake. Needs the window set.
void OnNamesDropped(Globals& globals, const std::string& names);
// Releases everything once; later calls do nothing.
void ReleaseGlobals(Globals& globals);

}  // namespace tavimo::shell
