#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvendale::platform {

// The opt-in diagnostic trace of a run: a few lines that say what the run did and why it
// answered as it did. A line never carries a secret (access token, verifier, proof, code, state,
// Authorization value, URL query, response body): callers pass only texts made for the trace,
// Error texts (which never carry one) and names. Writing never fails and never changes the run:
// a trace that cannot be written is dropped.
class Trace {
 public:
  virtual ~Trace() = default;
  // False when lines go nowhere, so that a caller can skip building one.
  virtual bool enabled() const = 0;
  // Appends one line; a line feed or other control character inside becomes a space. The sink
  // adds the time and the process id.
  virtual void line(std::string_view text) = 0;
};

// The trace that keeps nothing: the one of every run without CORVENDALE_TRACE.
Trace& noTrace();

// One line as a file keeps it: "2026-12-31T10:26:22.123Z 4242 text" and a line feed, the time in
// UTC to the millisecond, control characters of the text replaced by spaces.
std::string traceLine(std::chrono::system_clock::time_point at, std::int64_t pid,
                      std::string_view text);

// A URL as the trace names it: "host/path", without scheme, user information, port, query or
// fragment, so that nothing a query carries (a state, a code challenge) reaches a line.
std::string traceTarget(std::string_view url);

// The host of a proxy URL and its port, as "host:port" (or "host"), without scheme, user
// information or path: a proxy variable may carry a password.
std::string traceProxy(std::string_view proxyUrl);

// The trace line of one request: "https: POST host/path <route>: 200 in 12 ms", or with a
// failure "...: failed after 12 ms: <the transport's Error text>". The route names the proxy
// taken (or none) and the authorities trusted.
std::string traceRequest(std::string_view method, std::string_view url, std::string_view route,
                         int status, std::string_view failure,
                         std::chrono::steady_clock::duration took);

}  // namespace corvendale::platform
