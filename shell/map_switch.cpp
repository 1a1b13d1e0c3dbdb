#include "shell/map_switch.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include "shell/main_window.h"
#include "shell/texts.h"

namespace tavimo::shell {
namespace {

constexpr const char* kTileDialogTitle = QT_TRANSLATE_NOOP("tavimo", "自定义瓦片");
constexpr const char* kTileAddress = QT_TRANSLATE_NOOP("tavimo", "瓦片地址");
constexpr const char* kTileDatum = QT_TRANSLATE_NOOP("tavimo", "坐标系");

// Puts the menu's checks where the choice is, without running the handlers.
// The track is the built-in map's: its entry is enabled only while that map
// is shown.
void CheckChoice(const MapMenuActions& menu, const MapChoice& choice) {
  (choice.kind == MapKind::kAMap ? menu.amap : menu.built_in)->setChecked(true);
  QAction* layer = choice.layer == BaseLayer::kOpenStreetMap ? menu.open_street_map
                   : choice.layer == BaseLayer::kCustom      ? menu.custom
                                                             : menu.offline;
  layer->setChecked(true);
  const bool built_in = choice.kind == MapKind::kBuiltIn && menu.built_in->isEnabled();
  menu.track->setChecked(choice.track);
  menu.heat->setChecked(choice.heat);
  menu.markers->setChecked(choice.markers);
  for (QAction* own : {menu.track, menu.heat, menu.markers}) own->setEnabled(built_in);
}

// Turns the track on or off, as chosen, in the built-in map's page shown,
// which keeps its view; a page loaded later reads it from its address.
void ShowTrack(const MapView& view) {
  if (view.choice.kind != MapKind::kBuiltIn || view.port == 0) return;
  view.window.SetBrowserAddress(view.choice.track ? "javascript:tavimoTrack(true)" : "javascript:tavimoTrack(false)");
}

// Shows or hides the heat layer and the markers in the built-in map's page
// shown, which keeps its view; a page loaded later reads them from its address.
void ShowLayers(const MapView& view) {
  if (view.choice.kind != MapKind::kBuiltIn || view.port == 0) return;
  view.window.SetBrowserAddress(std::string("javascript:tavimoLayers({heat: ") + (view.choice.heat ? "true" : "false") +
                                ", markers: " + (view.choice.markers ? "true" : "false") + "})");
}

// Asks for a tile source; true when the user gave one.
bool AskTileSource(const MapView& view, QWidget* parent) {
  TileSourceDialog dialog(view.choice.custom, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  view.choice.custom = dialog.Source();
  return true;
}

void Choose(const MapView& view, const MapMenuActions& menu, MapChoice choice) {
  if (choice == view.choice) return;
  view.choice = choice;
  SaveMapChoice(choice, view.environment_tiles);
  CheckChoice(menu, choice);
  ShowChosenMap(view);
}

}  // namespace

TileSourceDialog::TileSourceDialog(const TileSource& current, QWidget* parent) : QDialog(parent) {
  setWindowTitle(Tr(kTileDialogTitle));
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
  form->addRow(Tr(kTileAddress), url_);
  form->addRow(Tr(kTileDatum), datum_);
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

void ShowChosenMap(const MapView& view) {
  if (view.choice.kind == MapKind::kAMap || view.port == 0) {
    view.window.SetBrowserAddress(view.amap_address);
    return;
  }
  view.window.SetBrowserAddress(BuiltInMapAddress(view.port, view.token, view.choice));
}

void ConnectMapMenu(const MapView& view, MainWindow& window, bool has_built_in_map) {
  const MapMenuActions& menu = window.MapMenu();
  for (QAction* action : {menu.built_in, menu.offline, menu.open_street_map, menu.custom, menu.tile_settings}) {
    action->setEnabled(has_built_in_map);
  }
  CheckChoice(menu, view.choice);
  // Kept by the menu's handlers; its references outlive the menu.
  const auto state = std::make_shared<const MapView>(view);
  QWidget* parent = &window;
  const auto with = [state](auto change) {
    MapChoice choice = state->choice;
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
    if (!IsTileTemplate(state->choice.custom.url_template) && !AskTileSource(*state, parent)) {
      CheckChoice(menu, state->choice);  // nothing given: the check goes back
      return;
    }
    layer(BaseLayer::kCustom);
  });
  // The built-in map's own drawings, each on or off: kept, and shown in its page.
  const auto drawing = [state](bool MapChoice::*shown, void (*show)(const MapView&)) {
    return [state, shown, show](bool on) {
      if (state->choice.*shown == on) return;
      state->choice.*shown = on;
      SaveMapChoice(state->choice, state->environment_tiles);
      show(*state);
    };
  };
  QObject::connect(menu.track, &QAction::triggered, drawing(&MapChoice::track, ShowTrack));
  QObject::connect(menu.heat, &QAction::triggered, drawing(&MapChoice::heat, ShowLayers));
  QObject::connect(menu.markers, &QAction::triggered, drawing(&MapChoice::markers, ShowLayers));
  QObject::connect(menu.tile_settings, &QAction::triggered, [state, menu, parent] {
    const TileSource before = state->choice.custom;
    if (!AskTileSource(*state, parent) || state->choice.custom == before) return;
    MapChoice choice = state->choice;
    choice.kind = MapKind::kBuiltIn;
    choice.layer = BaseLayer::kCustom;
    state->choice.custom = before;  // so that Choose sees the change
    Choose(*state, menu, choice);
  });
}

}  // namespace tavimo::shell
