// The window while a folder is scanned: the largest gap between ticks of a
// 10 ms timer on the GUI thread (what a user feels as a freeze), the scan's
// time, the GUI thread's own CPU time during it, and the growth of the
// process's resident memory, peak and after.
// The same gap is first measured for 2 s with the window idle, as the
// baseline of this machine and display. Needs a display (run under
// xvfb-run). Usage: scan_stall FOLDER
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "bench/gap_meter.h"
#include "catalogue/thread_name.h"
#include "shell/desktop.h"

using tavimo::bench::GapMeter;
using tavimo::bench::GuiThreadCpuMs;
using tavimo::bench::StatusKiB;
using tavimo::bench::kTickMs;

namespace {

constexpr int kSettleMs = 1500;
constexpr int kIdleMs = 2000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scan_stall FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  tavimo::catalogue::ScanNicenessFromEnvironment();
  QApplication app(argc, argv);
  tavimo::shell::StartOptions options = tavimo::shell::StartOptionsFromEnvironment();
  options.use_scan_cache = false;
  tavimo::shell::Desktop desktop(std::move(options));
  desktop.Window().show();
  GapMeter meter;
  long before = 0;
  long peak_before = 0;
  long gui_cpu_before = 0;
  QTimer::singleShot(kSettleMs, [&] { meter.Restart(); });
  QTimer::singleShot(kSettleMs + kIdleMs, [&] {
    std::printf("idle window: largest GUI-thread gap %lld ms in %d ms (ticks every %d ms)\n",
                static_cast<long long>(meter.Worst()), kIdleMs, kTickMs);
    before = StatusKiB("VmRSS:");
    peak_before = StatusKiB("VmHWM:");
    gui_cpu_before = GuiThreadCpuMs();
    meter.Restart();
    tavimo::shell::OnFolderDropped(tavimo::shell::IntakeOf(desktop.State()), folder);
    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
      if (desktop.State().scan && desktop.State().scan->Running()) return;
      poll->stop();
      const std::size_t photos = desktop.State().tables.photo_names.size();
      const long grown = StatusKiB("VmRSS:") - before;
      std::printf(
          "scan: %zu photos in %lld ms; largest GUI-thread gap %lld ms, ending at %lld ms; "
          "GUI thread's CPU %ld ms; RSS +%ld KiB after (%.0f bytes a photo), peak +%ld KiB\n",
          photos, static_cast<long long>(meter.Elapsed()), static_cast<long long>(meter.Worst()),
          static_cast<long long>(meter.WorstAt()), GuiThreadCpuMs() - gui_cpu_before, grown, photos ? static_cast<double>(grown) * 1024.0 / static_cast<double>(photos) : 0.0,
          StatusKiB("VmHWM:") - std::max(before, peak_before));
      QApplication::quit();
    });
    poll->start(5);
  });
  return QApplication::exec();
}
