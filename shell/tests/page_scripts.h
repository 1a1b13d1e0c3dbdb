#pragma once

#include <QString>
#include <QTest>
#include <QWebEnginePage>

namespace tavimo::shell {

// Evaluates `script` in `page`; the text of its value, empty when none came
// within 5 s. A script must not end on a large page object (as Leaflet's
// setView ends on the map): the browser copies the value out whole.
inline QString RunScript(QWebEnginePage* page, const QString& script) {
  QString result;
  bool done = false;
  page->runJavaScript(script, [&](const QVariant& value) {
    result = value.toString();
    done = true;
  });
  for (int i = 0; i < 500 && !done; ++i) QTest::qWait(10);
  return result;
}

// Runs the event loop until `condition` holds in `page`, asking every 20 ms
// `tries` times; false when it never did.
inline bool WaitForScript(QWebEnginePage* page, const QString& condition, int tries = 300) {
  for (int i = 0; i < tries; ++i) {
    if (RunScript(page, "!!(" + condition + ")") == QStringLiteral("true")) return true;
    QTest::qWait(20);
  }
  return false;
}

}  // namespace tavimo::shell
