#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt_window_runtime.h"
#include "shell/globals.h"
#include "shell/main_window.h"

namespace tavimo::shell {

// The running program: global state, main window and the window runtime over
// it, wired as at start-up. Needs a QApplication. Releases the globals when it goes.
class Desktop {
 public:
  // Starts as `options` say.
  explicit Desktop(StartOptions options = StartOptionsFromEnvironment());
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  MainWindow& Window();
  Globals& State();
  platform::WindowRuntime& Runtime();

 private:
  std::unique_ptr<Globals> globals_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<platform::QtWindowRuntime> runtime_;
};

// Runs the desktop program until its main window closes; `folder`, when not
// empty, is opened right after start-up as if dropped, and the track files
// `tracks` are loaded. Once everything of the program is released, ends the
// process with the application's exit code.
[[noreturn]] void RunDesktop(int argc, char** argv, const std::string& folder, bool use_scan_cache = true,
                             const std::vector<std::string>& tracks = {});

// The window's command line: [FOLDER] [--track TRACK...].
struct WindowArguments {
  std::string folder;               // empty when none is given
  std::vector<std::string> tracks;  // track files, as given
};
// Reads `args` (the program's arguments after its name and --no-cache):
// one folder at most, and --track with the track files after it, up to the
// next option or, when no folder was given before, an existing folder.
// Nullopt when they are not the window's (another option, a second folder,
// --track without a file), with why in `*error` when `error` is not null.
std::optional<WindowArguments> ParseWindowArguments(const std::vector<std::string>& args,
                                                    std::string* error = nullptr);

// The folder given on the command line as an absolute path ending in one "/";
// the path unchanged when it is empty.
std::string FolderArgument(const std::string& folder);

}  // namespace tavimo::shell
