#pragma once

// What the window's benchmarks measure of the GUI thread: the largest gap
// between ticks of a short timer (what a user feels as a freeze), and the
// process's memory.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <functional>
#include <string>

namespace tavimo::bench {

// The timer's period: a gap well above it is the GUI thread held up.
inline constexpr int kTickMs = 10;

// A line of /proc/self/status ("VmRSS:", "VmHWM:") in KiB.
inline long StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

// CPU time (user and system) the process's main thread, the GUI thread, has
// used so far, in milliseconds; 0 when it cannot be read.
inline long GuiThreadCpuMs() {
  std::ifstream stat("/proc/self/task/" + std::to_string(::getpid()) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? (utime + stime) * 1000 / ticks : 0;
}

// The largest gap between ticks of a timer, since the last Restart.
class GapMeter {
 public:
  GapMeter() {
    QObject::connect(&ticks_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      if (now - last_ > worst_) {
        worst_ = now - last_;
        worst_at_ = now;
      }
      last_ = now;
    });
  }
  void Restart() {
    clock_.start();
    last_ = worst_ = worst_at_ = 0;
    ticks_.start(kTickMs);
  }
  qint64 Worst() const { return worst_; }
  qint64 WorstAt() const { return worst_at_; }
  qint64 Elapsed() const { return clock_.elapsed(); }

 private:
  QElapsedTimer clock_;
  QTimer ticks_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
  qint64 worst_at_ = 0;
};

// Runs `then` on the GUI thread once `ready` holds, looking every
// `poll_ms` milliseconds.
inline void When(std::function<bool()> ready, std::function<void()> then, int poll_ms = 5) {
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, [poll, ready = std::move(ready), then = std::move(then)] {
    if (!ready()) return;
    poll->stop();
    poll->deleteLater();
    then();
  });
  poll->start(poll_ms);
}

// A new folder made from a mkdtemp `pattern` ("/tmp/name-XXXXXX"); exits
// the benchmark when it cannot be made.
inline std::string NewFolder(const char* pattern) {
  std::string path = pattern;
  if (::mkdtemp(path.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return path;
}

}  // namespace tavimo::bench
