#pragma once

#include <httplib.h>

#include <QTest>
#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "shell/globals.h"

namespace tavimo::shell {

// A GET of `path` from the window's map server, with this run's token, as
// the page asks it, from a thread of its own while the GUI thread runs on
// (the server hands some requests to it). The answer's status (0 when none
// came) and body.
inline std::pair<int, std::string> AskMapServer(const Globals& globals, const std::string& path) {
  const int port = globals.port;
  const std::string token = globals.map_server->AccessToken();
  auto answer = std::async(std::launch::async, [port, token, path] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(15));
    const std::string joined = path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token;
    const httplib::Result result = client.Get(joined);
    return result ? std::pair{result->status, result->body} : std::pair{0, std::string()};
  });
  while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) QTest::qWait(10);
  return answer.get();
}

}  // namespace tavimo::shell
