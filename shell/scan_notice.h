#pragma once

#include <string>

#include "catalogue/folder_scan.h"
#include "catalogue/scan_job.h"

namespace tavimo::shell {

// What the status bar says after a scan: a line, and the details behind it.
struct ScanNotice {
  std::string text;     // empty when everything could be read
  std::string details;  // one line per thing not read: its name and why
};

// The notice for a scan of `folder` that gave `report`: that the folder is
// gone, that it cannot be read and why, or how many photos and sub-folders
// could not be read, naming at most 20 of them in the details.
ScanNotice NoticeOf(const catalogue::ScanReport& report, const std::string& folder);

// What to say of the scan cache once: empty when there is nothing to say.
std::string CacheNoticeText(const catalogue::CacheNotice& notice);

}  // namespace tavimo::shell
