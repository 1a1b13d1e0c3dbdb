/*
 * Reads track files on one worker thread and hands the results to the GUI thread, where the
 * session keeps the loaded tracks, their merged timeline and the zone of its first point, and
 * publishes them as map layers. Worker-only state sits in WorkerSide, shared by pointer with every
 * queued task. GUI state changes only in closures posted under a generation, so Clear or
 * destruction makes answers still in flight do nothing. Prepare builds a geotagger from the
 * timeline current when it is called.
 */
#include "shell/track_session.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "shell/texts.h"
#include "tracks/time_zones.h"

namespace tavimo::shell {
namespace {

// A failure's sentence with the reader's own words after it.
constexpr const char* kWithReason = QT_TRANSLATE_NOOP("tavimo", "%1（%2）");

}  // namespace

// What only the worker thread touches: the tracks as it has read them (a
// Load adds to them, a Clear empties them, in the order they were asked
// for) and the zone finder, whose script engine belongs to that thread.
struct TrackSession::WorkerSide {
  // The worker's own list: each posted answer carries a copy of it to the GUI side.
  std::vector<LoadedTrack> tracks;
  // Keeps counting across Clear, which empties only the tracks, so ids are not handed out twice.
  std::uint32_t next_id = 0;
  std::unique_ptr<tracks::ZoneFinder> zones;
  // Handed to ReadTrackFile so that destruction can cut short a read already running.
  std::atomic<bool> cancel = false;  // any thread

  // The finder is built lazily on first use, so on the worker thread; a zone IsKnownZone rejects
  // becomes empty, which the time helpers treat as UTC or as an unknown offset.
  std::string ZoneAt(double lat, double lng) {
    if (!zones) zones = std::make_unique<tracks::ZoneFinder>();
    std::string zone = zones->ZoneAt(lat, lng);
    return tracks::IsKnownZone(zone) ? zone : std::string();
  }
};

namespace {

constexpr double kMetresPerKilometre = 1000;

// The first timed point of `file`: its index, or file.time.size() when none.
std::size_t FirstTimedPoint(const tracks::TrackFile& file) {
  // Only kTrack lines are searched, in line order; timed points of other line kinds never count.
  for (const tracks::TrackLine& line : file.lines) {
    if (line.kind != tracks::LineKind::kTrack) continue;
    for (std::uint32_t i = line.begin; i < line.end; ++i) {
      if (std::isfinite(file.time[i])) return i;
    }
  }
  return file.time.size();
}

// The seconds `zone` is ahead of UTC at `seconds`; NaN when not known.
double ZoneOffsetAt(const std::string& zone, double seconds) {
  // The time is floored to whole seconds first, so -0.5 is read as -1.
  if (zone.empty() || !std::isfinite(seconds)) return std::nan("");
  const QTimeZone time_zone(QByteArray::fromStdString(zone));
  if (!time_zone.isValid()) return std::nan("");
  return time_zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(seconds)),
                                                               QTimeZone::utc()));
}

// The map's view of `tracks`.
std::shared_ptr<const bridge::TrackLayers> LayersOf(const std::vector<LoadedTrack>& tracks, std::uint64_t version) {
  // Each call in the session gets a new ++layers_version_, so the receiver can tell newer views
  // from older ones.
  auto layers = std::make_shared<bridge::TrackLayers>();
  layers->version = version;
  for (const LoadedTrack& track : tracks) {
    const tracks::TrackSummary& summary = track.shape->Summary();
    bridge::TrackLayer layer;
    layer.id = track.id;
    layer.shape = track.shape;
    layer.start_text = TrackTimeText(summary.start, track.zone);
    layer.end_text = TrackTimeText(summary.end, track.zone);
    // The offset is taken at the track's start only.
    layer.local_offset_seconds = ZoneOffsetAt(track.zone, summary.start);
    layers->layers.push_back(std::move(layer));
  }
  return layers;
}

}  // namespace

TrackSession::TrackSession(PostToGui post, Publish publish)
    : post_(std::move(post)),
      publish_(std::move(publish)),
      worker_side_(std::make_shared<WorkerSide>()),
      worker_(std::make_unique<WorkerThread>("tavimo-tracks")) {}

TrackSession::~TrackSession() {
  // Closing both generations first makes any answer already posted do nothing once this object is
  // gone.
  loads_generation_.Close();
  prepare_generation_.Close();
  worker_side_->cancel = true;
  // The zone finder's script engine goes on the thread that made it.
  worker_->Run([side = worker_side_] { side->zones.reset(); });
  worker_.reset();
}

void TrackSession::Load(std::vector<std::string> paths, Loaded done) {
  // Counts loads whose answer has not yet arrived; the posted answer decrements it.
  ++loads_;
  // Current rather than Next: successive loads share one generation, so every answer lands; only
  // Clear and destruction move it.
  const std::uint64_t generation = loads_generation_.Current();
  worker_->Run([this, side = worker_side_, paths = std::move(paths), done = std::move(done), generation,
                generations = loads_generation_, post = post_]() mutable {
    std::vector<TrackLoadOutcome> outcomes;
    for (const std::string& path : paths) {
      TrackLoadOutcome outcome;
      outcome.path = path;
      const tracks::TrackRead read = tracks::ReadTrackFile(path, &side->cancel);
      outcome.code = read.code;
      outcome.reason = read.reason;
      // A failed read adds no track; its outcome keeps only the path, code and reason.
      if (read.code == tracks::TrackReadCode::kOk && read.file != nullptr) {
        outcome.points = read.file->lat.size();
        outcome.skipped = read.file->skipped;
        LoadedTrack track;
        track.id = side->next_id++;
        track.shape = std::make_shared<const tracks::TrackShape>(read.file);
        const std::size_t first = FirstTimedPoint(*read.file);
        // A file without any timed point keeps an empty zone.
        if (first < read.file->time.size()) track.zone = side->ZoneAt(read.file->lat[first], read.file->lng[first]);
        // A file loaded again replaces its track, keeping its place and colour.
        const auto same = std::find_if(side->tracks.begin(), side->tracks.end(),
                                       [&path](const LoadedTrack& old) { return old.shape->File()->path == path; });
        // Matched by the exact path text, so the replaced track keeps its id and position in the
        // list.
        if (same != side->tracks.end()) {
          track.id = same->id;
          *same = std::move(track);
        } else {
          side->tracks.push_back(std::move(track));
        }
      }
      outcomes.push_back(std::move(outcome));
    }
    // The timeline is rebuilt from every loaded track after each load, not from the new files
    // alone.
    std::vector<std::shared_ptr<const tracks::TrackFile>> files;
    for (const LoadedTrack& track : side->tracks) files.push_back(track.shape->File());
    auto timeline = std::make_shared<const tracks::TrackTimeline>(files);
    std::string zone;
    if (!timeline->empty()) zone = side->ZoneAt(timeline->Lats().front(), timeline->Lngs().front());
    // An empty timeline is stored as null, which Prepare takes as nothing to tag against.
    if (timeline->empty()) timeline.reset();
    // `this` is used only on the GUI thread, and only while the generation
    // is current: the destructor closes it first.
    generations.Post(post, generation,
                     [this, tracks = side->tracks, timeline = std::move(timeline), zone = std::move(zone),
                      outcomes = std::move(outcomes), done = std::move(done)]() mutable {
                       --loads_;
                       tracks_ = std::move(tracks);
                       timeline_ = std::move(timeline);
                       zone_ = std::move(zone);
                       // Published after every answered load, even one in which all files failed.
                       if (publish_) publish_(LayersOf(tracks_, ++layers_version_));
                       if (done) done(outcomes);
                     });
  });
}

void TrackSession::Clear() {
  // Moving both generations drops the answers of loads and prepares in flight, and loads_ is
  // zeroed because those answers will never decrement it.
  loads_generation_.Next();
  prepare_generation_.Next();
  loads_ = 0;
  // Queued on the worker like the loads, so the tracks of loads queued before this Clear do not
  // carry over into later lists.
  worker_->Run([side = worker_side_] { side->tracks.clear(); });
  const bool had_tracks = !tracks_.empty();
  tracks_.clear();
  timeline_.reset();
  zone_.clear();
  // Publishes only when there were layers to take off the map.
  if (had_tracks && publish_) publish_(LayersOf(tracks_, ++layers_version_));
}

void TrackSession::Prepare(std::vector<tracks::GeotagPhoto> photos, std::string zone, Prepared done) {
  // Next: each Prepare supersedes the earlier ones, so only the newest answer reaches `done`.
  const std::uint64_t generation = prepare_generation_.Next();
  // Captures the timeline shared at call time; a load that finishes later does not change what
  // this task tags against.
  worker_->Run([timeline = timeline_, photos = std::move(photos), zone = std::move(zone), done = std::move(done),
                generation, generations = prepare_generation_, post = post_]() mutable {
    std::shared_ptr<const tracks::Geotagger> tagger;
    // Without a timeline, `done` is still called, with a null tagger.
    if (timeline != nullptr) tagger = std::make_shared<const tracks::Geotagger>(timeline, std::move(photos), zone);
    generations.Post(post, generation, [tagger = std::move(tagger), done = std::move(done)] {
      if (done) done(tagger);
    });
  });
}

// Non-finite seconds give an empty text; an empty or invalid zone falls back to UTC. An offset of
// -19800 s is 5 h 30 min, written "UTC-05:30".
std::string TrackTimeText(double seconds, const std::string& zone) {
  if (!std::isfinite(seconds)) return {};
  QTimeZone time_zone = zone.empty() ? QTimeZone::utc() : QTimeZone(QByteArray::fromStdString(zone));
  if (!time_zone.isValid()) time_zone = QTimeZone::utc();
  const QDateTime when = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(seconds)), time_zone);
  const int offset = when.offsetFromUtc();
  // "UTC+HH:MM" is 9 characters, and the buffer has room for the terminating null.
  char zone_text[16];
  std::snprintf(zone_text, sizeof zone_text, "UTC%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 3600,
                std::abs(offset) % 3600 / 60);
  return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")).toStdString() + zone_text;
}

std::string TrackLengthText(double metres) {
  char text[32];
  // NaN and negative lengths are shown as 0 m.
  if (!std::isfinite(metres) || metres < 0) metres = 0;
  // %.0f rounds, so 999.6 m shows as "1000 m", while 1500 m shows as "1.5 km".
  if (metres < kMetresPerKilometre) {
    std::snprintf(text, sizeof text, "%.0f m", metres);
  } else {
    std::snprintf(text, sizeof text, "%.1f km", metres / kMetresPerKilometre);
  }
  return text;
}

// kOk gives an empty text; for the other codes, the translated sentence for the code comes first.
std::string TrackFailureText(const TrackLoadOutcome& outcome) {
  std::string what;
  switch (outcome.code) {
    case tracks::TrackReadCode::kOk:
      return {};
    case tracks::TrackReadCode::kUnreadable:
      what = TrText(QT_TRANSLATE_NOOP("tavimo", "无法读取"));
      break;
    case tracks::TrackReadCode::kTooLarge:
      what = TrText(QT_TRANSLATE_NOOP("tavimo", "轨迹文件过大"));
      break;
    case tracks::TrackReadCode::kTooManyPoints:
      what = TrText(QT_TRANSLATE_NOOP("tavimo", "轨迹点过多"));
      break;
    case tracks::TrackReadCode::kMalformed:
      what = TrText(QT_TRANSLATE_NOOP("tavimo", "文件格式有误"));
      break;
    case tracks::TrackReadCode::kUnknownFormat:
      what = TrText(QT_TRANSLATE_NOOP("tavimo", "不是 GPX、KML 或 GeoJSON 轨迹文件"));
      break;
    case tracks::TrackReadCode::kNoPoints:
      what = TrText(QT_TRANSLATE_NOOP("tavimo", "文件中没有轨迹点"));
      break;
    case tracks::TrackReadCode::kCancelled:
      what = TrText(QT_TRANSLATE_NOOP("tavimo", "已取消"));
      break;
  }
  // The reader's reason is appended only when it adds something: an empty reason, or one equal to
  // the sentence, leaves the sentence alone.
  return outcome.reason.empty() || outcome.reason == what
             ? what
             : Fill(TrText(kWithReason), {what, outcome.reason});
}

}  // namespace tavimo::shell
