/*
 * Checks base64url against fixed vectors and validId against accepted and rejected texts. The
 * validId cases are mostly built from one accepted identifier by altering or resizing it.
 */
#include "base/identifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvendale {
namespace {

// Going through unsigned char keeps bytes from 0x80 up as they are, so "\xfb" becomes 251 even
// where char is signed.
std::vector<std::byte> bytes(std::string_view s) {
  std::vector<std::byte> out;
  for (char c : s) out.push_back(std::byte(static_cast<unsigned char>(c)));
  return out;
}

TEST(Base64url, knownVectorsWithoutPadding) {
  struct {
    // A std::string rather than a char pointer, so the row of two NUL bytes keeps its length.
    std::string in;
    std::string out;
  } rows[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      // The two characters where the URL alphabet differs from the standard one.
      {"\xfb\xff", "-_8"},
      {"\xff\xff\xff", "____"},
      {"\xfb\xef\xbe", "----"},
      {std::string("\0\0", 2), "AAA"},
  };
  for (const auto& r : rows) EXPECT_EQ(base64url(bytes(r.in)), r.out) << r.out;
}

// The bytes 0 to 31 in order; the closing "8" has value 60, whose two low bits are zero.
const std::string valid = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

TEST(ValidId, lastCharacterMustLeaveTheUnusedBitsZero) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // The characters whose value is a multiple of 4: "A" is 0, "E" is 4, "8" is 60.
  const std::string allowed = "AEIMQUYcgkosw048";
  for (char c : alphabet) {
    std::string id = valid.substr(0, 42) + c;
    EXPECT_EQ(validId(id), allowed.find(c) != std::string::npos) << c;
  }
}

// Rows with a bad character, except "padded", stay at 43 bytes ("é" counts as two), so the length
// check cannot be what rejects them.
TEST(ValidId, forms) {
  struct {
    const char* name;
    std::string text;
    bool valid;
  } rows[] = {
      {"43 characters", valid, true},
      {"every kind of character", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm-_0A", true},
      {"empty", "", false},
      {"42 characters", valid.substr(0, 42), false},
      {"44 characters", valid + "A", false},
      {"padded", valid + "=", false},
      {"padding inside 43", valid.substr(0, 42) + "=", false},
      {"plus", std::string("+").append(valid, 1), false},
      {"slash", valid.substr(0, 20) + "/" + valid.substr(21), false},
      {"space", valid.substr(0, 20) + " " + valid.substr(21), false},
      {"trailing newline", valid.substr(0, 42) + "\n", false},
      {"NUL", valid.substr(0, 20) + std::string(1, '\0') + valid.substr(21), false},
      {"non-ASCII", valid.substr(0, 41) + "\xc3\xa9", false},
  };
  for (const auto& r : rows) EXPECT_EQ(validId(r.text), r.valid) << r.name;
}

}  // namespace
}  // namespace corvendale
