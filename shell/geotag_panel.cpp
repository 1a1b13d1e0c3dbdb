/*
 * Geotags photos from loaded tracks and puts the results among the pending position edits.
 * Geotagging owns the track menu items, loads tracks, makes the panel on first use and passes
 * listing, scan and map-pick events to it. GeotagPanel::Prepare snapshots the current catalogue
 * into photos and targets at matching indices and asks the tracks to prepare a Geotagger for the
 * chosen zone. OnPrepared stores both and calls Match. Changes to the offset, limits or overwrite
 * go through MatchSoon; a zero-delay single-shot timer then runs Match once per event-loop turn.
 * Match turns the matches into pending edits through MatchesToPend.
 */
#include "shell/geotag_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/qt_window_runtime.h"
#include "shell/main_window.h"
#include "shell/texts.h"
#include "tracks/time_zones.h"

namespace tavimo::shell {
namespace {

// How long the panel's notices stay in the status bar.
constexpr int kNoticeMs = 10000;
// The slider spans half a day each way around its centre, a second a step:
// the drift of a camera's clock and a time zone or two.
constexpr int kSliderHalfRange = 12 * 3600;
// Page Up and Page Down move the offset by one minute.
constexpr int kSliderPageStep = 60;
// The spin box's bounds in seconds (an int's, about 63 years); the text
// takes the rest, up to the hundred years ParseClockOffset allows.
constexpr int kMostSpinSeconds = 2'000'000'000;
// A limit at most ten days.
constexpr int kMostLimitSeconds = 10 * 86400;
// A match this close to where the photo is (degrees, about half a metre)
// changes nothing and is not pending: a position written before and read
// back has been through the file's rationals.
constexpr double kSamePlaceDegrees = 5e-6;
// The zone used when none is known where the tracks start.
constexpr const char* kFallbackZone = "UTC";
// Marks offset text that ParseClockOffset rejected; SetClockOffset clears it.
constexpr const char* kInvalidStyle = "QLineEdit { background: #ffd7d7; }";
// The texts of the panel and of loading tracks.
constexpr const char* kPanelTitle = QT_TRANSLATE_NOOP("tavimo", "用轨迹定位照片");
constexpr const char* kZoneTip = QT_TRANSLATE_NOOP("tavimo", "照片没有记录时区时，按这个时区读取相机的拍摄时间；默认是轨迹起点所在的时区");
constexpr const char* kOffsetTip = QT_TRANSLATE_NOOP("tavimo", "真实时间 = 相机时间 + 偏移；格式 ±天 时:分:秒，如 +0 00:05:30");
constexpr const char* kSecondsSuffix = QT_TRANSLATE_NOOP("tavimo", " 秒");
constexpr const char* kInterpolationTip = QT_TRANSLATE_NOOP("tavimo", "前后两个轨迹点相隔不超过此时长时，按时间在两点之间插值");
constexpr const char* kExtrapolationTip = QT_TRANSLATE_NOOP("tavimo", "否则取最近的轨迹点，但不超过此时长");
constexpr const char* kOverwrite = QT_TRANSLATE_NOOP("tavimo", "覆盖已有位置");
constexpr const char* kAlign = QT_TRANSLATE_NOOP("tavimo", "对齐一张照片");
constexpr const char* kAlignTip = QT_TRANSLATE_NOOP("tavimo", "在列表中选一张照片，再在地图上点轨迹上拍摄它的地方，由此算出相机时钟的偏移");
constexpr const char* kClearMatches = QT_TRANSLATE_NOOP("tavimo", "清除匹配");
constexpr const char* kClearMatchesTip = QT_TRANSLATE_NOOP("tavimo", "去掉按轨迹定位、尚未保存的位置");
constexpr const char* kAlignHint = QT_TRANSLATE_NOOP("tavimo", "在列表中选一张照片，再在地图上点轨迹上拍摄它的地方");
constexpr const char* kSavingNote = QT_TRANSLATE_NOOP("tavimo", "匹配结果是待保存的位置：用“编辑”→“保存位置”写入，可撤销");
constexpr const char* kZoneLabel = QT_TRANSLATE_NOOP("tavimo", "时区：");
constexpr const char* kOffsetLabel = QT_TRANSLATE_NOOP("tavimo", "相机时钟偏移：");
constexpr const char* kInterpolationLabel = QT_TRANSLATE_NOOP("tavimo", "插值上限：");
constexpr const char* kExtrapolationLabel = QT_TRANSLATE_NOOP("tavimo", "外推上限：");
constexpr const char* kClose = QT_TRANSLATE_NOOP("tavimo", "关闭");
constexpr const char* kBadOffset = QT_TRANSLATE_NOOP("tavimo", "偏移的格式是 ±天 时:分:秒，如 +0 00:05:30 或 -00:12");
constexpr const char* kTracksLoading = QT_TRANSLATE_NOOP("tavimo", "轨迹正在载入，请稍候再试");
constexpr const char* kNoTracksYet = QT_TRANSLATE_NOOP("tavimo", "请先载入带时间的轨迹：“文件”→“载入轨迹…”");
constexpr const char* kReadingPhotos = QT_TRANSLATE_NOOP("tavimo", "正在读取照片…");
constexpr const char* kNoTimedTrack = QT_TRANSLATE_NOOP("tavimo", "没有带时间的轨迹");
constexpr const char* kStillPreparing = QT_TRANSLATE_NOOP("tavimo", "照片还在准备中，请稍候再点");
constexpr const char* kSelectFirst = QT_TRANSLATE_NOOP("tavimo", "请先在列表中选一张照片");
constexpr const char* kListChanged = QT_TRANSLATE_NOOP("tavimo", "照片列表刚刚更新，请稍候再点");
constexpr const char* kNoTimedPoint = QT_TRANSLATE_NOOP("tavimo", "这里没有带时间的轨迹点：请点在轨迹线上");
constexpr const char* kUndatedPhoto = QT_TRANSLATE_NOOP("tavimo", "这张照片没有拍摄时间，无法对齐");
constexpr const char* kAligned = QT_TRANSLATE_NOOP("tavimo", "已按 %1 对齐：相机时钟偏移 %2");
constexpr const char* kLoadTracksTitle = QT_TRANSLATE_NOOP("tavimo", "载入轨迹");
constexpr const char* kTrackFilter = QT_TRANSLATE_NOOP("tavimo", "轨迹文件 (*.gpx *.kml *.geojson *.GPX *.KML *.GEOJSON);;所有文件 (*)");
constexpr const char* kLoadingTracks = QT_TRANSLATE_NOOP("tavimo", "正在载入轨迹…");
constexpr const char* kTrackFailure = QT_TRANSLATE_NOOP("tavimo", "%1：%2");
constexpr const char* kListSeparator = QT_TRANSLATE_NOOP("tavimo", "，");
constexpr const char* kNoticeSeparator = QT_TRANSLATE_NOOP("tavimo", "；");
constexpr const char* kLoaded = QT_TRANSLATE_NOOP("tavimo", "已载入轨迹：%1");
constexpr const char* kNotLoaded = QT_TRANSLATE_NOOP("tavimo", "以下轨迹文件未能载入：%1");
// Counted: "%n" is the count.
constexpr const char* kReadingTimes = QT_TRANSLATE_N_NOOP("tavimo", "正在按时区读取 %n 张照片的拍摄时间…");
constexpr const char* kMatched = QT_TRANSLATE_N_NOOP("tavimo", "已匹配 %1 / %n 张照片");
// kKept and kUndated take the sentence built so far as %1 and their own count as %n, so ShowCount
// appends each clause to the previous text.
constexpr const char* kKept = QT_TRANSLATE_N_NOOP("tavimo", "%1，%n 张已有位置，未改动");
constexpr const char* kUndated = QT_TRANSLATE_N_NOOP("tavimo", "%1，%n 张没有拍摄时间");
constexpr const char* kLoadedTrack = QT_TRANSLATE_N_NOOP("tavimo", "%1（%n 个点，%2）");
constexpr const char* kSkipped = QT_TRANSLATE_N_NOOP("tavimo", "已跳过 %n 个无效轨迹点");

// Checked per axis, not as a distance. Example: differences of 3e-6 in latitude and 4e-6 in
// longitude count as the same place.
bool SamePlace(catalogue::LngLat a, catalogue::LngLat b) {
  return std::fabs(a.lat - b.lat) <= kSamePlaceDegrees && std::fabs(a.lng - b.lng) <= kSamePlaceDegrees;
}

// Returns what follows the last '/', the whole string when there is none, and an empty string for
// a trailing '/'.
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Pairs targets[i] with matches[i] up to the shorter list. A photo is kept when overwrite is off
// and it either has a position or a hand-placed pending edit. A kNone match adds nothing. A match
// at the photo's own place is dropped unless it replaces a hand edit.
std::vector<PendingEdit> MatchesToPend(const std::vector<GeotagTarget>& targets,
                                       const std::vector<tracks::Match>& matches, const PendingEdits& pending,
                                       bool overwrite, GeotagTally* tally) {
  // Counted locally and copied to tally at the end; tally may be null.
  GeotagTally counted;
  std::vector<PendingEdit> pend;
  const std::size_t count = std::min(targets.size(), matches.size());
  for (std::size_t i = 0; i < count; ++i) {
    const GeotagTarget& target = targets[i];
    const tracks::Match& match = matches[i];
    ++counted.photos;
    const PendingEdit* placed = pending.FindPath(target.photo.path);
    // A pending edit whose gap_seconds tests false is taken as placed by hand, since match edits
    // copy gap_seconds from their match.
    const bool by_hand = placed != nullptr && !placed->gap_seconds;
    if (!overwrite && (target.position || by_hand)) {
      ++counted.kept;
      continue;
    }
    // Such a photo counts toward photos only: it is neither kept nor matched.
    if (match.kind == tracks::MatchKind::kNone) continue;
    ++counted.matched;
    const catalogue::LngLat at{match.lng, match.lat};
    // Example: a photo at lat 50.0 and lng 10.0 matched to 50.000002 and 10.000003 counts as
    // matched but adds no edit. With a hand edit, which can only get here when overwrite is on,
    // the match is pended anyway so it takes the hand edit's place.
    if (target.position && SamePlace(*target.position, at) && !by_hand) continue;
    PendingEdit edit;
    edit.photo = target.photo;
    edit.wgs84 = at;
    edit.altitude = match.ele;
    edit.gap_seconds = match.gap_seconds;
    pend.push_back(std::move(edit));
  }
  // Targets with no match at all still count as photos.
  counted.photos += targets.size() - count;
  if (tally != nullptr) *tally = counted;
  return pend;
}

GeotagPanel::GeotagPanel(GeotagContext context, MainWindow& window)
    : QDialog(&window), context_(std::move(context)), window_(window) {
  setWindowTitle(Tr(kPanelTitle));
  setObjectName(QStringLiteral("geotagPanel"));
  setModal(false);
  // A zero-interval single-shot timer merges several changes made in one event-loop turn into one
  // Match.
  match_timer_.setSingleShot(true);
  match_timer_.setInterval(0);
  connect(&match_timer_, &QTimer::timeout, this, [this] { Match(); });

  zone_ = new QComboBox(this);
  zone_->setObjectName(QStringLiteral("geotagZone"));
  zone_->setEditable(true);
  // Typed text never becomes a new item; the text handler only accepts it when tracks::IsKnownZone
  // knows the zone.
  zone_->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& name : tracks::KnownZones()) zone_->addItem(QString::fromStdString(name));
  zone_->setToolTip(Tr(kZoneTip));

  offset_text_ = new QLineEdit(this);
  offset_text_->setObjectName(QStringLiteral("geotagOffsetText"));
  offset_text_->setToolTip(Tr(kOffsetTip));
  offset_seconds_ = new QSpinBox(this);
  offset_seconds_->setObjectName(QStringLiteral("geotagOffset"));
  offset_seconds_->setRange(-kMostSpinSeconds, kMostSpinSeconds);
  offset_seconds_->setSuffix(Tr(kSecondsSuffix));
  // With keyboard tracking off, valueChanged fires when an edit is committed, not on each
  // keystroke.
  offset_seconds_->setKeyboardTracking(false);
  offset_slider_ = new QSlider(Qt::Horizontal, this);
  offset_slider_->setObjectName(QStringLiteral("geotagOffsetSlider"));
  // Starts at ±12 hours around zero; ShowOffset moves this span when the offset leaves it.
  offset_slider_->setRange(-kSliderHalfRange, kSliderHalfRange);
  offset_slider_->setPageStep(kSliderPageStep);
  offset_slider_->setMinimumWidth(360);

  // Both limit boxes allow 0 to ten days in seconds.
  const auto limit_box = [this](const char* name) {
    auto* box = new QSpinBox(this);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(0, kMostLimitSeconds);
    box->setSuffix(Tr(kSecondsSuffix));
    box->setKeyboardTracking(false);
    return box;
  };
  max_interpolation_ = limit_box("geotagMaxInterpolation");
  max_interpolation_->setValue(static_cast<int>(tracks::kDefaultMaxInterpolationSeconds));
  max_interpolation_->setToolTip(Tr(kInterpolationTip));
  max_extrapolation_ = limit_box("geotagMaxExtrapolation");
  max_extrapolation_->setValue(static_cast<int>(tracks::kDefaultMaxExtrapolationSeconds));
  max_extrapolation_->setToolTip(Tr(kExtrapolationTip));

  overwrite_ = new QCheckBox(Tr(kOverwrite), this);
  overwrite_->setObjectName(QStringLiteral("geotagOverwrite"));
  align_ = new QPushButton(Tr(kAlign), this);
  align_->setObjectName(QStringLiteral("geotagAlign"));
  align_->setCheckable(true);
  align_->setToolTip(Tr(kAlignTip));
  clear_ = new QPushButton(Tr(kClearMatches), this);
  clear_->setObjectName(QStringLiteral("geotagClear"));
  clear_->setToolTip(Tr(kClearMatchesTip));
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("geotagCount"));
  hint_ = new QLabel(Tr(kAlignHint), this);
  hint_->setObjectName(QStringLiteral("geotagHint"));
  hint_->setStyleSheet(QStringLiteral("color: #1565c0"));
  hint_->hide();
  auto* saving = new QLabel(Tr(kSavingNote), this);
  saving->setWordWrap(true);

  auto* offset_row = new QHBoxLayout;
  offset_row->addWidget(offset_text_);
  offset_row->addWidget(offset_seconds_);
  auto* form = new QFormLayout;
  form->addRow(Tr(kZoneLabel), zone_);
  form->addRow(Tr(kOffsetLabel), offset_row);
  form->addRow(QString(), offset_slider_);
  form->addRow(Tr(kInterpolationLabel), max_interpolation_);
  form->addRow(Tr(kExtrapolationLabel), max_extrapolation_);
  auto* buttons_row = new QHBoxLayout;
  buttons_row->addWidget(align_);
  buttons_row->addWidget(clear_);
  buttons_row->addStretch(1);
  auto* close = new QDialogButtonBox(this);
  close->addButton(Tr(kClose), QDialogButtonBox::RejectRole);
  connect(close, &QDialogButtonBox::rejected, this, &QDialog::hide);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(overwrite_);
  layout->addLayout(buttons_row);
  layout->addWidget(hint_);
  layout->addWidget(count_);
  layout->addWidget(saving);
  layout->addWidget(close);

  // Only a known zone that differs from the current one triggers a new Prepare. It also sets
  // zone_chosen_, after which Refresh stops replacing the zone with the tracks' own zone.
  connect(zone_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    const std::string zone = text.trimmed().toStdString();
    const bool known = tracks::IsKnownZone(zone);
    zone_->setStyleSheet(known ? QString() : QStringLiteral("QComboBox { background: #ffd7d7; }"));
    if (!known || zone == settings_.zone) return;
    settings_.zone = zone;
    zone_chosen_ = true;
    Prepare();
  });
  // Text that cannot be parsed is marked and reported, and the offset keeps its old value.
  connect(offset_text_, &QLineEdit::editingFinished, this, [this] {
    const std::optional<std::int64_t> seconds = tracks::ParseClockOffset(offset_text_->text().trimmed().toStdString());
    if (!seconds) {
      offset_text_->setStyleSheet(QString::fromLatin1(kInvalidStyle));
      Notice(TrText(kBadOffset));
      return;
    }
    SetClockOffset(*seconds);
  });
  // The spin box and the slider both go through SetClockOffset, whose ShowOffset writes all three
  // widgets back under signal blockers, so no signal loops back here.
  connect(offset_seconds_, &QSpinBox::valueChanged, this, [this](int seconds) { SetClockOffset(seconds); });
  connect(offset_slider_, &QSlider::valueChanged, this, [this](int seconds) { SetClockOffset(seconds); });
  // Reads both boxes together, so either signal leaves the settings holding both current values.
  const auto limits = [this] {
    settings_.limits.max_interpolation = max_interpolation_->value();
    settings_.limits.max_extrapolation = max_extrapolation_->value();
    MatchSoon();
  };
  connect(max_interpolation_, &QSpinBox::valueChanged, this, limits);
  connect(max_extrapolation_, &QSpinBox::valueChanged, this, limits);
  connect(overwrite_, &QCheckBox::toggled, this, [this](bool on) {
    settings_.overwrite = on;
    MatchSoon();
  });
  connect(align_, &QPushButton::toggled, hint_, &QWidget::setVisible);
  // Drops only the matches in the pending edits; the next Match brings them back.
  connect(clear_, &QPushButton::clicked, this, [this] { context_.pending.ReplaceMatches({}); });
  // Shows the initial offset in the text field, the spin box and the slider.
  ShowOffset();
}

bool GeotagPanel::Open() {
  // Without a timeline the panel does not open; the message says whether tracks are still loading
  // or none are loaded.
  if (context_.tracks.Timeline() == nullptr) {
    context_.window.MessageBox(TrText(context_.tracks.Loading() ? kTracksLoading : kNoTracksYet));
    return false;
  }
  show();
  raise();
  activateWindow();
  Refresh();
  return true;
}

void GeotagPanel::Refresh() {
  if (!isVisible()) return;
  // Until the user picks a zone, it follows the zone where the tracks start, or UTC. The blocker
  // keeps setCurrentText from reaching the zone handler, which would set zone_chosen_.
  if (!zone_chosen_) {
    const std::string& zone = context_.tracks.TrackZone();
    settings_.zone = zone.empty() ? kFallbackZone : zone;
    const QSignalBlocker quiet(zone_);
    zone_->setCurrentText(QString::fromStdString(settings_.zone));
    zone_->setStyleSheet(QString());
  }
  Prepare();
}

// Called when a new listing begins. Until the next Prepare, tagger_ is null, so Match and
// alignment do nothing.
void GeotagPanel::Suspend() {
  // A matcher made ready earlier would stand for photos the new listing
  // may number differently; an answer on its way is for them too.
  context_.tracks.CancelPrepare();
  tagger_.reset();
  targets_.clear();
  preparing_ = true;
  count_->setText(Tr(kReadingPhotos));
}

// Target i is catalogue entry i and photo i of the tagger; Match and OnTrackPicked rely on this.
void GeotagPanel::Prepare() {
  if (!isVisible()) return;
  const catalogue::PhotoCatalogue& catalogue = context_.tables.catalogue;
  std::vector<tracks::GeotagPhoto> photos;
  std::vector<GeotagTarget> targets;
  photos.reserve(catalogue.size());
  targets.reserve(catalogue.size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const catalogue::PhotoRecord& record = catalogue.Record(i);
    const bool located = record.status == catalogue::PhotoStatus::kLocated;
    std::string path = context_.tables.current_folder + std::string(catalogue.Path(i));
    photos.push_back({path, record.taken, record.taken_offset, located});
    GeotagTarget target;
    target.photo.path = std::move(path);
    target.photo.id = record.id;
    // stamp_of is optional; without it the stamp keeps its default.
    if (context_.stamp_of) target.photo.stamp = context_.stamp_of(record.id);
    if (located) target.position = record.wgs84;
    targets.push_back(std::move(target));
  }
  preparing_ = true;
  count_->setText(Tr(kReadingTimes, photos.size()));
  // The targets travel with the request and come back with the tagger made from the same photos. A
  // deleted panel drops the answer.
  QPointer<GeotagPanel> self(this);
  context_.tracks.Prepare(std::move(photos), settings_.zone,
                          [self, targets = std::move(targets)](std::shared_ptr<const tracks::Geotagger> tagger) {
                            if (self) self->OnPrepared(std::move(tagger), targets);
                          });
}

void GeotagPanel::OnPrepared(std::shared_ptr<const tracks::Geotagger> tagger, std::vector<GeotagTarget> targets) {
  preparing_ = false;
  tagger_ = std::move(tagger);
  targets_ = std::move(targets);
  // A null tagger means no track has times; the panel keeps no targets.
  if (tagger_ == nullptr) {
    targets_.clear();
    count_->setText(Tr(kNoTimedTrack));
    return;
  }
  // What has no date keeps none whatever the offset: counted once.
  undated_ = 0;
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (!tagger_->BaseInstant(i)) ++undated_;
  }
  Match();
}

// An unchanged value still redraws the widgets, which resets text that was marked invalid, but
// starts no Match.
void GeotagPanel::SetClockOffset(std::int64_t seconds) {
  offset_text_->setStyleSheet(QString());
  if (seconds == settings_.clock_offset) {
    ShowOffset();
    return;
  }
  settings_.clock_offset = seconds;
  ShowOffset();
  MatchSoon();
}

void GeotagPanel::ShowOffset() {
  const std::int64_t seconds = settings_.clock_offset;
  const QSignalBlocker quiet_text(offset_text_);
  const QSignalBlocker quiet_spin(offset_seconds_);
  const QSignalBlocker quiet_slider(offset_slider_);
  offset_text_->setText(QString::fromStdString(tracks::ClockOffsetText(seconds)));
  // The spin box cannot hold more than ±2e9 seconds; the text field shows the full value.
  offset_seconds_->setValue(static_cast<int>(std::clamp<std::int64_t>(seconds, -kMostSpinSeconds, kMostSpinSeconds)));
  // The slider moves around the offset: once the offset leaves its span, it
  // is centred on the offset's whole hour.
  if (seconds < slider_centre_ - kSliderHalfRange || seconds > slider_centre_ + kSliderHalfRange) {
    constexpr std::int64_t kHour = 3600;
    // Keeps the moved span within the spin box's bounds, so the int casts below cannot overflow.
    const std::int64_t clamped = std::clamp<std::int64_t>(seconds, -kMostSpinSeconds + kSliderHalfRange,
                                                          kMostSpinSeconds - kSliderHalfRange);
    slider_centre_ = clamped / kHour * kHour;
    offset_slider_->setRange(static_cast<int>(slider_centre_ - kSliderHalfRange),
                             static_cast<int>(slider_centre_ + kSliderHalfRange));
  }
  // Clamped because a clamped centre may leave an extreme offset outside the slider's span.
  offset_slider_->setValue(static_cast<int>(
      std::clamp<std::int64_t>(seconds, offset_slider_->minimum(), offset_slider_->maximum())));
}

void GeotagPanel::MatchSoon() {
  if (!match_timer_.isActive()) match_timer_.start();
}

// Stopping the timer means a direct call also takes the place of a queued one. While preparing,
// tagger_ is null and nothing changes.
void GeotagPanel::Match() {
  match_timer_.stop();
  if (tagger_ == nullptr) return;
  // Refills the member matches_ with one match per target, using the current offset, limits and
  // overwrite.
  tagger_->MatchAllInto(settings_.clock_offset, settings_.limits, settings_.overwrite, matches_);
  std::vector<PendingEdit> pend = MatchesToPend(targets_, matches_, context_.pending, settings_.overwrite, &tally_);
  // The count from OnPrepared is used because it does not depend on the offset.
  tally_.undated = undated_;
  context_.pending.ReplaceMatches(std::move(pend));
  ShowCount();
}

// Builds the matched sentence first, then appends the kept clause and then the undated clause,
// each only when its count is above zero.
void GeotagPanel::ShowCount() {
  QString text = Tr(kMatched, tally_.photos).arg(tally_.matched);
  if (tally_.kept > 0) text = Tr(kKept, tally_.kept).arg(text);
  if (tally_.undated > 0) text = Tr(kUndated, tally_.undated).arg(text);
  count_->setText(text);
}

// List items hold 1-based catalogue indices; values below 1 are skipped, and the first valid
// selected item wins.
std::optional<std::size_t> GeotagPanel::SelectedPhoto() const {
  const PhotoListWidget* list = window_.PhotoList();
  for (const QListWidgetItem* item : list->selectedItems()) {
    const std::int64_t value = platform::ItemValueOf(item);
    if (value >= 1) return static_cast<std::size_t>(value - 1);
  }
  return std::nullopt;
}

void GeotagPanel::OnTrackPicked(catalogue::LngLat wgs84, double metres) {
  // Map clicks only count while the align button is checked.
  if (!isVisible() || !align_->isChecked()) return;
  if (tagger_ == nullptr) {
    Notice(TrText(kStillPreparing));
    return;
  }
  const std::optional<std::size_t> index = SelectedPhoto();
  const catalogue::PhotoCatalogue& catalogue = context_.tables.catalogue;
  if (!index || *index >= catalogue.size()) {
    Notice(TrText(kSelectFirst));
    return;
  }
  const std::string path = context_.tables.current_folder + std::string(catalogue.Path(*index));
  // The listing changed after Prepare when index and path no longer agree with the targets the
  // tagger was made for.
  if (*index >= targets_.size() || targets_[*index].photo.path != path) {
    Notice(TrText(kListChanged));
    return;
  }
  // Takes the timed track point nearest the click, within metres of it.
  const std::optional<tracks::TrackTimeline::PointAt> point = tagger_->Timeline()->NearestPoint(wgs84, metres);
  if (!point) {
    Notice(TrText(kNoTimedPoint));
    return;
  }
  const std::optional<std::int64_t> offset = tracks::SolveClockOffset(*tagger_, *index, point->time);
  if (!offset) {
    Notice(TrText(kUndatedPhoto));
    return;
  }
  // The button is unchecked before the offset is set, so a click that comes in before the match
  // runs does not align again.
  align_->setChecked(false);
  SetClockOffset(*offset);
  Notice(Fill(TrText(kAligned), {FileNameOf(path), tracks::ClockOffsetText(*offset)}));
}

void GeotagPanel::Notice(const std::string& text) {
  window_.statusBar()->showMessage(QString::fromStdString(text), kNoticeMs);
}

Geotagging::Geotagging(GeotagContext context, MainWindow& window) : context_(std::move(context)), window_(window) {
  const FileMenuActions& menu = window.FileMenu();
  // A cancelled dialog returns no names, and nothing is loaded.
  connect(menu.load_tracks, &QAction::triggered, this, [this] {
    const QStringList names = QFileDialog::getOpenFileNames(
        &window_, Tr(kLoadTracksTitle), QString(),
        Tr(kTrackFilter));
    std::vector<std::string> paths;
    for (const QString& name : names) paths.push_back(name.toStdString());
    if (!paths.empty()) Load(std::move(paths));
  });
  connect(menu.geotag, &QAction::triggered, this, [this] { OpenPanel(); });
  connect(menu.clear_tracks, &QAction::triggered, this, [this] { ClearTracks(); });
}

Geotagging::~Geotagging() {
  // The panel is a child of the window, which may already have deleted it; the QPointer is then
  // null.
  if (panel_) delete panel_.data();
}

void Geotagging::Load(std::vector<std::string> paths, std::function<void()> done) {
  window_.statusBar()->showMessage(Tr(kLoadingTracks));
  window_.statusBar()->show();
  QPointer<Geotagging> self(this);
  context_.tracks.Load(std::move(paths), [self, done = std::move(done)](const std::vector<TrackLoadOutcome>& outcomes) {
    if (!self) return;
    std::string loaded;
    std::string failed;
    std::size_t skipped = 0;
    for (const TrackLoadOutcome& outcome : outcomes) {
      if (outcome.code != tracks::TrackReadCode::kOk) {
        // Each failed file goes on its own line, with its path and the reason it failed.
        failed += "\n" + Fill(TrText(kTrackFailure), {outcome.path, TrackFailureText(outcome)});
        continue;
      }
      skipped += outcome.skipped;
      // Loaded tracks are found by path to report their name, point count and length.
      for (const LoadedTrack& track : self->context_.tracks.Tracks()) {
        if (track.shape->File()->path != outcome.path) continue;
        const tracks::TrackSummary& summary = track.shape->Summary();
        if (!loaded.empty()) loaded += TrText(kListSeparator);
        loaded += Fill(TrText(kLoadedTrack, summary.points), {summary.name, TrackLengthText(summary.length_m)});
      }
    }
    std::string notice = loaded.empty() ? std::string() : Fill(TrText(kLoaded), {loaded});
    if (skipped > 0) notice += (notice.empty() ? std::string() : TrText(kNoticeSeparator)) + TrText(kSkipped, skipped);
    // An empty notice with a 1 ms timeout clears the "loading" message right away.
    self->window_.statusBar()->showMessage(QString::fromStdString(notice), notice.empty() ? 1 : kNoticeMs);
    self->window_.FileMenu().clear_tracks->setEnabled(!self->context_.tracks.Tracks().empty());
    // New tracks can change the timeline and the zone where they start, so an open panel prepares
    // again.
    if (self->panel_) self->panel_->Refresh();
    if (!failed.empty()) self->context_.window.MessageBox(Fill(TrText(kNotLoaded), {failed}));
    if (done) done();
  });
}

void Geotagging::ClearTracks() {
  context_.tracks.Clear();
  // The matches came from the tracks being cleared, so they go too.
  context_.pending.ReplaceMatches({});
  window_.FileMenu().clear_tracks->setEnabled(false);
  if (panel_) panel_->hide();
}

GeotagPanel* Geotagging::OpenPanel() {
  // Made on first use and reused afterwards; Open may still refuse to show it.
  if (!panel_) panel_ = new GeotagPanel(context_, window_);
  panel_->Open();
  return panel_;
}

void Geotagging::OnListing() {
  if (panel_) panel_->Suspend();
}

void Geotagging::OnScanned() {
  if (panel_) panel_->Refresh();
}

void Geotagging::OnTrackPicked(catalogue::LngLat wgs84, double metres) {
  if (panel_) panel_->OnTrackPicked(wgs84, metres);
}

// Example: "a.gpx\r\n/photos/\r\nb.kml", with a.gpx and b.kml taken as tracks, gives tracks
// {a.gpx, b.kml} and rest "/photos/". Several other names are joined again by "\r\n".
DropSplit SplitDroppedTracks(const std::string& names) {
  DropSplit split;
  std::size_t start = 0;
  // <= reads the piece after the last separator, and an empty input too. Stepping past the end by
  // 2 ends the loop.
  while (start <= names.size()) {
    std::size_t end = names.find("\r\n", start);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(start, end - start);
    if (!name.empty()) {
      if (tracks::HasTrackExtension(name)) {
        split.tracks.push_back(name);
      } else {
        if (!split.rest.empty()) split.rest += "\r\n";
        split.rest += name;
      }
    }
    start = end + 2;
  }
  return split;
}

}  // namespace tavimo::shell
