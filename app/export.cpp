/*
 * Prints each unreadable entry of a folder scan as a warning, then reports the folder's own error,
 * returning false only when there is one.
 */
#include "app/export.h"

namespace tavimo::app {

bool ReportScanProblems(const catalogue::ScanReport& report, const std::string& folder, std::ostream& err) {
  for (const catalogue::ReadFailure& failure : report.failures) {
    err << "tavimo: warning: cannot read " << folder << failure.name << ": " << failure.reason << '\n';
  }
  if (report.folder_error.empty()) return true;
  err << "tavimo: cannot read " << folder << ": " << report.folder_error << '\n';
  return false;
}

}  // namespace tavimo::app
