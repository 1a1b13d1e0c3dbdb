#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace tavimo::platform {

// The frame a window manager draws around one top-level window, as the
// manager last told it. On X11 the frame is read from the window's
// _NET_FRAME_EXTENTS property whenever the manager changes it: Qt keeps the
// extents it read after the window's last configure event, and a manager may
// change them after that event (Openbox does when it maximises or restores),
// which would leave Qt's frame geometry stale until the next move or resize.
// Without X11 (or before a manager framed the window) it is the widget's own
// frame geometry less its geometry.
class WindowFrame final : public QObject {
  Q_OBJECT

 public:
  // Watches `window`, a top-level widget; lives as its child.
  explicit WindowFrame(QWidget* window);
  ~WindowFrame() override;

  // The frame's width on each side of the window; none when it has no frame.
  QMargins Margins() const;
  // The frame's width (left and right) and height (top and bottom) together.
  QSize Size() const;

 signals:
  // The manager changed the frame; Margins() tells the new one.
  void Changed();

 private:
  class X11Watch;
  QPointer<QWidget> window_;
  X11Watch* x11_ = nullptr;  // owned; null without X11
};

}  // namespace tavimo::platform
