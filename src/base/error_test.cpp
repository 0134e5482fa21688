/*
 * Pins down how errors behave once they are named, wrapped or joined, and how Result carries them.
 * Most tests walk a table of rows, each with an error and the answer expected of it. The loops use
 * EXPECT and print the row's name, so one failing row does not hide the others.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace corvendale {
namespace {

// Holds addresses, not copies: an address is fixed before any constructor runs, while a copy made
// here could come before the errors themselves are built.
const Error* const named[] = {&errors::unauthorized, &errors::forbidden, &errors::accountMismatch,
                              &errors::unavailable, &errors::invalidResponse};

TEST(Error, namedValuesAreTheirNamesAndKnownByIdentityAlone) {
  // Same order as the table of named values, because the loop pairs the two by index.
  const char* texts[] = {"unauthorized", "forbidden", "account_mismatch", "unavailable",
                         "invalid_response"};
  for (std::size_t i = 0; i < std::size(named); ++i) {
    const Error& n = *named[i];
    EXPECT_EQ(n.text(), texts[i]);
    EXPECT_EQ(n.kind(), ErrorKind::none) << texts[i];
    EXPECT_FALSE(n.delay().has_value()) << texts[i];
    Error copy = n;
    EXPECT_TRUE(copy.is(n)) << texts[i];
    for (std::size_t j = 0; j < std::size(named); ++j) {
      // Compares all 25 ordered pairs; only the five where a value meets itself may match.
      EXPECT_EQ(n.is(*named[j]), i == j) << texts[i] << " vs " << texts[j];
    }
    // The same text, the same shape around it: never the value itself.
    EXPECT_FALSE(Error::system(ErrorKind::other, texts[i]).is(n)) << texts[i];
    EXPECT_FALSE(Error::wrap("call", n).is(n)) << texts[i];
    EXPECT_FALSE(Error::join({n}).is(n)) << texts[i];
  }
}

TEST(Error, textsOfEachShape) {
  // The text is given whole and comes back unchanged, so the code 2 does not show up in it.
  const Error a = Error::system(ErrorKind::notFound, "open /s/a: No such file or directory", 2);
  const Error b = permissionDenied("open /s/b");
  // Nested shapes are rendered from the inside out. The inner join gives two lines and the outer
  // one adds "unavailable" as a third, so nesting leaves no trace in the text. An empty join has
  // no member to add anything and gives an empty text.
  struct {
    const char* name;
    Error err;
    std::string text;
  } rows[] = {
      {"system", a, "open /s/a: No such file or directory"},
      {"permission denied", b, "open /s/b: permission denied"},
      {"permission denied without context", permissionDenied(""), "permission denied"},
      {"invalid argument", invalidArgument("path"), "path: invalid argument"},
      {"retry", Error::retryAfter(9), "rate_limited"},
      {"wrap", Error::wrap("save", a), "save: open /s/a: No such file or directory"},
      {"wrap of wrap", Error::wrap("outer", Error::wrap("inner", errors::forbidden)),
       "outer: inner: forbidden"},
      {"join, cause first", Error::join({errors::invalidResponse, b}),
       "invalid_response\nopen /s/b: permission denied"},
      {"join of a join", Error::join({Error::join({a, b}), errors::unavailable}),
       "open /s/a: No such file or directory\nopen /s/b: permission denied\nunavailable"},
      {"empty join", Error::join({}), ""},
  };
  for (const auto& r : rows) EXPECT_EQ(r.err.text(), r.text) << r.name;
}

TEST(Error, systemKindAndCodeLookThroughWrapsButNotJoins) {
  const Error e = Error::system(ErrorKind::alreadyExists, "mkdir /s: File exists", 17);
  // The same error answers 17 through two wraps but 0 through a join, even as its only member. The
  // policy errors have a kind but no code, as they are built without one.
  struct {
    const char* name;
    Error err;
    ErrorKind kind;
    long code;
  } rows[] = {
      {"itself", e, ErrorKind::alreadyExists, 17},
      {"wrapped twice", Error::wrap("a", Error::wrap("b", e)), ErrorKind::alreadyExists, 17},
      {"joined", Error::join({e}), ErrorKind::none, 0},
      {"permission denied", permissionDenied("x"), ErrorKind::permissionDenied, 0},
      {"invalid argument", invalidArgument("x"), ErrorKind::invalidArgument, 0},
      {"named", errors::unavailable, ErrorKind::none, 0},
      {"retry", Error::retryAfter(3), ErrorKind::none, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.err.kind(), r.kind) << r.name;
    EXPECT_EQ(r.err.code(), r.code) << r.name;
  }
}

TEST(Error, delayIsFoundAnywhereInTheChain) {
  // The largest value, like zero and the negative one below, must come back as given: the error
  // stores a delay without clamping it, so any lower bound has to be applied before it is built.
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  const Error other = Error::system(ErrorKind::other, "x");
  // In the "deep" row the search enters the wrap, gets nothing from the first member of the join,
  // then goes through the second wrap to find 11.
  struct {
    const char* name;
    Error err;
    std::optional<std::int64_t> delay;
  } rows[] = {
      {"itself", Error::retryAfter(7), 7},
      {"zero", Error::retryAfter(0), 0},
      {"negative", Error::retryAfter(-5), -5},
      {"largest", Error::retryAfter(most), most},
      {"wrapped", Error::wrap("poll", Error::retryAfter(30)), 30},
      {"joined after others", Error::join({errors::invalidResponse, other, Error::retryAfter(7)}),
       7},
      {"first of two", Error::join({Error::retryAfter(4), Error::retryAfter(8)}), 4},
      {"deep", Error::wrap("a", Error::join({other, Error::wrap("b", Error::retryAfter(11))})), 11},
      {"none", Error::join({other, Error::wrap("c", errors::unavailable)}), std::nullopt},
      {"named", errors::unauthorized, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(r.err.delay(), r.delay) << r.name;
}

TEST(Error, resultHoldsValueOrError) {
  auto ok = []() -> Result<int> { return 4; }();
  auto bad = []() -> Result<int> { return fail(errors::forbidden); }();
  // ASSERT stops the test here, since dereferencing a result that holds an error is undefined.
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 4);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is(errors::forbidden));
  // With void there is no value to read, so the result says only success or which error.
  Result<void> nothing = fail(Error::retryAfter(3));
  EXPECT_EQ(nothing.error().delay(), 3);
}

}  // namespace
}  // namespace corvendale
