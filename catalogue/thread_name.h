#pragma once

#include <string_view>

namespace tavimo::catalogue {

// Names the calling thread `name` as tools show it (/proc/PID/task/*/comm,
// gdb, top -H): "tavimo-scan", "tavimo-read", ... Linux keeps at most 15
// bytes; a longer name is cut. Failing to name a thread is harmless and
// not reported.
void NameThisThread(std::string_view name);

}  // namespace tavimo::catalogue
