/*
 * Moves work between threads: PostToGuiThread queues a task on the Qt application's event loop,
 * GuiGeneration lets the GUI thread drop posted tasks whose generation has passed, and
 * WorkerThread runs queued tasks in order on one thread started on demand. GuiGeneration::Post
 * wraps a task in a check against the shared counter, so a Next or Close made before the task
 * arrives drops it. WorkerThread's mutex guards its queue and both flags, and Loop runs each task
 * with the lock released.
 */
#include "shell/gui_thread.h"

#include <QCoreApplication>

#include "catalogue/thread_name.h"

namespace tavimo::shell {

PostToGui PostToGuiThread() {
  return [](std::function<void()> task) {
    QCoreApplication* application = QCoreApplication::instance();
    // The application is checked when the task is posted; with none there is no event loop to run
    // it, so the task is dropped.
    if (application == nullptr) return;
    QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
  };
}

GuiGeneration::GuiGeneration() : state_(std::make_shared<State>()) {}

std::uint64_t GuiGeneration::Current() const { return state_->generation; }

std::uint64_t GuiGeneration::Next() { return ++state_->generation; }

bool GuiGeneration::IsCurrent(std::uint64_t generation) const {
  return !state_->closed && state_->generation == generation;
}

void GuiGeneration::Close() { state_->closed = true; }

void GuiGeneration::Post(const PostToGui& post, std::uint64_t generation, std::function<void()> task) const {
  // The captured guard is a copy sharing state_, so the check still works after this GuiGeneration
  // itself is gone.
  post([guard = *this, generation, task = std::move(task)] {
    if (guard.IsCurrent(generation)) task();
  });
}

WorkerThread::WorkerThread(std::string name) : name_(std::move(name)) {}

WorkerThread::~WorkerThread() { Stop(); }

void WorkerThread::Run(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    // The thread is started under the lock on the first task, so two concurrent Runs cannot both
    // start it.
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  }
  wake_.notify_one();
}

void WorkerThread::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool WorkerThread::Idle() const {
  const std::lock_guard lock(mutex_);
  return tasks_.empty() && !running_task_;
}

void WorkerThread::Loop() {
  catalogue::NameThisThread(name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // The flag lets Idle report busy while the task runs with the lock released.
    running_task_ = true;
    lock.unlock();
    task();
    task = nullptr;  // what it held goes on this thread too
    lock.lock();
    running_task_ = false;
  }
}

}  // namespace tavimo::shell
