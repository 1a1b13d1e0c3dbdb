#pragma once

#include <QDialog>

#include "shell/map_choice.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace tavimo::shell {

struct Globals;
class MainWindow;

// Asks for a tile source of the user's own: a URL template and its datum.
// OK is enabled only while the template is usable (see IsTileTemplate).
class TileSourceDialog : public QDialog {
 public:
  explicit TileSourceDialog(const TileSource& current, QWidget* parent = nullptr);
  TileSource Source() const;

 private:
  QLineEdit* url_;
  QComboBox* datum_;
  QPushButton* ok_;
};

// Shows globals.map_choice in the browser box: the AMap page Tavimo wrote,
// or the built-in map from the map server with its base layer. Either page
// draws the open folder's points once it has loaded.
void ShowChosenMap(Globals& globals);
// Checks the "地图" menu's entries as globals.map_choice says and connects
// them: a change is kept in the settings and shown at once. A custom layer
// without a tile source asks for one first. "轨迹" turns the built-in map's
// track on or off in the page shown, without reloading it; it is enabled
// only while the built-in map is chosen. Without the built-in map's files
// (`has_built_in_map` false) its entries are disabled.
void ConnectMapMenu(Globals& globals, MainWindow& window, bool has_built_in_map = true);

}  // namespace tavimo::shell
