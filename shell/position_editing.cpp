/*
 * Connects the main window's photo list, edit menu, status bar and close guard to an EditSession
 * that writes photo positions. Positions that are placed, pasted or cleared first go into a
 * pending set (PendingEdits). Save turns that set into position changes, shows progress in the
 * status bar, and OnSaved drops what was written and rereads the folder. The pending set's change
 * callback, OnPendingChanged, keeps the count label, the menu actions and the list's drawing in
 * step. HistoryDialog and EditSettingsDialog ask the session for data and guard each reply with a
 * QPointer, and MayClose with close_after_save_ makes a close wait for a save in progress.
 */
#include "shell/position_editing.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/qt_window_runtime.h"
#include "shell/main_window.h"
#include "shell/texts.h"

namespace tavimo::shell {
namespace {

// The texts are marked for translation in the "tavimo" context and passed to Tr or TrText where
// shown; %1 and %2 are filled in order by QString::arg or Fill.
constexpr const char* kSaving = QT_TRANSLATE_NOOP("tavimo", "正在保存位置：%1 / %2");
constexpr const char* kCancel = QT_TRANSLATE_NOOP("tavimo", "取消");
constexpr const char* kNoPosition = QT_TRANSLATE_NOOP("tavimo", "所选照片没有位置");
constexpr const char* kNothingToPaste = QT_TRANSLATE_NOOP("tavimo", "没有可粘贴的位置：请先复制一个位置");
constexpr const char* kBuiltInOnly = QT_TRANSLATE_NOOP("tavimo", "请先在“地图”菜单中选择内置地图");
constexpr const char* kNotSaved = QT_TRANSLATE_NOOP("tavimo", "以下照片的位置未能保存：%1");
constexpr const char* kPhotoFailure = QT_TRANSLATE_NOOP("tavimo", "%1：%2");
constexpr const char* kNoticeSeparator = QT_TRANSLATE_NOOP("tavimo", "；");
constexpr const char* kSaved = QT_TRANSLATE_NOOP("tavimo", "已保存位置：%1 / %2");
constexpr const char* kSaveCancelled = QT_TRANSLATE_NOOP("tavimo", "已取消保存：已保存 %1 / %2");
constexpr const char* kNothingToUndo = QT_TRANSLATE_NOOP("tavimo", "没有可撤销的修改");
constexpr const char* kNothingToRedo = QT_TRANSLATE_NOOP("tavimo", "没有可重做的修改");
constexpr const char* kUndone = QT_TRANSLATE_NOOP("tavimo", "已撤销：%1");
constexpr const char* kRedone = QT_TRANSLATE_NOOP("tavimo", "已重做：%1");
constexpr const char* kUndoFailed = QT_TRANSLATE_NOOP("tavimo", "未能撤销：%1：%2");
constexpr const char* kRedoFailed = QT_TRANSLATE_NOOP("tavimo", "未能重做：%1：%2");
constexpr const char* kPendingTip = QT_TRANSLATE_NOOP("tavimo", "待保存的位置：%1");
constexpr const char* kPendingClearTip = QT_TRANSLATE_NOOP("tavimo", "待保存：删除位置");
constexpr const char* kFromSidecar = QT_TRANSLATE_NOOP("tavimo", "位置来自 XMP 附属文件");
constexpr const char* kFromEmbeddedXmp = QT_TRANSLATE_NOOP("tavimo", "位置来自照片内的 XMP");
constexpr const char* kCloseInformative = QT_TRANSLATE_NOOP("tavimo", "保存后关闭，放弃这些修改，还是回到窗口？");
constexpr const char* kNone = QT_TRANSLATE_NOOP("tavimo", "无");
constexpr const char* kClose = QT_TRANSLATE_NOOP("tavimo", "关闭");
constexpr const char* kHistoryTitle = QT_TRANSLATE_NOOP("tavimo", "修改记录");
constexpr const char* kTimeColumn = QT_TRANSLATE_NOOP("tavimo", "时间");
constexpr const char* kPhotoColumn = QT_TRANSLATE_NOOP("tavimo", "照片");
constexpr const char* kOldColumn = QT_TRANSLATE_NOOP("tavimo", "原位置");
constexpr const char* kNewColumn = QT_TRANSLATE_NOOP("tavimo", "新位置");
constexpr const char* kReadingHistory = QT_TRANSLATE_NOOP("tavimo", "正在读取修改记录…");
constexpr const char* kNoHistory = QT_TRANSLATE_NOOP("tavimo", "还没有修改记录");
constexpr const char* kUndoEntry = QT_TRANSLATE_NOOP("tavimo", "撤销");
constexpr const char* kEntryUndone = QT_TRANSLATE_NOOP("tavimo", "已撤销");
constexpr const char* kSettingsTitle = QT_TRANSLATE_NOOP("tavimo", "设置");
constexpr const char* kWriteFile = QT_TRANSLATE_NOOP("tavimo", "写入照片文件");
constexpr const char* kKeepFileTime = QT_TRANSLATE_NOOP("tavimo", "保留文件时间");
constexpr const char* kBackupsCounting = QT_TRANSLATE_NOOP("tavimo", "原文件备份：正在计算…");
constexpr const char* kBackupsSize = QT_TRANSLATE_NOOP("tavimo", "原文件备份：%1");
constexpr const char* kClearBackups = QT_TRANSLATE_NOOP("tavimo", "清除备份");
constexpr const char* kCopyPosition = QT_TRANSLATE_NOOP("tavimo", "复制位置");
constexpr const char* kPastePosition = QT_TRANSLATE_NOOP("tavimo", "粘贴位置");
constexpr const char* kClearPosition = QT_TRANSLATE_NOOP("tavimo", "删除位置");
constexpr const char* kShowOnMap = QT_TRANSLATE_NOOP("tavimo", "在地图上显示");
constexpr const char* kSavingBeforeClose = QT_TRANSLATE_NOOP("tavimo", "正在保存位置，保存完成后关闭");
constexpr const char* kSaveTitle = QT_TRANSLATE_NOOP("tavimo", "保存位置");
constexpr const char* kSave = QT_TRANSLATE_NOOP("tavimo", "保存");
constexpr const char* kDiscard = QT_TRANSLATE_NOOP("tavimo", "放弃");
constexpr const char* kWriteFileTip = QT_TRANSLATE_NOOP("tavimo",
                                                      "把位置写入 JPEG、TIFF、DNG、PNG、WebP 照片本身（原文件备份后可撤销）；"
                                                      "关闭时写入照片旁的 XMP 附属文件，不改动照片");
// Counted: "%n" is the count.
constexpr const char* kPendingCount = QT_TRANSLATE_N_NOOP("tavimo", "待保存的位置：%n");
constexpr const char* kFellBack = QT_TRANSLATE_N_NOOP("tavimo", "%n 张照片不能直接写入文件，位置已写入 XMP 附属文件");
constexpr const char* kCloseQuestion = QT_TRANSLATE_N_NOOP("tavimo", "有 %n 张照片的位置尚未保存。");
constexpr const char* kHistoryCount = QT_TRANSLATE_N_NOOP("tavimo", "共 %n 条，最新的在最前");
// Status bar notices disappear after this many milliseconds (10 seconds), as showMessage's
// timeout.
constexpr int kNoticeMs = 10000;
// The journal's entries the dialog shows: far more than a session makes.
constexpr std::size_t kHistoryLimit = 1000;
// The zoom "在地图上显示" goes to at least: streets and houses.
constexpr int kShowZoom = 16;
// The colour of entries whose position is not saved yet.
constexpr QColor kPendingColour(21, 101, 192);

// Uses the string's size rather than a terminator, so embedded NUL bytes do not cut the text
// short.
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Draws list entries with a pending edit apart: italic, in blue, a pencil before the caption.
class PendingEntryDelegate : public QStyledItemDelegate {
 public:
  // `pending` is given each row's kListItemValueRole value; an empty function leaves every row
  // drawn normally.
  PendingEntryDelegate(std::function<bool(std::int64_t)> pending, QObject* parent)
      : QStyledItemDelegate(parent), pending_(std::move(pending)) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // The base style is applied first so that only pending rows differ; a row that is not pending
    // keeps the default look.
    if (!pending_ || !pending_(index.data(platform::kListItemValueRole).toLongLong())) return;
    option->font.setItalic(true);
    option->palette.setColor(QPalette::Text, kPendingColour);
    // Selected pending rows switch to white text so they stay readable on the highlight colour.
    option->palette.setColor(QPalette::HighlightedText, Qt::white);
    option->text = QStringLiteral("\u270E ") + option->text;
  }

 private:
  std::function<bool(std::int64_t)> pending_;
};

// The position's text, or "无".
std::string OptionalPositionText(const std::optional<edits::Position>& position) {
  // Longitude goes first here, the reverse of the order Save uses when building an
  // edits::Position.
  if (!position) return TrText(kNone);
  return PositionText({position->longitude, position->latitude});
}

// A row with one "关闭" button that closes `dialog`.
QDialogButtonBox* CloseButtons(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(Tr(kClose), QDialogButtonBox::RejectRole);
  // The rejected signal fires for the button's RejectRole and for Escape, so both close the
  // dialog; the box is owned by `dialog`.
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

// Divides by 1024 until the value is below 1024 or the unit is TB, with one decimal. For example,
// 1536 gives "1.5 KB" and 1048576 gives "1.0 MB". 2^50 bytes stops at TB as "1024.0 TB", negative
// counts give "0 B", and anything below 1024 is printed as whole bytes.
std::string ByteSizeText(std::int64_t bytes) {
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  constexpr double kStep = 1024;
  if (bytes < 1024) return std::to_string(bytes < 0 ? 0 : bytes) + " B";
  double value = static_cast<double>(bytes) / kStep;
  std::size_t unit = 0;
  while (value >= kStep && unit + 1 < std::size(kUnits)) {
    value /= kStep;
    ++unit;
  }
  // The longest result, about 8388608.0 TB for the int64 maximum, fits in 32 characters.
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// The dialog deletes itself on close. The fifth column holds each row's undo button and has no
// header, and only the photo column stretches.
HistoryDialog::HistoryDialog(EditSession& session, platform::WindowRuntime& window, std::function<void()> undone,
                             QWidget* parent)
    : QDialog(parent), session_(session), window_(window), undone_(std::move(undone)) {
  setWindowTitle(Tr(kHistoryTitle));
  setObjectName(QStringLiteral("editHistory"));
  setAttribute(Qt::WA_DeleteOnClose);
  entries_ = new QTreeWidget(this);
  entries_->setObjectName(QStringLiteral("historyEntries"));
  entries_->setRootIsDecorated(false);
  entries_->setHeaderLabels({Tr(kTimeColumn), Tr(kPhotoColumn), Tr(kOldColumn), Tr(kNewColumn), QString()});
  entries_->header()->setStretchLastSection(false);
  entries_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  entries_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  status_ = new QLabel(Tr(kReadingHistory), this);
  status_->setObjectName(QStringLiteral("historyStatus"));
  QDialogButtonBox* close = CloseButtons(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(entries_);
  layout->addWidget(status_);
  layout->addWidget(close);
  resize(860, 420);
}

// filled_ stays false until the session's reply has been written in. The reply can arrive after
// the dialog has been deleted, so `this` is held as a QPointer and the reply is then ignored.
void HistoryDialog::Refresh() {
  filled_ = false;
  QPointer<HistoryDialog> self(this);
  session_.History(kHistoryLimit, [self](std::vector<edits::JournalEntry> entries, std::string error) {
    if (self) self->Fill(entries, error);
  });
}

// Rebuilds every row on each call. The status shows the error if there is one, otherwise the "no
// history" text for an empty list, otherwise the count.
void HistoryDialog::Fill(const std::vector<edits::JournalEntry>& entries, const std::string& error) {
  entries_->clear();
  status_->setText(!error.empty()    ? Q(error)
                   : entries.empty() ? Tr(kNoHistory)
                                     : Tr(kHistoryCount, entries.size()));
  for (const edits::JournalEntry& entry : entries) {
    auto* row = new QTreeWidgetItem(entries_);
    row->setText(0, QDateTime::fromSecsSinceEpoch(entry.when).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    row->setText(1, Q(entry.photo));
    row->setToolTip(1, Q(entry.written_path));
    row->setText(2, Q(OptionalPositionText(entry.old_position)));
    row->setText(3, Q(OptionalPositionText(entry.new_position)));
    // The journal entry's id is kept on the row's first column under Qt::UserRole.
    row->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(entry.id));
    auto* undo = new QPushButton(Tr(entry.undone ? kEntryUndone : kUndoEntry));
    undo->setObjectName(QStringLiteral("undoEntry%1").arg(entry.id));
    undo->setEnabled(!entry.undone);
    entries_->setItemWidget(row, 4, undo);
    const std::int64_t id = entry.id;
    // The button is disabled as soon as it is clicked, so a second click cannot ask the session to
    // undo the same entry again while the first request is running.
    connect(undo, &QPushButton::clicked, this, [this, undo, id] {
      undo->setEnabled(false);
      QPointer<HistoryDialog> self(this);
      session_.Undo(id, [self](std::optional<edits::EditOutcome> outcome, std::string why) {
        if (!self) return;
        if (!why.empty()) {
          // A non-empty `why` wins over the outcome; undone_ runs only when neither a reason nor a
          // failed outcome came back.
          self->window_.MessageBox(why);
        } else if (outcome && outcome->result.code != edits::WriteCode::kOk) {
          // The free function is named with shell:: because the member Fill hides it inside this
          // class.
          self->window_.MessageBox(shell::Fill(TrText(kUndoFailed), {outcome->photo, WriteFailureText(outcome->result)}));
        } else if (self->undone_) {
          self->undone_();
        }
        // The rows are rebuilt after every reply, failed or not, so each button's state follows
        // the journal again.
        self->Refresh();
      });
    });
  }
  filled_ = true;
}

// Both check boxes start from the saved settings. The clear button stays disabled until AskSize
// reports a size above zero.
EditSettingsDialog::EditSettingsDialog(EditSession& session, QWidget* parent) : QDialog(parent), session_(session) {
  setWindowTitle(Tr(kSettingsTitle));
  setObjectName(QStringLiteral("editSettings"));
  const EditSettings settings = LoadEditSettings();
  write_file_ = new QCheckBox(Tr(kWriteFile), this);
  write_file_->setObjectName(QStringLiteral("writeFile"));
  write_file_->setToolTip(Tr(kWriteFileTip));
  write_file_->setChecked(settings.write_file);
  keep_time_ = new QCheckBox(Tr(kKeepFileTime), this);
  keep_time_->setObjectName(QStringLiteral("keepFileTime"));
  keep_time_->setChecked(settings.keep_file_time);
  size_ = new QLabel(Tr(kBackupsCounting), this);
  size_->setObjectName(QStringLiteral("backupSize"));
  clear_ = new QPushButton(Tr(kClearBackups), this);
  clear_->setObjectName(QStringLiteral("clearBackups"));
  clear_->setEnabled(false);
  auto* backups = new QHBoxLayout;
  backups->addWidget(size_, 1);
  backups->addWidget(clear_);
  QDialogButtonBox* close = CloseButtons(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(write_file_);
  layout->addWidget(keep_time_);
  layout->addLayout(backups);
  layout->addWidget(close);
  // Every toggle saves both values together, so neither box overwrites the other's setting with a
  // stale value.
  const auto keep = [this] { SaveEditSettings({write_file_->isChecked(), keep_time_->isChecked()}); };
  connect(write_file_, &QCheckBox::toggled, this, keep);
  connect(keep_time_, &QCheckBox::toggled, this, keep);
  // The button is disabled while the session clears. The size is asked for again whether or not
  // clearing succeeded, and that reply alone decides whether the button is enabled again.
  connect(clear_, &QPushButton::clicked, this, [this] {
    clear_->setEnabled(false);
    QPointer<EditSettingsDialog> self(this);
    session_.ClearBackups([self](bool cleared, std::string error) {
      if (!self) return;
      if (!cleared) QMessageBox::warning(self, Tr(kClearBackups), Q(error));
      self->AskSize();
    });
  });
  AskSize();
}

// size_shown_ is false from the request until the reply has set the label; replies to a dialog
// that is already gone are ignored.
void EditSettingsDialog::AskSize() {
  size_shown_ = false;
  QPointer<EditSettingsDialog> self(this);
  session_.BackupBytes([self](std::int64_t bytes, std::string error) {
    if (!self) return;
    self->size_->setText(error.empty() ? Tr(kBackupsSize).arg(Q(ByteSizeText(bytes))) : Q(error));
    // Clearing is offered only when the size was read without an error and is above zero.
    self->clear_->setEnabled(error.empty() && bytes > 0);
    self->size_shown_ = true;
  });
}

// count_, progress_ and the cancel button are created without a parent; addPermanentWidget
// reparents them to the status bar. The context menu is owned by the window.
PositionEditing::PositionEditing(EditingContext context, MainWindow& window, std::string data_home,
                                 PendingEdits::Publish publish)
    : context_(std::move(context)),
      window_(window),
      pending_(std::move(publish)),
      session_(std::make_unique<EditSession>(std::move(data_home), PostToGuiThread())),
      context_menu_(new QMenu(&window)),
      count_(new QLabel),
      progress_(new QWidget),
      progress_text_(new QLabel),
      cancel_(new QPushButton(Tr(kCancel))) {
  // Registered first, so every later change to the pending set updates the count, the actions and
  // the list.
  pending_.OnChanged([this] { OnPendingChanged(); });

  QStatusBar* bar = window.statusBar();
  count_->setObjectName(QStringLiteral("pendingCount"));
  bar->addPermanentWidget(count_);
  count_->hide();
  progress_->setObjectName(QStringLiteral("saveProgress"));
  progress_text_->setObjectName(QStringLiteral("saveProgressText"));
  cancel_->setObjectName(QStringLiteral("saveCancel"));
  auto* layout = new QHBoxLayout(progress_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(progress_text_);
  layout->addWidget(cancel_);
  bar->addPermanentWidget(progress_);
  progress_->hide();
  connect(cancel_, &QPushButton::clicked, this, [this] { CancelSave(); });

  const EditMenuActions& menu = window.EditMenu();
  connect(menu.edit_mode, &QAction::toggled, this, [this](bool on) { SetEditMode(on); });
  connect(menu.save, &QAction::triggered, this, [this] { Save(); });
  connect(menu.discard, &QAction::triggered, this, [this] { Discard(); });
  connect(menu.undo, &QAction::triggered, this, [this] { Undo(); });
  connect(menu.redo, &QAction::triggered, this, [this] { Redo(); });
  connect(menu.history, &QAction::triggered, this, [this] { ShowHistory(); });
  connect(menu.settings, &QAction::triggered, this, [this] { ShowSettings(); });

  context_menu_->setObjectName(QStringLiteral("photoContextMenu"));
  connect(context_menu_->addAction(Tr(kCopyPosition)), &QAction::triggered, this, [this] { CopyPosition(); });
  connect(context_menu_->addAction(Tr(kPastePosition)), &QAction::triggered, this, [this] { PastePosition(); });
  connect(context_menu_->addAction(Tr(kClearPosition)), &QAction::triggered, this, [this] { ClearPosition(); });
  context_menu_->addSeparator();
  connect(context_menu_->addAction(Tr(kShowOnMap)), &QAction::triggered, this, [this] { ShowOnMap(); });

  PhotoListWidget* list = window.PhotoList();
  connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
    QListWidgetItem* item = list->itemAt(at);
    // A right click on empty space opens no menu.
    if (item == nullptr) return;
    // A right click outside the selection selects the entry clicked.
    if (!item->isSelected()) {
      list->clearSelection();
      item->setSelected(true);
    }
    context_menu_->popup(list->viewport()->mapToGlobal(at));
  });
  // The list owns the delegate; the destructor replaces it because this delegate calls back into
  // this object.
  list->setItemDelegate(new PendingEntryDelegate([this](std::int64_t value) { return IsPendingEntry(value); }, list));
  // A row's value is the 1-based catalogue index: value 1 is record 0. Values outside 1 to size()
  // give no drag id.
  list->SetDragIds([this](std::int64_t value) -> std::optional<std::uint32_t> {
    const catalogue::PhotoCatalogue& catalogue = context_.tables.catalogue;
    if (value < 1 || static_cast<std::uint64_t>(value) > catalogue.size()) return std::nullopt;
    return catalogue.Record(static_cast<std::size_t>(value - 1)).id;
  });
  // The window asks MayClose before it closes.
  window.SetCloseGuard([this] { return MayClose(); });
}

PositionEditing::~PositionEditing() {
  // Clears both callbacks that capture `this`, so the window and list never call into a deleted
  // object.
  window_.SetCloseGuard({});
  window_.PhotoList()->SetDragIds({});
  // The delegate asks this object; the list keeps drawing after it is gone.
  window_.PhotoList()->setItemDelegate(new QStyledItemDelegate(window_.PhotoList()));
}

// The path is current_folder followed by the catalogue's relative path. The stamp is set only when
// stamp_of is given; Save sends it as the change's expected value.
std::optional<PhotoRef> PositionEditing::RefOf(std::size_t index) const {
  const catalogue::PhotoCatalogue& catalogue = context_.tables.catalogue;
  if (index >= catalogue.size()) return std::nullopt;
  const std::uint32_t id = catalogue.Record(index).id;
  PhotoRef ref;
  ref.path = context_.tables.current_folder + std::string(catalogue.Path(index));
  ref.id = id;
  if (context_.stamp_of) ref.stamp = context_.stamp_of(id);
  return ref;
}

// Walks every row in list order, so front() is the topmost selected photo. Rows with a value below
// 1 are skipped.
std::vector<PhotoRef> PositionEditing::SelectedPhotos() const {
  std::vector<PhotoRef> photos;
  const PhotoListWidget* list = window_.PhotoList();
  for (int row = 0; row < list->count(); ++row) {
    const QListWidgetItem* item = list->item(row);
    if (!item->isSelected()) continue;
    const std::int64_t value = platform::ItemValueOf(item);
    if (value < 1) continue;
    if (std::optional<PhotoRef> ref = RefOf(static_cast<std::size_t>(value - 1))) photos.push_back(std::move(*ref));
  }
  return photos;
}

// A pending edit takes precedence over the catalogue. A pending clear, with no wgs84, gives
// nullopt even for a photo the catalogue lists as located.
std::optional<catalogue::LngLat> PositionEditing::PositionOf(std::size_t index) const {
  const catalogue::PhotoCatalogue& catalogue = context_.tables.catalogue;
  if (index >= catalogue.size()) return std::nullopt;
  const catalogue::PhotoRecord& record = catalogue.Record(index);
  if (const PendingEdit* edit = pending_.FindId(record.id)) return edit->wgs84;
  if (record.status != catalogue::PhotoStatus::kLocated) return std::nullopt;
  return record.wgs84;
}

// Ids missing from the catalogue are skipped; the rest are all set to the same position at once.
void PositionEditing::Place(const std::vector<std::uint32_t>& ids, catalogue::LngLat wgs84) {
  std::vector<PhotoRef> photos;
  for (const std::uint32_t id : ids) {
    const std::optional<std::size_t> index = context_.tables.catalogue.IndexOf(id);
    if (!index) continue;
    if (std::optional<PhotoRef> ref = RefOf(*index)) photos.push_back(std::move(*ref));
  }
  pending_.Set(photos, wgs84);
}

void PositionEditing::SetEditMode(bool on) {
  pending_.SetEditMode(on);
  QAction* action = window_.EditMenu().edit_mode;
  // When called from the action's toggled signal, the action already matches and nothing is
  // re-emitted. Otherwise setChecked emits toggled once, and that call then finds the action
  // matching.
  if (action->isChecked() != on) action->setChecked(on);
}

// Only the topmost selected photo's position is copied. It is also kept in copied_, which
// PastePosition falls back on when the clipboard text does not parse as a position.
void PositionEditing::CopyPosition() {
  const std::vector<PhotoRef> photos = SelectedPhotos();
  std::optional<catalogue::LngLat> position;
  if (!photos.empty() && photos.front().id) {
    if (const std::optional<std::size_t> index = context_.tables.catalogue.IndexOf(*photos.front().id)) {
      position = PositionOf(*index);
    }
  }
  if (!position) {
    Notice(TrText(kNoPosition));
    return;
  }
  copied_ = position;
  QApplication::clipboard()->setText(Q(PositionText(*position)));
}

void PositionEditing::PastePosition() {
  const std::vector<PhotoRef> photos = SelectedPhotos();
  if (photos.empty()) return;
  // A position copied elsewhere (a map's page, a note) counts as well.
  std::optional<catalogue::LngLat> position = ParsePositionText(QApplication::clipboard()->text().toStdString());
  if (!position) position = copied_;
  if (!position) {
    Notice(TrText(kNothingToPaste));
    return;
  }
  pending_.Set(photos, position);
}

// Splits the selection by the catalogue's status, not by pending edits. A photo the catalogue
// lists as located gets a pending removal (nullopt); any other photo only loses the placement
// still pending for it.
void PositionEditing::ClearPosition() {
  std::vector<PhotoRef> to_clear;
  std::vector<std::string> to_drop;
  for (PhotoRef& photo : SelectedPhotos()) {
    const std::optional<std::size_t> index = context_.tables.catalogue.IndexOf(*photo.id);
    const bool located = index && context_.tables.catalogue.Record(*index).status == catalogue::PhotoStatus::kLocated;
    // A position only placed here is simply not written; one in the file is removed from it.
    if (located) {
      to_clear.push_back(std::move(photo));
    } else {
      to_drop.push_back(photo.path);
    }
  }
  pending_.Drop(to_drop);
  pending_.Set(to_clear, std::nullopt);
}

// Centres the map on the topmost selected photo's position, pending or saved. A missing converter,
// or a conversion that fails, falls back to the WGS84 position for both datums.
void PositionEditing::ShowOnMap() {
  const std::vector<PhotoRef> photos = SelectedPhotos();
  if (photos.empty()) return;
  const std::optional<std::size_t> index = context_.tables.catalogue.IndexOf(*photos.front().id);
  const std::optional<catalogue::LngLat> wgs84 = index ? PositionOf(*index) : std::nullopt;
  if (!wgs84) {
    Notice(TrText(kNoPosition));
    return;
  }
  std::optional<catalogue::LngLat> gcj02 = context_.to_gcj02 ? context_.to_gcj02(*wgs84) : std::nullopt;
  if (!gcj02) gcj02 = wgs84;
  // The fixed script text is about 150 characters and each %.9f coordinate at most 14, so 512
  // bytes leaves ample room.
  char script[512];
  // Markers sit in the datum of the layer under them; the page says which.
  std::snprintf(script, sizeof script,
                "(function(){var m=window.tavimoMap;if(!m||!m.map)return;"
                "var p=m.datum==='gcj02'?[%.9f,%.9f]:[%.9f,%.9f];"
                "m.map.setView(p,Math.max(m.map.getZoom(),%d),{animate:false});})()",
                gcj02->lat, gcj02->lng, wgs84->lat, wgs84->lng, kShowZoom);
  // Without a map runner, or when the runner reports failure, the notice asks the user to pick the
  // built-in map.
  if (!context_.run_on_map || !context_.run_on_map(script)) Notice(TrText(kBuiltInOnly));
}

// Returns false while a save is running or when nothing is pending; otherwise it returns whether
// the session started. An edit with no wgs84 becomes a change with no position, which removes the
// position from the file.
bool PositionEditing::Save() {
  if (session_->Saving() || pending_.Count() == 0) return false;
  std::vector<edits::PositionChange> changes;
  for (const PendingEdit& edit : pending_.All()) {
    edits::PositionChange change;
    change.photo = edit.photo.path;
    if (edit.wgs84) change.position = edits::Position{edit.wgs84->lat, edit.wgs84->lng, edit.altitude};
    change.expected = edit.photo.stamp;
    changes.push_back(std::move(change));
  }
  // The count asked for is kept so that OnSaved can tell a save that was cut short from one that
  // was complete.
  const std::size_t asked = changes.size();
  progress_text_->setText(Tr(kSaving).arg(QString::number(0), QString::number(asked)));
  progress_->show();
  window_.statusBar()->show();
  const bool started = session_->Save(
      std::move(changes), OptionsOf(LoadEditSettings()),
      [this](std::size_t done, std::size_t total) {
        progress_text_->setText(Tr(kSaving).arg(QString::number(done), QString::number(total)));
      },
      [this, asked](std::vector<edits::EditOutcome> outcomes, std::string error) {
        OnSaved(std::move(outcomes), std::move(error), asked);
      });
  // Runs after the save has started, so Saving() is now true and the save and discard actions turn
  // off.
  OnPendingChanged();
  return started;
}

void PositionEditing::CancelSave() { session_->CancelSave(); }

// Hides the progress before anything else. A session error abandons any pending close and reports
// only that error.
void PositionEditing::OnSaved(std::vector<edits::EditOutcome> outcomes, std::string error, std::size_t asked) {
  progress_->hide();
  OnPendingChanged();
  if (!error.empty()) {
    close_after_save_ = false;
    context_.window.MessageBox(error);
    return;
  }
  std::vector<std::string> written;
  std::string failures;
  std::size_t fell_back = 0;
  // A save counts as cancelled when fewer outcomes came back than were asked for, or when any
  // outcome says kCancelled. For example, 3 written of 5 asked gives the cancelled notice "3 / 5".
  bool cancelled = outcomes.size() < asked;
  for (const edits::EditOutcome& outcome : outcomes) {
    if (outcome.result.code == edits::WriteCode::kOk) {
      written.push_back(outcome.photo);
      if (outcome.result.fell_back) ++fell_back;
    } else if (outcome.result.code == edits::WriteCode::kCancelled) {
      cancelled = true;
    } else {
      failures += "\n" + Fill(TrText(kPhotoFailure), {NameOf(outcome.photo), WriteFailureText(outcome.result)});
    }
  }
  // Only written photos leave the pending set. Failed and cancelled ones stay pending and can be
  // saved again.
  pending_.Drop(written);
  std::string notice =
      Fill(TrText(cancelled ? kSaveCancelled : kSaved), {std::to_string(written.size()), std::to_string(asked)});
  if (fell_back > 0) notice += TrText(kNoticeSeparator) + TrText(kFellBack, fell_back);
  Notice(notice);
  // The folder is reread only when some file actually changed.
  if (!written.empty() && context_.reread) context_.reread();
  if (!failures.empty()) {
    close_after_save_ = false;
    context_.window.MessageBox(Fill(TrText(kNotSaved), {failures}));
    return;
  }
  // The window closes after a save only when nothing was cancelled and nothing is left pending.
  // Any failure has already returned above.
  if (close_after_save_ && !cancelled && pending_.Count() == 0) {
    close_after_save_ = false;
    window_.close();
  }
  // The flag is reset on every path, so a later save never closes the window unless MayClose asks
  // again.
  close_after_save_ = false;
}

// Ignored while saving, since OnSaved will drop the written photos from the pending set itself.
void PositionEditing::Discard() {
  if (session_->Saving()) return;
  pending_.DropAll();
}

// Shared by Undo and Redo. `done` is compared by its text with kUndone to pick the matching
// failure message. A success rereads the folder and refreshes an open history dialog.
void PositionEditing::OnUndone(const std::optional<edits::EditOutcome>& outcome, const std::string& error,
                               const char* nothing, const char* done) {
  if (!error.empty()) {
    context_.window.MessageBox(error);
    return;
  }
  if (!outcome) {
    Notice(TrText(nothing));
    return;
  }
  if (outcome->result.code != edits::WriteCode::kOk) {
    const char* failed = std::string_view(done) == kUndone ? kUndoFailed : kRedoFailed;
    context_.window.MessageBox(Fill(TrText(failed), {NameOf(outcome->photo), WriteFailureText(outcome->result)}));
    return;
  }
  Notice(Fill(TrText(done), {NameOf(outcome->photo)}));
  if (context_.reread) context_.reread();
  if (history_) history_->Refresh();
}

void PositionEditing::Undo() {
  session_->UndoLast([this](std::optional<edits::EditOutcome> outcome, std::string error) {
    OnUndone(outcome, error, kNothingToUndo, kUndone);
  });
}

void PositionEditing::Redo() {
  session_->RedoLast([this](std::optional<edits::EditOutcome> outcome, std::string error) {
    OnUndone(outcome, error, kNothingToRedo, kRedone);
  });
}

// The dialog is created once and reused, and is refreshed on every show. Undoing from it rereads
// the folder.
HistoryDialog* PositionEditing::ShowHistory() {
  if (!history_) {
    history_ = new HistoryDialog(*session_, context_.window, [this] {
      if (context_.reread) context_.reread();
    }, &window_);
  }
  history_->Refresh();
  history_->show();
  history_->raise();
  return history_;
}

void PositionEditing::ShowSettings() {
  // Modal: the settings dialog lives on the stack until it is closed.
  EditSettingsDialog dialog(*session_, &window_);
  dialog.exec();
}

// Refuses to close while a save is running and marks the window to close once it ends; OnSaved
// then closes it. With pending edits, Discard drops them and allows the close. Save starts a save
// and refuses for now, and Cancel or Escape refuses.
bool PositionEditing::MayClose() {
  if (session_->Saving()) {
    // Closed once the photos being written are written.
    close_after_save_ = true;
    Notice(TrText(kSavingBeforeClose));
    return false;
  }
  if (pending_.Count() == 0) return true;
  QMessageBox box(QMessageBox::Question, Tr(kSaveTitle), Tr(kCloseQuestion, pending_.Count()), QMessageBox::NoButton,
                  &window_);
  box.setInformativeText(Tr(kCloseInformative));
  QPushButton* save = box.addButton(Tr(kSave), QMessageBox::AcceptRole);
  QPushButton* discard = box.addButton(Tr(kDiscard), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(Tr(kCancel), QMessageBox::RejectRole);
  box.setDefaultButton(save);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == discard) {
    pending_.DropAll();
    return true;
  }
  // close_after_save_ is set only when a save actually started, so a save that could not start
  // leaves the window open.
  if (box.clickedButton() == save) close_after_save_ = Save();
  return false;
}

// After a new listing, pending edits get new ids by full path: a photo at folder + names[3] gets
// id 3. A path not in the listing gets nullopt, and with duplicate names emplace keeps the first
// index.
void PositionEditing::OnListing(const catalogue::FolderListing& listing, const std::string& folder) {
  // Nothing pending, nothing to renumber: a large folder's listing costs the
  // GUI thread nothing here.
  if (pending_.Count() == 0) return;
  std::map<std::string, std::uint32_t> ids;
  for (std::size_t id = 0; id < listing.names.size(); ++id) {
    ids.emplace(folder + std::string(listing.names[id]), static_cast<std::uint32_t>(id));
  }
  pending_.Remap([&ids](const std::string& path) -> std::optional<std::uint32_t> {
    const auto found = ids.find(path);
    if (found == ids.end()) return std::nullopt;
    return found->second;
  });
}

// The note about where the position came from is added only for photos the catalogue lists as
// located. A pending edit adds its own line, and a gap only when it is finite.
std::string PositionEditing::NotesOf(std::size_t index) const {
  const catalogue::PhotoCatalogue& catalogue = context_.tables.catalogue;
  if (index >= catalogue.size()) return {};
  const catalogue::PhotoRecord& record = catalogue.Record(index);
  std::string notes;
  if (record.status == catalogue::PhotoStatus::kLocated && record.source == catalogue::PositionSource::kSidecar) {
    notes = TrText(kFromSidecar);
  } else if (record.status == catalogue::PhotoStatus::kLocated &&
             record.source == catalogue::PositionSource::kEmbeddedXmp) {
    notes = TrText(kFromEmbeddedXmp);
  }
  if (const PendingEdit* edit = pending_.FindId(record.id)) {
    if (!notes.empty()) notes += '\n';
    notes += edit->wgs84 ? Fill(TrText(kPendingTip), {PositionText(*edit->wgs84)}) : TrText(kPendingClearTip);
    if (edit->gap_seconds && std::isfinite(*edit->gap_seconds)) notes += '\n' + GapText(*edit->gap_seconds);
  }
  return notes;
}

// Uses the same 1-based row value to catalogue index mapping as the drag ids; out-of-range values
// count as not pending.
bool PositionEditing::IsPendingEntry(std::int64_t item_value) const {
  const catalogue::PhotoCatalogue& catalogue = context_.tables.catalogue;
  if (item_value < 1 || static_cast<std::uint64_t>(item_value) > catalogue.size()) return false;
  return pending_.FindId(catalogue.Record(static_cast<std::size_t>(item_value - 1)).id) != nullptr;
}

void PositionEditing::OnPendingChanged() {
  const std::size_t count = pending_.Count();
  count_->setText(Tr(kPendingCount, count));
  count_->setVisible(count > 0);
  // The status bar is shown when something is pending, in case it was hidden.
  if (count > 0) window_.statusBar()->show();
  const bool saving = session_->Saving();
  window_.EditMenu().save->setEnabled(count > 0 && !saving);
  window_.EditMenu().discard->setEnabled(count > 0 && !saving);
  // The action follows the pending set's own edit mode; setChecked is called only when the two
  // differ.
  if (pending_.EditMode() != window_.EditMenu().edit_mode->isChecked()) {
    window_.EditMenu().edit_mode->setChecked(pending_.EditMode());
  }
  // The entries' look and tooltips follow.
  window_.PhotoList()->viewport()->update();
}

// Strips the current folder prefix only when the path is longer than it: folder "/p/" and path
// "/p/a.jpg" give "a.jpg". Any other path comes back whole.
std::string PositionEditing::NameOf(const std::string& path) const {
  const std::string& folder = context_.tables.current_folder;
  if (!folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) {
    return path.substr(folder.size());
  }
  return path;
}

void PositionEditing::Notice(const std::string& text) { window_.statusBar()->showMessage(Q(text), kNoticeMs); }

}  // namespace tavimo::shell
