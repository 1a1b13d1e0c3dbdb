#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/folder_scan.h"
#include "catalogue/place_search.h"

namespace tavimo::tracks {
class TrackShape;  // tracks/track_shape.h
}

namespace tavimo::bridge {

// A posted coordinate text cut to at most 10 digits after its first "."; a
// text without a point keeps its first 9 characters. Never fails.
std::string TrimCoordinate(const std::string& text);
// The GCJ-02 positions of the points that go on the AMap page (see
// catalogue::OnMap: not those on the prime meridian) as a compact JSON array
// of [longitude, latitude] numbers; "[]" when there are none.
std::string PointsJson(const catalogue::PointList& points);

// What the built-in map asks of the window when photos are placed by hand.
// Both are called on the server's threads, never the GUI thread: the window
// posts what they ask to its own thread and touches no widget here.
struct MapEditHooks {
  // A place or a move asked by the page: photos `ids` (rising, each once, each
  // a photo the window describes) go to WGS-84 `wgs84` (already turned back
  // from GCJ-02 when the layer shown is a GCJ-02 one).
  std::function<void(std::vector<std::uint32_t> ids, catalogue::LngLat wgs84)> place;
  // The page's "编辑位置" control was flipped: `on` is its new state.
  std::function<void(bool on)> set_edit_mode;
  // The user clicked a track at WGS-84 `wgs84` (already turned back from
  // GCJ-02 on a GCJ-02 layer); `metres` is about 8 screen pixels there, how
  // far from the click a track point may lie to count as the one clicked.
  std::function<void(catalogue::LngLat wgs84, double metres)> pick_track;
};

// Positions placed but not saved yet, which the page draws as hollow markers
// (and leaves out of its clusters); `ids[i]` goes to `wgs84[i]`. `edit_mode`:
// "编辑位置" is on, markers can be dragged. The window publishes a new view,
// with a higher `version`, after each change.
struct PendingView {
  std::vector<std::uint32_t> ids;
  std::vector<catalogue::LngLat> wgs84;
  bool edit_mode = false;
  std::uint64_t version = 0;
  // Parallel to `ids` (or shorter: the rest count as NaN): for a photo matched
  // to a track, the seconds from its instant to the nearest track point; NaN
  // for one placed by hand.
  std::vector<double> gap_seconds;
};

// One loaded track file as the map draws it.
struct TrackLayer {
  std::uint32_t id = 0;  // stable per loaded file; the page's colour is palette[id % its size]
  std::shared_ptr<const tracks::TrackShape> shape;
  std::string start_text, end_text;  // the file's first and last time as the window words them
  // Seconds the photos' local clock is ahead of UTC at the track's times
  // (the zone's offset there), so that the timeline puts the track among the
  // photos' local dates; NaN when not known (the track's UTC times are used).
  double local_offset_seconds = std::numeric_limits<double>::quiet_NaN();
};

// Every track the map shows; the window publishes a new set, with a higher
// `version`, after each change.
struct TrackLayers {
  std::vector<TrackLayer> layers;
  std::uint64_t version = 0;
};

// The local HTTP server the map page talks to: "/" answers the map points,
// "/data" lists the photos at a posted position on the GUI thread. Every
// request must be addressed to 127.0.0.1 or localhost (see JudgeHost). Web
// pages are answered only when they show this run's access token (our own
// map pages carry it); requests from no page at all (curl, scripts) are
// answered as they come. Every failure answers with a status of 400 or more
// and the JSON result {"code": the status, "data": null, "message": why,
// "stat": false}.
class MapServer {
 public:
  // The longest wait "/edit/pending" takes, in milliseconds.
  static constexpr std::int64_t kMaxPendingWait = 25'000;
  // How many "/edit/pending" requests wait at once at most; one page keeps
  // one waiting, and the server's workers must stay free for the rest.
  static constexpr std::size_t kMaxPendingWaiters = 16;

  // Runs a task on the GUI thread, later; it may never run at shutdown.
  // Called on the server's threads.
  using Post = std::function<void(std::function<void()> task)>;
  // Lists the photos at the trimmed longitude and latitude (an empty text,
  // as for a field not posted, matches every photo); GUI thread only.
  using ListAt = std::function<void(const std::string& lng, const std::string& lat)>;
  // Lists the photos with these record ids (rising); GUI thread only.
  using ListIds = std::function<void(const std::vector<std::uint32_t>& ids)>;
  // What a marker's tooltip shows of a photo.
  struct PhotoSummary {
    std::string name;   // relative to the folder, as the list knows it
    std::string path;   // the file
    std::string taken;  // the date taken as the tooltip shows it; empty when not known
    std::string place;  // the nearest place as the tooltip shows it; empty when not known
  };
  // The photo with this record id; nullopt when there is none. GUI thread only.
  using DescribePhoto = std::function<std::optional<PhotoSummary>(std::uint32_t id)>;
  // A small thumbnail of the photo at `path` as PNG bytes, empty when none
  // can be made. Called on the server's threads.
  using MakeThumbnail = std::function<std::string(const std::string& path)>;
  // Where the search of the places by name stands: `search` once the places
  // are read; null while they are being read, or when they could not be
  // (`unreadable`). Implicit, so that a source may give the search alone.
  struct PlaceSearchState {
    PlaceSearchState(std::shared_ptr<const catalogue::PlaceSearch> made = nullptr, bool could_not_read = false)
        : search(std::move(made)), unreadable(could_not_read) {}
    std::shared_ptr<const catalogue::PlaceSearch> search;
    bool unreadable;
  };
  // The search's state now. Called on the server's threads: it must not wait.
  using PlaceSearchSource = std::function<PlaceSearchState()>;

  // The longest text "/places" looks up, in bytes: longer than any name.
  static constexpr std::size_t kMaxPlaceQuery = 200;
  // The widest radius "/near" takes, in kilometres.
  static constexpr double kMaxNearKm = 100;

  // `hand_off_timeout`: how long a route waits for the GUI thread (to take a
  // listing, to describe a photo) before it answers 503.
  MapServer(const catalogue::MapPointStore& points, Post post, ListAt list_at,
            std::chrono::milliseconds hand_off_timeout = std::chrono::seconds(10));
  ~MapServer();
  MapServer(const MapServer&) = delete;
  MapServer& operator=(const MapServer&) = delete;

  // Serves the built-in map: the files below `folder` under "/map/" (to any
  // caller on this machine: they are the program's own, public files), and
  // for pages with the token its data routes:
  //   "/clusters" zoom, west, south, east, north, datum ("wgs84" or "gcj02"):
  //       {"generation", "count", "zoom", "bounds": [w, s, e, n] or null,
  //        "clusters": [{"lng", "lat", "count", "x", "y", "id": the first
  //        photo's id, "oneSpot": true when all stand on one spot}, ...]}
  //   "/expand" zoom, x, y, datum: {"zoom": the zoom where the cell's photos
  //       split, or null to list them; "bounds": [w, s, e, n] or null}
  //   "/list" zoom, x, y, datum: lists the cell's photos with `list_ids` on the
  //       GUI thread and answers as "/data" does.
  //   "/timeline": the histogram of every map point's local date (see
  //       HistogramOf): {"generation", "unit": "day", "month" or "year",
  //       "undated": n, "buckets": [[first second, count], ...]}
  //   "/track" datum: the dated photos in time order, one line per day (see
  //       TrackIndex::DaysIn): {"generation", "days": [{"day": "YYYY-MM-DD",
  //       "points": [[lng, lat], ...]}, ...]}
  //   "/photo" id: {"id": the id asked for, "name", "taken", "place"} from
  //       `describe` (asked on the GUI thread), and "source": "sidecar" or
  //       "xmp" when the photo's map point has its position from an XMP
  //       sidecar or the packet inside the file; 404 for no such photo, 503
  //       when the GUI thread does not answer within the hand-off time-out,
  //       501 without `describe`.
  //   "/spot" lng, lat: the photos at exactly this GCJ-02 position, written
  //       as "/" writes it: {"count", "id": the first of them by date taken,
  //       those without a date last}; 404 when no photo is there.
  //   "/thumb" id: the photo's thumbnail from `thumbnail` (made on the
  //       server's thread), image/png; 404 when there is none, otherwise as
  //       "/photo" (501 without `thumbnail`).
  //   "/edit/place" ids (decimal ids joined by ","), lng, lat (as the layer
  //       shown places them, within ±180 and ±90), datum: checks every id
  //       with `describe` on the GUI thread (404 naming the first unknown,
  //       501 without `describe`), turns a GCJ-02 position back to WGS-84
  //       (422 where none converts to it) and hands both to the place hook;
  //       answers as "/data" does.
  //   "/edit/mode" on ("0" or "1"): hands it to the set_edit_mode hook;
  //       answers as "/data" does.
  //   "/edit/pending" datum, since (optional, a version), wait (optional,
  //       milliseconds, at most kMaxPendingWait): the published PendingView
  //       as {"version", "edit_mode", "tracks": the published TrackLayers'
  //       version, "changed": false} when `since` is its version, else with
  //       "changed": true and "pending": [{"id", "lng", "lat", and "gap" for
  //       a photo matched to a track}, ...] in the datum asked for. With
  //       `wait` and `since` the current version, the answer waits (a long
  //       poll) until a newer view or a new set of tracks is published, the
  //       time is up or the server stops; beyond kMaxPendingWaiters such
  //       waits at once, it answers at once.
  //   "/tracks/pick" lng, lat (in the datum), datum, metres (> 0): hands the
  //       WGS-84 position (422 where none converts to it) to the pick_track
  //       hook; answers as "/data" does.
  //   "/places" q (at most kMaxPlaceQuery bytes), datum (optional, wgs84
  //       unless told): the places whose name or Chinese name starts with q
  //       (see PlaceSearch::Find), the most populous first, at most ten:
  //       {"ready": true, "places": [{"name", "chinese" ("" for none),
  //       "country", "region" (its code), "region_name" and "region_chinese"
  //       ("" where not named), "lng", "lat" (in the datum), "population"},
  //       ...]}; {"ready": false, "places": []} until SetPlaceSearch's source
  //       gives a search, {"ready": false, "unreadable": true, "places": []}
  //       when it says the places could not be read.
  //   "/near" lng, lat (in the datum), datum, km (above 0, at most
  //       kMaxNearKm), and an optional span: lists the photos whose WGS-84
  //       position lies within km of the position turned back to WGS-84 (422
  //       where none converts to it) as "/select" does, through the same hook
  //       and with the same answer.
  //   "/convert" lng, lat (WGS-84, within ±180 and ±90), datum: {"lng",
  //       "lat"}, the position in the datum; 422 where it does not convert.
  //   The "/edit/" routes answer 501 and change nothing until SetEditHooks
  //   gave the server hooks ("/edit/place" and "/edit/mode" each its own),
  //   "/tracks/pick" until it has pick_track.
  //   "/tracks": the published tracks, {"version", "tracks": [{"id", "name",
  //       "start", "end" (UTC seconds, null without times), "start_text",
  //       "end_text", "length_m", "points", "bounds": [w, s, e, n]}, ...]}
  //   "/tracks/lines" zoom (0 .. 22), west, south, east, north (the view in
  //       the datum), datum: {"version", "lines": [{"id", "lines": [[[lng,
  //       lat], ...], ...]}, ...], "waypoints": [{"id", "name", "lng", "lat"},
  //       ...]}, each line simplified for the zoom (see TrackShape::LinesAt)
  //       and cut to the view, in the datum (only the simplified points are
  //       converted), each number to a tenth of a pixel at the zoom; the
  //       waypoints in the view.
  // "/clusters", "/expand", "/list" and "/track" take an optional time span,
  // "from" (included) and "to" (left out), integer seconds of local time
  // (MapPoint::local_time), either one alone reaching as far as times go:
  // only the photos taken within it count ("count" and "bounds" too), those
  // without a date never do. Integers are decimal digits with an optional
  // "-", numbers are decimal (as JSON writes them), an id is decimal digits
  // within 32 bits. A parameter missing, malformed or given twice, or a span
  // that ends before it begins, is answered 400.
  // Call before Start.
  void ServeMapPage(const std::string& folder, ListIds list_ids, DescribePhoto describe = {},
                    MakeThumbnail thumbnail = {});
  // The photos a box drawn on the map picks ("/select": datum, west, south,
  // east, north, and an optional span; a box whose west is east of its east
  // crosses 180°) go to `select_ids`, on the GUI thread, instead of to the
  // list hook; the answer is "/data"'s with "data": {"count": N}. Call
  // before Start.
  void OnSelection(ListIds select_ids);

  // Where "/places" finds places; any thread, at any time.
  void SetPlaceSearch(PlaceSearchSource source);

  // The hooks the "/edit/" routes call; any thread, at any time. Hooks left
  // empty keep their routes answering 501.
  void SetEditHooks(MapEditHooks hooks);
  // Publishes the positions waiting to be saved; any thread. nullptr stands
  // for none. While a view holds ids, those photos are left out of
  // "/clusters", "/expand" and "/list".
  // Wakes every "/edit/pending" request waiting for a change.
  void PublishPending(std::shared_ptr<const PendingView> view);
  // Publishes the tracks the map draws; any thread. nullptr stands for none.
  // Wakes every "/edit/pending" request waiting, so that pages ask for the
  // tracks anew.
  void PublishTracks(std::shared_ptr<const TrackLayers> layers);

  // Listens on 127.0.0.1:port (0 picks a free port) on a thread of its own;
  // false when the port cannot be bound or the server was started before.
  bool Start(int port);
  // The port listened on; 0 before a successful start.
  int Port() const;
  // This run's token, fixed at construction: 32 hex digits that a map page
  // sends as the "token" query parameter of every request.
  const std::string& AccessToken() const;
  // Wakes every request waiting for the GUI thread (they answer 503 without
  // listing) and every long poll (answered as they stand), stops listening, ends every connection's wait and joins the
  // server's threads; returns within a few tens of milliseconds. Idempotent.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavimo::bridge
