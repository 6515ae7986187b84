/*
 * One blocking TCP exchange is made per call: the address is split and parsed, the request sent,
 * and the answer gathered until the peer closes, then cut into status, headers and body. Each
 * failure on the way returns the answer with its status still 0.
 */
#include "test/support/http_get.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>

namespace nimbrel::testing {

HttpAnswer HttpRequest(std::string_view address, std::string_view path, std::string_view method) {
  HttpAnswer answer;
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return answer;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  unsigned port = 0;
  std::from_chars(address.data() + colon + 1, address.data() + address.size(), port);
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  // inet_pton takes numeric IPv4 only, so a host name such as localhost ends here.
  if (inet_pton(AF_INET, std::string(address.substr(0, colon)).c_str(), &peer.sin_addr) != 1) {
    return answer;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  std::string text;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    const std::string request =
        fmt::format("{} {} HTTP/1.0\r\nHost: {}\r\n\r\n", method, path, address);
    // MSG_NOSIGNAL makes a closed connection an error instead of a SIGPIPE that would end the test
    // process.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char chunk[4096];
      ssize_t got;
      while ((got = recv(fd, chunk, sizeof chunk, 0)) > 0) {
        text.append(chunk, static_cast<std::size_t>(got));
      }
    }
  }
  close(fd);
  // "HTTP/1.0 200 OK\r\n<headers>\r\n\r\n<body>"
  const std::size_t end = text.find("\r\n\r\n");
  if (!text.starts_with("HTTP/1.") || text.size() < 12 || end == std::string::npos) return answer;
  // "HTTP/1.0 " takes 9 characters, so the three digits of the status are at 9 to 11, which the
  // length check of 12 guarantees.
  std::from_chars(text.data() + 9, text.data() + 12, answer.status);
  answer.headers = text.substr(0, end);
  answer.body = text.substr(end + 4);
  return answer;
}

}  // namespace nimbrel::testing
