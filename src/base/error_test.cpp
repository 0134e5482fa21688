#include "base/error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace corvendale {
namespace {

const error* const named[] = {&errors::unauthorized, &errors::forbidden, &errors::account_mismatch,
                              &errors::unavailable, &errors::invalid_response};

TEST(Error, NamedValuesAreTheirNamesAndKnownByIdentityAlone) {
  const char* texts[] = {"unauthorized", "forbidden", "account_mismatch", "unavailable",
                         "invalid_response"};
  for (std::size_t i = 0; i < std::size(named); ++i) {
    const error& n = *named[i];
    EXPECT_EQ(n.text(), texts[i]);
    EXPECT_EQ(n.kind(), sys::none) << texts[i];
    EXPECT_FALSE(n.delay().has_value()) << texts[i];
    error copy = n;
    EXPECT_TRUE(copy.is(n)) << texts[i];
    for (std::size_t j = 0; j < std::size(named); ++j) {
      EXPECT_EQ(n.is(*named[j]), i == j) << texts[i] << " vs " << texts[j];
    }
    // The same text, the same shape around it: never the value itself.
    EXPECT_FALSE(error::system(sys::other, texts[i]).is(n)) << texts[i];
    EXPECT_FALSE(error::wrap("call", n).is(n)) << texts[i];
    EXPECT_FALSE(error::join({n}).is(n)) << texts[i];
  }
}

TEST(Error, TextsOfEachShape) {
  const error a = error::system(sys::notFound, "open /s/a: No such file or directory", 2);
  const error b = permissionDenied("open /s/b");
  struct {
    const char* name;
    error err;
    std::string text;
  } rows[] = {
      {"system", a, "open /s/a: No such file or directory"},
      {"permission denied", b, "open /s/b: permission denied"},
      {"permission denied without context", permissionDenied(""), "permission denied"},
      {"invalid argument", invalidArgument("path"), "path: invalid argument"},
      {"retry", error::retryAfter(9), "rate_limited"},
      {"wrap", error::wrap("save", a), "save: open /s/a: No such file or directory"},
      {"wrap of wrap", error::wrap("outer", error::wrap("inner", errors::forbidden)),
       "outer: inner: forbidden"},
      {"join, cause first", error::join({errors::invalid_response, b}),
       "invalid_response\nopen /s/b: permission denied"},
      {"join of a join", error::join({error::join({a, b}), errors::unavailable}),
       "open /s/a: No such file or directory\nopen /s/b: permission denied\nunavailable"},
      {"empty join", error::join({}), ""},
  };
  for (const auto& r : rows) EXPECT_EQ(r.err.text(), r.text) << r.name;
}

TEST(Error, SystemKindAndCodeLookThroughWrapsButNotJoins) {
  const error e = error::system(sys::alreadyExists, "mkdir /s: File exists", 17);
  struct {
    const char* name;
    error err;
    sys kind;
    long code;
  } rows[] = {
      {"itself", e, sys::alreadyExists, 17},
      {"wrapped twice", error::wrap("a", error::wrap("b", e)), sys::alreadyExists, 17},
      {"joined", error::join({e}), sys::none, 0},
      {"permission denied", permissionDenied("x"), sys::permissionDenied, 0},
      {"invalid argument", invalidArgument("x"), sys::invalidArgument, 0},
      {"named", errors::unavailable, sys::none, 0},
      {"retry", error::retryAfter(3), sys::none, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.err.kind(), r.kind) << r.name;
    EXPECT_EQ(r.err.code(), r.code) << r.name;
  }
}

TEST(Error, DelayIsFoundAnywhereInTheChain) {
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  const error other = error::system(sys::other, "x");
  struct {
    const char* name;
    error err;
    std::optional<std::int64_t> delay;
  } rows[] = {
      {"itself", error::retryAfter(7), 7},
      {"zero", error::retryAfter(0), 0},
      {"negative", error::retryAfter(-5), -5},
      {"largest", error::retryAfter(most), most},
      {"wrapped", error::wrap("poll", error::retryAfter(30)), 30},
      {"joined after others", error::join({errors::invalid_response, other, error::retryAfter(7)}),
       7},
      {"first of two", error::join({error::retryAfter(4), error::retryAfter(8)}), 4},
      {"deep", error::wrap("a", error::join({other, error::wrap("b", error::retryAfter(11))})), 11},
      {"none", error::join({other, error::wrap("c", errors::unavailable)}), std::nullopt},
      {"named", errors::unauthorized, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(r.err.delay(), r.delay) << r.name;
}

TEST(Error, ResultHoldsValueOrError) {
  auto ok = []() -> result<int> { return 4; }();
  auto bad = []() -> result<int> { return fail(errors::forbidden); }();
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 4);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is(errors::forbidden));
  result<void> nothing = fail(error::retryAfter(3));
  EXPECT_EQ(nothing.error().delay(), 3);
}

}  // namespace
}  // namespace corvendale
