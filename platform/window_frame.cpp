/*
 * Gives the widths of the frame a window manager draws around one top-level widget. Under the xcb
 * platform, WindowFrame owns an X11Watch that interns the _NET_FRAME_EXTENTS atom once and reads
 * the property from the server, caching the last answer per window. As a native event filter, the
 * watch drops that cache and emits the owner's Changed when a PropertyNotify for the atom arrives
 * on the watched window, so the next Margins call reads it again. Without the watch or a usable
 * property, Margins derives the widths from Qt's frame geometry.
 */
#include "platform/window_frame.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace tavimo::platform {
namespace {

constexpr char kExtentsName[] = "_NET_FRAME_EXTENTS";

// The extents' four numbers in the order the property holds them.
struct Extents {
  uint32_t left = 0;
  uint32_t right = 0;
  uint32_t top = 0;
  uint32_t bottom = 0;
};

}  // namespace

// Reads the property on the X server and listens for its changes.
class WindowFrame::X11Watch final : public QAbstractNativeEventFilter {
 public:
  X11Watch(WindowFrame* owner, xcb_connection_t* connection) : owner_(owner), connection_(connection) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(kExtentsName)), kExtentsName);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
    // If interning fails, atom_ stays XCB_ATOM_NONE, so Read always returns nullopt and Margins
    // uses Qt's geometry.
    if (reply) atom_ = reply->atom;
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~X11Watch() override {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
  }

  // The extents the manager set on `window`, read at most once after each change.
  std::optional<Extents> Read(xcb_window_t window) {
    if (atom_ == XCB_ATOM_NONE || window == XCB_WINDOW_NONE) return std::nullopt;
    // A cached value is reused only for the same window; another window id, or a change notice
    // clearing cached_, forces a new blocking round trip.
    if (window == read_for_ && cached_) return cached_;
    // Asks for four 32-bit items from offset 0.
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection_, 0, window, atom_, XCB_ATOM_CARDINAL, 0, 4);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
    read_for_ = window;
    // Reset before checking, so a missing or malformed property yields nullopt and is asked for
    // again on the next call.
    cached_.reset();
    if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
        xcb_get_property_value_length(reply.get()) == static_cast<int>(4 * sizeof(uint32_t))) {
      const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
      cached_ = Extents{values[0], values[1], values[2], values[3]};
    }
    return cached_;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client.
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (change->atom != atom_ || owner_->window_.isNull() ||
        change->window != static_cast<xcb_window_t>(owner_->window_->internalWinId())) {
      return false;
    }
    cached_.reset();
    emit owner_->Changed();
    // Always false, so Qt still handles the event itself.
    return false;
  }

 private:
  WindowFrame* owner_;
  xcb_connection_t* connection_;
  xcb_atom_t atom_ = XCB_ATOM_NONE;
  xcb_window_t read_for_ = XCB_WINDOW_NONE;
  std::optional<Extents> cached_;
};

WindowFrame::WindowFrame(QWidget* window) : QObject(window), window_(window) {
  // On any other platform x11_ stays null and only the geometry fallback is used.
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 != nullptr && x11->connection() != nullptr) x11_ = new X11Watch(this, x11->connection());
}

WindowFrame::~WindowFrame() { delete x11_; }

QMargins WindowFrame::Margins() const {
  if (window_.isNull()) return {};
  if (x11_ != nullptr) {
    if (const std::optional<Extents> extents = x11_->Read(static_cast<xcb_window_t>(window_->internalWinId()))) {
      return QMargins(static_cast<int>(extents->left), static_cast<int>(extents->top), static_cast<int>(extents->right),
                      static_cast<int>(extents->bottom));
    }
  }
  const QRect outer = window_->frameGeometry();
  const QRect inner = window_->geometry();
  // Example: frame at (0,0) sized 810x630 and client at (5,25) sized 800x600 give left 5, top 25,
  // right 809-804=5, bottom 629-624=5.
  return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                  outer.bottom() - inner.bottom());
}

QSize WindowFrame::Size() const {
  const QMargins margins = Margins();
  // Margins of 5, 25, 5, 5 give 10 x 30.
  return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

}  // namespace tavimo::platform
