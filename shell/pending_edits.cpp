/*
 * Holds the positions waiting to be written to photos, keyed by path, with an index from record id
 * to path. It also parses pasted position text and formats positions and gaps. Set places photos
 * by hand, ReplaceMatches installs track matches (the entries carrying gap_seconds), Drop and
 * DropAll remove entries, and Remap rebuilds the id index. Each change runs through Changed, which
 * raises version_, publishes a Snapshot built from the id index, then calls the change callback.
 * The mutators keep matches_, the count of entries with gap_seconds, and paths_by_id_ in step with
 * edits_.
 */
#include "shell/pending_edits.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>
#include <utility>

#include "shell/texts.h"
namespace tavimo::shell {
namespace {

// ParsePositionText checks magnitudes against these bounds, so exactly 90 or 180 still passes.
constexpr double kMaxLatitude = 90;
constexpr double kMaxLongitude = 180;
constexpr std::string_view kDegreeSign = "\xC2\xB0";  // "°" in UTF-8
// A track match's gap, by its size.
constexpr const char* kGapSeconds = QT_TRANSLATE_NOOP("tavimo", "距最近轨迹点 %1 秒");
// Each placeholder takes a whole number; GapText picks one of the three by the gap's size.
constexpr const char* kGapMinutes = QT_TRANSLATE_NOOP("tavimo", "距最近轨迹点 %1 分 %2 秒");
constexpr const char* kGapHours = QT_TRANSLATE_NOOP("tavimo", "距最近轨迹点 %1 小时 %2 分");

// One coordinate of a pasted position: its value and the hemisphere letter
// that came with it (0 when none did).
struct Coordinate {
  double value = 0;
  // Always upper case once set, since ParseCoordinate stores the upper-cased letter.
  char hemisphere = 0;
};

// Reads "39.9", "-74.04", "39.9N", "N39.9", "116.4 E" as one coordinate;
// nullopt for anything else.
std::optional<Coordinate> ParseCoordinate(std::string token) {
  Coordinate coordinate;
  // Every degree sign is removed, wherever it stands, so "39.9°N" reads as "39.9N".
  for (std::size_t at = token.find(kDegreeSign); at != std::string::npos; at = token.find(kDegreeSign)) {
    token.erase(at, kDegreeSign.size());
  }
  const auto letter = [](char c) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == 'N' || upper == 'S' || upper == 'E' || upper == 'W' ? upper : char{0};
  };
  // A trailing letter is tried first, a leading one only without it: "N39.9E" keeps E, then fails
  // on the "N39.9" left.
  if (!token.empty() && letter(token.back()) != 0) {
    coordinate.hemisphere = letter(token.back());
    token.pop_back();
  } else if (!token.empty() && letter(token.front()) != 0) {
    coordinate.hemisphere = letter(token.front());
    token.erase(0, 1);
  }
  if (token.empty()) return std::nullopt;
  const char* first = token.data();
  const char* last = token.data() + token.size();
  // std::from_chars does not accept a leading '+', so one is skipped here.
  if (*first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, coordinate.value);
  // The whole token must be the number: in "39.9x" the x is left unread and the token fails, as do
  // inf and nan.
  if (error != std::errc() || end != last || !std::isfinite(coordinate.value)) return std::nullopt;
  // A letter with a negative value is refused: "-39.9S" gives nullopt, while "39.9S" becomes
  // -39.9.
  if (coordinate.hemisphere != 0 && coordinate.value < 0) return std::nullopt;
  if (coordinate.hemisphere == 'S' || coordinate.hemisphere == 'W') coordinate.value = -coordinate.value;
  return coordinate;
}

// The text split at commas, semicolons and white space, empty pieces dropped;
// a hemisphere letter standing alone joins the number before it.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::string current;
  const auto flush = [&] {
    if (current.empty()) return;
    // In "116.4 E" the lone E is glued to the token before it; a lone letter first in the text
    // stays a token of its own and later fails to parse.
    const bool lone_letter = current.size() == 1 && std::string_view("NSEWnsew").find(current[0]) != std::string::npos;
    if (lone_letter && !tokens.empty()) {
      tokens.back() += current;
    } else {
      tokens.push_back(current);
    }
    current.clear();
  };
  for (const char c : text) {
    // Runs of separators give no empty tokens, because flush skips an empty piece.
    if (c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c)) != 0) {
      flush();
    } else {
      current += c;
    }
  }
  flush();
  return tokens;
}

}  // namespace

PendingEdits::PendingEdits(Publish publish) : publish_(std::move(publish)) {}

void PendingEdits::OnChanged(std::function<void()> changed) { changed_ = std::move(changed); }

void PendingEdits::Set(const std::vector<PhotoRef>& photos, std::optional<catalogue::LngLat> wgs84) {
  bool any = false;
  for (const PhotoRef& photo : photos) {
    // The path is the key, so photos without one are skipped.
    if (photo.path.empty()) continue;
    // The old entry's id and match count are undone first, because the new photo may carry a
    // different id.
    if (const auto old = edits_.find(photo.path); old != edits_.end()) {
      if (old->second.photo.id) paths_by_id_.erase(*old->second.photo.id);
      if (old->second.gap_seconds) --matches_;
    }
    // The entry is replaced whole, so a hand placement clears altitude and gap and takes the photo
    // out of matches_.
    edits_[photo.path] = PendingEdit{photo, wgs84, std::nullopt, std::nullopt};
    if (photo.id) paths_by_id_[*photo.id] = photo.path;
    any = true;
  }
  if (any) Changed();
}

void PendingEdits::ReplaceMatches(std::vector<PendingEdit> matches) {
  // Most photos matched before are matched again, a little further along:
  // their entries are updated where they are, and only the rest removed.
  bool any = false;
  // Entries touched by this call, by address; the sweep below keeps them and removes every other
  // matched entry.
  std::unordered_set<const PendingEdit*> kept;
  kept.reserve(matches.size());
  for (PendingEdit& match : matches) {
    // A match without a path or a position is ignored, so a photo matched before is swept away
    // below.
    if (match.photo.path.empty() || !match.wgs84) continue;
    // NaN marks a match whose gap is unknown, so a set gap_seconds stays the sign of a track
    // match.
    if (!match.gap_seconds) match.gap_seconds = std::numeric_limits<double>::quiet_NaN();
    const auto [at, added] = edits_.try_emplace(match.photo.path);
    PendingEdit& edit = at->second;
    // An existing entry is updated field by field; the id index changes only when the id does.
    if (!added) {
      if (edit.photo.id != match.photo.id) {
        if (edit.photo.id) paths_by_id_.erase(*edit.photo.id);
        if (match.photo.id) paths_by_id_[*match.photo.id] = match.photo.path;
      }
      if (!edit.gap_seconds) ++matches_;  // placed by hand until now
      edit.photo.id = match.photo.id;
      edit.photo.stamp = match.photo.stamp;
      edit.wgs84 = match.wgs84;
      edit.altitude = match.altitude;
      edit.gap_seconds = match.gap_seconds;
    } else {
      if (match.photo.id) paths_by_id_[*match.photo.id] = match.photo.path;
      edit = std::move(match);
      ++matches_;
    }
    kept.insert(&edit);
    any = true;
  }
  for (auto at = edits_.begin(); at != edits_.end();) {
    // Hand placements (no gap) survive. If A and B were matched and only A is matched now, B goes
    // and matches_ falls from 2 to 1.
    if (!at->second.gap_seconds || kept.count(&at->second) != 0) {
      ++at;
      continue;
    }
    if (at->second.photo.id) paths_by_id_.erase(*at->second.photo.id);
    at = edits_.erase(at);
    --matches_;
    any = true;
  }
  if (any) Changed();
}

void PendingEdits::Drop(const std::vector<std::string>& paths) {
  bool any = false;
  for (const std::string& path : paths) {
    const auto found = edits_.find(path);
    // Paths not pending are skipped; Changed runs once, and only if something was removed.
    if (found == edits_.end()) continue;
    if (found->second.photo.id) paths_by_id_.erase(*found->second.photo.id);
    if (found->second.gap_seconds) --matches_;
    edits_.erase(found);
    any = true;
  }
  if (any) Changed();
}

void PendingEdits::DropAll() {
  // An empty set raises no notification.
  if (edits_.empty()) return;
  edits_.clear();
  paths_by_id_.clear();
  matches_ = 0;
  Changed();
}

void PendingEdits::Remap(const std::function<std::optional<std::uint32_t>(const std::string& path)>& id_of) {
  paths_by_id_.clear();
  // Every entry's id is asked again, and Changed runs even when nothing differed.
  for (auto& [path, edit] : edits_) {
    edit.photo.id = id_of(path);
    if (edit.photo.id) paths_by_id_[*edit.photo.id] = path;
  }
  Changed();
}

const PendingEdit* PendingEdits::FindId(std::uint32_t id) const {
  const auto found = paths_by_id_.find(id);
  // Two lookups, id to path and path to entry; nullptr when either misses.
  return found == paths_by_id_.end() ? nullptr : FindPath(found->second);
}

const PendingEdit* PendingEdits::FindPath(const std::string& path) const {
  const auto found = edits_.find(path);
  return found == edits_.end() ? nullptr : &found->second;
}

std::vector<PendingEdit> PendingEdits::All() const {
  std::vector<PendingEdit> all;
  all.reserve(edits_.size());
  for (const auto& [path, edit] : edits_) all.push_back(edit);
  return all;
}

void PendingEdits::SetEditMode(bool on) {
  // Edit mode travels in the snapshot, so a real change is published too.
  if (edit_mode_ == on) return;
  edit_mode_ = on;
  Changed();
}

PendingSnapshot PendingEdits::Snapshot() const {
  PendingSnapshot snapshot;
  snapshot.edit_mode = edit_mode_;
  snapshot.version = version_;
  // By id, as the map's markers go.
  for (const auto& [id, path] : paths_by_id_) {
    // at() relies on the id index naming only paths present in edits_.
    const PendingEdit& edit = edits_.at(path);
    // An entry without a position stays pending but is left out of the snapshot.
    if (!edit.wgs84) continue;
    snapshot.ids.push_back(id);
    snapshot.wgs84.push_back(*edit.wgs84);
    // Hand placements go out as NaN, the same as a match whose gap is unknown.
    snapshot.gap_seconds.push_back(edit.gap_seconds ? *edit.gap_seconds : std::numeric_limits<double>::quiet_NaN());
  }
  return snapshot;
}

void PendingEdits::Changed() {
  // The version rises before publishing, so each snapshot carries a new number; publish runs
  // before the change callback.
  ++version_;
  if (publish_) publish_(Snapshot());
  if (changed_) changed_();
}

std::string PositionText(catalogue::LngLat wgs84) {
  char text[64];
  // Latitude first, seven decimals: lat 39.9, lng 116.4 gives "39.9000000, 116.4000000".
  std::snprintf(text, sizeof text, "%.7f, %.7f", wgs84.lat, wgs84.lng);
  return text;
}

std::string GapText(double seconds) {
  if (!std::isfinite(seconds)) return {};
  // The sign is dropped and the gap rounded: -89.6 s becomes 90, shown as 1 minute 30 seconds.
  const double rounded = std::round(std::fabs(seconds));
  // Gaps beyond 1e15 s are held at that value, so the cast to long long stays in range.
  const long long whole = rounded > 1e15 ? 1'000'000'000'000'000LL : static_cast<long long>(rounded);
  constexpr long long kMinute = 60;
  constexpr long long kHour = 3600;
  if (whole < kMinute) return Fill(TrText(kGapSeconds), {std::to_string(whole)});
  if (whole < kHour) return Fill(TrText(kGapMinutes), {std::to_string(whole / kMinute), std::to_string(whole % kMinute)});
  // Hours drop the seconds: 7325 s gives 2 hours 2 minutes.
  return Fill(TrText(kGapHours), {std::to_string(whole / kHour), std::to_string(whole % kHour / kMinute)});
}

std::optional<catalogue::LngLat> ParsePositionText(const std::string& text) {
  const std::vector<std::string> tokens = Tokens(text);
  // "39.9 N 116.4 E" gives exactly two tokens once the lone letters join their numbers.
  if (tokens.size() != 2) return std::nullopt;
  const std::optional<Coordinate> first = ParseCoordinate(tokens[0]);
  const std::optional<Coordinate> second = ParseCoordinate(tokens[1]);
  if (!first || !second) return std::nullopt;
  const auto is_latitude = [](char h) { return h == 'N' || h == 'S'; };
  const auto is_longitude = [](char h) { return h == 'E' || h == 'W'; };
  // Without letters the first number is the latitude and the second the longitude, and LngLat
  // takes lng first.
  catalogue::LngLat position{second->value, first->value};
  // One letter is not enough: "39.9N, 116.4" is refused because the second number has none.
  if (first->hemisphere != 0 || second->hemisphere != 0) {
    // With letters, each says which it is; both must be given, one of each.
    if (is_latitude(first->hemisphere) && is_longitude(second->hemisphere)) {
      position = {second->value, first->value};
    } else if (is_longitude(first->hemisphere) && is_latitude(second->hemisphere)) {
      position = {first->value, second->value};
    } else {
      return std::nullopt;
    }
  }
  // The range is checked after ordering, so "116.4, 39.9" fails, its latitude being 116.4.
  if (std::fabs(position.lat) > kMaxLatitude || std::fabs(position.lng) > kMaxLongitude) return std::nullopt;
  return position;
}

}  // namespace tavimo::shell
