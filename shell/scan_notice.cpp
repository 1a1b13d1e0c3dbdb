#include "shell/scan_notice.h"

#include <algorithm>

namespace tavimo::shell {
namespace {

constexpr const char* kFolderGone = "目录已不存在：";
constexpr const char* kFolderUnreadable = "无法读取目录：";
constexpr const char* kNotReadSuffix = " 个照片或子目录无法读取";
constexpr const char* kReasonSeparator = "：";
constexpr const char* kMoreNotNamed = "……另有 ";
constexpr const char* kMoreNotNamedSuffix = " 个";
constexpr std::size_t kMaxNamed = 20;
constexpr const char* kCacheUnused = "扫描缓存未使用：";
constexpr const char* kCacheRebuilt = "扫描缓存已重建：";
constexpr const char* kCacheFailed = "扫描缓存出错，部分照片未缓存：";

}  // namespace

ScanNotice NoticeOf(const catalogue::ScanReport& report, const std::string& folder) {
  if (report.folder_gone) return {kFolderGone + folder, {}};
  if (!report.folder_error.empty()) return {kFolderUnreadable + report.folder_error, folder};
  if (report.failures.empty()) return {};
  ScanNotice notice{std::to_string(report.failures.size()) + kNotReadSuffix, {}};
  const std::size_t named = std::min(report.failures.size(), kMaxNamed);
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) notice.details += '\n';
    notice.details += report.failures[i].name + kReasonSeparator + report.failures[i].reason;
  }
  if (named < report.failures.size()) {
    notice.details += '\n' + (kMoreNotNamed + std::to_string(report.failures.size() - named)) + kMoreNotNamedSuffix;
  }
  return notice;
}

std::string CacheNoticeText(const catalogue::CacheNotice& notice) {
  switch (notice.kind) {
    case catalogue::CacheNotice::Kind::kNone: return {};
    case catalogue::CacheNotice::Kind::kUnusable: return kCacheUnused + notice.reason;
    case catalogue::CacheNotice::Kind::kRebuilt: return kCacheRebuilt + notice.reason;
    case catalogue::CacheNotice::Kind::kFailed: return kCacheFailed + notice.reason;
  }
  return {};
}

}  // namespace tavimo::shell
