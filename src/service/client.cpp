#include "service/client.h"

#include "service/form_encoding.h"
#include "service/retry_after.h"

namespace corvendale::service {

namespace {

// Read one byte past the largest accepted body, so that a body over the limit shows itself
// without the rest of it ever being read.
constexpr std::size_t maxBody = 65536;
constexpr std::size_t readLimit = maxBody + 1;

// The answer's own error stays out of the record, which says invalid_response; the trace
// names the answer, where its text went wrong and what was expected there.
corvendale::Result<void> mapStatus(const platform::Response& got, json::Slot out,
                                   platform::Clock& time, platform::Trace& trace,
                                   std::string_view method, std::string_view url) {
  switch (got.status) {
    case 200:
      if (got.body.size() > maxBody) return fail(errors::invalidResponse);
      if (auto decoded = json::decodeInto(got.body, out, "answer"); !decoded) {
        if (trace.enabled()) {
          // "answer: ..." named as the request it answers
          std::string text = decoded.error().text();
          trace.line("error: answer of " + std::string(method) + " " + platform::traceTarget(url) +
                     text.substr(text.find(':')));
        }
        return fail(errors::invalidResponse);
      }
      return {};
    case 401:
      return fail(errors::unauthorized);
    case 403:
      return fail(errors::forbidden);
    case 429:
      return fail(Error::retryAfter(retryDelay(got.header("Retry-After"), time.now())));
    default:
      if (got.status >= 500) return fail(errors::unavailable);
      return fail(errors::invalidResponse);
  }
}

}  // namespace

Client::Encoded Client::encodeRequest(const FormValues& values) {
  return {"POST", formEncode(values), "application/x-www-form-urlencoded"};
}

corvendale::Result<void> Client::send(std::string_view url, const Encoded& req,
                                      std::string_view token, json::Slot out) {
  platform::Request r{.method = req.method, .url = std::string(url), .body = req.body};
  if (!req.contentType.empty()) r.headers.emplace_back("Content-Type", req.contentType);
  if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + std::string(token));

  // The transport's own error is dropped: its detail is not for the caller, and the kind only
  // tells a request that could not be built from one that failed on the way.
  auto got = https_.send(r, readLimit);
  if (!got) {
    if (got.error().kind() == ErrorKind::invalidArgument) return fail(errors::invalidResponse);
    return fail(errors::unavailable);
  }
  return mapStatus(*got, out, time_, trace_, r.method, r.url);
}

}  // namespace corvendale::service
