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
#include "platform/trace.h"
#include "platform/transport.h"
#include "service/attempt.h"
#include "service/environment_table.h"
#include "service/form_encoding.h"
#include "service/session_status.h"
#include "service/wire.h"

namespace corvendale::service {

// Request values of Client::call: noBody for a GET, formValues (form_encoding.h) for a form
// POST, any record for a JSON POST.
struct NoBody {};

// The service client of the run: every HTTPS request goes through call(). Errors are the named
// values (unauthorized, forbidden, unavailable, invalid_response), a retryAfter for status 429,
// or (from the sign-in operations) account_mismatch. No error text carries request or response
// data.
class Client {
 public:
  Client(platform::Transport& https, platform::Clock& time, platform::Random& rng,
         platform::Trace& trace = platform::noTrace())
      : https_(https), time_(time), rng_(rng), trace_(trace) {}

  // Sends value (noBody: GET; formValues: form POST; any record: JSON POST of {"data": value})
  // with the bearer token when it is not empty, and decodes a status-200 body into out.
  template <class Value, class Result>
  corvendale::Result<void> call(std::string_view url, const Value& value, std::string_view token,
                                Result& out) {
    return send(url, encodeRequest(value), token, {&out, json::opsFor<Result>()});
  }

  struct Started {
    Attempt opened;
    std::int64_t expires = 0;
  };
  struct Polled {
    SessionStatus status = SessionStatus::pending;
    std::string code;  // non-empty only with "ready"
  };

  // Opens a sign-in session on app's service.
  corvendale::Result<Started> start(const App& app, std::string_view previous);
  // Polls the attempt's session at the attempt's own host.
  corvendale::Result<Polled> result(const Attempt& a);
  // Exchanges the code at app's OAuth server; the access token.
  corvendale::Result<std::string> exchange(const App& app, std::string_view verifier,
                                           std::string_view code);
  // Has the account service at host confirm the token; expected may be empty.
  corvendale::Result<void> check(std::string_view host, std::string_view token,
                                 std::string_view expected);

  struct Encoded {
    std::string method;
    std::string body;
    std::string contentType;  // empty: no Content-Type header
  };

 private:
  static Encoded encodeRequest(const NoBody&) { return {"GET", {}, {}}; }
  static Encoded encodeRequest(const FormValues& values);
  template <json::Record T>
  static Encoded encodeRequest(const T& value) {
    return {"POST", json::encode(Envelope<T>{value}), "application/json"};
  }
  corvendale::Result<void> send(std::string_view url, const Encoded& req, std::string_view token,
                                json::Slot out);

  platform::Transport& https_;
  platform::Clock& time_;
  platform::Random& rng_;
  platform::Trace& trace_;
};

}  // namespace corvendale::service
