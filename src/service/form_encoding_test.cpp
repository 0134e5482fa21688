/*
 * Compares formEncode with exact expected texts, covering key order, names with several values,
 * and the escaping of separators, control bytes and non-ASCII bytes.
 */
#include "service/form_encoding.h"

#include <gtest/gtest.h>

namespace corvendale::service {
namespace {

TEST(FormEncode, sortsKeysAndEscapesLikeAQuery) {
  struct Row {
    FormValues values;
    const char* encoded;
  };
  // A name with an empty list yields no pair at all, while an empty value still yields "e=".
  const Row rows[] = {
      {{}, ""},
      {{{"grant_type", {"g"}}, {"client_id", {"c"}}, {"code", {"k"}}},
       "client_id=c&code=k&grant_type=g"},
      {{{"a", {"1"}}, {"B", {"2"}}}, "B=2&a=1"},  // byte order: upper case first
      {{{"k", {"x", "y"}}}, "k=x&k=y"},
      {{{"e", {""}}, {"none", {}}}, "e="},
      {{{"a b", {"c d+e/f:g&h=i%"}}}, "a+b=c+d%2Be%2Ff%3Ag%26h%3Di%25"},
      {{{"u", {"-._~AZaz09"}}}, "u=-._~AZaz09"},
      {{{"v", {"\xc3\xa9\x7f\x01"}}}, "v=%C3%A9%7F%01"},
  };
  for (const auto& r : rows) EXPECT_EQ(formEncode(r.values), r.encoded);
}

}  // namespace
}  // namespace corvendale::service
