#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/map_server.h"
#include "shell/gui_thread.h"
#include "tracks/geotag.h"
#include "tracks/track_file.h"
#include "tracks/track_shape.h"

namespace tavimo::shell {

// One track file the window has loaded.
struct LoadedTrack {
  std::uint32_t id = 0;  // stable while loaded; the map's colour goes by it
  std::shared_ptr<const tracks::TrackShape> shape;  // shape->File() is the file
  std::string zone;  // the time zone at its first timed point; empty when none is known
};

// What one file asked to be loaded gave.
struct TrackLoadOutcome {
  std::string path;
  tracks::TrackReadCode code = tracks::TrackReadCode::kOk;
  std::string reason;       // the reader's, for a failure
  std::size_t points = 0;   // points read (kOk)
  std::size_t skipped = 0;  // points left out as unreadable (kOk)
};

// The tracks loaded in the window: read, shaped for the map and put on one
// timeline on the thread "tavimo-tracks", which also makes the photos ready
// for matching (their time zones). Results come back to the GUI thread
// through `post`; each new set of tracks goes to `publish` for the map.
// GUI thread only, except where a member says otherwise.
class TrackSession {
 public:
  using Publish = std::function<void(std::shared_ptr<const bridge::TrackLayers> layers)>;
  // Called on the GUI thread once a Load is done: one outcome per path asked
  // for, in order. The tracks are in Tracks() by then.
  using Loaded = std::function<void(const std::vector<TrackLoadOutcome>& outcomes)>;
  using Prepared = std::function<void(std::shared_ptr<const tracks::Geotagger> tagger)>;

  // `publish` may be empty (nothing is drawn).
  TrackSession(PostToGui post, Publish publish);
  // Stops a read under way at its next few thousand points, then ends the thread.
  ~TrackSession();
  TrackSession(const TrackSession&) = delete;
  TrackSession& operator=(const TrackSession&) = delete;

  // Reads `paths` after whatever is being read, adds those that can be read
  // to the tracks (a path loaded already is read again and replaces its
  // track) and publishes the new set; then calls `done`. Returns at once.
  void Load(std::vector<std::string> paths, Loaded done);
  // Removes every track; a Load not finished yet is dropped with its `done`.
  void Clear();

  const std::vector<LoadedTrack>& Tracks() const { return tracks_; }
  // Every timed point of the tracks; null when no track has a time.
  const std::shared_ptr<const tracks::TrackTimeline>& Timeline() const { return timeline_; }
  // The time zone where the timeline starts ("Europe/Berlin"); empty when
  // none is known there (no timed point, or at a pole).
  const std::string& TrackZone() const { return zone_; }
  // True from Load until its `done` has been called.
  bool Loading() const { return loads_ > 0; }

  // Makes `photos` ready for matching against Timeline() in `zone`, off the
  // GUI thread; `done` gets the result on the GUI thread, unless Prepare or
  // Clear is called again before it comes. Without a timeline `done` gets
  // null, later as well.
  void Prepare(std::vector<tracks::GeotagPhoto> photos, std::string zone, Prepared done);
  // Drops the answer of the Prepare on its way, if any.
  void CancelPrepare() { prepare_generation_.Next(); }

 private:
  struct WorkerSide;

  PostToGui post_;
  Publish publish_;
  std::shared_ptr<WorkerSide> worker_side_;  // touched on the worker only, but for `cancel`
  GuiGeneration loads_generation_;
  GuiGeneration prepare_generation_;
  std::vector<LoadedTrack> tracks_;
  std::shared_ptr<const tracks::TrackTimeline> timeline_;
  std::string zone_;
  int loads_ = 0;
  std::uint64_t layers_version_ = 0;
  std::unique_ptr<WorkerThread> worker_;  // last: ends first, while the rest is there
};

// The time at UTC seconds `seconds` in `zone` for the user:
// "2024-03-31 01:59:30 UTC+01:00"; in UTC when the zone is empty or unknown,
// empty for a time that is not a finite number.
std::string TrackTimeText(double seconds, const std::string& zone);
// A length for the user: "850 m", "12.3 km".
std::string TrackLengthText(double metres);
// Why a track file could not be loaded, for the user; empty for kOk.
std::string TrackFailureText(const TrackLoadOutcome& outcome);

}  // namespace tavimo::shell
