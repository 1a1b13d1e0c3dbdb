#pragma once

#include <httplib.h>
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavimo::bridge {

// How long and how much one connection may take. One request per connection.
struct ConnectionLimits {
  std::chrono::milliseconds first_byte_wait{5000};  // an idle connection is closed after this
  // ... or after this once more than three quarters of the workers are busy,
  // so that idle connections cannot keep the pool full for long.
  std::chrono::milliseconds crowded_first_byte_wait{300};
  std::chrono::milliseconds request_wait{5000};     // from its first byte, the whole request must arrive in this
  std::chrono::milliseconds write_stall{5000};      // a reader that takes nothing for this long is dropped
  std::size_t max_head_bytes = 32 * 1024;           // request line and headers: 431 beyond
  std::size_t max_body_bytes = 64 * 1024;           // larger bodies get 413 (unread when declared)
  std::size_t max_workers = 256;                    // connections served at once; more wait their turn
};

// The one JSON shape of the bridge's results, failures and "/data"'s success
// alike: {"code", "data": null, "message", "stat"}, compact, keys in that
// order. `code` is the HTTP status of a failure. Never fails.
std::string ResultJson(bool stat, int code, std::string_view message);
// The same with `data` in place of null.
std::string ResultJson(bool stat, int code, std::string_view message, const nlohmann::json& data);
// Makes `response` a failure: `status` with ResultJson(false, status,
// `message`) as its JSON body.
void AnswerFailure(httplib::Response& response, int status, std::string_view message);

// An httplib server hardened for a loopback bridge that browsers reach:
// every connection gets a worker of its own at once (idle and slow clients
// cannot hold up others; when the workers run short, idle connections are
// closed sooner), reads are bounded in time and bytes, the listen queue is
// the system's largest. The request head is read and checked here before
// the library sees it: a head over the limit gets 431; a line not ended by
// CRLF, a bare CR, a folded line, a control character in a value, a header
// name that is no token or has space before its colon, 400; the body's
// framing is checked before any of it is read (ambiguous: 400, declared too
// large: 413, unknown coding: 501), and a chunked body that comes out too
// large gets 413. The library sees the headers as sent (empty values kept,
// nothing decoded). A body-less POST is answered at once, and Shutdown ends
// every connection within a few milliseconds instead of at its time-out.
// Every method is routed alike, those the library does not know included;
// routes are set with Route, and SetGate takes the place of the pre-routing
// handler. Every failure without a body of its own gets ResultJson's.
class LoopbackHttpServer : public httplib::Server {
 public:
  explicit LoopbackHttpServer(ConnectionLimits limits = {});

  // Binds 127.0.0.1:`port` (0 picks a free port) with SO_REUSEADDR only (no
  // second program can share the port) and a deep listen queue. Returns the
  // port, or -1 when it cannot be bound.
  int BindLoopback(int port);
  // Stops accepting and makes every connection end its wait at once; the
  // thread running listen_after_bind() returns once they have. Idempotent.
  void Shutdown();
  bool ShuttingDown() const;
  const ConnectionLimits& Limits() const;
  // Decides on each request once its head is in and its framing is sound,
  // before its body is read: Handled with a status answers it there, as a
  // pre-routing handler does. Set before listening.
  void SetGate(HandlerWithResponse gate);
  // Answers `pattern` with `handler` for every method. The body is read for
  // POST, PUT, PATCH and DELETE, as the library does, and left unread for
  // others, as for GET; a chunked body that came out larger than the limit
  // gets 413 instead. A path no route matches gets 404. Set before listening.
  void Route(const std::string& pattern, Handler handler);

 private:
  bool process_and_close_socket(socket_t sock) override;
  // True when more than three quarters of the workers are serving a connection.
  bool Crowded() const;
  // Waits for a new connection's first byte: true when it came.
  bool AwaitFirstByte(socket_t sock) const;

  ConnectionLimits limits_;
  HandlerWithResponse gate_;
  std::vector<std::pair<std::regex, Handler>> routes_;
  std::atomic<bool> shutting_down_ = false;
  std::atomic<std::size_t> busy_workers_ = 0;  // connections being served now
};

}  // namespace tavimo::bridge
