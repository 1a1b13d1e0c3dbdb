#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "platform/window_runtime.h"
#include "shell/map_choice.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace tavimo::shell {

class MainWindow;

// The map the browser box shows and what showing it needs.
struct MapView {
  platform::WindowRuntime& window;
  MapChoice& choice;                                    // the map shown; the menu changes it
  const std::optional<TileSource>& environment_tiles;  // a tile source from the environment, over the kept one
  int port = 0;                                         // the map server's; 0 when it could not listen
  std::string token;                                    // the map server's access token
  std::string amap_address;                             // the AMap page Tavimo wrote, as the browser loads it
};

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

// Shows view.choice in the browser box: the AMap page Tavimo wrote, or the
// built-in map from the map server with its base layer. Either page draws
// the open folder's points once it has loaded.
void ShowChosenMap(const MapView& view);
// Checks the "地图" menu's entries as view.choice says and connects
// them: a change is kept in the settings and shown at once. A custom layer
// without a tile source asks for one first. "轨迹" turns the built-in map's
// track on or off in the page shown, without reloading it; it is enabled
// only while the built-in map is chosen. Without the built-in map's files
// (`has_built_in_map` false) its entries are disabled.
// `view`'s references must outlive the window's menu.
void ConnectMapMenu(const MapView& view, MainWindow& window, bool has_built_in_map = true);

}  // namespace tavimo::shell
