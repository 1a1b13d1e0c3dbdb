#include "shell/scan_session.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <iterator>

#include "shell/folder_intake.h"
#include "shell/texts.h"

namespace tavimo::shell {
namespace {

constexpr int kRedrawMs = 500;
// How often the GUI thread takes what the scan's threads have read: often
// enough for the progress to move, seldom enough that a fast scan does not
// flood the event loop.
constexpr int kTakeMs = 100;
constexpr const char* kReading = QT_TRANSLATE_NOOP("tavimo", "正在读取照片：");
constexpr const char* kReadingCounted = QT_TRANSLATE_NOOP("tavimo", "正在读取照片：%1 / %2，有位置 %3");
constexpr const char* kCancel = QT_TRANSLATE_NOOP("tavimo", "取消");
constexpr const char* kCancelled = QT_TRANSLATE_NOOP("tavimo", "已取消读取");
constexpr const char* kCancelledRead = QT_TRANSLATE_NOOP("tavimo", "已取消读取：已读 %1 / %2");
constexpr const char* kNoPhotos = QT_TRANSLATE_NOOP("tavimo", "目录中没有照片：%1");

void ShowProgressText(QLabel* label, std::size_t read, std::size_t listed, std::size_t located) {
  label->setText(Tr(kReadingCounted).arg(QString::number(read), QString::number(listed), QString::number(located)));
}

}  // namespace

ScanSession::ScanSession(ScanContext context, QStatusBar* bar)
    : context_(std::move(context)), bar_(bar), redraw_(new QTimer(this)), take_(new QTimer(this)), progress_(new QWidget) {
  redraw_->setSingleShot(true);
  redraw_->setInterval(kRedrawMs);
  connect(redraw_, &QTimer::timeout, this, [this] { PublishAndRedraw(); });
  take_->setInterval(kTakeMs);
  connect(take_, &QTimer::timeout, this, [this] { TakeRead(); });
  progress_->setObjectName(QStringLiteral("scanProgress"));
  auto* layout = new QHBoxLayout(progress_);
  layout->setContentsMargins(0, 0, 0, 0);
  progress_text_ = new QLabel(progress_);
  progress_text_->setObjectName(QStringLiteral("scanProgressText"));
  cancel_ = new QPushButton(Tr(kCancel), progress_);
  cancel_->setObjectName(QStringLiteral("scanCancel"));
  layout->addWidget(progress_text_);
  layout->addWidget(cancel_);
  connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), bar->window());
  connect(escape, &QShortcut::activated, this, [this] { Cancel(); });
  bar->addPermanentWidget(progress_);
  progress_->hide();
}

ScanSession::~ScanSession() { Shutdown(); }

void ScanSession::Start(const std::string& folder) {
  Retire();
  inbox_ = std::make_shared<Inbox>();
  folder_ = folder;
  // Results are taken on the GUI thread, and only from the newest scan.
  const std::uint64_t generation = generation_.Next();
  const auto post = [this, guard = generation_, generation](std::function<void()> handle) {
    guard.Post(PostToGuiThread(), generation, std::move(handle));
  };
  catalogue::ScanCallbacks callbacks{
      [this, post](std::shared_ptr<const catalogue::FolderListing> listing) {
        post([this, listing = std::move(listing)] { OnListed(listing); });
      },
      [inbox = inbox_](std::vector<catalogue::PhotoResult> results) {
        // Taken by the GUI thread's timer: no event per batch.
        const std::lock_guard lock(inbox->mutex);
        std::move(results.begin(), results.end(), std::back_inserter(inbox->results));
      },
      [this, post] { post([this] { OnFinished(); }); }};
  job_ = std::make_unique<catalogue::ScanJob>(folder, context_.pointer_tags, 0, std::move(callbacks), context_.cache);
  progress_text_->setText(Tr(kReading));
  progress_->show();
  bar_->show();
}

void ScanSession::Cancel() {
  if (!job_) return;
  job_->Cancel();
  generation_.Next();  // what is still on its way is dropped
  redraw_->stop();
  std::string notice = TrText(kCancelled);
  if (builder_) {
    PublishAndRedraw();
    notice = Fill(TrText(kCancelledRead), {std::to_string(builder_->Read()), std::to_string(builder_->Listed())});
  }
  context_.window.SetStatusNotice(notice, {});
  Retire();
}

bool ScanSession::Running() const { return job_ != nullptr; }

void ScanSession::Shutdown() {
  generation_.Close();
  redraw_->stop();
  take_->stop();
  if (job_) job_->Cancel();
  job_.reset();  // waits: each worker ends after the photo it is reading
  builder_.reset();
  reaper_.Stop();  // and for the scans retired before
}

void ScanSession::OnListing(std::function<void(const catalogue::FolderListing& listing)> listed) {
  listed_ = std::move(listed);
}

void ScanSession::OnScanned(std::function<void()> scanned) { scanned_ = std::move(scanned); }

std::optional<catalogue::FileStamp> ScanSession::StampOf(std::uint32_t id) const {
  if (id >= stamps_.size()) return std::nullopt;
  return stamps_[id];
}

void ScanSession::OnListed(std::shared_ptr<const catalogue::FolderListing> listing) {
  stamps_ = listing->stamps;
  if (listed_) listed_(*listing);
  builder_ = std::make_unique<catalogue::TablesBuilder>(context_.tables, std::move(listing));
  located_drawn_ = 0;
  ShowProgress();
  take_->start();
}

void ScanSession::TakeRead() {
  std::vector<catalogue::PhotoResult> results;
  {
    const std::lock_guard lock(inbox_->mutex);
    results.swap(inbox_->results);
  }
  if (!builder_ || results.empty()) return;
  builder_->Add(std::move(results));
  // Into the tables a little at a time: a fast scan brings tens of thousands
  // of photos between two redraws, too many for one turn of the GUI thread.
  builder_->Publish();
  ShowProgress();
  if (!redraw_->isActive()) redraw_->start();
}

void ScanSession::OnFinished() {
  TakeRead();
  redraw_->stop();
  if (builder_) {
    builder_->Publish();
    const catalogue::ScanReport report = builder_->Report();
    ShowScanResult(context_.window, report, folder_);
    const std::string cache_notice = context_.cache ? CacheNoticeText(context_.cache->TakeNotice()) : std::string();
    const bool all_read = report.failures.empty() && report.folder_error.empty() && !report.folder_gone;
    if (all_read && builder_->Listed() == 0) {
      context_.window.SetStatusNotice(Fill(TrText(kNoPhotos), {folder_}), {});
    } else if (all_read && !cache_notice.empty()) {
      context_.window.SetStatusNotice(cache_notice, {});
    }
  }
  Retire();
  if (scanned_) scanned_();
}

void ScanSession::PublishAndRedraw() {
  if (!builder_) return;
  builder_->Publish();
  // Redrawn when photos came onto the map since the last redraw.
  if (builder_->Located() == located_drawn_) return;
  located_drawn_ = builder_->Located();
  RedrawMap(context_.window);
}

void ScanSession::ShowProgress() {
  if (builder_) ShowProgressText(progress_text_, builder_->Read(), builder_->Listed(), builder_->Located());
}

void ScanSession::Retire() {
  take_->stop();
  progress_->hide();
  builder_.reset();
  if (!job_) return;
  job_->Cancel();
  // Its threads end after the photo each is reading; the GUI thread does not
  // wait for that, except at Shutdown.
  reaper_.Run([job = std::shared_ptr<catalogue::ScanJob>(std::move(job_))]() mutable { job.reset(); });
}

}  // namespace tavimo::shell
