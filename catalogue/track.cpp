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
    : TrackIndex(std::move(points), datum, nullptr) {}

TrackIndex TrackIndex::Extended(std::shared_ptr<const PointList> points) const {
  return TrackIndex(std::move(points), datum_, this);
}

TrackIndex::TrackIndex(std::shared_ptr<const PointList> points, Datum datum, const TrackIndex* before)
    : points_(std::move(points)), datum_(datum) {
  struct Entry {
    std::int64_t time;
    std::uint32_t id;
    std::uint32_t index;
    bool operator<(const Entry& other) const {
      return std::tie(time, id, index) < std::tie(other.time, other.id, other.index);
    }
  };
  const std::size_t known =
      before != nullptr && before->points_->size() <= points_->size() ? before->points_->size() : 0;
  const std::size_t kept = known == 0 ? 0 : before->order_.size();
  std::vector<Entry> added;
  for (std::size_t i = known; i < points_->size(); ++i) {
    const MapPoint& point = (*points_)[i];
    const LngLat position = PositionIn(point, datum_);
    if (point.local_time == kUnknownTime || !std::isfinite(position.lng) || !std::isfinite(position.lat)) continue;
    added.push_back({point.local_time, point.id, static_cast<std::uint32_t>(i)});
  }
  std::sort(added.begin(), added.end());
  order_.reserve(kept + added.size());
  times_.reserve(kept + added.size());
  // The day of the last point added, and where it ends: times come rising,
  // so a day is worked out only once a time reaches that end.
  std::int64_t day = 0;
  std::int64_t day_end = 0;
  const auto add = [this, &day, &day_end](std::int64_t time, std::uint32_t index) {
    if (order_.empty() || time >= day_end) {
      const std::int64_t day_of_time = DayNumber(time);
      if (order_.empty() || day_of_time != day) day_starts_.push_back(order_.size());
      day = day_of_time;
      day_end = (day + 1) * kSecondsPerDay;
    }
    order_.push_back(index);
    times_.push_back(time);
  };
  // The points known before are in order already: a merge puts each added
  // point where a whole sort would have. Ids are looked up only for equal times.
  std::size_t next = 0;
  for (std::size_t k = 0; k < kept; ++k) {
    const std::int64_t time = before->times_[k];
    const std::uint32_t index = before->order_[k];
    for (; next < added.size() && added[next].time <= time; ++next) {
      if (added[next].time == time && !(added[next] < Entry{time, (*points_)[index].id, index})) break;
      add(added[next].time, added[next].index);
    }
    add(time, index);
  }
  for (; next < added.size(); ++next) add(added[next].time, added[next].index);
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
