// The window while positions are saved: PHOTOS photos of a new folder get a
// position by hand and are saved, first into the photos themselves
// ("写入照片文件"), then into sidecars. For each save: its time, time per photo, and
// the largest gap between ticks of a 10 ms timer on the GUI thread (what a
// user feels as a freeze). The same gap is first measured for 2 s with the
// window idle, as the baseline of this machine and display. Everything is
// written below a new folder in /tmp, the settings and the edit journal
// included. Needs a display (run under xvfb-run).
// Usage: save_stall [PHOTOS]   (1000 when not given)
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_photos.h"
#include "bench/gap_meter.h"
#include "shell/desktop.h"
#include "shell/edit_session.h"
#include "shell/folder_intake.h"
#include "shell/globals.h"
#include "shell/position_editing.h"

namespace {

using tavimo::bench::GapMeter;

constexpr int kSettleMs = 1500;
constexpr int kIdleMs = 2000;
constexpr int kPollMs = 5;
constexpr int kPhotoWidth = 1600;
constexpr int kPhotoHeight = 1200;

// What the window does once its folder is read: the saves one after another.
class SaveRun {
 public:
  SaveRun(tavimo::shell::Desktop& desktop, std::size_t photos) : desktop_(desktop), photos_(photos) {}

  // Gives every photo of the folder shown `position` and saves it as
  // `settings` say; calls `done` when the save has ended.
  void Save(tavimo::catalogue::LngLat position, tavimo::shell::EditSettings settings, const char* what,
            std::function<void()> done) {
    tavimo::shell::SaveEditSettings(settings);
    tavimo::shell::Globals& state = desktop_.State();
    const tavimo::catalogue::PhotoTables& tables = state.tables;
    std::vector<tavimo::shell::PhotoRef> photos;
    for (std::size_t i = 0; i < tables.catalogue.size(); ++i) {
      const std::uint32_t id = tables.catalogue.Record(i).id;
      photos.push_back({tables.current_folder + std::string(tables.catalogue.Path(i)), id, state.scan->StampOf(id)});
    }
    state.editing->Pending().Set(photos, position);
    meter_.Restart();
    if (!state.editing->Save()) {
      std::fprintf(stderr, "save_stall: the save did not start\n");
      QApplication::exit(1);
      return;
    }
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [this, poll, what, done = std::move(done)] {
      if (desktop_.State().editing->Session().Saving()) return;
      poll->stop();
      poll->deleteLater();
      const double ms = static_cast<double>(meter_.Elapsed());
      std::printf("save into %s: %zu photos in %.0f ms (%.2f ms a photo); largest GUI-thread gap %lld ms; "
                  "%zu still pending\n",
                  what, photos_, ms, ms / static_cast<double>(photos_), static_cast<long long>(meter_.Worst()),
                  desktop_.State().editing->Pending().Count());
      done();
    });
    poll->start(kPollMs);
  }

  GapMeter& Meter() { return meter_; }

 private:
  tavimo::shell::Desktop& desktop_;
  const std::size_t photos_;
  GapMeter meter_;
};

// Calls `then` once the window's scan has ended.
void WhenScanned(tavimo::shell::Desktop& desktop, std::function<void()> then) {
  tavimo::bench::When([&desktop] { return !(desktop.State().scan && desktop.State().scan->Running()); },
                      std::move(then), kPollMs);
}

}  // namespace

int main(int argc, char** argv) {
  const long photos = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  if (argc > 2 || photos <= 0) {
    std::fprintf(stderr, "usage: save_stall [PHOTOS]\n");
    return 2;
  }
  // The settings, the journal and its copies stay with the benchmark.
  const std::string home = tavimo::bench::NewFolder("/tmp/tavimo-save-stall-XXXXXX");
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::setenv(name, home.c_str(), 1);
  QApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows when measured
  const std::string folder = home + "/photos/";
  std::filesystem::create_directories(folder);
  const std::string jpeg = tavimo::bench::GradientJpeg(kPhotoWidth, kPhotoHeight);
  for (long i = 0; i < photos; ++i) {
    std::ofstream(folder + "IMG_" + std::to_string(10000 + i) + ".jpg", std::ios::binary) << jpeg;
  }
  std::printf("%ld photos of %d x %d (%zu bytes each) in %s\n", photos, kPhotoWidth, kPhotoHeight, jpeg.size(),
              folder.c_str());

  tavimo::shell::StartOptions options = tavimo::shell::StartOptionsFromEnvironment();
  options.use_scan_cache = false;
  tavimo::shell::Desktop desktop(std::move(options));
  desktop.Window().show();
  SaveRun run(desktop, static_cast<std::size_t>(photos));
  QTimer::singleShot(kSettleMs, [&] { run.Meter().Restart(); });
  QTimer::singleShot(kSettleMs + kIdleMs, [&] {
    std::printf("idle window: largest GUI-thread gap %lld ms in %d ms (ticks every %d ms)\n",
                static_cast<long long>(run.Meter().Worst()), kIdleMs, tavimo::bench::kTickMs);
    tavimo::shell::OnFolderDropped(tavimo::shell::IntakeOf(desktop.State()), folder);
    // Into the photos first: once a sidecar holds a position, later writes go
    // there. Each save starts once the folder is read (again, after a save:
    // the photos written in place have new stamps).
    WhenScanned(desktop, [&] {
      run.Save({116.3975, 39.9087}, {true, false}, "the photos", [&] {
        WhenScanned(desktop, [&] {
          run.Save({2.2945, 48.8584}, {false, false}, "sidecars", [] { QApplication::quit(); });
        });
      });
    });
  });
  const int code = QApplication::exec();
  std::filesystem::remove_all(home);
  return code;
}
