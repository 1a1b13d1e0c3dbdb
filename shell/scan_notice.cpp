/*
 * Turns a folder scan's report and the scan cache's notice into the translated status-bar texts.
 * NoticeOf picks one case in a fixed order: the folder is gone, the folder cannot be read, or some
 * entries failed. The first case that holds wins. CacheNoticeText maps each cache-notice kind to
 * its message, or to an empty string.
 */
#include "shell/scan_notice.h"

#include <algorithm>

#include "shell/texts.h"
namespace tavimo::shell {
namespace {

constexpr const char* kFolderGone = QT_TRANSLATE_NOOP("tavimo", "目录已不存在：%1");
constexpr const char* kFolderUnreadable = QT_TRANSLATE_NOOP("tavimo", "无法读取目录：%1");
constexpr const char* kNotRead = QT_TRANSLATE_N_NOOP("tavimo", "%n 个照片或子目录无法读取");
constexpr const char* kNotReadEntry = QT_TRANSLATE_NOOP("tavimo", "%1：%2");
constexpr const char* kMoreNotNamed = QT_TRANSLATE_N_NOOP("tavimo", "……另有 %n 个");
// At most this many failures are named in the details; the rest are counted in a single closing
// line.
constexpr std::size_t kMaxNamed = 20;
constexpr const char* kCacheUnused = QT_TRANSLATE_NOOP("tavimo", "扫描缓存未使用：%1");
constexpr const char* kCacheRebuilt = QT_TRANSLATE_NOOP("tavimo", "扫描缓存已重建：%1");
constexpr const char* kCacheFailed = QT_TRANSLATE_NOOP("tavimo", "扫描缓存出错，部分照片未缓存：%1");

}  // namespace

ScanNotice NoticeOf(const catalogue::ScanReport& report, const std::string& folder) {
  // A gone folder names the folder in the text and leaves the details empty, while an unreadable
  // folder shows its error and puts the folder path in the details.
  if (report.folder_gone) return {Fill(TrText(kFolderGone), {folder}), {}};
  if (!report.folder_error.empty()) return {Fill(TrText(kFolderUnreadable), {report.folder_error}), folder};
  if (report.failures.empty()) return {};
  ScanNotice notice{TrText(kNotRead, report.failures.size()), {}};
  // With 23 failures, named is 20, so entries 0 to 19 each get a line and the closing line reports
  // the remaining 3.
  const std::size_t named = std::min(report.failures.size(), kMaxNamed);
  for (std::size_t i = 0; i < named; ++i) {
    // The newline goes before every entry but the first, so the details never begin or end with an
    // empty line.
    if (i > 0) notice.details += '\n';
    notice.details += Fill(TrText(kNotReadEntry), {report.failures[i].name, report.failures[i].reason});
  }
  if (named < report.failures.size()) {
    notice.details += '\n' + TrText(kMoreNotNamed, report.failures.size() - named);
  }
  return notice;
}

std::string CacheNoticeText(const catalogue::CacheNotice& notice) {
  switch (notice.kind) {
    case catalogue::CacheNotice::Kind::kNone: return {};
    case catalogue::CacheNotice::Kind::kUnusable: return Fill(TrText(kCacheUnused), {notice.reason});
    case catalogue::CacheNotice::Kind::kRebuilt: return Fill(TrText(kCacheRebuilt), {notice.reason});
    case catalogue::CacheNotice::Kind::kFailed: return Fill(TrText(kCacheFailed), {notice.reason});
  }
  // Reached only for a kind value outside the listed enumerators, which then gets no text.
  return {};
}

}  // namespace tavimo::shell
