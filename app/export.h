#pragma once

#include <ostream>
#include <string>

#include "catalogue/folder_scan.h"

namespace tavimo::app {

// Warns on `err`, naming each, of the photos and sub-folders the scan of
// `folder` (ending with "/") could not read, then says why `folder` itself
// could not be read if it could not. Returns false in that last case, when
// the export has nothing to say about the folder.
bool ReportScanProblems(const catalogue::ScanReport& report, const std::string& folder, std::ostream& err);

}  // namespace tavimo::app
