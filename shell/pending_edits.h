#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/photo_record.h"

namespace tavimo::shell {

// A photo as the window knows it: its file, its record id in the folder shown
// (what the map's markers go by) and its size and time when it was read.
struct PhotoRef {
  std::string path;                              // absolute
  std::optional<std::uint32_t> id;               // none when its folder is not the one shown
  std::optional<catalogue::FileStamp> stamp;     // as the scan saw it; none when not known
};

// A position given in the window and not yet written.
struct PendingEdit {
  PhotoRef photo;
  std::optional<catalogue::LngLat> wgs84;  // none: the position is to be removed
  std::optional<double> altitude;          // metres, written with the position when given
  // Set for a position matched to a GPS track: seconds from the photo's
  // instant to the nearest track point. None for one placed by hand.
  std::optional<double> gap_seconds;
};

// What the map draws of the pending edits: the photos given a position, with
// that position, and whether markers can be dragged ("编辑位置").
struct PendingSnapshot {
  std::vector<std::uint32_t> ids;
  std::vector<catalogue::LngLat> wgs84;  // parallel to ids
  // Parallel to ids: a track match's gap_seconds, NaN for a position placed by hand.
  std::vector<double> gap_seconds;
  bool edit_mode = false;
  std::uint64_t version = 0;  // rises with each snapshot
};

// The positions given in the window and not yet written, by photo file. After
// each change a new snapshot goes to `publish` and `changed` is called (the
// status bar, the list). GUI thread only.
class PendingEdits {
 public:
  using Publish = std::function<void(const PendingSnapshot& snapshot)>;
  // `publish` may be empty (nothing is drawn).
  explicit PendingEdits(Publish publish);

  // Called after every change; replaces the one before.
  void OnChanged(std::function<void()> changed);

  // Gives `photos` the WGS-84 position `wgs84`, or its removal (nullopt);
  // replaces what was pending for them. Photos without a path are passed over.
  void Set(const std::vector<PhotoRef>& photos, std::optional<catalogue::LngLat> wgs84);
  // Replaces every track match pending (edits with gap_seconds) by
  // `matches`, in one change: edits placed by hand stay unless `matches`
  // names their photo. Entries without a path or a position are passed over.
  void ReplaceMatches(std::vector<PendingEdit> matches);
  // Forgets what is pending for the photos at `paths`; nothing for others.
  void Drop(const std::vector<std::string>& paths);
  // Forgets everything pending.
  void DropAll();
  // Sets each entry's id anew from `id_of` (after a folder is read again or
  // another one is shown): an entry whose photo has no id there gets none,
  // and is not drawn, but stays pending.
  void Remap(const std::function<std::optional<std::uint32_t>(const std::string& path)>& id_of);

  // The edit of the photo with record id `id`; null when none is pending.
  const PendingEdit* FindId(std::uint32_t id) const;
  // The edit of the photo at `path`; null when none is pending.
  const PendingEdit* FindPath(const std::string& path) const;
  // Every pending edit, by path.
  std::vector<PendingEdit> All() const;
  std::size_t Count() const { return edits_.size(); }
  // How many of them are track matches.
  std::size_t MatchCount() const { return matches_; }

  // "编辑位置": whether the map lets markers be dragged. Publishes on a change.
  bool EditMode() const { return edit_mode_; }
  void SetEditMode(bool on);

  // The snapshot as it stands now (what was published last).
  PendingSnapshot Snapshot() const;

 private:
  void Changed();

  Publish publish_;
  std::function<void()> changed_;
  std::map<std::string, PendingEdit> edits_;  // by path
  std::map<std::uint32_t, std::string> paths_by_id_;
  std::size_t matches_ = 0;  // entries with gap_seconds
  bool edit_mode_ = false;
  std::uint64_t version_ = 0;
};

// The text of a position for the user and the clipboard: "纬度, 经度" in
// degrees with 7 decimals ("39.9087000, 116.3975000").
std::string PositionText(catalogue::LngLat wgs84);
// A track match's gap for the user: "距最近轨迹点 12 秒", "… 2 分 5 秒",
// "… 3 小时 4 分" (as the map page says it); empty for NaN.
std::string GapText(double seconds);
// Reads a position from text as PositionText writes it, or as maps and other
// programs copy one: "lat, lng" or "lat lng", decimal degrees, optionally with
// "°" and N/S/E/W letters (then in either order). Nullopt when the text is no
// position or is out of range (|lat| > 90, |lng| > 180).
std::optional<catalogue::LngLat> ParsePositionText(const std::string& text);

}  // namespace tavimo::shell
