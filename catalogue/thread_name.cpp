/*
 * Names the calling thread, cut to the kernel's limit, and keeps one process-wide scan niceness.
 * The niceness is set directly or from the environment at start-up and held within 0..19. Each
 * scan thread then calls RunAtScanPriority to apply it on top of the process's niceness.
 */
#include "catalogue/thread_name.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace tavimo::catalogue {
namespace {

// The kernel's TASK_COMM_LEN, less its terminating zero.
constexpr std::size_t kMaxNameBytes = 15;
constexpr int kNicest = 19;

std::atomic<int> scan_niceness{0};

}  // namespace

void NameThisThread(std::string_view name) {
  // Cut before the call because pthread_setname_np fails with a name too long instead of
  // shortening it.
  const std::string cut(name.substr(0, std::min(name.size(), kMaxNameBytes)));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace tavimo::catalogue

namespace tavimo::catalogue {

void SetScanNiceness(int niceness) { scan_niceness = std::clamp(niceness, 0, kNicest); }

int ScanNiceness() { return scan_niceness; }

void ScanNicenessFromEnvironment() {
  const char* niceness = std::getenv("TAVIMO_SCAN_NICENESS");
  if (niceness != nullptr && *niceness != 0) SetScanNiceness(std::atoi(niceness));
}

void RunAtScanPriority() {
  // Linux keeps a niceness per thread; the process's is its main thread's.
  errno = 0;
  const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (errno != 0) return;
  // Example: process niceness 5 with ScanNiceness 10 gives 15, and process niceness 12 gives 19,
  // not 22.
  const int wanted = std::min(base + ScanNiceness(), kNicest);
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0 && current != wanted) ::setpriority(PRIO_PROCESS, thread, wanted);
}

}  // namespace tavimo::catalogue
