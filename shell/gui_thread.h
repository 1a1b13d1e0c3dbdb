#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavimo::shell {

// The one way work crosses to the GUI thread. Workers never touch widgets or
// the photo tables: they hand a task to the GUI thread, which runs it from
// its event loop when it gets to it. A worker never waits for that.

// Runs a task on the GUI thread, later; callable from any thread. Tests may
// give their own to see what is posted.
using PostToGui = std::function<void(std::function<void()> task)>;

// Posts to the thread of the running QCoreApplication through its event
// queue; a task posted after the application is gone is dropped.
PostToGui PostToGuiThread();

// Decides on the GUI thread whether work posted by a worker is still wanted.
// The owner starts a new generation when what it asked for before no longer
// matters (a new folder, a new listing, a new click); a task posted for an
// older generation, or after Close, is dropped when it arrives. Copies share
// one counter, so tasks on their way keep it alive after the owner is gone.
class GuiGeneration {
 public:
  // Starts at generation 0, open.
  GuiGeneration();

  // The generation now; any thread.
  std::uint64_t Current() const;
  // Starts a new generation and returns it: what was posted for the ones
  // before is dropped. Any thread.
  std::uint64_t Next();
  // True while `generation` is the current one and Close has not been called.
  bool IsCurrent(std::uint64_t generation) const;
  // Drops everything posted or on its way, for good. Idempotent.
  void Close();
  // Hands `task` to the GUI thread through `post`; it runs there only if
  // `generation` is still current then. Any thread.
  void Post(const PostToGui& post, std::uint64_t generation, std::function<void()> task) const;

 private:
  struct State {
    std::atomic<std::uint64_t> generation = 0;
    std::atomic<bool> closed = false;
  };
  std::shared_ptr<State> state_;
};

// One named thread of its own that runs the tasks given to it in order:
// for work that must not run on the GUI thread and is owned by one part of
// the program (ending cancelled scans, reading the places, writing an
// export). The thread starts with the first task. Destroying it runs the
// tasks already given, then joins the thread; tasks given after that are
// dropped.
class WorkerThread {
 public:
  // `name`: the thread's name as tools show it (at most 15 bytes).
  explicit WorkerThread(std::string name);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Queues `task`; returns at once. Any thread but the worker's own.
  void Run(std::function<void()> task);
  // Runs what is queued, then ends the thread and waits for it. Idempotent;
  // Run does nothing afterwards.
  void Stop();
  // True when no task is queued or running.
  bool Idle() const;

 private:
  void Loop();

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool running_task_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavimo::shell
