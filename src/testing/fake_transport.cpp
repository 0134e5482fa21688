#include "testing/fake_transport.h"

#include "base/text.h"

namespace corvendale::testkit {

void FakeTransport::reply(int status, std::string body, Headers h) {
  queue_.emplace_back(
      platform::Response{.status = status, .headers = std::move(h), .body = std::move(body)});
}

void FakeTransport::fail(Error e) {
  queue_.emplace_back(corvendale::fail(std::move(e)));
}

Result<platform::Response> FakeTransport::send(const platform::Request& r, std::size_t bodyLimit) {
  requests.push_back(r);
  limits.push_back(bodyLimit);
  if (queue_.empty())
    return corvendale::fail(Error::system(ErrorKind::other, "fake transport: nothing queued"));
  auto next = std::move(queue_.front());
  queue_.pop_front();
  if (next && next->body.size() > bodyLimit) next->body.resize(bodyLimit);
  return next;
}

std::string headerOf(const platform::Request& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (equalFoldAscii(k, name)) return v;
  }
  return {};
}

}  // namespace corvendale::testkit
