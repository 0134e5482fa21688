#include "testing/fake_transport.h"

#include "base/json.h"

namespace corvendale::testing {

void fake_transport::reply(int status, std::string body, headers h) {
  queue_.emplace_back(
      platform::response{.status = status, .headers = std::move(h), .body = std::move(body)});
}

void fake_transport::fail(error e) {
  queue_.emplace_back(corvendale::fail(std::move(e)));
}

result<platform::response> fake_transport::send(const platform::request& r, std::size_t bodyLimit) {
  requests.push_back(r);
  limits.push_back(bodyLimit);
  if (queue_.empty())
    return corvendale::fail(error::system(sys::other, "fake transport: nothing queued"));
  auto next = std::move(queue_.front());
  queue_.pop_front();
  if (next && next->body.size() > bodyLimit) next->body.resize(bodyLimit);
  return next;
}

std::string headerOf(const platform::request& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (json::equalFoldASCII(k, name)) return v;
  }
  return {};
}

}  // namespace corvendale::testing
