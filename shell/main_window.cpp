/*
 * Builds the main window's controls (map browser, preview canvas, photo list, no-position button)
 * and menus, and keeps the controls placed as the window or its frame changes. Placement starts
 * from rectangles measured at kOuterSize, frame included: PlacesFor shifts and stretches them by
 * the difference in outer size, and LayOutControls shrinks that further when the central area has
 * less room. On first show the inner size is fitted so that inner plus frame equals kOuterSize,
 * and refitted once if the frame only becomes known later. PhotoListWidget adds photo-id drags,
 * keyboard open requests and click signals.
 */
#include "shell/main_window.h"

#include <QActionGroup>
#include <algorithm>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QShowEvent>
#include <QWebEngineView>

#include "platform/canvas.h"
#include "platform/qt_window_runtime.h"
#include "platform/window_frame.h"
#include "shell/texts.h"

namespace tavimo::shell {
namespace {

// The frame's position and the outer size at start; FitOuterSize places the window from both.
constexpr QPoint kPlace(50, 50);
constexpr QSize kOuterSize(kOuterWidth, kOuterHeight);
// The icon size of the photo list's entries.
constexpr QSize kThumbnail(80, 80);

// The window's texts.
constexpr const char* kNoPositionButton = QT_TRANSLATE_NOOP("tavimo", "切换无坐标图片");
constexpr const char* kOtherMenu = QT_TRANSLATE_NOOP("tavimo", "其他");
constexpr const char* kSponsorItem = QT_TRANSLATE_NOOP("tavimo", "赞助作者");
constexpr const char* kAboutItem = QT_TRANSLATE_NOOP("tavimo", "关于");
constexpr const char* kCreditsItem = QT_TRANSLATE_NOOP("tavimo", "致谢与许可");
constexpr const char* kExportItem = QT_TRANSLATE_NOOP("tavimo", "导出…");
constexpr const char* kMapMenu = QT_TRANSLATE_NOOP("tavimo", "地图");
constexpr const char* kAMapItem = QT_TRANSLATE_NOOP("tavimo", "高德地图");
constexpr const char* kBuiltInItem = QT_TRANSLATE_NOOP("tavimo", "内置地图");
constexpr const char* kBaseLayerSection = QT_TRANSLATE_NOOP("tavimo", "内置地图的底图");
constexpr const char* kOfflineItem = QT_TRANSLATE_NOOP("tavimo", "离线底图");
constexpr const char* kCustomTilesItem = QT_TRANSLATE_NOOP("tavimo", "自定义瓦片");
constexpr const char* kTileSettingsItem = QT_TRANSLATE_NOOP("tavimo", "自定义瓦片设置…");
constexpr const char* kTrackItem = QT_TRANSLATE_NOOP("tavimo", "轨迹");
constexpr const char* kTrackTip = QT_TRANSLATE_NOOP("tavimo", "在内置地图上按拍摄时间连线，每天一种颜色");
constexpr const char* kHeatItem = QT_TRANSLATE_NOOP("tavimo", "热力图");
constexpr const char* kHeatTip = QT_TRANSLATE_NOOP("tavimo", "在内置地图上用颜色显示照片密集的地方");
constexpr const char* kMarkersItem = QT_TRANSLATE_NOOP("tavimo", "照片标记");
constexpr const char* kMarkersTip = QT_TRANSLATE_NOOP("tavimo", "在内置地图上显示照片的标记和数字");
constexpr const char* kEditMenu = QT_TRANSLATE_NOOP("tavimo", "编辑");
constexpr const char* kEditModeItem = QT_TRANSLATE_NOOP("tavimo", "编辑位置");
constexpr const char* kEditModeTip = QT_TRANSLATE_NOOP("tavimo", "打开后可在内置地图上拖动标记改变照片的位置");
constexpr const char* kSaveItem = QT_TRANSLATE_NOOP("tavimo", "保存位置");
constexpr const char* kDiscardItem = QT_TRANSLATE_NOOP("tavimo", "放弃修改");
constexpr const char* kUndoItem = QT_TRANSLATE_NOOP("tavimo", "撤销");
constexpr const char* kRedoItem = QT_TRANSLATE_NOOP("tavimo", "重做");
constexpr const char* kHistoryItem = QT_TRANSLATE_NOOP("tavimo", "修改记录…");
constexpr const char* kSettingsItem = QT_TRANSLATE_NOOP("tavimo", "设置…");
constexpr const char* kFileMenu = QT_TRANSLATE_NOOP("tavimo", "文件");
constexpr const char* kLoadTracksItem = QT_TRANSLATE_NOOP("tavimo", "载入轨迹…");
constexpr const char* kLoadTracksTip = QT_TRANSLATE_NOOP("tavimo", "载入 GPX、KML 或 GeoJSON 轨迹文件，在内置地图上显示");
constexpr const char* kGeotagItem = QT_TRANSLATE_NOOP("tavimo", "用轨迹定位照片…");
constexpr const char* kGeotagTip = QT_TRANSLATE_NOOP("tavimo", "按拍摄时间把照片放到轨迹上，可调整相机时钟的偏差");
constexpr const char* kClearTracksItem = QT_TRANSLATE_NOOP("tavimo", "移除轨迹");

// The described places, at the described outer size.
constexpr QRect kMapPlace(0, 3, 920, 632);
constexpr QRect kPreviewPlace(928, 0, 536, 456);
constexpr QRect kListPlace(928, 464, 536, 129);
constexpr QRect kButtonPlace(928, 598, 104, 32);
// How far each may shrink.
constexpr int kMinMapWidth = 400;
constexpr int kMinMapHeight = 300;
constexpr int kMinPreviewHeight = 200;
constexpr int kMinListHeight = 90;

// The height the right column can give up: the preview's first, then the list's.
constexpr int kColumnSlack = (kPreviewPlace.height() - kMinPreviewHeight) + (kListPlace.height() - kMinListHeight);

}  // namespace

// The width follows from the map, which may lose 920 - 400 = 520 pixels. For the height, the map
// could lose 632 - 300 = 332 but the right column only 295, and both change with the same dy, so
// the smaller, 295, limits the height to kOuterHeight - 295.
QSize MinimumOuterSize() {
  const int width = kOuterWidth - (kMapPlace.width() - kMinMapWidth);
  const int height = kOuterHeight - std::min(kMapPlace.height() - kMinMapHeight, kColumnSlack);
  return {width, height};
}

ControlPlaces PlacesFor(QSize outer) {
  const QSize least = MinimumOuterSize();
  // Sizes below MinimumOuterSize are clamped to it, so no control goes below its minimum. The map
  // keeps its origin and takes all of dx and dy, the right column moves right by dx, and the
  // button moves by both to stay in the bottom right corner.
  const int dx = std::max(outer.width(), least.width()) - kOuterWidth;
  const int dy = std::max(outer.height(), least.height()) - kOuterHeight;
  // Growth is shared between the preview and the list; a shrink is taken
  // from the preview down to its minimum, then from the list.
  int preview_dy = dy / 2;
  int list_dy = dy - preview_dy;
  if (dy < 0) {
    preview_dy = std::max(dy, kMinPreviewHeight - kPreviewPlace.height());
    list_dy = dy - preview_dy;
  }
  ControlPlaces places;
  places.map = kMapPlace.adjusted(0, 0, dx, dy);
  places.preview = kPreviewPlace.translated(dx, 0).adjusted(0, 0, 0, preview_dy);
  // The list moves down by the preview's change so it stays directly below it.
  places.list = kListPlace.translated(dx, preview_dy).adjusted(0, 0, 0, list_dy);
  places.button = kButtonPlace.translated(dx, dy);
  return places;
}

// The controls first get their places for kOuterSize; the resize at the end, and later frame
// changes, lay them out again.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromUtf8(kBaseTitle));
  setWindowIcon(QIcon(QStringLiteral(":/tavimo/tavimo.png")));
  auto* area = new QWidget(this);
  area->setObjectName(QStringLiteral("area"));
  setCentralWidget(area);

  browser_ = new QWebEngineView(area);
  browser_->setObjectName(QStringLiteral("超文本浏览框1"));
  browser_->setGeometry(kMapPlace);

  canvas_ = new platform::Canvas(area);
  canvas_->setObjectName(QStringLiteral("画板1"));
  canvas_->setGeometry(kPreviewPlace);
  canvas_->Clear();

  list_ = new PhotoListWidget(area);
  list_->setObjectName(QStringLiteral("超级列表框1"));
  list_->setGeometry(kListPlace);
  SetUpPhotoList(list_);

  button_ = new QPushButton(Tr(kNoPositionButton), area);
  button_->setObjectName(QStringLiteral("按钮1"));
  button_->setGeometry(kButtonPlace);

  QMenu* other = menuBar()->addMenu(Tr(kOtherMenu));
  sponsor_ = other->addAction(Tr(kSponsorItem));
  about_ = other->addAction(Tr(kAboutItem));
  credits_ = other->addAction(Tr(kCreditsItem));
  other->addSeparator();
  export_ = other->addAction(Tr(kExportItem));

  QMenu* map = menuBar()->addMenu(Tr(kMapMenu));
  // Each item made here is checkable and joins `group`, so checking one unchecks the others of the
  // same group.
  const auto checkable = [map](QActionGroup* group, const QString& text) {
    QAction* action = map->addAction(text);
    action->setCheckable(true);
    group->addAction(action);
    return action;
  };
  auto* kinds = new QActionGroup(map);
  map_menu_.amap = checkable(kinds, Tr(kAMapItem));
  map_menu_.built_in = checkable(kinds, Tr(kBuiltInItem));
  map->addSection(Tr(kBaseLayerSection));
  // A second group, so the map kind and the built-in map's base layer are chosen independently.
  auto* layers = new QActionGroup(map);
  map_menu_.offline = checkable(layers, Tr(kOfflineItem));
  map_menu_.open_street_map = checkable(layers, QStringLiteral("OpenStreetMap"));
  map_menu_.custom = checkable(layers, Tr(kCustomTilesItem));
  map_menu_.tile_settings = map->addAction(Tr(kTileSettingsItem));
  map->addSeparator();
  map_menu_.track = map->addAction(Tr(kTrackItem));
  map_menu_.track->setCheckable(true);
  map_menu_.track->setToolTip(Tr(kTrackTip));
  map_menu_.heat = map->addAction(Tr(kHeatItem));
  map_menu_.heat->setCheckable(true);
  map_menu_.heat->setToolTip(Tr(kHeatTip));
  map_menu_.markers = map->addAction(Tr(kMarkersItem));
  map_menu_.markers->setCheckable(true);
  map_menu_.markers->setChecked(true);
  map_menu_.markers->setToolTip(Tr(kMarkersTip));

  QMenu* edit = menuBar()->addMenu(Tr(kEditMenu));
  edit_menu_.edit_mode = edit->addAction(Tr(kEditModeItem));
  edit_menu_.edit_mode->setCheckable(true);
  edit_menu_.edit_mode->setToolTip(Tr(kEditModeTip));
  edit->addSeparator();
  edit_menu_.save = edit->addAction(Tr(kSaveItem));
  edit_menu_.save->setShortcut(QKeySequence::Save);
  edit_menu_.discard = edit->addAction(Tr(kDiscardItem));
  edit->addSeparator();
  edit_menu_.undo = edit->addAction(Tr(kUndoItem));
  edit_menu_.undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  edit_menu_.redo = edit->addAction(Tr(kRedoItem));
  edit_menu_.redo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
  edit_menu_.history = edit->addAction(Tr(kHistoryItem));
  edit->addSeparator();
  edit_menu_.settings = edit->addAction(Tr(kSettingsItem));
  for (QAction* action : {edit_menu_.save, edit_menu_.discard}) action->setEnabled(false);

  // After the menus the window has always had, which keep their places.
  QMenu* file = menuBar()->addMenu(Tr(kFileMenu));
  file_menu_.load_tracks = file->addAction(Tr(kLoadTracksItem));
  file_menu_.load_tracks->setToolTip(Tr(kLoadTracksTip));
  file_menu_.geotag = file->addAction(Tr(kGeotagItem));
  file_menu_.geotag->setToolTip(Tr(kGeotagTip));
  file_menu_.clear_tracks = file->addAction(Tr(kClearTracksItem));
  file_menu_.clear_tracks->setEnabled(false);

  // Written alike in both languages: not translated.
  QMenu* language = menuBar()->addMenu(QStringLiteral("语言 / Language"));
  language->setObjectName(QStringLiteral("languageMenu"));
  // Exclusive, so only one language entry is checked at a time.
  auto* languages = new QActionGroup(language);
  language_menu_.chinese = language->addAction(QStringLiteral("中文"));
  language_menu_.english = language->addAction(QStringLiteral("English"));
  for (QAction* action : {language_menu_.chinese, language_menu_.english}) {
    action->setCheckable(true);
    languages->addAction(action);
  }

  // Full screen, and back.
  auto* full_screen = new QShortcut(QKeySequence(Qt::Key_F11), this);
  // F11 switches between full screen and the normal state.
  connect(full_screen, &QShortcut::activated, this, [this] { isFullScreen() ? showNormal() : showFullScreen(); });

  // The filter passes resizes of the central area itself, which may happen without the window's
  // own size changing, on to LayOutControls.
  area->installEventFilter(this);
  frame_ = new platform::WindowFrame(this);
  // A frame change alters the outer size the places are measured at, so the controls are laid out
  // again, and a fit made before there was a frame may be redone.
  connect(frame_, &platform::WindowFrame::Changed, this, [this] {
    LayOutControls();
    RefitForNewFrame();
  });
  // These apply until showEvent's first fit replaces the geometry with one measured against the
  // frame.
  move(kPlace);
  resize(kOuterSize);
}

// Ids {3, 7, 12} give kPhotoDragPrefix followed by "3,7,12"; an empty list gives an empty string.
QString PhotoDragText(const std::vector<std::uint32_t>& ids) {
  if (ids.empty()) return {};
  QString text = QString::fromLatin1(kPhotoDragPrefix);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += QLatin1Char(',');
    text += QString::number(ids[i]);
  }
  return text;
}

// Maps an entry's value to a photo id; entries it gives no id for are left out of a drag.
void PhotoListWidget::SetDragIds(IdOf id_of) { id_of_ = std::move(id_of); }

QStringList PhotoListWidget::mimeTypes() const {
  return {QStringLiteral("text/plain"), QString::fromLatin1(kPhotoDragFormat)};
}

// Ids are sorted and deduplicated, so several entries of one photo drag it once. With no ids the
// result is null and Qt starts no drag. The same text is put both as plain text and under
// kPhotoDragFormat.
QMimeData* PhotoListWidget::mimeData(const QList<QListWidgetItem*>& items) const {
  std::vector<std::uint32_t> ids;
  if (id_of_) {
    for (const QListWidgetItem* item : items) {
      if (const std::optional<std::uint32_t> id = id_of_(platform::ItemValueOf(item))) ids.push_back(*id);
    }
  }
  if (ids.empty()) return nullptr;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const QString text = PhotoDragText(ids);
  auto* dragged = new QMimeData;
  dragged->setText(text);
  dragged->setData(QString::fromLatin1(kPhotoDragFormat), text.toUtf8());
  return dragged;
}

void PhotoListWidget::mouseReleaseEvent(QMouseEvent* event) {
  QListWidget::mouseReleaseEvent(event);
  // A click beside the entries clears the selection only here, in the
  // list's own handling of the release.
  if (event->button() == Qt::LeftButton) emit leftClicked();
}

void PhotoListWidget::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is masked out, so the keypad's Enter counts as a plain key.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
    event->accept();
    emit openRequested();
    return;
  }
  // Only a change of the current item caused by the key, such as an arrow key, is reported; keys
  // that leave it alone emit nothing.
  QListWidgetItem* before = currentItem();
  QListWidget::keyPressEvent(event);
  if (currentItem() != nullptr && currentItem() != before) {
    scrollToItem(currentItem());
    emit keyboardMoved();
  }
}

// With icon mode, wrapping, static movement and Adjust, the entries form a grid that reflows to
// the list's width. Entries can only be dragged out, as copies. Right clicks emit
// customContextMenuRequested instead of showing a default menu.
void SetUpPhotoList(QListWidget* list) {
  list->setViewMode(QListView::IconMode);
  list->setIconSize(kThumbnail);
  list->setFlow(QListView::LeftToRight);
  list->setWrapping(true);
  list->setWordWrap(false);
  list->setMovement(QListView::Static);
  list->setResizeMode(QListView::Adjust);
  // Thousands of entries are laid out a batch at a time, between events.
  list->setLayoutMode(QListView::Batched);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setDragEnabled(true);
  list->setDragDropMode(QAbstractItemView::DragOnly);
  list->setDefaultDropAction(Qt::CopyAction);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->setStyleSheet(QStringLiteral("QListWidget { background: white; color: black; }"));
}

QWebEngineView* MainWindow::Browser() const { return browser_; }
platform::Canvas* MainWindow::Preview() const { return canvas_; }
PhotoListWidget* MainWindow::PhotoList() const { return list_; }
QPushButton* MainWindow::NoPositionButton() const { return button_; }
QAction* MainWindow::SponsorAction() const { return sponsor_; }
QAction* MainWindow::AboutAction() const { return about_; }
QAction* MainWindow::CreditsAction() const { return credits_; }
QAction* MainWindow::ExportAction() const { return export_; }
const MapMenuActions& MainWindow::MapMenu() const { return map_menu_; }
const EditMenuActions& MainWindow::EditMenu() const { return edit_menu_; }
const FileMenuActions& MainWindow::FileMenu() const { return file_menu_; }
const LanguageMenuActions& MainWindow::LanguageMenu() const { return language_menu_; }

// An empty guard lets every close through.
void MainWindow::SetCloseGuard(std::function<bool()> guard) { close_guard_ = std::move(guard); }

// A guard returning false ignores the event, so QWidget::close() returns false to whoever called
// it.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (close_guard_ && !close_guard_()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

// Sets the inner size to kOuterSize less the frame, so inner plus frame is the described outer
// size, and sets the minimum to MinimumOuterSize less the frame. For a frame of 2 by 30, the inner
// size is kOuterSize less 2 wide and 30 tall. The frame is recorded so that RefitForNewFrame can
// tell whether this fit was made while the frame size was still null.
void MainWindow::FitOuterSize() {
  const QMargins margins = frame_->Margins();
  const QSize frame = frame_->Size();
  fitted_frame_ = frame;
  fitted_size_ = kOuterSize - frame;
  setMinimumSize(MinimumOuterSize() - frame);
  // The inner area placed inside the frame as the manager has it: a move()
  // would place the frame with the one Qt last read, which may be older.
  setGeometry(QRect(kPlace + QPoint(margins.left(), margins.top()), fitted_size_));
}

void MainWindow::RefitForNewFrame() {
  // Only a fit made before there was a frame is made again: a manager
  // changes the frame as it maximises or restores the window too, and the
  // window's state may reach Qt after the frame does.
  if (!fitted_ || !fitted_frame_.isNull() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0) {
    return;
  }
  const QSize frame = frame_->Size();
  // The fit is redone only while the size is still the one fitted, so a size the user has set is
  // kept.
  if (!frame.isNull() && size() == fitted_size_) FitOuterSize();
}

void MainWindow::LayOutControls() {
  // The outer size, frame included, as the described places are measured.
  const QSize frame = frame_->Size();
  // size() is the inner size; adding the frame gives the outer size the places are measured at.
  ControlPlaces places = PlacesFor(size() + frame);
  // A window manager's frame, or a menu or status bar, taller than those
  // the places were measured with leaves less room: the controls are then
  // laid out for an outer size that much smaller, so that none is cut off.
  const QSize room = centralWidget()->size();
  // The preview's right edge and the map's bottom edge are the furthest extents, and right() and
  // bottom() are inclusive, hence the + 1. If the map needs 3 + 632 = 635 pixels of height and the
  // central area has 615, over is 20 and the controls are laid out for an outer size 20 pixels
  // shorter.
  const QSize over(std::max(0, places.preview.right() + 1 - room.width()),
                   std::max(0, places.map.bottom() + 1 - room.height()));
  if (!over.isNull()) places = PlacesFor(size() + frame - over);
  browser_->setGeometry(places.map);
  canvas_->setGeometry(places.preview);
  list_->setGeometry(places.list);
  button_->setGeometry(places.button);
}

// A resize may also be the first one after a frame became known, so a refit is tried as well.
void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  LayOutControls();
  RefitForNewFrame();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only the central area's resizes are acted on; every event is still passed to the base filter.
  if (watched == centralWidget() && event->type() == QEvent::Resize) LayOutControls();
  return QMainWindow::eventFilter(watched, event);
}

// A move can come when the frame has just become known, so a refit is tried here too.
void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  RefitForNewFrame();
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The fit is made once, at the first show; later shows keep whatever size the window then has.
  if (!fitted_) {
    fitted_ = true;
    FitOuterSize();
  }
}

}  // namespace tavimo::shell
