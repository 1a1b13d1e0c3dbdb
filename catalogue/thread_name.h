#pragma once

#include <string_view>

namespace tavimo::catalogue {

// Names the calling thread `name` as tools show it (/proc/PID/task/*/comm,
// gdb, top -H): "tavimo-scan", "tavimo-read", ... Linux keeps at most 15
// bytes; a longer name is cut. Failing to name a thread is harmless and
// not reported.
void NameThisThread(std::string_view name);

// How much nicer than the process the scan's threads run: 0 (the default)
// keeps them at the process's priority, the window staying responsive by
// doing little on its own thread, not by starving the scan. Values are
// kept within 0..19. Any thread; read by each scan thread as it starts.
void SetScanNiceness(int niceness);
int ScanNiceness();
// SetScanNiceness from the environment variable TAVIMO_SCAN_NICENESS when
// it is set (for measuring the scan beside other busy programs). Call at
// start-up, before any thread runs: reading the environment while another
// thread may set it is not safe.
void ScanNicenessFromEnvironment();

// Sets the calling thread's niceness to the process's (its main thread's)
// plus ScanNiceness(), at most 19: the same for every scan thread, whatever
// thread started it, so it never compounds. Failing to is harmless: the
// thread runs as it is.
void RunAtScanPriority();

}  // namespace tavimo::catalogue
