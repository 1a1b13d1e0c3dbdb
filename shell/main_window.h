#pragma once

#include <QListWidget>
#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QMimeData;
class QPushButton;
class QWebEngineView;

namespace tavimo::platform {
class Canvas;
class WindowFrame;
}

namespace tavimo::shell {

inline constexpr const char* kBaseTitle = "Tavimo by:Orsel";

// The text a drag of photos from the list carries, as text/plain and as
// kPhotoDragFormat: "tavimo-photos:" and the photos' record ids, comma separated.
inline constexpr const char* kPhotoDragPrefix = "tavimo-photos:";
inline constexpr const char* kPhotoDragFormat = "application/x-tavimo-photos";
// The drag text for `ids`; empty for none.
QString PhotoDragText(const std::vector<std::uint32_t>& ids);

// The photo list: says when a left click on it, on an entry or beside the
// entries, has been handled, so that the selection is the click's. Selected
// entries can be dragged out (onto the built-in map) as PhotoDragText.
class PhotoListWidget : public QListWidget {
  Q_OBJECT

 public:
  using QListWidget::QListWidget;

  // The record id of the photo an entry's kept value names; nullopt for none.
  using IdOf = std::function<std::optional<std::uint32_t>(std::int64_t item_value)>;
  // Where a drag finds the ids of its entries; without it nothing is dragged.
  void SetDragIds(IdOf id_of);
  // What a drag of `items` carries: PhotoDragText of their photos' ids, as
  // text/plain and kPhotoDragFormat; null when none of them is a photo.
  QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;

 signals:
  // After the list has handled the release of the left button; moving the
  // selection with the keyboard does not raise it.
  void leftClicked();
  // After an arrow key, Home, End, Page Up or Page Down moved the current
  // entry (the selection with it, unless Ctrl was held); the entry is in view.
  void keyboardMoved();
  // Enter or Space on the list: open the selected photo.
  void openRequested();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  QStringList mimeTypes() const override;

 private:
  IdOf id_of_;
};

// The "地图" menu: which map the browser box shows and, for the built-in
// map, its base layer (each group checkable, one checked at a time), the
// dialog for a tile source of the user's own, and whether the built-in map
// draws the photos' track, their heat layer and their markers (each
// checkable on its own).
struct MapMenuActions {
  QAction* amap = nullptr;
  QAction* built_in = nullptr;
  QAction* offline = nullptr;
  QAction* open_street_map = nullptr;
  QAction* custom = nullptr;
  QAction* tile_settings = nullptr;
  QAction* track = nullptr;
  QAction* heat = nullptr;     // the heat layer (checkable on its own)
  QAction* markers = nullptr;  // the photos' markers (checkable on its own, checked)
};

// The "编辑" menu: "编辑位置" (checkable, off), saving and dropping the
// pending positions, undo and redo of what was written, the journal, the
// settings.
struct EditMenuActions {
  QAction* edit_mode = nullptr;
  QAction* save = nullptr;
  QAction* discard = nullptr;
  QAction* undo = nullptr;
  QAction* redo = nullptr;
  QAction* history = nullptr;
  QAction* settings = nullptr;
};

// The "文件" menu: GPS tracks, and placing photos by them.
struct FileMenuActions {
  QAction* load_tracks = nullptr;  // "载入轨迹…"
  QAction* geotag = nullptr;       // "用轨迹定位照片…"
  QAction* clear_tracks = nullptr; // "移除轨迹"
};

// The "语言 / Language" menu, the last one: the languages the window can be
// shown in, checkable, one checked at a time. Its texts are the same in
// every language, so that each reader finds their own.
struct LanguageMenuActions {
  QAction* chinese = nullptr;
  QAction* english = nullptr;
};

// Sets `list` up as the window's photo list: 80 x 80 icons with their
// captions, left to right in rows, laid out a batch at a time; entries are
// selected with Ctrl and Shift clicks and Ctrl+A, and dragged out.
void SetUpPhotoList(QListWidget* list);

// Where the window's controls stand, in its central area.
struct ControlPlaces {
  QRect map;      // the browser box
  QRect preview;  // the preview canvas
  QRect list;     // the photo list
  QRect button;   // the no-position button
  friend bool operator==(const ControlPlaces&, const ControlPlaces&) = default;
};
// The described outer size, frame included; the window opens at it.
inline constexpr int kOuterWidth = 1479;
inline constexpr int kOuterHeight = 685;
// The places of the controls in a window whose outer size, frame included, is
// `outer`. At 1479 x 685 they are the described places. A larger window
// grows the map in both directions; the right column keeps its width, stays
// at the right edge and gives its extra height half to the preview and half
// to the list, the button staying under the list. A smaller one shrinks the
// map first (down to kMinMapWidth wide), then the preview's and the list's
// heights, down to their minimums; below MinimumOuterSize() nothing shrinks further.
ControlPlaces PlacesFor(QSize outer);
// The smallest outer size at which every control is usable.
QSize MinimumOuterSize();

// The main window: the map's browser box, the preview canvas, the photo list,
// the no-position button and the "其他" and "地图" menus, at their fixed places. The
// controls keep their runtime names as object names.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  QWebEngineView* Browser() const;
  platform::Canvas* Preview() const;
  PhotoListWidget* PhotoList() const;
  QPushButton* NoPositionButton() const;
  QAction* SponsorAction() const;
  QAction* AboutAction() const;
  // "其他" → "致谢与许可": the data and libraries the map uses, and their licences.
  QAction* CreditsAction() const;
  QAction* ExportAction() const;
  const MapMenuActions& MapMenu() const;
  const EditMenuActions& EditMenu() const;
  const FileMenuActions& FileMenu() const;
  const LanguageMenuActions& LanguageMenu() const;

  // Asked when the window is to close; false keeps it open. Without one it closes.
  void SetCloseGuard(std::function<bool()> guard);

  // Resizes the window so that its outer size, frame included, is 1479 x 685,
  // at its described place.
  void FitOuterSize();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  // Lays the controls out again when the central area changes size: a
  // status bar shown for the first time takes room from it.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWebEngineView* browser_;
  platform::Canvas* canvas_;
  PhotoListWidget* list_;
  QPushButton* button_;
  QAction* sponsor_;
  QAction* about_;
  QAction* credits_;
  QAction* export_;
  MapMenuActions map_menu_;
  EditMenuActions edit_menu_;
  FileMenuActions file_menu_;
  LanguageMenuActions language_menu_;
  std::function<bool()> close_guard_;
  platform::WindowFrame* frame_;  // a child
  bool fitted_ = false;
  // The frame and inner size of the last fit: a window manager tells the
  // frame only after the window is shown, so a fit made before it is made
  // again once it is known, unless the window has been resized since.
  QSize fitted_frame_;
  QSize fitted_size_;

  // Puts the controls where PlacesFor says for the window's present size.
  void LayOutControls();
  // Fits the outer size again if the last fit was made before the window
  // had a frame, it has one now, and the window is still at the size that
  // fit gave it.
  void RefitForNewFrame();
};

}  // namespace tavimo::shell
