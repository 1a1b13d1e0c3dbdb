#pragma once

#include <QListWidget>
#include <QMainWindow>

class QAction;
class QPushButton;
class QWebEngineView;

namespace tavimo::platform {
class Canvas;
}

namespace tavimo::shell {

inline constexpr const char* kBaseTitle = "Tavimo by:Orsel";

// The photo list: says when a left click on it, on an entry or beside the
// entries, has been handled, so that the selection is the click's.
class PhotoListWidget : public QListWidget {
  Q_OBJECT

 public:
  using QListWidget::QListWidget;

 signals:
  // After the list has handled the release of the left button; moving the
  // selection with the keyboard does not raise it.
  void leftClicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The "地图" menu: which map the browser box shows and, for the built-in
// map, its base layer (each group checkable, one checked at a time), the
// dialog for a tile source of the user's own, and whether the built-in map
// draws the photos' track (checkable on its own).
struct MapMenuActions {
  QAction* amap = nullptr;
  QAction* built_in = nullptr;
  QAction* offline = nullptr;
  QAction* open_street_map = nullptr;
  QAction* custom = nullptr;
  QAction* tile_settings = nullptr;
  QAction* track = nullptr;
};

// Sets `list` up as the window's photo list: 80 x 80 icons with their
// captions, left to right in rows, laid out a batch at a time.
void SetUpPhotoList(QListWidget* list);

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

  // Resizes the window so that its outer size, frame included, is 1479 x 685.
  void FitOuterSize();

 protected:
  void showEvent(QShowEvent* event) override;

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
  bool fitted_ = false;
};

}  // namespace tavimo::shell
