#pragma once

// What the window's benchmarks measure of the GUI thread: the largest gap
// between ticks of a short timer (what a user feels as a freeze), and the
// process's memory.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <fstream>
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

}  // namespace tavimo::bench
