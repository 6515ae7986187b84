// A plain HTTP/1.0 client for the tests of the metrics endpoint: one request, the whole answer.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel::testing {

struct HttpAnswer {
  int status = 0;  // 0 when no answer came (refused, cut off, not HTTP)
  std::string headers;
  std::string body;
};

// Sends "<method> <path>" to address ("127.0.0.1:9464") and reads the answer to its end.
HttpAnswer HttpRequest(std::string_view address, std::string_view path,
                       std::string_view method = "GET");

}  // namespace nimbrel::testing
