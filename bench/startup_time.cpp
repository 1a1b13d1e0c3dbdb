// Start-up of the window, timed from the exec of this process (the caller
// puts the time just before it in TAVIMO_EXEC_NS, nanoseconds since the
// epoch, as `date +%s%N` prints it). One mode per run:
//   startup_time --bare     a bare Qt WebEngine window loading an empty page:
//                           shown and the page loaded (the baseline)
//   startup_time            Tavimo's window, empty: shown and the built-in map
//                           ready
//   startup_time FOLDER     Tavimo's window on FOLDER: the map's markers drawn
// Prints one line: the mode and the milliseconds. Needs a display (xvfb-run);
// bench/startup_time.sh runs each mode several times and compares them.
#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/desktop.h"
#include "shell/folder_intake.h"
#include "shell/globals.h"

namespace {

constexpr int kPollMs = 5;
constexpr int kGiveUpMs = 60'000;

qint64 ExecNs() {
  const char* text = std::getenv("TAVIMO_EXEC_NS");
  return text != nullptr ? std::atoll(text) : 0;
}

double MsSinceExec() {
  const qint64 now_ns = QDateTime::currentMSecsSinceEpoch() * 1'000'000;
  return static_cast<double>(now_ns - ExecNs()) / 1e6;
}

bool Exposed(QWidget& window) { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); }

// A moment start-up passes: true once `script` gives true in the page.
struct Milestone {
  const char* what;
  QString script;
};

// Asks the page every few milliseconds, once the window is exposed, which
// of `milestones` hold (each on its own: they need not come in order);
// prints each with the time since exec when first reached, and quits once
// every one is. The last is what the run is about.
void Report(QWidget& window, QWebEnginePage* page, std::vector<Milestone> milestones) {
  auto* poll = new QTimer(qApp);
  struct Progress {
    std::vector<Milestone> milestones;
    std::vector<bool> reached;
    bool asking = false;
    bool exposed = false;
  };
  auto* progress = new Progress{std::move(milestones), {}};
  progress->reached.assign(progress->milestones.size(), false);
  QString script = QStringLiteral("[");
  for (const Milestone& milestone : progress->milestones) {
    script += QStringLiteral("(function(){try{return !!(%1);}catch(e){return false;}})(),").arg(milestone.script);
  }
  script += QStringLiteral("]");
  QObject::connect(poll, &QTimer::timeout, [&window, page, poll, progress, script] {
    if (!progress->exposed) {
      if (!Exposed(window)) return;
      progress->exposed = true;
      std::printf("window exposed: %.0f ms after exec\n", MsSinceExec());
    }
    if (progress->asking) return;
    progress->asking = true;
    page->runJavaScript(script, [poll, progress](const QVariant& value) {
      progress->asking = false;
      const QVariantList held = value.toList();
      bool all = true;
      for (std::size_t i = 0; i < progress->milestones.size(); ++i) {
        const bool now = static_cast<qsizetype>(i) < held.size() && held[static_cast<qsizetype>(i)].toBool();
        if (now && !progress->reached[i]) {
          progress->reached[i] = true;
          std::printf("%s: %.0f ms after exec\n", progress->milestones[i].what, MsSinceExec());
        }
        all = all && progress->reached[i];
      }
      if (!all) return;
      poll->stop();
      QApplication::quit();
    });
  });
  poll->start(kPollMs);
  QTimer::singleShot(kGiveUpMs, [] {
    std::fprintf(stderr, "startup_time: not done within %d ms\n", kGiveUpMs);
    QApplication::exit(1);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (ExecNs() == 0) {
    std::fprintf(stderr, "startup_time: TAVIMO_EXEC_NS must hold the exec time (date +%%s%%N)\n");
    return 2;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  // As the program itself starts its window.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (mode == "--bare") {
    QWebEngineView view;
    view.resize(1479, 685);
    view.setHtml(QStringLiteral("<!doctype html><html><body></body></html>"));
    view.show();
    Report(view, view.page(), {{"bare WebEngine window", QStringLiteral("document.readyState === 'complete'")}});
    return QApplication::exec();
  }
  tavimo::shell::StartOptions options = tavimo::shell::StartOptionsFromEnvironment();
  options.use_scan_cache = false;
  tavimo::shell::Desktop desktop(std::move(options));
  desktop.Window().show();
  QWebEnginePage* page = desktop.Window().Browser()->page();
  const Milestone page_loaded{"page loaded", QStringLiteral("document.readyState === 'complete'")};
  const Milestone map_made{"map made", QStringLiteral("!!window.tavimoMap")};
  const Milestone base_drawn{"offline outlines drawn", QStringLiteral("tavimoMap.counters().offline > 0")};
  const Milestone labels_made{"place labels made", QStringLiteral("tavimoMap.labels() > 0")};
  if (mode.empty()) {
    Report(desktop.Window(), page,
           {page_loaded, map_made, base_drawn, labels_made,
            {"empty Tavimo window, built-in map ready", QStringLiteral("!!(window.tavimoMap && tavimoMap.settled())")}});
  } else {
    const std::string folder = tavimo::shell::FolderArgument(mode);
    tavimo::shell::Globals* state = &desktop.State();
    QTimer::singleShot(0, [state, folder] { tavimo::shell::OnFolderDropped(tavimo::shell::IntakeOf(*state), folder); });
    Report(desktop.Window(), page,
           {page_loaded, map_made, base_drawn, labels_made,
            {"Tavimo window, the folder's markers drawn",
             QStringLiteral("!!(window.tavimoMap && tavimoMap.clusters().length > 0 && tavimoMap.settled())")}});
  }
  return QApplication::exec();
}
