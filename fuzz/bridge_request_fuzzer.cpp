// Arbitrary bytes sent to the map server as one connection's request: the
// head checks, the gate, the framing checks, the routes' parameters and the
// bounded stream must answer or close without crashing, leaking or hanging.
// The seeds address the server as the map page does, on port 8080, and a
// page's token as "token=TOKEN": both are put right before sending, so that
// requests get past the gate to every route. With BRIDGE_FUZZ_LOG set, each
// input's path and answer status go to standard error (to tell how much of
// a corpus reaches which route).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "bridge/map_server.h"

namespace {

struct Fixture {
  // The routes that convert to or from GCJ-02 run the conversion script in
  // a script engine, which wants an application object as the program has.
  int argc = 1;
  char name[32] = "bridge_request_fuzzer";
  char* argv[2] = {name, nullptr};
  QCoreApplication application{argc, argv};
  tavimo::catalogue::MapPointStore points;
  // Listings run at once on the server's thread: there is no GUI here.
  tavimo::bridge::MapServer server{points, [](std::function<void()> task) { task(); },
                                   [](const std::string&, const std::string&) {}};
  Fixture() {
    // One photo dated (1 May 2026), one without a date.
    points.Replace({{{116.4, 39.9}, {116.39, 39.89}, 0, 1'777'600'000}, {{-74.0, 40.7}, {-74.0, 40.7}, 1}});
    // The built-in map's routes too, its files from the source tree.
    server.ServeMapPage(
        TAVIMO_WEB_SOURCE_DIR, [](const std::vector<std::uint32_t>&) {},
        [](std::uint32_t id) -> std::optional<tavimo::bridge::MapServer::PhotoSummary> {
          if (id > 1) return std::nullopt;
          return tavimo::bridge::MapServer::PhotoSummary{"a.jpg", "/nonexistent/a.jpg", "", ""};
        },
        [](const std::string& path) { return path.empty() ? std::string() : std::string("png"); });
    // A few places for "/places" to find.
    const auto places = std::make_shared<const tavimo::catalogue::PlaceSearch>(
        std::make_shared<const tavimo::catalogue::PlaceIndex>(tavimo::catalogue::PlaceIndex::FromTsv(
            "Beijing\tCN\t22\t116.3972\t39.9075\t11716620\t\xE5\x8C\x97\xE4\xBA\xAC\n"
            "S\xC3\xA3o Paulo\tBR\t27\t-46.6361\t-23.5475\t10021295\t\n"
            "Paris\tFR\t11\t2.3488\t48.8534\t2138551\t\n")));
    server.SetPlaceSearch([places] { return places; });
    server.Start(0);
  }
};

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The request's path, from its first line; empty when it has none.
std::string PathOf(const std::string& request) {
  const std::size_t start = request.find(' ');
  if (start == std::string::npos) return {};
  const std::size_t end = request.find_first_of(" ?\r\n", start + 1);
  return request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* fixture = new Fixture;
  static const bool log = std::getenv("BRIDGE_FUZZ_LOG") != nullptr;
  std::string request(reinterpret_cast<const char*>(data), size);
  ReplaceAll(request, ":8080", ":" + std::to_string(fixture->server.Port()));
  ReplaceAll(request, "token=TOKEN", "token=" + fixture->server.AccessToken());
  std::string answer;
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(fixture->server.Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval wait{2, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(sock, SHUT_WR);  // the request ends here
    char sink[4096];
    for (ssize_t n; (n = ::recv(sock, sink, sizeof sink, 0)) > 0;) {
      if (answer.size() < 16) answer.append(sink, static_cast<std::size_t>(n));
    }
  }
  ::close(sock);
  if (log) {
    const int status = answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
    std::fprintf(stderr, "bridge-answer %d %s\n", status, PathOf(request).c_str());
  }
  return 0;
}
