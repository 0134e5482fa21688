#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace corvendale::platform {

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // the only headers the caller sets
  std::string body;
};

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // at most the limit given to send

  // The first value of the header, names compared without regard to case; empty when absent.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (equalFoldAscii(k, name)) return v;
    }
    return {};
  }
};

// The time-out of one request as a whole: connecting, sending, and reading the response body to
// its end.
inline constexpr std::chrono::seconds requestTimeout{12};

// The HTTPS client of the process: https only, the whole request bounded by requestTimeout,
// redirects never followed (the 3xx response itself is returned), no cookies, no content
// decoding, the usual proxy variables, certificate and host-name verification always on. Its
// library is loaded on first use. One request at a time.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and reads at most bodyLimit bytes of the body; the rest is never read, and
  // a body cut at the limit is no failure. A request that cannot be built (a malformed URL, a
  // scheme other than https, a method other than GET and POST, a header name or value with a
  // line break) gives ErrorKind::invalidArgument before anything is sent; every other failure
  // (connecting, the proxy, TLS, the time-out, a body that breaks off) gives another error.
  // Besides the caller's headers only Host and Content-Length are sent. Error texts carry no
  // request or response data.
  virtual Result<Response> send(const Request& r, std::size_t bodyLimit) = 0;
};

}  // namespace corvendale::platform
