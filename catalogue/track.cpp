#include "catalogue/track.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tavimo::catalogue {
namespace {

// The part of a day the filter lets through: positions [begin, end) of the track order.
struct DaySlice {
  std::int64_t day = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// How many of the day's `count` points stay when `budget` points are shared
// among `interior` points that are neither a day's first nor its last.
std::size_t Kept(std::size_t count, std::size_t budget, std::size_t interior) {
  const std::size_t ends = std::min<std::size_t>(count, 2);
  if (count <= 2 || interior == 0) return ends;
  // At most 1e6 × 2e4 here: no overflow in 64 bits.
  return ends + (count - 2) * budget / interior;
}

}  // namespace

TrackIndex::TrackIndex(std::shared_ptr<const PointList> points, Datum datum)
    : points_(std::move(points)), datum_(datum) {
  struct Entry {
    std::int64_t time;
    std::uint32_t id;
    std::uint32_t index;
  };
  std::vector<Entry> entries;
  for (std::uint32_t i = 0; i < points_->size(); ++i) {
    const MapPoint& point = (*points_)[i];
    const LngLat position = PositionIn(point, datum_);
    if (point.local_time == kUnknownTime || !std::isfinite(position.lng) || !std::isfinite(position.lat)) continue;
    entries.push_back({point.local_time, point.id, i});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.time, a.id, a.index) < std::tie(b.time, b.id, b.index);
  });
  order_.reserve(entries.size());
  times_.reserve(entries.size());
  std::int64_t day = 0;
  for (const Entry& entry : entries) {
    const std::int64_t day_of_entry = DayNumber(entry.time);
    if (order_.empty() || day_of_entry != day) {
      day = day_of_entry;
      day_starts_.push_back(order_.size());
    }
    order_.push_back(entry.index);
    times_.push_back(entry.time);
  }
  day_starts_.push_back(order_.size());
}

std::vector<TrackDay> TrackIndex::DaysIn(const TimeFilter& filter, std::size_t most) const {
  std::size_t lo = 0;
  std::size_t hi = order_.size();
  if (filter) {
    lo = static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), filter->from) - times_.begin());
    hi = static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), filter->to) - times_.begin());
  }
  std::vector<TrackDay> days;
  if (lo >= hi) return days;
  // The day holding `lo`: the last that begins at or before it.
  auto start = std::upper_bound(day_starts_.begin(), day_starts_.end(), lo) - 1;
  std::vector<DaySlice> slices;
  for (; *start < hi; ++start) {
    const std::size_t begin = std::max(*start, lo);
    const std::size_t end = std::min(*(start + 1), hi);
    slices.push_back({DayNumber(times_[*start]), begin, end});
  }
  const std::size_t total = hi - lo;
  std::size_t ends = 0;
  for (const DaySlice& slice : slices) ends += std::min<std::size_t>(slice.size(), 2);
  const std::size_t interior = total - ends;
  const std::size_t budget = most > ends ? most - ends : 0;
  days.reserve(slices.size());
  for (const DaySlice& slice : slices) {
    TrackDay day{slice.day, {}};
    const std::size_t count = slice.size();
    const std::size_t keep = total <= most ? count : Kept(count, budget, interior);
    day.positions.reserve(keep);
    for (std::size_t j = 0; j < keep; ++j) {
      // Evenly over the day, the first and the last included.
      const std::size_t at = keep == 1 ? 0 : (j * (count - 1) + (keep - 1) / 2) / (keep - 1);
      day.positions.push_back(PositionIn((*points_)[order_[slice.begin + at]], datum_));
    }
    days.push_back(std::move(day));
  }
  return days;
}

}  // namespace tavimo::catalogue
