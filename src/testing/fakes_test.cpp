#include <gtest/gtest.h>

#include <array>

#include "testing/fake_clock.h"
#include "testing/fake_credential_store.h"
#include "testing/fake_environment.h"
#include "testing/fake_random.h"
#include "testing/fake_transport.h"

namespace corvendale::testkit {
namespace {

TEST(FakeTransport, answersInOrderRecordsEveryRequestAndCutsAtTheLimit) {
  FakeTransport t;
  t.reply(200, "0123456789", {{"Retry-After", "5"}});
  t.fail(Error::system(ErrorKind::other, "connect: refused"));

  auto first =
      t.send({.method = "POST", .url = "https://a/x", .headers = {{"X-One", "1"}}, .body = "b"}, 4);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "0123");
  auto second = t.send({.method = "GET", .url = "https://a/y"}, 100);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "connect: refused");
  auto third = t.send({.method = "GET", .url = "https://a/z"}, 100);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind(), ErrorKind::other);

  ASSERT_EQ(t.requests.size(), 3u);
  EXPECT_EQ(t.requests[0].body, "b");
  EXPECT_EQ(headerOf(t.requests[0], "x-one"), "1");
  EXPECT_EQ(headerOf(t.requests[0], "Authorization"), "");
  EXPECT_EQ(t.requests[2].url, "https://a/z");
  EXPECT_EQ(t.limits, (std::vector<std::size_t>{4, 100, 100}));
  EXPECT_EQ(t.unanswered(), 0u);
}

TEST(FakeCredentialStore, queuedFaultsServeOneCallOfTheirOperationEach) {
  FakeCredentialStore s;
  using Op = FakeCredentialStore::Op;
  auto boom = Error::system(ErrorKind::other, "bus: gone");
  s.failNext(Op::remove, boom);
  s.failNext(Op::write, boom);

  EXPECT_FALSE(s.write("t", "u", "one"));  // the write fault
  EXPECT_TRUE(s.entries.empty());
  ASSERT_TRUE(s.write("t", "u", "one"));
  s.alterNextRead("other");
  EXPECT_EQ(s.read("t").value(), "other");
  EXPECT_EQ(s.read("t").value(), "one");
  auto failed = s.remove("t");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(boom));
  EXPECT_TRUE(s.remove("t"));
  EXPECT_EQ(s.read("t").error().kind(), ErrorKind::notFound);
  EXPECT_EQ(s.remove("t").error().kind(), ErrorKind::notFound);
  EXPECT_EQ(s.calls.size(), 8u);
}

TEST(FakeRandom, sameSeedSameBytesAndNoRepeats) {
  FakeRandom a(7), b(7);
  std::array<std::byte, 32> x{}, y{}, z{};
  a.fill(x);
  b.fill(y);
  a.fill(z);
  EXPECT_EQ(x, y);
  EXPECT_NE(x, z);
  EXPECT_EQ(a.fills, 2);
}

TEST(FakeClockAndEnvironment, holdWhatTheTestSets) {
  FakeClock c(100);
  c.set(100, std::chrono::milliseconds(900));
  EXPECT_EQ(platform::unixSeconds(c.now()), 100);
  c.advance(std::chrono::seconds(5));
  EXPECT_EQ(c.seconds(), 105);

  FakeEnvironment e;
  EXPECT_FALSE(e.home());
  EXPECT_FALSE(e.variable("X"));
  e.variables["X"] = "";
  EXPECT_EQ(e.variable("X"), "");
  e.cwd = corvendale::fail(Error::system(ErrorKind::notFound, "cwd: gone"));
  EXPECT_EQ(e.workingDirectory().error().kind(), ErrorKind::notFound);
  EXPECT_EQ(e.asked, (std::vector<std::string>{"X", "X"}));
}

}  // namespace
}  // namespace corvendale::testkit
