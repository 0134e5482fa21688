#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/transport.h"

namespace corvendale::testkit {

// A transport that answers from a queue, in order, and records every request it was given
// (also those it had no answer for). An empty queue answers with an error of kind ErrorKind::other,
// as an unreachable server would.
class FakeTransport final : public platform::Transport {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Queues a response; its body is cut at the caller's limit, like a real transport.
  void reply(int status, std::string body, Headers h = {});
  // Queues a transport failure (connecting, TLS, the time-out).
  void fail(Error e);

  Result<platform::Response> send(const platform::Request& r, std::size_t bodyLimit) override;

  // How many queued answers were never asked for.
  std::size_t unanswered() const { return queue_.size(); }

  std::vector<platform::Request> requests;
  std::vector<std::size_t> limits;  // the body limit of each request, in order

 private:
  std::deque<Result<platform::Response>> queue_;
};

// The first value of a request header, names compared without regard to case; empty when absent.
std::string headerOf(const platform::Request& r, std::string_view name);

}  // namespace corvendale::testkit
