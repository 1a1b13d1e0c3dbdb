#pragma once

// What the GPX/KML and GeoJSON readers share: the file they fill, the limits
// and the cancel flag they keep to.

#include <atomic>
#include <cstddef>
#include <streambuf>
#include <string>

#include "tracks/track_file.h"

namespace tavimo::tracks {

// Fills a TrackFile line by line. Points go straight into the flat arrays;
// a point whose position is unreadable is kept as NaN until its line ends,
// when the points not to keep are squeezed out and counted as skipped.
class TrackBuilder {
 public:
  TrackBuilder(TrackFile& file, const TrackLimits& limits, const std::atomic<bool>* cancel);

  TrackFile& File() { return file_; }

  // Opens a line of `kind` (a line still open is ended first).
  void BeginLine(LineKind kind, std::string name = {});
  // Adds a point to the open line (none open: ignored): NaN `lat` or `lng`
  // for an unreadable position, out-of-range degrees are made NaN here.
  // False once the read is to stop (see Stopped). With `counted` the point
  // was met already (see Meet).
  bool AddPoint(double lat, double lng, double ele, double time, bool counted = false);
  // The open line's first point's index in the flat arrays; its count.
  std::size_t LineBegin() const { return line_begin_; }
  std::size_t LinePoints() const { return file_.lat.size() - line_begin_; }
  bool LineOpen() const { return line_open_; }
  // Ends the open line as `kind`: on a kTrack line a point without a time is
  // skipped, on other lines times are cleared; an empty line is dropped.
  void EndLine(LineKind kind);
  // Adds a waypoint; one whose position is unreadable or out of range is
  // counted as skipped instead. False once the read is to stop. With
  // `counted` the point was met already.
  bool AddWaypoint(std::string name, double lat, double lng, double time, bool counted = false);
  // Counts `count` points met and left out (no position at all).
  bool Skip(std::size_t count);
  // Counts `count` items met that take memory until their line ends (KML
  // times waiting for their coordinates). False once the read is to stop.
  bool Meet(std::size_t count);

  // Why the read stopped (kOk while it goes on).
  TrackReadCode Stopped() const { return stopped_; }
  void Stop(TrackReadCode code) {
    if (stopped_ == TrackReadCode::kOk) stopped_ = code;
  }

 private:
  TrackFile& file_;
  TrackLimits limits_;
  const std::atomic<bool>* cancel_;
  std::size_t met_ = 0;
  std::size_t next_cancel_check_ = 0;
  bool line_open_ = false;
  std::size_t line_begin_ = 0;
  TrackReadCode stopped_ = TrackReadCode::kOk;
};

// A text capped in length: names, times and numbers of a file are short, and
// a hostile file must not make them large. Appending past the cap marks the
// text as overlong.
struct CappedText {
  static constexpr std::size_t kMostBytes = 1024;
  std::string text;
  bool overlong = false;
  void clear() {
    text.clear();
    overlong = false;
  }
  void append(const char* data, std::size_t size);
  // The text as a name: cut at the cap on a whole UTF-8 character.
  std::string Name() const;
};

// The outcome of one reader over a stream of bytes.
struct ParseOutcome {
  TrackReadCode code = TrackReadCode::kOk;
  std::string reason;
};

// Reads GPX or KML from `bytes` into `builder` (format set on its file).
ParseOutcome ParseXmlTrack(std::streambuf& bytes, TrackBuilder& builder);
// Reads GeoJSON from `bytes` into `builder`.
ParseOutcome ParseJsonTrack(std::streambuf& bytes, TrackBuilder& builder);

}  // namespace tavimo::tracks
