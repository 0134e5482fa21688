// Whatever a server answers, the four sign-in operations return a value or one of the known
// errors, read at most the body limit, and a rate limit never asks for less than 3 seconds.
// The input is the response: a selector byte, the status (two bytes), a Retry-After value up to
// the first NUL, then the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "service/client.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/fake_transport.h"

namespace {

using namespace corvendale;

bool known(const Error& e) {
  if (auto d = e.delay()) return *d >= 3;
  return e.is(errors::unauthorized) || e.is(errors::forbidden) || e.is(errors::unavailable) ||
         e.is(errors::invalidResponse) || e.is(errors::accountMismatch);
}

template <class T>
void check(const corvendale::Result<T>& r) {
  if (!r && !known(r.error())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  int op = data[0] % 4;
  int status = (data[1] << 8 | data[2]) % 1000;
  std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  std::string retryAfter;
  if (auto nul = rest.find('\0'); nul != std::string::npos) {
    retryAfter = rest.substr(0, nul);
    rest.erase(0, nul + 1);
  }

  testkit::FakeTransport https;
  testkit::FakeClock time;
  testkit::FakeRandom rng;
  testkit::FakeTransport::Headers headers;
  if (!retryAfter.empty()) headers.emplace_back("Retry-After", retryAfter);
  https.reply(status, rest, headers);
  service::Client c(https, time, rng);

  service::App app{.host = "test.corvendale.example",
                   .environment = "test",
                   .clientId = "5f0c3a9e2b7d4c1e8a6f0b3d9c2e7a14",
                   .authServer = "https://login.corvendale.example"};
  std::string id = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  switch (op) {
    case 0: {
      auto r = c.start(app, "");
      check(r);
      if (r && (!r->opened.validState() || r->expires <= time.seconds() ||
                r->expires > time.seconds() + 630))
        std::abort();
      break;
    }
    case 1: {
      service::Attempt a{.host = app.host,
                         .session = id,
                         .state = id + "." + id,
                         .verifier = id,
                         .proof = id,
                         .previous = ""};
      auto r = c.result(a);
      check(r);
      if (r && r->status == service::SessionStatus::ready && r->code.empty()) std::abort();
      break;
    }
    case 2: {
      auto r = c.exchange(app, id, "code");
      check(r);
      if (r && (r->empty() || r->find_first_of(" \r\n\t") != std::string::npos)) std::abort();
      break;
    }
    default:
      check(c.check(app.host, "token", data[0] & 4 ? "qo-1" : ""));
      break;
  }
  for (std::size_t limit : https.limits)
    if (limit > 65537) std::abort();
  return 0;
}
