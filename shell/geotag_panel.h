#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/photo_catalogue.h"
#include "platform/window_runtime.h"
#include "shell/pending_edits.h"
#include "shell/track_session.h"
#include "tracks/geotag.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

namespace tavimo::shell {

class MainWindow;

// What placing photos by a track uses of the rest of the window.
struct GeotagContext {
  const catalogue::PhotoTables& tables;  // the folder shown
  platform::WindowRuntime& window;       // messages
  TrackSession& tracks;
  PendingEdits& pending;  // where matches go, beside the positions placed by hand
  // The size and time of photo `id` when the scan read it; nullopt when not known.
  std::function<std::optional<catalogue::FileStamp>(std::uint32_t id)> stamp_of;
};

// How the panel matches: the zone for photos without their own offset, the
// camera clock's offset, the limits and whether positions are replaced.
struct GeotagSettings {
  std::string zone;
  std::int64_t clock_offset = 0;  // true time = camera time + offset
  tracks::MatchLimits limits;
  bool overwrite = false;
};

// What a round of matching gave, for the panel's count.
struct GeotagTally {
  std::size_t photos = 0;
  std::size_t matched = 0;
  std::size_t kept = 0;     // had a position, or one placed by hand, and were left alone
  std::size_t undated = 0;  // no date taken
};

// The photo a matcher's photo i stands for, as the pending edits take it,
// and the position it has now (nullopt for none).
struct GeotagTarget {
  PhotoRef photo;
  std::optional<catalogue::LngLat> position;
};

// The pending track matches for `targets` (parallel to `matches`): every
// photo matched, but not those whose edit placed by hand is pending (unless
// `overwrite`) nor those already at the matched place; `tally` counts them.
std::vector<PendingEdit> MatchesToPend(const std::vector<GeotagTarget>& targets,
                                       const std::vector<tracks::Match>& matches, const PendingEdits& pending,
                                       bool overwrite, GeotagTally* tally);

// "用轨迹定位照片…": the zone, the camera clock offset (text, spin box and
// slider, kept alike), the limits, "覆盖已有位置", "对齐一张照片" and the
// count of photos matched. Each change matches the photos again at once
// and replaces the pending track matches, so the markers move as the user
// tunes. Hidden, not deleted, when closed. GUI thread only.
class GeotagPanel : public QDialog {
  Q_OBJECT

 public:
  GeotagPanel(GeotagContext context, MainWindow& window);

  // Shows the panel and makes the photos of the folder shown ready for
  // matching; false (and a message) when no track with times is loaded.
  bool Open();
  // The tracks changed, or the folder's photos are all read: ready the
  // photos again when shown.
  void Refresh();
  // A scan has begun to read the folder again: nothing is matched until its
  // photos are in (Refresh).
  void Suspend();
  // The user clicked a track at `wgs84`; with "对齐一张照片" on, the clock
  // offset is solved from the photo selected in the list and the track
  // point clicked (within `metres`).
  void OnTrackPicked(catalogue::LngLat wgs84, double metres);

  const GeotagSettings& Settings() const { return settings_; }
  // Sets the clock offset as the controls would (tests, the alignment).
  void SetClockOffset(std::int64_t seconds);
  const GeotagTally& Tally() const { return tally_; }
  // True while the photos are being made ready.
  bool Preparing() const { return preparing_; }
  // The matcher in use; null before the photos are ready.
  const std::shared_ptr<const tracks::Geotagger>& Tagger() const { return tagger_; }

 private:
  void Prepare();
  void OnPrepared(std::shared_ptr<const tracks::Geotagger> tagger, std::vector<GeotagTarget> targets);
  // Matches on the next turn of the event loop, once for any number of changes.
  void MatchSoon();
  void Match();
  void ShowOffset();
  void ShowCount();
  std::optional<std::size_t> SelectedPhoto() const;
  void Notice(const std::string& text);

  GeotagContext context_;
  MainWindow& window_;
  GeotagSettings settings_;
  bool zone_chosen_ = false;  // the user chose the zone: tracks loaded later leave it
  bool preparing_ = false;
  std::shared_ptr<const tracks::Geotagger> tagger_;
  std::vector<GeotagTarget> targets_;  // parallel to tagger_->Photos()
  std::vector<tracks::Match> matches_;  // reused by each round
  GeotagTally tally_;
  std::size_t undated_ = 0;  // photos of tagger_ without a date taken
  QTimer match_timer_;
  std::int64_t slider_centre_ = 0;

  QComboBox* zone_;
  QLineEdit* offset_text_;
  QSpinBox* offset_seconds_;
  QSlider* offset_slider_;
  QSpinBox* max_interpolation_;
  QSpinBox* max_extrapolation_;
  QCheckBox* overwrite_;
  QPushButton* align_;
  QPushButton* clear_;
  QLabel* count_;
  QLabel* hint_;
};

// The GPS tracks in the window: the "文件" menu, loading (from the menu,
// drops, the command line) with its notices, the panel and the track
// clicks. GUI thread only; the context's parts and `window` outlive it.
class Geotagging : public QObject {
 public:
  Geotagging(GeotagContext context, MainWindow& window);
  ~Geotagging() override;

  // Loads track files; the status bar says what each gave, a message what
  // failed. `done` (may be empty) is called once they are loaded.
  void Load(std::vector<std::string> paths, std::function<void()> done = {});
  // "移除轨迹": removes every track and the matches pending from them.
  void ClearTracks();
  // "用轨迹定位照片…"
  GeotagPanel* OpenPanel();
  GeotagPanel* Panel() const { return panel_; }
  // A new listing of the folder shown: its photos are being read.
  void OnListing();
  // The folder's photos are all read.
  void OnScanned();
  // A click on a track on the map (GUI thread).
  void OnTrackPicked(catalogue::LngLat wgs84, double metres);

 private:
  GeotagContext context_;
  MainWindow& window_;
  QPointer<GeotagPanel> panel_;
};

// Splits dropped names ("\r\n" between them) into track files (by their
// extension, see tracks::HasTrackExtension) and the rest, joined again.
struct DropSplit {
  std::vector<std::string> tracks;
  std::string rest;
};
DropSplit SplitDroppedTracks(const std::string& names);

}  // namespace tavimo::shell
