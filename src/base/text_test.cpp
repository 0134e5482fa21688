/*
 * Runs pairs of texts through the ASCII case helpers and checks that letters fold while every
 * other byte stays as it is.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace corvendale {
namespace {

TEST(AsciiCase, foldsLettersOnly) {
  struct Row {
    const char* name;
    std::string_view a, b;
    bool equal;
  };
  // Merely setting bit 0x20 would turn '@' into '`' and '[' into '{' and make the two strings of
  // neighbours equal, so that row ties the fold to the range of the letters.
  const Row rows[] = {
      {"same", "Content-Type", "Content-Type", true},
      {"other case", "content-TYPE", "Content-Type", true},
      {"every letter", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", true},
      {"neighbours of the letters stay", "@[`{", "`{@[", false},
      {"non-ASCII bytes compare as they are", "caf\xc3\x89", "caf\xc3\xa9", false},
      {"lengths differ", "https", "https:", false},
      {"empty", "", "", true},
  };
  for (const auto& r : rows) EXPECT_EQ(equalFoldAscii(r.a, r.b), r.equal) << r.name;
  EXPECT_EQ(asciiLower("Test.CORVENDALE.example\xc3\x89"), "test.corvendale.example\xc3\x89");
  EXPECT_TRUE(startsWithFoldAscii("HTTPS://a.example", "https://"));
  EXPECT_FALSE(startsWithFoldAscii("http://a.example", "https://"));
  EXPECT_FALSE(startsWithFoldAscii("https:/", "https://"));
}

}  // namespace
}  // namespace corvendale
