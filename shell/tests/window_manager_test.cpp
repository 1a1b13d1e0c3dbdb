// The window under a real window manager, which frames it, maximises it and
// restores it: run on a display of its own with Openbox
// (shell/tests/with_window_manager.sh, as its test does).
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <algorithm>
#include <QTest>
#include <QWebEngineView>
#include <functional>
#include <memory>
#include <optional>

#include "platform/canvas.h"
#include "platform/window_frame.h"
#include "shell/desktop.h"
#include "shell/main_window.h"

namespace tavimo::shell {
namespace {

// Whether `condition` holds within five seconds.
bool Within5s(const std::function<bool()>& condition) {
  for (int i = 0; i < 250 && !condition(); ++i) QTest::qWait(20);
  return condition();
}

// The outer rectangle of `window`, frame included, with the frame the manager
// last set: Qt's own frame geometry can lag behind it.
QRect Outer(const MainWindow& window, const platform::WindowFrame& frame) {
  return window.geometry().marginsAdded(frame.Margins());
}

// The controls of `window` laid out for its outer size, the map taking the
// width beside the column, and every one of them inside the window's area,
// none cut off by a frame or a status bar taller than the described ones.
void ExpectLaidOutAndWhole(MainWindow& window, const platform::WindowFrame& frame, const std::string& what) {
  const QSize outer = Outer(window, frame).size();
  const QRect room = window.centralWidget()->rect();
  const QWidget* controls[] = {window.Browser(), window.Preview(), window.PhotoList(), window.NoPositionButton()};
  for (const QWidget* control : controls) {
    EXPECT_TRUE(room.contains(control->geometry())) << what << ": " << control->objectName().toStdString();
  }
  EXPECT_EQ(window.Browser()->width(), outer.width() - 1479 + 920) << what;
  EXPECT_EQ(window.Preview()->width(), 536) << what;
  EXPECT_EQ(window.NoPositionButton()->geometry().bottom() + 5, window.Browser()->geometry().bottom()) << what;
  // The frame, menu bar and status bar leave less height than the
  // described ones: the map goes down to the status bar, no further.
  EXPECT_EQ(window.Browser()->geometry().bottom() + 1, room.height()) << what;
}

// Whether the built-in map in `window` has drawn within ten seconds.
bool MapDrawn(MainWindow& window) {
  const QString drawn = QStringLiteral("!!(window.tavimoMap && tavimoMap.counters().offline === 4 && "
                                     "tavimoMap.labels() > 0 && tavimoMap.settled())");
  for (int i = 0; i < 200; ++i) {
    // Kept alive for an answer that comes after the wait gave up.
    auto answer = std::make_shared<std::optional<bool>>();
    window.Browser()->page()->runJavaScript(drawn, [answer](const QVariant& value) { *answer = value.toBool(); });
    for (int k = 0; k < 100 && !answer->has_value(); ++k) QTest::qWait(5);
    if (answer->value_or(false)) return true;
    QTest::qWait(20);
  }
  return false;
}

void SaveShot(MainWindow& window, const char* name) {
  QDir().mkpath(QStringLiteral(TAVIMO_ARTEFACTS_DIR));
  ASSERT_TRUE(window.grab().save(QStringLiteral(TAVIMO_ARTEFACTS_DIR "/%1.png").arg(QLatin1String(name))));
}

TEST(WindowManager, TheFramedWindowOpensAtItsSizeAndMaximisingFillsTheScreenWithTheMap) {
  Desktop desktop;
  MainWindow& window = desktop.Window();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const platform::WindowFrame frame(&window);
  ASSERT_TRUE(Within5s([&] { return !frame.Margins().isNull(); }))
      << "no window manager framed the window: run under shell/tests/with_window_manager.sh";
  // Frame included, at the described place and size.
  ASSERT_TRUE(Within5s([&] { return Outer(window, frame) == QRect(50, 50, 1479, 685); }))
      << Outer(window, frame).x() << "," << Outer(window, frame).y() << " " << Outer(window, frame).width() << "x"
      << Outer(window, frame).height();
  const QRect opened = window.geometry();
  ExpectLaidOutAndWhole(window, frame, "opened");
  // A status bar shown for the first time takes room from the area.
  window.statusBar()->showMessage(QStringLiteral("status"));
  QTest::qWait(100);
  ExpectLaidOutAndWhole(window, frame, "with a status bar");

  const QRect screen = window.screen()->availableGeometry();
  window.showMaximized();
  // Openbox draws no side or bottom border round a maximised window.
  ASSERT_TRUE(Within5s([&] {
    return window.isMaximized() && Outer(window, frame) == screen && window.geometry().right() == screen.right() &&
           window.geometry().bottom() == screen.bottom();
  })) << Outer(window, frame).width() << "x" << Outer(window, frame).height() << " on " << screen.width() << "x"
      << screen.height();
  ASSERT_TRUE(MapDrawn(window));
  // The land drawn across the grown map: Beijing's pixel on the outlines.
  auto land = std::make_shared<QString>();
  window.Browser()->page()->runJavaScript(
      QStringLiteral("(() => { const c = document.querySelector('canvas.offline-outlines'); const map = tavimoMap.map;"
                     "  const at = map.latLngToContainerPoint([39.9, 116.4]).add(map.getSize().multiplyBy(0.3).round());"
                     "  return Array.from(c.getContext('2d').getImageData(at.x, at.y, 1, 1).data).join(','); })()"),
      [land](const QVariant& value) { *land = value.toString(); });
  for (int k = 0; k < 200 && land->isEmpty(); ++k) QTest::qWait(5);
  EXPECT_EQ(*land, QStringLiteral("243,240,232,255"));
  ExpectLaidOutAndWhole(window, frame, "maximised");
  EXPECT_EQ(window.Browser()->width(), screen.width() - 1479 + 920) << "the map takes the width";
  SaveShot(window, "main_window_maximised");

  window.showNormal();
  ASSERT_TRUE(Within5s([&] { return !window.isMaximized() && window.geometry() == opened; }))
      << window.geometry().width() << "x" << window.geometry().height();
  ASSERT_TRUE(Within5s([&] { return Outer(window, frame) == QRect(50, 50, 1479, 685); }));
  ExpectLaidOutAndWhole(window, frame, "restored");
  // Nothing refits the window later from a frame it was told late.
  QTest::qWait(300);
  EXPECT_EQ(window.geometry(), opened);
}

}  // namespace
}  // namespace tavimo::shell
