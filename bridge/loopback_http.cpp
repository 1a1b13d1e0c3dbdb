#include "bridge/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/thread_name.h"

// The override of process_and_close_socket below calls process_request with
// the library's own callback order (setup, then pre-routing, then the body):
// written for this version and checked against it. Another version has to be
// checked again before it is let in here.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4", "loopback_http is written for cpp-httplib 0.11.4");

namespace tavimo::bridge {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting connection looks at the shutdown flag.
constexpr std::chrono::milliseconds kWaitSlice{20};
// A worker without a connection for this long ends; the next burst makes new ones.
constexpr std::chrono::seconds kWorkerIdle{10};
constexpr std::size_t kReadChunk = 4096;
// After the answer, what the client still sends is read and dropped for at
// most this long and this much, so that closing does not reset the
// connection before the client has read the answer.
constexpr std::chrono::milliseconds kDrainTime{200};
constexpr std::size_t kDrainBytes = 256 * 1024;

// Waits until `sock` is ready for `events`, `deadline` passes or `stop` is
// set. True when ready (an error or hang-up counts: the next call reports it).
bool WaitFor(socket_t sock, short events, Clock::time_point deadline, const std::atomic<bool>& stop) {
  while (!stop) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    const auto slice = std::min<Clock::duration>(left, kWaitSlice);
    pollfd ready{sock, events, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

void AddressOf(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(sock, raw, &size) : ::getsockname(sock, raw, &size)) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

// The methods the library parses; it answers a request line with any other 400.
bool LibraryParses(std::string_view method) {
  static constexpr std::string_view kParsed[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                 "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  return std::find(std::begin(kParsed), std::end(kParsed), method) != std::end(kParsed);
}

// The methods whose body the library reads before it routes them itself.
bool LibraryReadsBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// A token as HTTP allows it for a method or a header name: one or more
// token characters (RFC 9110).
bool IsToken(std::string_view text) {
  constexpr std::string_view kSigns = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSigns.find(c) != std::string_view::npos;
  });
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A control character other than a tab, which no header value may hold.
bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// One connection's stream: reads end at a deadline, at a byte budget or at
// shutdown; writes give up on a reader that stalls, and at shutdown write
// only what the socket takes at once. What was read before the library
// took over is replayed to it first.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, const std::atomic<bool>& stop, Clock::time_point read_deadline,
                 std::size_t read_budget, std::chrono::milliseconds write_stall)
      : sock_(sock), stop_(stop), read_deadline_(read_deadline), read_budget_(read_budget), write_stall_(write_stall) {}

  // Bytes to be read before any more come from the socket.
  void Replay(std::string bytes) { replay_ = std::move(bytes); }
  // How many more bytes may come from the socket.
  void SetReadBudget(std::size_t bytes) { read_budget_ = bytes; }
  // Once a read finds the budget spent, `answer` is sent in place of the
  // library's and what the library writes after is dropped.
  void AnswerWhenSpent(std::string answer) { spent_answer_ = std::move(answer); }

  bool is_readable() const override {
    return !replay_.empty() || begin_ < end_ || WaitFor(sock_, POLLIN, read_deadline_, stop_);
  }
  bool is_writable() const override { return WaitFor(sock_, POLLOUT, Clock::now() + write_stall_, stop_); }

  ssize_t read(char* ptr, size_t size) override {
    if (!replay_.empty()) {
      const std::size_t take = std::min(size, replay_.size());
      std::memcpy(ptr, replay_.data(), take);
      replay_.erase(0, take);
      return static_cast<ssize_t>(take);
    }
    while (begin_ == end_) {
      const std::size_t budget = std::min(kReadChunk, read_budget_);
      if (budget == 0) {
        if (!spent_answer_.empty() && !answered_) {
          WriteAll(spent_answer_);
          answered_ = true;
        }
        return -1;
      }
      if (!WaitFor(sock_, POLLIN, read_deadline_, stop_)) return -1;
      const ssize_t n = ::recv(sock_, buffer_, budget, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      read_budget_ -= end_;
    }
    const std::size_t take = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, take);
    begin_ += take;
    return static_cast<ssize_t>(take);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (answered_) return static_cast<ssize_t>(size);
    const Clock::time_point deadline = Clock::now() + write_stall_;
    while (true) {
      const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!WaitFor(sock_, POLLOUT, deadline, stop_)) return -1;
    }
  }

  // Writes all of `bytes` unless the reader stalls or the connection fails.
  void WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { AddressOf(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { AddressOf(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  socket_t sock_;
  const std::atomic<bool>& stop_;
  Clock::time_point read_deadline_;
  std::size_t read_budget_;
  std::chrono::milliseconds write_stall_;
  char buffer_[kReadChunk] = {};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string replay_;        // read before the buffer: the head, as the library is to see it
  std::string spent_answer_;  // sent when a read finds the budget spent; empty: none
  bool answered_ = false;     // spent_answer_ went out: the library's writes are dropped
};

// A request refused before the library sees it: the status and why.
struct Refusal {
  int status;
  std::string message;
};

// A request head as it came.
struct RequestHead {
  std::string bytes;        // all read so far: the head, then whatever came after it
  std::size_t size = 0;     // the head's bytes, through the blank line that ends it
  httplib::Headers fields;  // each header field, its value without the blanks around it
};

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kEndOfHead = "\r\n\r\n";

// Checks the head in `head.bytes` (its first `head.size` bytes) line by
// line and fills `head.fields`; a Refusal (400) for anything a lenient
// parser could read two ways. The request line is the library's to judge.
std::optional<Refusal> ParseFields(RequestHead& head) {
  const std::string_view text = std::string_view(head.bytes).substr(0, head.size);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return Refusal{400, "a NUL in the request head"};
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
      return Refusal{400, "a CR not followed by LF in the request head"};
    }
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return Refusal{400, "a line not ended by CRLF"};
  }
  std::size_t at = text.find(kCrLf) + kCrLf.size();  // past the request line
  while (true) {
    const std::size_t end = text.find(kCrLf, at);
    const std::string_view line = text.substr(at, end - at);
    at = end + kCrLf.size();
    if (line.empty()) return std::nullopt;
    // The library takes no longer line.
    if (line.size() + kCrLf.size() > CPPHTTPLIB_HEADER_MAX_LENGTH) return Refusal{431, "a header line is over 8 KiB"};
    if (IsBlank(line.front())) return Refusal{400, "a folded header line"};
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Refusal{400, "a header line without a colon"};
    const std::string_view name = line.substr(0, colon);
    if (!name.empty() && IsBlank(name.back())) return Refusal{400, "a blank before a header's colon"};
    if (!IsToken(name)) return Refusal{400, "a header name that is not a token"};
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    if (std::any_of(value.begin(), value.end(), IsControl)) return Refusal{400, "a control character in a header value"};
    head.fields.emplace(std::string(name), std::string(value));
  }
}

// Reads the request head from `stream` into `head`, at most `max_head`
// bytes, and checks it: nullopt when it is sound or nothing came at all
// (`head.bytes` empty), else the refusal.
std::optional<Refusal> ReadHead(DeadlineStream& stream, std::size_t max_head, RequestHead& head) {
  char buffer[kReadChunk];
  while (true) {
    const std::size_t from = head.bytes.size() < kEndOfHead.size() ? 0 : head.bytes.size() - (kEndOfHead.size() - 1);
    const ssize_t n = stream.read(buffer, sizeof buffer);
    if (n <= 0) {
      if (head.bytes.size() >= max_head) return Refusal{431, "the request head is over 32 KiB"};
      if (head.bytes.empty()) return std::nullopt;
      return Refusal{400, "the request head ended early"};
    }
    head.bytes.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = head.bytes.find(kEndOfHead, from);
    if (end != std::string::npos) {
      head.size = end + kEndOfHead.size();
      return ParseFields(head);
    }
  }
}

// How a request's body comes.
struct BodyFraming {
  enum class Kind { kNone, kLength, kChunked } kind = Kind::kNone;
  std::size_t length = 0;  // kLength: the declared length
};

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 19 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// How the body of a request with `fields` is framed, decided before any of
// it is read: a Refusal with 400 for an ambiguous length (two lengths, or a
// length beside chunked coding: the way requests are smuggled), 501 for a
// coding other than chunked, 413 for a declared length over `max_body`.
std::optional<Refusal> FramingOf(const httplib::Headers& fields, std::size_t max_body, BodyFraming& framing) {
  const std::size_t lengths = fields.count("Content-Length");
  const std::size_t codings = fields.count("Transfer-Encoding");
  if (lengths > 1 || codings > 1 || (lengths == 1 && codings == 1)) {
    return Refusal{400, "the body's length is given more than once"};
  }
  if (codings == 1) {
    std::string coding = fields.find("Transfer-Encoding")->second;
    std::transform(coding.begin(), coding.end(), coding.begin(), [](char c) { return static_cast<char>(c | 0x20); });
    if (coding != "chunked") return Refusal{501, "no transfer coding but chunked is taken"};
    framing.kind = BodyFraming::Kind::kChunked;
  } else if (lengths == 1) {
    const std::string& length = fields.find("Content-Length")->second;
    if (!AllDigits(length)) return Refusal{400, "Content-Length is not a number"};
    framing.length = static_cast<std::size_t>(std::stoull(length));
    if (framing.length > max_body) return Refusal{413, "the body is over 64 KiB"};
    framing.kind = BodyFraming::Kind::kLength;
  }
  return std::nullopt;
}

const char* StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// A whole answer refusing the request, written without the library; no body
// for a HEAD request.
std::string RefusalAnswer(const Refusal& refusal, bool head_request) {
  const std::string body = ResultJson(false, refusal.status, refusal.message);
  std::string answer = "HTTP/1.1 " + std::to_string(refusal.status) + " " + StatusText(refusal.status) +
                       "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
  if (!head_request) answer += body;
  return answer;
}

// The method of the request line in `bytes`: what comes before its first space.
std::string_view MethodOf(std::string_view bytes) {
  const std::size_t space = bytes.find(' ');
  const std::size_t line_end = bytes.find(kCrLf);
  return space == std::string_view::npos || space > line_end ? std::string_view() : bytes.substr(0, space);
}

// Counts a connection as served for as long as it lives.
class Busy {
 public:
  explicit Busy(std::atomic<std::size_t>& count) : count_(count) { ++count_; }
  ~Busy() { --count_; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  std::atomic<std::size_t>& count_;
};

// Runs each connection at once on an idle worker or a new one, up to a cap;
// workers that stay idle end. shutdown() joins them all.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(std::size_t max_workers) : max_workers_(std::max<std::size_t>(1, max_workers)) {}
  ~ConnectionPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::vector<std::thread> finished;
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(fn));
      if (idle_ < jobs_.size() && workers_.size() < max_workers_) {
        const auto slot = workers_.emplace(workers_.end());
        // The worker waits for this lock before it looks at its slot.
        *slot = std::thread([this, slot] { Work(slot); });
      }
      finished.swap(finished_);
    }
    wake_.notify_one();
    for (std::thread& thread : finished) thread.join();
  }

  void shutdown() override {
    std::list<std::thread> workers;
    std::vector<std::thread> finished;
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    {
      std::unique_lock lock(mutex_);
      // Workers finish their connections, then take no more.
      drained_.wait(lock, [this] { return jobs_.empty() && busy_ == 0; });
      workers.swap(workers_);
      finished.swap(finished_);
    }
    wake_.notify_all();
    for (std::thread& thread : workers) thread.join();
    for (std::thread& thread : finished) thread.join();
  }

 private:
  void Work(std::list<std::thread>::iterator slot) {
    catalogue::NameThisThread("tavimo-http");
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      const bool woken = wake_.wait_for(lock, kWorkerIdle, [this] { return quit_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) {
        if (quit_) return;  // shutdown() joins this worker
        if (!woken) {
          finished_.push_back(std::move(*slot));
          workers_.erase(slot);
          return;
        }
        continue;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
      lock.unlock();
      job();
      lock.lock();
      --busy_;
      if (quit_ && jobs_.empty() && busy_ == 0) drained_.notify_all();
    }
  }

  const std::size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> workers_;
  std::vector<std::thread> finished_;  // ended idle; joined by the next enqueue or shutdown
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  bool quit_ = false;
};

// Drops what the client still sends, briefly, then closes.
void CloseGently(socket_t sock, const std::atomic<bool>& stop) {
  ::shutdown(sock, SHUT_WR);
  const Clock::time_point deadline = Clock::now() + kDrainTime;
  char sink[kReadChunk];
  for (std::size_t drained = 0; drained < kDrainBytes && WaitFor(sock, POLLIN, deadline, stop);) {
    const ssize_t n = ::recv(sock, sink, sizeof sink, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    if (n > 0) drained += static_cast<std::size_t>(n);
  }
  ::close(sock);
}

}  // namespace

std::string ResultJson(bool stat, int code, std::string_view message) {
  return ResultJson(stat, code, message, nullptr);
}

std::string ResultJson(bool stat, int code, std::string_view message, const nlohmann::json& data) {
  const nlohmann::json result = {{"stat", stat}, {"code", code}, {"message", message}, {"data", data}};
  return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AnswerFailure(httplib::Response& response, int status, std::string_view message) {
  response.status = status;
  response.set_content(ResultJson(false, status, message), "application/json");
}

LoopbackHttpServer::LoopbackHttpServer(ConnectionLimits limits) : limits_(limits) {
  // The library's default also sets SO_REUSEPORT, which lets a second program
  // bind the same port and take half the requests: a port in use must fail.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  set_payload_max_length(limits_.max_body_bytes);
  new_task_queue = [this] { return new ConnectionPool(limits_.max_workers); };
  set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    // Nothing is gained by compressing on loopback, and the library's brotli
    // at its highest quality takes seconds for a large answer: every answer
    // goes out as it is. The request is the library's own, not a const object.
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
    if (gate_ && gate_(request, response) == HandlerResponse::Handled) return HandlerResponse::Handled;
    // The library reads these bodies and then routes the request itself.
    if (LibraryReadsBody(request.method)) return HandlerResponse::Unhandled;
    // Any other method is routed here, its body unread, as the library does
    // with GET; the library would route only some of them.
    for (const auto& [pattern, handler] : routes_) {
      if (std::regex_match(request.path, pattern)) {
        handler(request, response);
        return HandlerResponse::Handled;
      }
    }
    response.status = 404;
    return HandlerResponse::Handled;
  });
  // Failures the library or a handler left without a body get the bridge's.
  set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) AnswerFailure(response, response.status, StatusText(response.status));
  });
}

void LoopbackHttpServer::SetGate(HandlerWithResponse gate) { gate_ = std::move(gate); }

void LoopbackHttpServer::Route(const std::string& pattern, Handler handler) {
  Handler bounded = [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
    // A declared length was checked before reading; a chunked one only shows now.
    if (request.body.size() > limits_.max_body_bytes) {
      AnswerFailure(response, 413, "the body is over 64 KiB");
      return;
    }
    handler(request, response);
  };
  Post(pattern, bounded).Put(pattern, bounded).Patch(pattern, bounded).Delete(pattern, bounded);
  routes_.emplace_back(std::regex(pattern), std::move(bounded));
}

int LoopbackHttpServer::BindLoopback(int port) {
  constexpr const char* kLoopback = "127.0.0.1";
  const int bound = port == 0 ? bind_to_any_port(kLoopback) : (bind_to_port(kLoopback, port) ? port : -1);
  if (bound < 0) return -1;
  // The library listens with a queue of 5; a burst of connections from a
  // page would be refused. Listening again on Linux only deepens the queue.
  ::listen(svr_sock_, SOMAXCONN);
  return bound;
}

void LoopbackHttpServer::Shutdown() {
  shutting_down_ = true;
  stop();
}

bool LoopbackHttpServer::ShuttingDown() const { return shutting_down_; }

const ConnectionLimits& LoopbackHttpServer::Limits() const { return limits_; }

bool LoopbackHttpServer::Crowded() const {
  constexpr std::size_t kParts = 4;
  constexpr std::size_t kCrowdedParts = 3;
  return busy_workers_ * kParts > limits_.max_workers * kCrowdedParts;
}

bool LoopbackHttpServer::AwaitFirstByte(socket_t sock) const {
  const Clock::time_point start = Clock::now();
  const Clock::time_point patient = start + limits_.first_byte_wait;
  const Clock::time_point crowded = start + std::min(limits_.crowded_first_byte_wait, limits_.first_byte_wait);
  while (!shutting_down_) {
    // Looked at again each slice: the pool may fill while this one waits.
    const Clock::time_point deadline = Crowded() ? crowded : patient;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    if (WaitFor(sock, POLLIN, std::min(deadline, now + kWaitSlice), shutting_down_)) return true;
  }
  return false;
}

bool LoopbackHttpServer::process_and_close_socket(socket_t sock) {
  const Busy busy(busy_workers_);
  if (!AwaitFirstByte(sock)) {
    // Nothing was asked, so nothing is owed: no need to close gently.
    ::close(sock);
    return false;
  }
  DeadlineStream stream(sock, shutting_down_, Clock::now() + limits_.request_wait, limits_.max_head_bytes,
                        limits_.write_stall);
  RequestHead head;
  std::optional<Refusal> refusal = ReadHead(stream, limits_.max_head_bytes, head);
  BodyFraming framing;
  if (!refusal && !head.bytes.empty()) refusal = FramingOf(head.fields, limits_.max_body_bytes, framing);
  if (refusal || head.bytes.empty()) {
    if (refusal) stream.WriteAll(RefusalAnswer(*refusal, MethodOf(head.bytes) == "HEAD"));
    CloseGently(sock, shutting_down_);
    return false;
  }
  // A method the library would refuse although it is one reaches the
  // library as "GET" and gets its name back once the line is parsed.
  std::string method(MethodOf(head.bytes));
  if (IsToken(method) && !LibraryParses(method)) {
    head.bytes.replace(0, method.size(), "GET");
  } else {
    method.clear();
  }
  // What came after the head is the body's start, taken from its budget.
  const std::size_t early = head.bytes.size() - head.size;
  std::size_t body_budget = 0;
  if (framing.kind == BodyFraming::Kind::kLength) body_budget = framing.length;
  if (framing.kind == BodyFraming::Kind::kChunked) {
    // The chunks' sizes and line ends are counted too; a body that needs
    // more than this came out too large either way.
    body_budget = 2 * limits_.max_body_bytes;
    stream.AnswerWhenSpent(RefusalAnswer({413, "the body is over 64 KiB"}, false));
  }
  stream.SetReadBudget(body_budget > early ? body_budget - early : 0);
  stream.Replay(std::move(head.bytes));
  bool closed = false;
  const bool answered =
      process_request(stream, /*close_connection=*/true, closed, [&method, &head](httplib::Request& request) {
        if (!method.empty()) request.method = method;
        // The fields as they came: the library drops those with an empty
        // value and decodes "%xx" in the others.
        request.headers = std::move(head.fields);
        // RFC 9112: a request without Content-Length and without chunked
        // coding has no body. Said so, the library answers at once instead of
        // reading until the client gives up.
        if (LibraryReadsBody(request.method) && !request.has_header("Content-Length") &&
            !request.has_header("Transfer-Encoding")) {
          request.set_header("Content-Length", "0");
        }
      });
  CloseGently(sock, shutting_down_);
  return answered;
}

}  // namespace tavimo::bridge
