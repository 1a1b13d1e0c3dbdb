#include "shell/map_switch.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include "shell/globals.h"
#include "shell/main_window.h"

namespace tavimo::shell {
namespace {

// Puts the menu's checks where the choice is, without running the handlers.
// The track is the built-in map's: its entry is enabled only while that map
// is shown.
void CheckChoice(const MapMenuActions& menu, const MapChoice& choice) {
  (choice.kind == MapKind::kAMap ? menu.amap : menu.built_in)->setChecked(true);
  QAction* layer = choice.layer == BaseLayer::kOpenStreetMap ? menu.open_street_map
                   : choice.layer == BaseLayer::kCustom      ? menu.custom
                                                             : menu.offline;
  layer->setChecked(true);
  menu.track->setChecked(choice.track);
  menu.track->setEnabled(choice.kind == MapKind::kBuiltIn && menu.built_in->isEnabled());
}

// Turns the track on or off in the built-in map's page shown, which keeps
// its view; a page loaded later reads it from its address.
void ShowTrack(Globals& globals, bool on) {
  if (globals.window == nullptr || globals.map_choice.kind != MapKind::kBuiltIn || globals.port == 0) return;
  globals.window->SetBrowserAddress(on ? "javascript:tavimoTrack(true)" : "javascript:tavimoTrack(false)");
}

// Asks for a tile source; true when the user gave one.
bool AskTileSource(Globals& globals, QWidget* parent) {
  TileSourceDialog dialog(globals.map_choice.custom, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  globals.map_choice.custom = dialog.Source();
  return true;
}

void Choose(Globals& globals, const MapMenuActions& menu, MapChoice choice) {
  if (choice == globals.map_choice) return;
  globals.map_choice = choice;
  SaveMapChoice(choice, globals.options.tiles);
  CheckChoice(menu, choice);
  ShowChosenMap(globals);
}

}  // namespace

TileSourceDialog::TileSourceDialog(const TileSource& current, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("自定义瓦片"));
  url_ = new QLineEdit(QString::fromStdString(current.url_template), this);
  url_->setObjectName(QStringLiteral("tileUrl"));
  url_->setPlaceholderText(QStringLiteral("https://example.com/tiles/{z}/{x}/{y}.png"));
  url_->setMinimumWidth(420);
  datum_ = new QComboBox(this);
  datum_->setObjectName(QStringLiteral("tileDatum"));
  datum_->addItem(QStringLiteral("WGS-84"), QStringLiteral("wgs84"));
  datum_->addItem(QStringLiteral("GCJ-02"), QStringLiteral("gcj02"));
  datum_->setCurrentIndex(current.datum == "gcj02" ? 1 : 0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("瓦片地址"), url_);
  form->addRow(QStringLiteral("坐标系"), datum_);
  form->addRow(buttons);
  const auto check = [this] { ok_->setEnabled(IsTileTemplate(url_->text().trimmed().toStdString())); };
  connect(url_, &QLineEdit::textChanged, this, check);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  check();
}

TileSource TileSourceDialog::Source() const {
  return {url_->text().trimmed().toStdString(), datum_->currentData().toString().toStdString()};
}

void ShowChosenMap(Globals& globals) {
  if (globals.window == nullptr) return;
  if (globals.map_choice.kind == MapKind::kAMap || globals.port == 0) {
    globals.window->SetBrowserAddress(globals.amap_address);
    return;
  }
  globals.window->SetBrowserAddress(
      BuiltInMapAddress(globals.port, globals.map_server->AccessToken(), globals.map_choice));
}

void ConnectMapMenu(Globals& globals, MainWindow& window, bool has_built_in_map) {
  const MapMenuActions& menu = window.MapMenu();
  for (QAction* action : {menu.built_in, menu.offline, menu.open_street_map, menu.custom, menu.tile_settings}) {
    action->setEnabled(has_built_in_map);
  }
  CheckChoice(menu, globals.map_choice);
  Globals* state = &globals;
  QWidget* parent = &window;
  const auto with = [state](auto change) {
    MapChoice choice = state->map_choice;
    change(choice);
    return choice;
  };
  QObject::connect(menu.amap, &QAction::triggered, [state, menu, with] {
    Choose(*state, menu, with([](MapChoice& c) { c.kind = MapKind::kAMap; }));
  });
  QObject::connect(menu.built_in, &QAction::triggered, [state, menu, with] {
    Choose(*state, menu, with([](MapChoice& c) { c.kind = MapKind::kBuiltIn; }));
  });
  // A base layer is a choice of the built-in map: picking one shows it.
  const auto layer = [state, menu, with](BaseLayer chosen) {
    Choose(*state, menu, with([chosen](MapChoice& c) {
             c.kind = MapKind::kBuiltIn;
             c.layer = chosen;
           }));
  };
  QObject::connect(menu.offline, &QAction::triggered, [layer] { layer(BaseLayer::kOffline); });
  QObject::connect(menu.open_street_map, &QAction::triggered, [layer] { layer(BaseLayer::kOpenStreetMap); });
  QObject::connect(menu.custom, &QAction::triggered, [state, menu, parent, layer] {
    if (!IsTileTemplate(state->map_choice.custom.url_template) && !AskTileSource(*state, parent)) {
      CheckChoice(menu, state->map_choice);  // nothing given: the check goes back
      return;
    }
    layer(BaseLayer::kCustom);
  });
  QObject::connect(menu.track, &QAction::triggered, [state](bool on) {
    if (state->map_choice.track == on) return;
    state->map_choice.track = on;
    SaveMapChoice(state->map_choice, state->options.tiles);
    ShowTrack(*state, on);
  });
  QObject::connect(menu.tile_settings, &QAction::triggered, [state, menu, parent] {
    const TileSource before = state->map_choice.custom;
    if (!AskTileSource(*state, parent) || state->map_choice.custom == before) return;
    MapChoice choice = state->map_choice;
    choice.kind = MapKind::kBuiltIn;
    choice.layer = BaseLayer::kCustom;
    state->map_choice.custom = before;  // so that Choose sees the change
    Choose(*state, menu, choice);
  });
}

}  // namespace tavimo::shell
