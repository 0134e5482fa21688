#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "platform/transport.h"
#include "service/attempt.h"
#include "service/environment_table.h"
#include "service/form_encoding.h"
#include "service/wire.h"

namespace corvendale::service {

// Request values of client::call: noBody for a GET, formValues (form_encoding.h) for a form
// POST, any record for a JSON POST.
struct noBody {};

// The service client of the run: every HTTPS request goes through call(). Errors are the named
// values (unauthorized, forbidden, unavailable, invalid_response), a retryAfter for status 429,
// or (from the sign-in operations) account_mismatch. No error text carries request or response
// data.
class client {
 public:
  client(platform::transport& https, platform::clock& time, platform::random& rng)
      : https_(https), time_(time), rng_(rng) {}

  // Sends value (noBody: GET; formValues: form POST; any record: JSON POST of {"data": value})
  // with the bearer token when it is not empty, and decodes a status-200 body into out.
  template <class Value, class Result>
  corvendale::result<void> call(std::string_view url, const Value& value, std::string_view token,
                                Result& out) {
    return send(url, encodeRequest(value), token, {&out, json::opsFor<Result>()});
  }

  struct started {
    attempt opened;
    std::int64_t expires = 0;
  };
  struct polled {
    std::string status;  // one of the seven status words
    std::string code;    // non-empty only with "ready"
  };

  // Opens a sign-in session on app's service.
  corvendale::result<started> start(const App& app, std::string_view previous);
  // Polls the attempt's session at the attempt's own host.
  corvendale::result<polled> result(const attempt& a);
  // Exchanges the code at app's OAuth server; the access token.
  corvendale::result<std::string> exchange(const App& app, std::string_view verifier,
                                           std::string_view code);
  // Has the account service at host confirm the token; expected may be empty.
  corvendale::result<void> check(std::string_view host, std::string_view token,
                                 std::string_view expected);

  struct encoded {
    std::string method;
    std::string body;
    std::string contentType;  // empty: no Content-Type header
  };

 private:
  static encoded encodeRequest(const noBody&) { return {"GET", {}, {}}; }
  static encoded encodeRequest(const formValues& values);
  template <json::record T>
  static encoded encodeRequest(const T& value) {
    return {"POST", json::encode(envelope<T>{value}), "application/json"};
  }
  corvendale::result<void> send(std::string_view url, const encoded& req, std::string_view token,
                                json::slot out);

  platform::transport& https_;
  platform::clock& time_;
  platform::random& rng_;
};

}  // namespace corvendale::service
