#include "shell/picture_workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "catalogue/thread_name.h"

namespace tavimo::shell {
namespace {

// The thumbnails asked for by one listing.
struct Listing {
  std::uint64_t generation = 0;
  exif::ExifReader reader;
  std::vector<std::string> paths;  // thumbnail k's photo
  ThumbnailShown shown;
};

// The preview asked for by one click.
struct PreviewRequest {
  std::uint64_t generation = 0;
  std::string path;
  platform::Rect canvas;
  PreviewShown shown;
};

// How long Shutdown waits for the workers to end before it leaves those
// still in a decoder to end on their own: well within the second a closed
// window or SIGTERM may take to end the program.
constexpr std::chrono::milliseconds kShutdownWait{300};

unsigned ThumbnailThreads(unsigned asked) {
  if (asked > 0) return asked;
  return std::clamp(std::thread::hardware_concurrency(), 1U, PictureWorkers::kMaxThumbnailThreads);
}

// At most this many pictures wait for the GUI thread at a time: a worker
// with another one ready waits until the GUI thread has shown some. Without
// it, the thumbnails of a listing of 100,000 photos pile up faster than they
// are shown, and one turn of the event loop then shows thousands at once.
constexpr int kMostUndelivered = 32;
// Thumbnails are made in listing order no further than this many entries
// past the furthest the list has shown; scrolling on asks for more. A
// thumbnail costs 25 KB: a listing of 100,000 photos would otherwise keep
// 2.5 GB of them, mostly of entries nobody scrolled to.
constexpr std::size_t kThumbnailsAhead = 1000;

}  // namespace

// What the workers and the GUI thread share; lives until the last task posted
// to the GUI thread has run or been dropped. The generations move on under
// `mutex` and are read anywhere.
struct PictureWorkers::State {
  PostToGui post;
  PictureMakers makers;

  mutable std::mutex mutex;
  std::condition_variable thumbnail_wake;
  std::condition_variable preview_wake;
  bool quit = false;  // under `mutex`; closes both generations too
  int busy = 0;                      // workers making a picture
  int running = 0;                   // under `mutex`: workers that have not yet returned
  std::condition_variable ended;     // a worker returned
  std::atomic<int> undelivered = 0;  // pictures posted whose task has not run

  GuiGeneration listings;
  std::shared_ptr<const Listing> listing;  // the newest; null before the first and after Shutdown
  std::vector<bool> taken;                 // by thumbnail
  std::size_t next = 0;                    // no thumbnail before it is left in listing order
  std::size_t reach = 0;                   // nor any from here on, until the list shows entries further on
  std::deque<std::size_t> first;           // the thumbnails asked for first

  GuiGeneration previews;
  std::optional<PreviewRequest> preview;  // asked for, not yet taken

  // Under `mutex`: the next thumbnail to make, marked taken; nothing when
  // none is left.
  std::optional<std::size_t> TakeThumbnail() {
    while (!first.empty()) {
      const std::size_t at = first.front();
      first.pop_front();
      if (!taken[at]) return Take(at);
    }
    while (next < Reach()) {
      const std::size_t at = next++;
      if (!taken[at]) return Take(at);
    }
    return std::nullopt;
  }
  // Where making thumbnails in listing order stops for now.
  std::size_t Reach() const { return std::min(taken.size(), reach); }
  std::size_t Take(std::size_t at) {
    taken[at] = true;
    return at;
  }
  // Under `mutex`: thumbnails `range` go first.
  void Prioritise(platform::EntryRange range) {
    first.clear();
    reach = std::max(reach, static_cast<std::size_t>(std::max(range.last + 1, 0)) + kThumbnailsAhead);
    const int last = std::min(range.last, static_cast<int>(taken.size()) - 1);
    for (int at = std::max(range.first, 0); at <= last; ++at) {
      if (!taken[static_cast<std::size_t>(at)]) first.push_back(static_cast<std::size_t>(at));
    }
  }
  bool ThumbnailsLeft() const { return !first.empty() || next < Reach(); }

  // Hands `show` to the GUI thread, where it runs unless the workers have
  // been shut down or `generation` no longer is `current`'s.
  static void Deliver(const std::shared_ptr<State>& state, const GuiGeneration& current, std::uint64_t generation,
                      std::function<void()> show) {
    ++state->undelivered;
    state->post([state, current, generation, show = std::move(show)] {
      if (--state->undelivered == kMostUndelivered - 1) {
        // Under the lock: a worker between its look at the count and its
        // wait would miss the call.
        { const std::lock_guard lock(state->mutex); }
        state->thumbnail_wake.notify_all();
      }
      if (current.IsCurrent(generation)) show();
    });
  }
};

PictureWorkers::PictureWorkers(PostToGui post, PictureMakers makers, unsigned thumbnail_threads)
    : state_(std::make_shared<State>()) {
  state_->post = std::move(post);
  state_->makers = std::move(makers);
  const unsigned threads = ThumbnailThreads(thumbnail_threads);
  state_->running = static_cast<int>(threads) + 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back(MakeThumbnailsUntilShutdown, state_);
  threads_.emplace_back(MakePreviewsUntilShutdown, state_);
}

PictureWorkers::~PictureWorkers() { Shutdown(); }

void PictureWorkers::MakeThumbnails(exif::ExifReader reader, std::vector<std::string> paths,
                                    platform::EntryRange first, ThumbnailShown shown) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->quit) return;
    const std::uint64_t generation = state_->listings.Next();
    state_->taken.assign(paths.size(), false);
    state_->next = 0;
    state_->reach = 0;
    state_->listing = std::make_shared<const Listing>(
        Listing{generation, std::move(reader), std::move(paths), std::move(shown)});
    state_->Prioritise(first);
  }
  state_->thumbnail_wake.notify_all();
}

void PictureWorkers::Prioritise(platform::EntryRange range) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->quit) return;
    state_->Prioritise(range);
  }
  // Entries further on may have work again for workers that had none.
  state_->thumbnail_wake.notify_all();
}

void PictureWorkers::MakePreview(std::string path, platform::Rect canvas, PreviewShown shown) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->quit) return;
    state_->preview = PreviewRequest{state_->previews.Next(), std::move(path), canvas, std::move(shown)};
  }
  state_->preview_wake.notify_one();
}

void PictureWorkers::CancelPreview() {
  const std::lock_guard lock(state_->mutex);
  state_->previews.Next();
  state_->preview.reset();
}

bool PictureWorkers::Idle() const {
  const std::lock_guard lock(state_->mutex);
  return state_->busy == 0 && state_->undelivered == 0 && !state_->ThumbnailsLeft() && !state_->preview;
}

void PictureWorkers::Shutdown() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->quit = true;
    state_->listings.Close();
    state_->previews.Close();
    state_->listing.reset();
    state_->taken.clear();
    state_->first.clear();
    state_->preview.reset();
  }
  state_->thumbnail_wake.notify_all();
  state_->preview_wake.notify_all();
  // A worker in a decoder that does not read (libheif decoding, libjpeg
  // working on what it has read) cannot be told to stop: after a short wait
  // the workers are left to end on their own. Each holds the state it uses,
  // and shows nothing once the generations are closed.
  bool all_ended = false;
  {
    std::unique_lock lock(state_->mutex);
    all_ended = state_->ended.wait_for(lock, kShutdownWait, [&] { return state_->running == 0; });
  }
  for (std::thread& thread : threads_) {
    if (all_ended) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  threads_.clear();
}

void PictureWorkers::Ended(State& state) {
  --state.running;
  state.ended.notify_all();
}

void PictureWorkers::MakeThumbnailsUntilShutdown(const std::shared_ptr<State>& state) {
  catalogue::NameThisThread("tavimo-thumb");
  std::unique_lock lock(state->mutex);
  for (;;) {
    std::optional<std::size_t> at;
    state->thumbnail_wake.wait(lock, [&] {
      return state->quit ||
             (state->undelivered < kMostUndelivered && (at = state->TakeThumbnail()).has_value());
    });
    if (state->quit) return Ended(*state);
    const std::shared_ptr<const Listing> listing = state->listing;
    ++state->busy;
    lock.unlock();
    const std::uint64_t generation = listing->generation;
    const Cancelled cancelled = [&state, generation] { return !state->listings.IsCurrent(generation); };
    QImage image = state->makers.thumbnail(listing->reader, listing->paths[*at], cancelled);
    if (!image.isNull() && !cancelled()) {
      State::Deliver(state, state->listings, generation,
                     [listing, index = static_cast<int>(*at), image = image.convertToFormat(QImage::Format_ARGB32)] {
                       listing->shown(index, image);
                     });
    }
    lock.lock();
    --state->busy;
  }
}

void PictureWorkers::MakePreviewsUntilShutdown(const std::shared_ptr<State>& state) {
  catalogue::NameThisThread("tavimo-preview");
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->preview_wake.wait(lock, [&] { return state->quit || state->preview.has_value(); });
    if (state->quit) return Ended(*state);
    PreviewRequest request = std::move(*state->preview);
    state->preview.reset();
    ++state->busy;
    lock.unlock();
    const std::uint64_t generation = request.generation;
    const Cancelled cancelled = [&state, generation] { return !state->previews.IsCurrent(generation); };
    PreviewPicture picture = state->makers.preview(request.path, request.canvas, cancelled);
    if (!cancelled()) {
      picture.image = picture.image.convertToFormat(QImage::Format_ARGB32);
      State::Deliver(state, state->previews, generation,
                     [shown = std::move(request.shown), picture = std::move(picture)] { shown(picture); });
    }
    lock.lock();
    --state->busy;
  }
}

}  // namespace tavimo::shell
