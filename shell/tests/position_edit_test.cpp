// Placing photos by hand in the real window: the list's selection, places
// asked by the map page through the server on loopback, the pending
// positions, saving them into sidecars off the GUI thread, undo and redo, the
// journal's dialog, the question when the window closes, the list's context
// menu and a photo changed since it was read.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEngineView>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "edits/position_writer.h"
#include "exif/xmp_reader.h"
#include "shell/desktop.h"
#include "shell/tests/page_scripts.h"
#include "shell/tests/server_requests.h"
#include "shell/tests/wait_for_scan.h"
#include "shell/tests/window_fixture.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/modal_closer.h"
#include "tests/support/qt_images.h"

namespace tavimo::shell {
namespace {

// GPS fix written into a-located.jpg's EXIF in SetUp, longitude first; the context-menu and
// show-on-map tests read it back as that photo's own position, the one the other three photos
// lack.
constexpr testing::GpsFix kBeijing{116.3975, 39.9087};
// The place every test drops photos on; its seven decimals are the digits the tooltip and
// clipboard texts are compared with, e.g. "31.2303904, 121.4737021" with latitude first.
constexpr catalogue::LngLat kPlaced{121.4737021, 31.2303904};  // Shanghai, WGS-84
// Used as EXPECT_NEAR's bound, so a value read back from a sidecar or a pending edit passes when
// it agrees with kPlaced to its seventh decimal.
constexpr double kWritten = 1e-7;                                // what a written position keeps

// Reads the whole file as bytes through the stream buffer; a file that cannot be opened gives an
// empty string, so a byte comparison with it simply differs instead of throwing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Sidecars' presence or absence is itself what several tests check, so this is asked of paths that
// may never have been written.
bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Answers the next modal question by clicking the button with `text`, and
// records what it asked.
class QuestionAnswerer : public QObject {
 public:
  // Polls every 10 ms instead of waiting for a signal, because the question runs in a modal loop
  // the test cannot hook into; the timer starts here, so the answerer must exist before the action
  // that asks.
  explicit QuestionAnswerer(QString text) : answer_(std::move(text)) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] {
      // Each tick looks at the active modal widget; anything that is not a visible QMessageBox is
      // left alone and the poll goes on.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      // Stopped before any click, so one answerer answers exactly one question; a later modal box
      // is left to other code.
      timer_.stop();
      asked = box->text();
      // Every button's text is recorded before one is clicked, so a test can check what was
      // offered whatever the answer.
      for (QAbstractButton* button : box->buttons()) buttons << button->text();
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == answer_) {
          button->click();
          return;
        }
      }
      // No button carries the wanted text: the box is rejected, so the test never waits on a
      // question nobody answers.
      box->reject();
    });
    timer_.start();
  }
  // Empty until a box has been seen; tests use this as the condition of their wait loops.
  QString asked;
  QStringList buttons;

 private:
  QString answer_;
  QTimer timer_;
};

// The real window over a folder of four photos, one placed by its EXIF and three without a
// position, with helpers that act as the list, the page and the menus do.
class PositionEdits : public WindowOnFolder {
 protected:
  void SetUp() override {
    // Clears the application's stored settings, so each test starts from defaults; the settings
    // test checks exactly those defaults.
    QSettings().clear();
    testing::PhotoSpec spec;
    spec.gps = kBeijing;
    // substr(2) drops the colour JPEG's leading two-byte start-of-image marker, so its picture can
    // follow the EXIF block JpegWithExif is given.
    const std::string picture = testing::ColourJpeg(64, 48, Qt::darkGreen).substr(2);
    // Only this photo carries GPS: spec.gps is reset right after, so the three written below have
    // the same picture and no position.
    folder_.Write("a-located.jpg", testing::JpegWithExif(testing::PhotoBlock(spec), picture));
    spec.gps.reset();
    for (const char* name : {"b-unplaced.jpg", "c-unplaced.jpg", "d-unplaced.jpg"}) {
      folder_.Write(name, testing::JpegWithExif(testing::PhotoBlock(spec), picture));
    }
  }
  PositionEditing& Editing() { return *desktop_->State().editing; }
  PendingEdits& Pending() { return Editing().Pending(); }
  QListWidget* List() { return desktop_->Window().PhotoList(); }
  // Absolute path in the fixture's folder; the catalogue itself holds paths relative to it, as
  // IdOf and RecordOf compare.
  std::string PathOf(const char* name) { return folder_.Path() + "/" + name; }
  // Linear search of the catalogue by relative path; an unknown name records a non-fatal failure
  // and gives 0, so the test goes on.
  std::uint32_t IdOf(const char* name) {
    const catalogue::PhotoCatalogue& catalogue = desktop_->State().tables.catalogue;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
      if (catalogue.Path(i) == name) return catalogue.Record(i).id;
    }
    ADD_FAILURE() << name << " is not in the catalogue";
    return 0;
  }
  // Same search, but a missing name gives null without failing, for tests that check the record's
  // existence themselves; it is looked up again after each rescan.
  const catalogue::PhotoRecord* RecordOf(const char* name) {
    const catalogue::PhotoCatalogue& catalogue = desktop_->State().tables.catalogue;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
      if (catalogue.Path(i) == name) return &catalogue.Record(i);
    }
    return nullptr;
  }
  // Lists every photo and selects the entries of `names`, as Ctrl-clicks do.
  void Select(const std::vector<const char*>& names) {
    // Every photo is listed first, so each name in the folder has a row before the selection is
    // made.
    ListPhotosWhere(ListingOf(desktop_->State()), [](std::size_t) { return true; });
    // Cleared first, so the selection afterwards is exactly `names` and not added to an earlier
    // one.
    List()->clearSelection();
    for (int row = 0; row < List()->count(); ++row) {
      // An item's value is a one-based catalogue index: value 1 is catalogue entry 0, hence the
      // minus one below.
      const std::int64_t value = platform::ItemValueOf(List()->item(row));
      const std::string_view name = desktop_->State().tables.catalogue.Path(static_cast<std::size_t>(value - 1));
      for (const char* wanted : names) {
        if (name != wanted) continue;
        // A real mouse click at the item's centre with Control held, so the list's own selection
        // handling runs as it does for a user.
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          List()->visualItemRect(List()->item(row)).center());
      }
    }
  }
  // A request to the map server, as the page makes it, from a thread of its
  // own while the GUI thread runs on; the answer's status and body.
  std::pair<int, std::string> Ask(const std::string& path) { return AskMapServer(desktop_->State(), path); }
  nlohmann::json PendingOnServer() {
    const auto [status, body] = Ask("/edit/pending?datum=wgs84");
    EXPECT_EQ(status, 200) << body;
    // Parsed with exceptions off: a malformed body becomes a discarded value, and the caller's
    // contains or size checks then fail instead of throwing.
    return nlohmann::json::parse(body, nullptr, false);
  }
  // Places photos as the page does when they are dropped on it, and waits
  // until the window has taken the place.
  void PlaceByPage(const std::vector<const char*>& names, catalogue::LngLat wgs84) {
    std::string ids;
    // Ids joined by commas without a trailing one, e.g. "2,3" for two photos.
    for (const char* name : names) ids += (ids.empty() ? "" : ",") + std::to_string(IdOf(name));
    // The pending count before the request; the wait below ends once it changes, since the
    // server's request returns before the window has taken the place.
    const std::size_t before = Pending().Count();
    char position[96];
    // Nine decimals with the leading ampersand, e.g. "&lng=121.473702100&lat=31.230390400",
    // appended after the ids.
    std::snprintf(position, sizeof position, "&lng=%.9f&lat=%.9f", wgs84.lng, wgs84.lat);
    const auto [status, body] = Ask("/edit/place?datum=wgs84&ids=" + ids + position);
    ASSERT_EQ(status, 200) << body;
    // At most 500 waits of 10 ms, about five seconds; if the count never changes the loop just
    // ends and the test's own checks fail.
    for (int i = 0; i < 500 && Pending().Count() == before; ++i) QTest::qWait(10);
  }
  // Runs the event loop until the save or undo on its way is done, and the
  // folder read again.
  bool WaitForWriter() {
    // Up to 3000 waits of 10 ms, about 30 s, while the session reports a save; then 50 ms more for
    // queued events before the rescan is waited on.
    for (int i = 0; i < 3000 && Editing().Session().Saving(); ++i) QTest::qWait(10);
    QTest::qWait(50);
    // True only when the save has ended and the folder's scan has completed, so records and map
    // points read afterwards are the new ones.
    return !Editing().Session().Saving() && WaitForScan(desktop_->State());
  }
  // Triggers a menu action and waits until the writer's answer is shown.
  bool TriggerAndWait(QAction* action) {
    const QString before = desktop_->Window().statusBar()->currentMessage();
    // Cleared first so that any text appearing after the trigger is the writer's answer, not a
    // leftover; the wait is up to 1000 waits of 10 ms.
    desktop_->Window().statusBar()->clearMessage();
    action->trigger();
    for (int i = 0; i < 1000 && desktop_->Window().statusBar()->currentMessage().isEmpty(); ++i) QTest::qWait(10);
    return WaitForScan(desktop_->State()) && !desktop_->Window().statusBar()->currentMessage().isEmpty();
  }
  // Gives an empty string when the label is missing or hidden, so a test checks "nothing pending"
  // by comparing with QString().
  QString PendingLabel() {
    auto* label = desktop_->Window().findChild<QLabel*>(QStringLiteral("pendingCount"));
    return label != nullptr && label->isVisible() ? label->text() : QString();
  }
  // Matches the action's text exactly, UTF-8 to UTF-8; a missing entry records a non-fatal
  // failure.
  QAction* ContextAction(const char* text) {
    for (QAction* action : Editing().ContextMenu()->actions()) {
      if (action->text() == QString::fromUtf8(text)) return action;
    }
    ADD_FAILURE() << "no context menu entry " << text;
    return nullptr;
  }
  // Empty when the photo has no row in the list, which the tooltip test asserts against.
  std::string ToolTipOf(const char* name) {
    for (int row = 0; row < List()->count(); ++row) {
      const std::int64_t value = platform::ItemValueOf(List()->item(row));
      if (desktop_->State().tables.catalogue.Path(static_cast<std::size_t>(value - 1)) == name) {
        return List()->item(row)->data(Qt::ToolTipRole).toString().toStdString();
      }
    }
    return {};
  }
  // Saves a grab of the widget as `name`.png in the artefacts folder, creating it if needed, and
  // prints the path so a run's output points at it.
  void Screenshot(QWidget* widget, const char* name) {
    QDir().mkpath(QStringLiteral(TAVIMO_ARTEFACTS_DIR));
    const QString path = QStringLiteral(TAVIMO_ARTEFACTS_DIR "/%1.png").arg(QLatin1String(name));
    EXPECT_TRUE(widget->grab().save(path));
    std::cout << "screenshot: " << path.toStdString() << '\n';
  }

};

TEST_F(PositionEdits, PhotosDroppedOnTheMapArePendingThenSavedIntoSidecarsAndShownAsPlaced) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Select({"b-unplaced.jpg", "c-unplaced.jpg"});
  EXPECT_EQ(List()->selectedItems().size(), 2) << "Ctrl-clicks add to the selection";
  // The drag the list starts carries the selected photos' ids.
  std::unique_ptr<QMimeData> dragged(desktop_->Window().PhotoList()->mimeData(List()->selectedItems()));
  ASSERT_NE(dragged, nullptr);
  EXPECT_EQ(dragged->text().toStdString(), "tavimo-photos:" + std::to_string(IdOf("b-unplaced.jpg")) + "," +
                                               std::to_string(IdOf("c-unplaced.jpg")));
  EXPECT_TRUE(dragged->hasFormat(QStringLiteral("application/x-tavimo-photos")));

  PlaceByPage({"b-unplaced.jpg", "c-unplaced.jpg"}, kPlaced);
  EXPECT_EQ(Pending().Count(), 2u);
  EXPECT_EQ(PendingLabel(), QStringLiteral("待保存的位置：2"));
  EXPECT_TRUE(desktop_->Window().EditMenu().save->isEnabled());
  // The server's list carries lng and lat separately, each compared with the placed position to
  // 1e-6.
  const nlohmann::json pending = PendingOnServer();
  ASSERT_TRUE(pending.contains("pending")) << pending.dump();
  ASSERT_EQ(pending["pending"].size(), 2u) << pending.dump();
  for (const auto& photo : pending["pending"]) {
    EXPECT_NEAR(photo["lng"].get<double>(), kPlaced.lng, 1e-6);
    EXPECT_NEAR(photo["lat"].get<double>(), kPlaced.lat, 1e-6);
  }
  // The tooltip gives latitude first to seven decimals, the reverse of the server's lng then lat.
  EXPECT_NE(ToolTipOf("b-unplaced.jpg").find("待保存的位置：31.2303904, 121.4737021"), std::string::npos)
      << ToolTipOf("b-unplaced.jpg");
  Screenshot(&desktop_->Window(), "position-edit-pending");
  EXPECT_FALSE(Exists(edits::SidecarPathFor(PathOf("b-unplaced.jpg")))) << "nothing is written before 保存位置";

  // The photo's bytes before the save, to show afterwards that only a sidecar was written.
  const std::string photo_before = ReadFile(PathOf("b-unplaced.jpg"));
  desktop_->Window().EditMenu().save->trigger();
  // Saving is already true right after the trigger, so the write runs after the action returns;
  // the save action stays disabled meanwhile.
  EXPECT_TRUE(Editing().Session().Saving());
  EXPECT_FALSE(desktop_->Window().EditMenu().save->isEnabled()) << "one save at a time";
  ASSERT_TRUE(WaitForWriter());
  for (const char* name : {"b-unplaced.jpg", "c-unplaced.jpg"}) {
    const std::string sidecar = edits::SidecarPathFor(PathOf(name));
    ASSERT_TRUE(Exists(sidecar)) << sidecar;
    const exif::XmpFacts facts = exif::ParseXmp(ReadFile(sidecar));
    ASSERT_TRUE(facts.position.has_value()) << ReadFile(sidecar);
    EXPECT_NEAR(facts.position->latitude, kPlaced.lat, kWritten) << name;
    EXPECT_NEAR(facts.position->longitude, kPlaced.lng, kWritten) << name;
    // Read again: the photo is placed, a solid marker on the map.
    const catalogue::PhotoRecord* record = RecordOf(name);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->status, catalogue::PhotoStatus::kLocated) << name;
    EXPECT_NEAR(record->wgs84.lat, kPlaced.lat, kWritten);
    // Each placed photo's id must appear among the map's points taken after the rescan.
    const std::shared_ptr<const catalogue::PointList> points = desktop_->State().tables.map_points.Snapshot();
    EXPECT_TRUE(std::any_of(points->begin(), points->end(), [&](const catalogue::MapPoint& p) { return p.id == record->id; }))
        << name << " is on the map";
  }
  EXPECT_EQ(ReadFile(PathOf("b-unplaced.jpg")), photo_before) << "a sidecar write leaves the photo alone";
  EXPECT_EQ(Pending().Count(), 0u);
  EXPECT_EQ(PendingLabel(), QString());
  EXPECT_TRUE(PendingOnServer()["pending"].empty());
  // d-unplaced.jpg was never placed, so no sidecar may appear for it.
  EXPECT_FALSE(Exists(edits::SidecarPathFor(PathOf("d-unplaced.jpg")))) << "only the photos placed";
  EXPECT_TRUE(desktop_->Window().statusBar()->currentMessage().contains(QStringLiteral("已保存位置：2 / 2")))
      << desktop_->Window().statusBar()->currentMessage().toStdString();
}

TEST_F(PositionEdits, UndoRestoresTheSidecarsExactlyAndRedoWritesAgain) {
  // One photo has a sidecar of another program's, with more than a position.
  const std::string theirs =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/>"
      "</rdf:RDF></x:xmpmeta>\n";
  // c's sidecar exists beforehand with a rating and no position; b has none, so undo must both
  // delete a new sidecar and give an old one its bytes back.
  folder_.Write("c-unplaced.jpg.xmp", theirs);
  ASSERT_NO_FATAL_FAILURE(Open());
  PlaceByPage({"b-unplaced.jpg", "c-unplaced.jpg"}, kPlaced);
  ASSERT_TRUE(Editing().Save());
  ASSERT_TRUE(WaitForWriter());
  const std::string b_sidecar = edits::SidecarPathFor(PathOf("b-unplaced.jpg"));
  // Addressed by its literal name, the one written just above.
  const std::string c_sidecar = PathOf("c-unplaced.jpg.xmp");
  ASSERT_TRUE(Exists(b_sidecar));
  ASSERT_NE(ReadFile(c_sidecar), theirs);
  EXPECT_NE(ReadFile(c_sidecar).find("Rating"), std::string::npos) << "the rest of the sidecar is kept";
  const std::string b_written = ReadFile(b_sidecar);
  const std::string c_written = ReadFile(c_sidecar);

  // One save, two photos: each undo takes back one photo's change, newest first.
  const EditMenuActions& menu = desktop_->Window().EditMenu();
  // TriggerAndWait waits for the status message and the rescan, so the second undo starts only
  // after the first is done.
  ASSERT_TRUE(TriggerAndWait(menu.undo));
  ASSERT_TRUE(TriggerAndWait(menu.undo));
  EXPECT_FALSE(Exists(b_sidecar)) << "a sidecar that was not there is gone";
  EXPECT_EQ(ReadFile(c_sidecar), theirs) << "a sidecar that was there has its bytes back";
  EXPECT_NE(RecordOf("b-unplaced.jpg"), nullptr);
  EXPECT_NE(RecordOf("b-unplaced.jpg")->status, catalogue::PhotoStatus::kLocated) << "read again: no position";

  // Two redos, one per photo, must write byte-for-byte what the save wrote.
  ASSERT_TRUE(TriggerAndWait(menu.redo));
  ASSERT_TRUE(TriggerAndWait(menu.redo));
  EXPECT_EQ(ReadFile(b_sidecar), b_written);
  EXPECT_EQ(ReadFile(c_sidecar), c_written);

  // Nothing left to redo says so and changes nothing.
  ASSERT_TRUE(TriggerAndWait(menu.redo));
  EXPECT_EQ(desktop_->Window().statusBar()->currentMessage(), QStringLiteral("没有可重做的修改"));
  EXPECT_EQ(ReadFile(c_sidecar), c_written);
}

TEST_F(PositionEdits, TheJournalListsNewestFirstAndUndoesAnyEntryAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(Open());
  PlaceByPage({"b-unplaced.jpg"}, kPlaced);
  ASSERT_TRUE(Editing().Save());
  ASSERT_TRUE(WaitForWriter());
  // Half a degree east and saved separately, so d gets a journal entry of its own, later than b's.
  PlaceByPage({"d-unplaced.jpg"}, {kPlaced.lng + 0.5, kPlaced.lat});
  ASSERT_TRUE(Editing().Save());
  ASSERT_TRUE(WaitForWriter());
  const std::string b_sidecar = edits::SidecarPathFor(PathOf("b-unplaced.jpg"));
  const std::string d_sidecar = edits::SidecarPathFor(PathOf("d-unplaced.jpg"));
  ASSERT_TRUE(Exists(b_sidecar) && Exists(d_sidecar));

  // A new run of the program: the journal is the data home's, not the window's.
  desktop_.reset();
  ASSERT_NO_FATAL_FAILURE(Open());
  desktop_->Window().EditMenu().history->trigger();
  auto* dialog = desktop_->Window().findChild<HistoryDialog*>();
  ASSERT_NE(dialog, nullptr);
  // The dialog fills itself after opening; up to 500 waits of 10 ms.
  for (int i = 0; i < 500 && !dialog->Filled(); ++i) QTest::qWait(10);
  ASSERT_TRUE(dialog->Filled());
  QTreeWidget* entries = dialog->Entries();
  // Other tests of this run wrote too: this test's entries are found by photo.
  int b_row = -1;
  int d_row = -1;
  for (int row = 0; row < entries->topLevelItemCount(); ++row) {
    // Column 1 holds the photo's absolute path; columns 2 and 3 the position before and after,
    // column 4 the undo button.
    const std::string photo = entries->topLevelItem(row)->text(1).toStdString();
    // Only the first match is kept: rows are newest first, so it is this test's latest entry for
    // the photo.
    if (photo == PathOf("b-unplaced.jpg") && b_row < 0) b_row = row;
    if (photo == PathOf("d-unplaced.jpg") && d_row < 0) d_row = row;
  }
  ASSERT_GE(b_row, 0);
  ASSERT_GE(d_row, 0);
  EXPECT_LT(d_row, b_row) << "newest first";
  // b had no position before the save, so its "before" column reads as none.
  EXPECT_EQ(entries->topLevelItem(b_row)->text(2), QStringLiteral("无"));
  EXPECT_EQ(entries->topLevelItem(b_row)->text(3).toStdString(), PositionText(kPlaced));
  dialog->resize(1100, 360);
  Screenshot(dialog, "position-edit-history");

  // The older entry is undone; the newer stays.
  auto* undo = qobject_cast<QPushButton*>(entries->itemWidget(entries->topLevelItem(b_row), 4));
  ASSERT_NE(undo, nullptr);
  EXPECT_EQ(undo->text(), QStringLiteral("撤销"));
  undo->click();
  // Waits up to five seconds for the undo to delete b's sidecar, the only sign of it on disk.
  for (int i = 0; i < 500 && Exists(b_sidecar); ++i) QTest::qWait(10);
  EXPECT_FALSE(Exists(b_sidecar));
  EXPECT_TRUE(Exists(d_sidecar));
  // The dialog asks for the journal again once the undo is done.
  const auto b_button = [&]() -> QPushButton* {
    for (int row = 0; row < entries->topLevelItemCount(); ++row) {
      if (entries->topLevelItem(row)->text(1).toStdString() == PathOf("b-unplaced.jpg")) {
        return qobject_cast<QPushButton*>(entries->itemWidget(entries->topLevelItem(row), 4));
      }
    }
    return nullptr;
  };
  // Ends when b's button shows the undone label, or after 500 waits of 10 ms.
  for (int i = 0; i < 500 && (b_button() == nullptr || b_button()->text() != QStringLiteral("已撤销")); ++i) {
    QTest::qWait(10);
  }
  ASSERT_NE(b_button(), nullptr);
  EXPECT_EQ(b_button()->text(), QStringLiteral("已撤销"));
  EXPECT_FALSE(b_button()->isEnabled()) << "an entry undone cannot be undone again";
  dialog->close();
}

TEST_F(PositionEdits, AnUndoOfAFileChangedSinceIsRefusedWithAMessage) {
  ASSERT_NO_FATAL_FAILURE(Open());
  PlaceByPage({"b-unplaced.jpg"}, kPlaced);
  ASSERT_TRUE(Editing().Save());
  ASSERT_TRUE(WaitForWriter());
  const std::string sidecar = edits::SidecarPathFor(PathOf("b-unplaced.jpg"));
  ASSERT_TRUE(Exists(sidecar));
  // Another program edits the sidecar after the write.
  const std::string edited = ReadFile(sidecar) + "\n<!-- rated elsewhere -->\n";
  {
    // Overwritten in place with truncation; the scope closes the stream so the bytes are on disk
    // before the undo.
    std::ofstream out(sidecar, std::ios::binary | std::ios::trunc);
    out << edited;
  }
  // Armed before the trigger to catch and close the refusal's message box, recording its text.
  testing::ModalCloser closer;
  closer.Arm();
  desktop_->Window().EditMenu().undo->trigger();
  for (int i = 0; i < 500 && closer.closed == 0; ++i) QTest::qWait(10);
  EXPECT_EQ(closer.closed, 1);
  // The message starts with the photo's name, then the reason after the colon.
  EXPECT_TRUE(closer.text.startsWith(QStringLiteral("未能撤销：b-unplaced.jpg："))) << closer.text.toStdString();
  EXPECT_EQ(ReadFile(sidecar), edited) << "nothing touched";
}

TEST_F(PositionEdits, ClosingWithPendingPositionsAsksToSaveDropOrStay) {
  struct Case {
    const char* answer;
    bool closes;
    bool written;
  };
  // Cancel keeps the window and the pending place; discard closes without writing; save closes
  // after writing.
  for (const Case& c : {Case{"取消", false, false}, Case{"放弃", true, false}, Case{"保存", true, true}}) {
    SCOPED_TRACE(c.answer);
    ASSERT_NO_FATAL_FAILURE(Open());
    PlaceByPage({"d-unplaced.jpg"}, kPlaced);
    const std::string sidecar = edits::SidecarPathFor(PathOf("d-unplaced.jpg"));
    // Removed so that Exists below says only what this case wrote.
    std::filesystem::remove(sidecar);
    // Created before close(): the question's modal loop may run inside close() itself, and the
    // answerer's timer fires within it.
    QuestionAnswerer answerer{QString::fromUtf8(c.answer)};
    desktop_->Window().close();
    for (int i = 0; i < 300 && answerer.asked.isEmpty(); ++i) QTest::qWait(10);
    EXPECT_EQ(answerer.asked, QStringLiteral("有 1 张照片的位置尚未保存。"));
    // Both lists are sorted, so the check is on which buttons were offered, not their order.
    answerer.buttons.sort();
    QStringList offered{QStringLiteral("保存"), QStringLiteral("放弃"), QStringLiteral("取消")};
    offered.sort();
    EXPECT_EQ(answerer.buttons, offered);
    if (c.written) {
      ASSERT_TRUE(WaitForWriter());
    }
    // Waits up to a second until the window's visibility is what the case expects.
    for (int i = 0; i < 100 && desktop_->Window().isVisible() == c.closes; ++i) QTest::qWait(10);
    EXPECT_EQ(!desktop_->Window().isVisible(), c.closes);
    EXPECT_EQ(Exists(sidecar), c.written);
    // Only the cancelled close keeps d's place pending; discard and save both leave nothing.
    EXPECT_EQ(Pending().Count(), c.answer == std::string("取消") ? 1u : 0u);
    if (Exists(sidecar)) {
      // Taken back, so that the next case starts as this one did.
      desktop_->Window().show();
      ASSERT_TRUE(TriggerAndWait(desktop_->Window().EditMenu().undo));
    }
    // Each case opens its own window; this one is ended before the next Open().
    desktop_.reset();
  }
  // Without pending positions nothing is asked.
  ASSERT_NO_FATAL_FAILURE(Open());
  testing::ModalCloser closer;
  closer.Arm();
  desktop_->Window().close();
  QTest::qWait(100);
  EXPECT_EQ(closer.closed, 0);
  EXPECT_FALSE(desktop_->Window().isVisible());
}

TEST_F(PositionEdits, TheContextMenuCopiesPastesAndClearsPositions) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Select({"a-located.jpg"});
  // Copying from a photo with its own position gives PositionText of that fix, given as lng then
  // lat.
  ContextAction("复制位置")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), PositionText({kBeijing.longitude, kBeijing.latitude}));

  // To every selected photo.
  Select({"b-unplaced.jpg", "c-unplaced.jpg"});
  // One paste gives every selected photo the copied position, so two pending edits.
  ContextAction("粘贴位置")->trigger();
  EXPECT_EQ(Pending().Count(), 2u);
  for (const char* name : {"b-unplaced.jpg", "c-unplaced.jpg"}) {
    const PendingEdit* edit = Pending().FindId(IdOf(name));
    ASSERT_NE(edit, nullptr) << name;
    ASSERT_TRUE(edit->wgs84.has_value());
    EXPECT_NEAR(edit->wgs84->lat, kBeijing.latitude, kWritten);
    EXPECT_NEAR(edit->wgs84->lng, kBeijing.longitude, kWritten);
  }
  // A position copied elsewhere is pasted as well.
  QApplication::clipboard()->setText(QStringLiteral("31.2303904° N, 121.4737021° E"));
  Select({"d-unplaced.jpg"});
  ContextAction("粘贴位置")->trigger();
  ASSERT_NE(Pending().FindId(IdOf("d-unplaced.jpg")), nullptr);
  EXPECT_NEAR(Pending().FindId(IdOf("d-unplaced.jpg"))->wgs84->lng, kPlaced.lng, 1e-9);
  // A copy of a pending position is the pending one.
  ContextAction("复制位置")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), PositionText(kPlaced));

  // Clearing: a photo placed only here is no longer pending; one with a
  // position in its file is to lose it.
  Select({"c-unplaced.jpg", "a-located.jpg"});
  // c was only pending, so clearing drops its edit; a has a position in its file, so it gets a
  // pending removal with no position.
  ContextAction("删除位置")->trigger();
  EXPECT_EQ(Pending().FindId(IdOf("c-unplaced.jpg")), nullptr);
  const PendingEdit* cleared = Pending().FindId(IdOf("a-located.jpg"));
  ASSERT_NE(cleared, nullptr);
  EXPECT_FALSE(cleared->wgs84.has_value());
  EXPECT_NE(ToolTipOf("a-located.jpg").find("待保存：删除位置"), std::string::npos) << ToolTipOf("a-located.jpg");
  // Three pending: b and d placed, a to be cleared; only the two placed have a marker to draw.
  EXPECT_EQ(PendingLabel(), QStringLiteral("待保存的位置：3"));
  const nlohmann::json drawn = PendingOnServer()["pending"];
  EXPECT_EQ(drawn.size(), 2u) << drawn.dump() << ": a removal has no marker to draw";

  // A photo without a position has nothing to copy: the clipboard stays.
  Select({"c-unplaced.jpg"});
  // c has no position anywhere now: the clipboard keeps the last copy and the status bar says so.
  ContextAction("复制位置")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), PositionText(kPlaced));
  EXPECT_EQ(desktop_->Window().statusBar()->currentMessage(), QStringLiteral("所选照片没有位置"));

  // "放弃修改" drops them all; nothing was written.
  desktop_->Window().EditMenu().discard->trigger();
  EXPECT_EQ(Pending().Count(), 0u);
  for (const char* name : {"a-located.jpg", "b-unplaced.jpg", "c-unplaced.jpg", "d-unplaced.jpg"}) {
    EXPECT_FALSE(Exists(edits::SidecarPathFor(PathOf(name)))) << name;
  }
}

TEST_F(PositionEdits, APhotoChangedSinceItWasReadIsRefusedAndStaysPending) {
  ASSERT_NO_FATAL_FAILURE(Open());
  PlaceByPage({"b-unplaced.jpg", "c-unplaced.jpg"}, kPlaced);
  // Another program rewrites one photo after the scan read it.
  folder_.Write("b-unplaced.jpg", ReadFile(PathOf("b-unplaced.jpg")) + "more bytes");
  testing::ModalCloser closer;
  closer.Arm();
  ASSERT_TRUE(Editing().Save());
  ASSERT_TRUE(WaitForWriter());
  for (int i = 0; i < 300 && closer.closed == 0; ++i) QTest::qWait(10);
  EXPECT_EQ(closer.closed, 1);
  EXPECT_TRUE(closer.text.contains(QStringLiteral("b-unplaced.jpg：照片已被修改，请重新读取"))) << closer.text.toStdString();
  // Only b's failure is reported; c was written in the same save.
  EXPECT_FALSE(closer.text.contains(QStringLiteral("c-unplaced.jpg"))) << "the other photo was written";
  EXPECT_FALSE(Exists(edits::SidecarPathFor(PathOf("b-unplaced.jpg"))));
  EXPECT_TRUE(Exists(edits::SidecarPathFor(PathOf("c-unplaced.jpg"))));
  EXPECT_EQ(Pending().Count(), 1u) << "the refused photo keeps its pending position";
  EXPECT_NE(Pending().FindPath(PathOf("b-unplaced.jpg")), nullptr);
}

TEST_F(PositionEdits, ASaveOfManyPhotosRunsOnTheWriterThreadWithProgressAndCancel) {
  constexpr int kPhotos = 300;
  testing::PhotoSpec spec;
  const std::string photo = testing::JpegWithExif(testing::PhotoBlock(spec), testing::ColourJpeg(16, 16).substr(2));
  // 300 photos in a subfolder, named 1000.jpg to 1299.jpg, so they sort and filter by prefix.
  for (int i = 0; i < kPhotos; ++i) folder_.Write("many/" + std::to_string(1000 + i) + ".jpg", photo);
  ASSERT_NO_FATAL_FAILURE(Open());
  std::vector<PhotoRef> photos;
  const catalogue::PhotoTables& tables = desktop_->State().tables;
  for (std::size_t i = 0; i < tables.catalogue.size(); ++i) {
    if (tables.catalogue.Path(i).starts_with("many/")) {
      // Absolute path, catalogue id and the scan's stamp for the photo; the stamp is what lets the
      // writer refuse a photo changed since it was read.
      photos.push_back({tables.current_folder + std::string(tables.catalogue.Path(i)), tables.catalogue.Record(i).id,
                        desktop_->State().scan->StampOf(tables.catalogue.Record(i).id)});
    }
  }
  ASSERT_EQ(photos.size(), static_cast<std::size_t>(kPhotos));
  Pending().Set(photos, kPlaced);

  // The GUI thread's own timer keeps firing while the photos are written.
  int ticks_while_saving = 0;
  QStringList progress;
  QTimer tick;
  // Counts ticks only while a save runs: if the writing blocked the GUI thread there would be
  // none; each change of the progress text is recorded once.
  tick.setInterval(1);
  auto* text = desktop_->Window().findChild<QLabel*>(QStringLiteral("saveProgressText"));
  ASSERT_NE(text, nullptr);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (!Editing().Session().Saving()) return;
    ++ticks_while_saving;
    if (progress.isEmpty() || progress.back() != text->text()) progress << text->text();
  });
  tick.start();
  ASSERT_TRUE(Editing().Save());
  // While the first save runs, a second is refused with false.
  EXPECT_FALSE(Editing().Save()) << "a second save waits for the first";
  Screenshot(&desktop_->Window(), "position-edit-saving");
  ASSERT_TRUE(WaitForWriter());
  tick.stop();
  // The thread that wrote must be set and differ from this one, the GUI thread.
  EXPECT_NE(Editing().Session().LastWorkerThread(), std::thread::id());
  EXPECT_NE(Editing().Session().LastWorkerThread(), std::this_thread::get_id()) << "written off the GUI thread";
  EXPECT_GT(ticks_while_saving, 0);
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_TRUE(progress.back().startsWith(QStringLiteral("正在保存位置："))) << progress.back().toStdString();
  // The last progress text shown ends with the total, " / 300".
  EXPECT_TRUE(progress.back().endsWith(QStringLiteral(" / %1").arg(kPhotos))) << progress.back().toStdString();
  EXPECT_EQ(Pending().Count(), 0u);

  // Cancelled: what was written stays written, the rest stays pending.
  Pending().Set(photos, catalogue::LngLat{kPlaced.lng + 1, kPlaced.lat});
  ASSERT_TRUE(Editing().Save());
  auto* cancel = desktop_->Window().findChild<QPushButton*>(QStringLiteral("saveCancel"));
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(cancel->isVisible());
  cancel->click();
  ASSERT_TRUE(WaitForWriter());
  EXPECT_GT(Pending().Count(), 0u) << "cancelled before the end";
  EXPECT_TRUE(desktop_->Window().statusBar()->currentMessage().startsWith(QStringLiteral("已取消保存：")))
      << desktop_->Window().statusBar()->currentMessage().toStdString();
  EXPECT_FALSE(cancel->isVisible());
}

TEST_F(PositionEdits, ShowOnMapCentresTheBuiltInMapOnThePhoto) {
  ASSERT_NO_FATAL_FAILURE(Open());
  QWebEnginePage* page = desktop_->Window().Browser()->page();
  // Waits until the page's map object exists and reports itself settled before any centring is
  // asked.
  ASSERT_TRUE(WaitForScript(page, QStringLiteral("window.tavimoMap && tavimoMap.settled()"), 500));
  // Its own position, then a pending one.
  const std::pair<const char*, catalogue::LngLat> cases[] = {{"a-located.jpg", {kBeijing.longitude, kBeijing.latitude}},
                                                             {"b-unplaced.jpg", kPlaced}};
  // b is placed first so its pending place is the one shown for it in the second case.
  PlaceByPage({"b-unplaced.jpg"}, kPlaced);
  for (const auto& [name, where] : cases) {
    Select({name});
    ContextAction("在地图上显示")->trigger();
    // Centred means within 1e-4 degrees of the position and at zoom 16 or closer; the position is
    // formatted to seven decimals.
    const QString centred = QStringLiteral("Math.abs(tavimoMap.map.getCenter().lat - %1) < 1e-4 && "
                                           "Math.abs(tavimoMap.map.getCenter().lng - %2) < 1e-4 && "
                                           "tavimoMap.map.getZoom() >= 16")
                                .arg(where.lat, 0, 'f', 7)
                                .arg(where.lng, 0, 'f', 7);
    EXPECT_TRUE(WaitForScript(page, centred, 200))
        << name << " " << RunScript(page, QStringLiteral("JSON.stringify(tavimoMap.map.getCenter())")).toStdString();
  }
  // The pending photo's hollow marker, in the view now.
  EXPECT_TRUE(WaitForScript(page, QStringLiteral("tavimoMap.settled()"), 200));
  // A fixed half second after settling, before the screenshot is taken.
  QTest::qWait(500);
  Screenshot(&desktop_->Window(), "position-edit-shown-on-map");
  // Ctrl+A selects every entry.
  List()->setFocus();
  // The list's focus is set first so the shortcut reaches it.
  QTest::keyClick(List(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(List()->selectedItems().size(), List()->count());
}

TEST_F(PositionEdits, ListTooltipsSayWhenAPositionCameFromXmp) {
  // Writes a position as degrees and decimal minutes with N and E fixed, e.g. latitude 31.2303904
  // becomes "31,13.823424N" since 0.2303904 × 60 = 13.823424.
  const auto packet = [](double lat, double lng) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                  "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
                  "exif:GPSLatitude=\"%d,%.6fN\" exif:GPSLongitude=\"%d,%.6fE\"/></rdf:RDF></x:xmpmeta>",
                  static_cast<int>(lat), (lat - static_cast<int>(lat)) * 60, static_cast<int>(lng),
                  (lng - static_cast<int>(lng)) * 60);
    return std::string(text);
  };
  // A sidecar named with the photo's extension replaced, unlike the undo test's
  // c-unplaced.jpg.xmp.
  folder_.Write("b-unplaced.xmp", packet(kPlaced.lat, kPlaced.lng));
  testing::PhotoSpec spec;
  // The XMP lies inside the photo's own segments, followed by the end-of-image marker in place of
  // a picture.
  folder_.Write("e-inside.jpg", testing::JpegWithExif(testing::PhotoBlock(spec),
                                                      testing::XmpSegment(packet(kPlaced.lat, kPlaced.lng)) + "\xFF\xD9"));
  ASSERT_NO_FATAL_FAILURE(Open());
  ListPhotosWhere(ListingOf(desktop_->State()), [](std::size_t) { return true; });
  struct Case {
    const char* name;
    const char* said;  // nullptr: neither is said
  };
  // a's position comes from EXIF and c has none, so neither may say where a position came from.
  for (const Case& c : {Case{"b-unplaced.jpg", "位置来自 XMP 附属文件"}, Case{"e-inside.jpg", "位置来自照片内的 XMP"},
                        Case{"a-located.jpg", nullptr}, Case{"c-unplaced.jpg", nullptr}}) {
    const std::string tip = ToolTipOf(c.name);
    ASSERT_FALSE(tip.empty()) << c.name;
    if (c.said != nullptr) {
      EXPECT_NE(tip.find(c.said), std::string::npos) << c.name << ": " << tip;
    } else {
      EXPECT_EQ(tip.find("位置来自"), std::string::npos) << c.name << ": " << tip;
    }
  }
  // A pending position is said after where the saved one came from.
  PlaceByPage({"b-unplaced.jpg"}, {kPlaced.lng + 1, kPlaced.lat});
  // The source line comes first, then a newline, then the pending one.
  EXPECT_NE(ToolTipOf("b-unplaced.jpg").find("位置来自 XMP 附属文件\n待保存的位置："), std::string::npos)
      << ToolTipOf("b-unplaced.jpg");
}

TEST_F(PositionEdits, EditModeFollowsTheMenuAndThePage) {
  ASSERT_NO_FATAL_FAILURE(Open());
  QAction* mode = desktop_->Window().EditMenu().edit_mode;
  EXPECT_TRUE(mode->isCheckable());
  // The page must report the same: the server's pending answer carries the mode.
  EXPECT_FALSE(mode->isChecked()) << "off by default: a click never moves a photo by accident";
  EXPECT_FALSE(PendingOnServer()["edit_mode"].get<bool>());
  mode->trigger();
  EXPECT_TRUE(PendingOnServer()["edit_mode"].get<bool>());
  // The page's own control.
  EXPECT_EQ(Ask("/edit/mode?on=0").first, 200);
  for (int i = 0; i < 300 && mode->isChecked(); ++i) QTest::qWait(10);
  EXPECT_FALSE(mode->isChecked());
  EXPECT_FALSE(PendingOnServer()["edit_mode"].get<bool>());
}

TEST_F(PositionEdits, TheSettingsAreKeptAndTheBackupsSizeShown) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // With settings cleared in SetUp the defaults apply: sidecars as target, file times not kept.
  EXPECT_EQ(LoadEditSettings(), EditSettings{}) << "sidecars, file times not kept, by default";
  EXPECT_EQ(OptionsOf(LoadEditSettings()).target, edits::Target::kSidecar);
  EditSettingsDialog dialog(Editing().Session(), &desktop_->Window());
  dialog.show();
  // The backups' size is worked out after the dialog opens; up to 500 waits of 10 ms.
  for (int i = 0; i < 500 && !dialog.SizeShown(); ++i) QTest::qWait(10);
  ASSERT_TRUE(dialog.SizeShown());
  auto* size = dialog.findChild<QLabel*>(QStringLiteral("backupSize"));
  ASSERT_NE(size, nullptr);
  EXPECT_TRUE(size->text().startsWith(QStringLiteral("原文件备份："))) << size->text().toStdString();
  // Each click is stored at once: settings loaded right after already reflect both boxes.
  dialog.findChild<QCheckBox*>(QStringLiteral("writeFile"))->click();
  dialog.findChild<QCheckBox*>(QStringLiteral("keepFileTime"))->click();
  EXPECT_EQ(LoadEditSettings(), (EditSettings{true, true}));
  EXPECT_EQ(OptionsOf(LoadEditSettings()).target, edits::Target::kFile);
  EXPECT_TRUE(OptionsOf(LoadEditSettings()).keep_file_time);
  Screenshot(&dialog, "position-edit-settings");
}

TEST(WriteFailureText, EachCodeIsToldInClearWords) {
  struct Case {
    edits::WriteCode code;
    const char* reason;
    const char* expected;
  };
  // kOk gives no text; a reason is shown in parentheses only for some codes, and kChangedSinceRead
  // drops its reason, e.g. "size 10 -> 12".
  const Case cases[] = {
      {edits::WriteCode::kOk, "", ""},
      {edits::WriteCode::kChangedSinceRead, "size 10 -> 12", "照片已被修改，请重新读取"},
      {edits::WriteCode::kReadOnly, "Permission denied", "文件或所在文件夹是只读的，未写入（Permission denied）"},
      {edits::WriteCode::kNoSpace, "", "磁盘空间不足，未写入"},
      {edits::WriteCode::kReplacedDuringWrite, "", "写入时照片被其他程序替换，未写入"},
      {edits::WriteCode::kVerifyFailed, "latitude differs", "写入后读回的内容不符，原文件未改动（latitude differs）"},
      {edits::WriteCode::kUnsupported, "", "不支持此文件格式"},
      {edits::WriteCode::kIo, "Input/output error", "读写文件出错，原文件未改动（Input/output error）"},
      {edits::WriteCode::kCancelled, "", "已取消，未写入"},
  };
  for (const Case& c : cases) {
    edits::WriteResult result;
    result.code = c.code;
    result.reason = c.reason;
    // The code is streamed as a number so a failing case names itself.
    EXPECT_EQ(WriteFailureText(result), c.expected) << static_cast<int>(c.code);
  }
  // Below 1024 the count stays in bytes; above, one decimal: 1536 is 1.5 × 1024, "1.5 KB", and 5 ×
  // 1024³ is "5.0 GB".
  EXPECT_EQ(ByteSizeText(0), "0 B");
  EXPECT_EQ(ByteSizeText(1023), "1023 B");
  EXPECT_EQ(ByteSizeText(1536), "1.5 KB");
  EXPECT_EQ(ByteSizeText(5LL * 1024 * 1024 * 1024), "5.0 GB");
}

}  // namespace
}  // namespace tavimo::shell
