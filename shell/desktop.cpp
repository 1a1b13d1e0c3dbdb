#include "shell/desktop.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/canvas.h"
#include "platform/shutdown_hooks.h"
#include "shell/export_dialog.h"
#include "shell/language.h"
#include "shell/menus.h"
#include "shell/photo_list.h"
#include "shell/preview.h"

namespace tavimo::shell {
namespace {

// How long the preview canvas keeps one size before its photo is drawn anew for it.
constexpr int kPreviewResizeSettleMs = 150;

}  // namespace

Desktop::Desktop(StartOptions options) {
  LoadResources();
  // Before the window is built: its texts are looked up as it is.
  if (!UseLanguage(ChosenLanguage(options.language))) {
    std::fprintf(stderr, "tavimo: the English translation cannot be loaded; the window stays Chinese\n");
  }
  globals_ = InitGlobals(std::move(options));
  window_ = std::make_unique<MainWindow>();
  ConnectLanguageMenu(*window_);
  runtime_ = std::make_unique<platform::QtWindowRuntime>(window_.get(), window_->PhotoList(), window_->Preview(),
                                                         window_->Browser());
  OnMainWindowCreated(*globals_, *window_, *runtime_);
  platform::WindowRuntime* runtime = runtime_.get();
  QObject::connect(window_->AboutAction(), &QAction::triggered, [runtime] { ShowAbout(*runtime); });
  QObject::connect(window_->CreditsAction(), &QAction::triggered, [runtime] { ShowCredits(*runtime); });
  QObject::connect(window_->SponsorAction(), &QAction::triggered, [] { ShowSponsor(); });
  Globals* state = globals_.get();
  MainWindow* window = window_.get();
  // Each handler runs while the program's state is there: the window's
  // signals end with it, and ReleaseGlobals leaves the views' parts in place.
  QObject::connect(window_->ExportAction(), &QAction::triggered, [state, window] {
    if (state->exports) ExportFromWindow({state->tables, PlacesOf(*state), *state->exports}, *window);
  });
  QObject::connect(window_->NoPositionButton(), &QPushButton::clicked, [state] {
    if (state->window != nullptr) ListPhotosAt(ListingOf(*state), "0.0", "0.0");
  });
  QObject::connect(window_->PhotoList()->verticalScrollBar(), &QScrollBar::valueChanged, [state] {
    if (state->window != nullptr) MakeVisibleThumbnailsFirst(ListingOf(*state));
  });
  QObject::connect(window_->PhotoList(), &PhotoListWidget::leftClicked, [state] {
    if (state->window != nullptr) ShowPreview(PreviewOf(*state));
  });
  QObject::connect(window_->Preview(), &platform::Canvas::doubleClicked, [state] {
    if (state->window != nullptr) OpenCurrentPhoto(PreviewOf(*state));
  });
  // The keyboard in the list: the preview follows the selection; Enter or
  // Space opens the photo as a double-click on the preview does.
  QObject::connect(window_->PhotoList(), &PhotoListWidget::keyboardMoved, [state] {
    if (state->window != nullptr) ShowPreview(PreviewOf(*state));
  });
  QObject::connect(window_->PhotoList(), &PhotoListWidget::openRequested, [state] {
    if (state->window == nullptr) return;
    ShowPreview(PreviewOf(*state));
    OpenCurrentPhoto(PreviewOf(*state));
  });
  QObject::connect(window_->Preview(), &platform::Canvas::escapePressed, [state] {
    if (state->window != nullptr) ClearPreview(PreviewOf(*state));
  });
  // A preview made for the canvas's old size is made again for its new one,
  // once the size has settled (a window dragged larger resizes it many times).
  auto* settled = new QTimer(window_.get());
  settled->setSingleShot(true);
  settled->setInterval(kPreviewResizeSettleMs);
  QObject::connect(window_->Preview(), &platform::Canvas::resized, settled, qOverload<>(&QTimer::start));
  QObject::connect(settled, &QTimer::timeout, [state] {
    if (state->window != nullptr && state->window->ListSelectedIndex() >= 0) ShowPreview(PreviewOf(*state));
  });
}

Desktop::~Desktop() { ReleaseGlobals(*globals_); }

MainWindow& Desktop::Window() { return *window_; }
Globals& Desktop::State() { return *globals_; }
platform::WindowRuntime& Desktop::Runtime() { return *runtime_; }

std::optional<WindowArguments> ParseWindowArguments(const std::vector<std::string>& args, std::string* error) {
  const auto fail = [error](std::string why) -> std::optional<WindowArguments> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  WindowArguments window;
  bool folder_given = false;
  const auto is_folder = [](const std::string& path) {
    std::error_code failure;
    return std::filesystem::is_directory(path, failure);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--track") {
      const std::size_t first = i + 1;
      // A folder after the track files is the folder to show.
      while (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0 &&
             (folder_given || !is_folder(args[i + 1]))) {
        window.tracks.push_back(args[++i]);
      }
      if (i + 1 == first) return fail("--track needs at least one track file");
    } else if (args[i].rfind("-", 0) == 0) {
      return fail("unknown option " + args[i]);
    } else if (folder_given) {
      return fail("one folder at a time: " + window.folder + " and " + args[i]);
    } else {
      window.folder = args[i];
      folder_given = true;
    }
  }
  return window;
}

namespace {

// A path from the command line made absolute against the current folder and
// normalised; as given, normalised, when the current folder is not known.
std::string AbsoluteArgument(const std::string& given) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(given, error);
  if (error) path = given;
  return path.lexically_normal().string();
}

}  // namespace

std::string FolderArgument(const std::string& folder) {
  if (folder.empty()) return folder;
  std::string text = AbsoluteArgument(folder);
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

namespace {

// The window's program from the application object's start to its end.
int RunWindow(int argc, char** argv, const std::string& folder, bool use_scan_cache,
              const std::vector<std::string>& tracks) {
  // Chromium's sandbox refuses to start as root; the map page is our own.
  if (::geteuid() == 0 && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr) {
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tavimo"));
  // Settings go to ~/.config/tavimo/tavimo.conf.
  QApplication::setOrganizationName(QStringLiteral("tavimo"));
  QApplication::setApplicationVersion(QStringLiteral(TAVIMO_VERSION));
  // The desktop entry the package installs: docks and task bars show its
  // name and icon for the window.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.tavimo.tavimo"));

  // Read here, once: nothing sets the environment after this.
  StartOptions options = StartOptionsFromEnvironment();
  options.use_scan_cache = use_scan_cache;
  int code = 0;
  {  // the desktop ends before the program is started again
    Desktop desktop(std::move(options));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&desktop] { ReleaseGlobals(desktop.State()); });
    // A signal, or a window destroyed from outside, ends the program as
    // closing the window does: the server stops first, in-flight requests get
    // their answer.
    platform::OnTerminationSignal([] { QCoreApplication::quit(); });
    desktop.Window().show();
    platform::OnNativeWindowDestroyed(&desktop.Window(), [] { QCoreApplication::quit(); });
    if (!folder.empty()) {
      const std::string path = FolderArgument(folder);
      // Once the event loop runs, exactly as a drop would arrive.
      Globals* state = &desktop.State();
      QTimer::singleShot(0, &desktop.Window(), [state, path] { OnFolderDropped(IntakeOf(*state), path); });
    }
    if (!tracks.empty()) {
      std::vector<std::string> paths;
      for (const std::string& track : tracks) paths.push_back(AbsoluteArgument(track));
      Globals* state = &desktop.State();
      QTimer::singleShot(0, &desktop.Window(), [state, paths] {
        if (state->geotagging) state->geotagging->Load(paths);
      });
    }
    code = QApplication::exec();
  }
  // The window closed to come back in another language: everything of this
  // run (the map server's port with it) has been released.
  if (RestartRequested() && !StartAgain()) std::fprintf(stderr, "tavimo: could not start again\n");
  return code;
}

}  // namespace

[[noreturn]] void RunDesktop(int argc, char** argv, const std::string& folder, bool use_scan_cache,
                             const std::vector<std::string>& tracks) {
  const int code = RunWindow(argc, argv, folder, use_scan_cache, tracks);
  // Everything of ours has ended by now: the server, every thread, the scan
  // cache, the settings and the application object. What is left are the
  // browser engine's own exit handlers, which take one to two seconds on a
  // busy machine and keep nothing (its profile is off the record): the
  // process ends here instead, with what it printed flushed.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace tavimo::shell
