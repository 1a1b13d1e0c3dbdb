#include "catalogue/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <string>

namespace tavimo::catalogue {
namespace {

// The kernel's TASK_COMM_LEN, less its terminating zero.
constexpr std::size_t kMaxNameBytes = 15;

}  // namespace

void NameThisThread(std::string_view name) {
  const std::string cut(name.substr(0, std::min(name.size(), kMaxNameBytes)));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace tavimo::catalogue
