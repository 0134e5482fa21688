/*
 * Pins down what the JSON decoder and encoder do, using small record types whose jsonFields()
 * lists tie member names to data members. The Decode tests run tables of texts through decode,
 * which writes into a record passed by reference and returns a result that holds an error on
 * failure. On success the record is compared with the wanted value, often as a whole, so a field
 * that should have stayed untouched is checked too. On failure the tables compare complete
 * messages, so a change of wording breaks them. The Encode tests compare exact output, which makes
 * field order, map order, escaping and indentation part of the contract.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvendale::json {
namespace {

// Serves both as a nested record and as a map element, so the tests can contrast how the two treat
// a value that is already there: a nested record is merged, a map element starts over.
struct Inner {
  std::string name;
  std::int64_t n = 0;
  static constexpr auto jsonFields() {
    // Omit::empty leaves n out of the output while it is 0: a default Inner encodes as
    // {"name":""}, while one holding "v" and 3 gives both members.
    return std::tuple{Field{"name", &Inner::name}, Field{"n", &Inner::n, Omit::empty}};
  }
  bool operator==(const Inner&) const = default;
};

// Holds one field for each kind of target the tests cover: string, integer, boolean, map of
// records, optional map, optional string and nested record.
struct Rec {
  std::string text;
  std::int64_t count = 0;
  bool flag = false;
  std::map<std::string, Inner> items;
  // An unset optional and an empty map are different values here: the first encodes as null, the
  // second as {}, and decoding null or {} gives them back.
  std::optional<std::map<std::string, std::string>> maybe;
  std::optional<std::string> note;
  Inner nested;
  // The order of this list is the order of the encoded members, so moving an entry changes the
  // output that the Encode tests expect.
  static constexpr auto jsonFields() {
    return std::tuple{Field{"text", &Rec::text},    Field{"count", &Rec::count},
                      Field{"flag", &Rec::flag},    Field{"items", &Rec::items},
                      Field{"maybe", &Rec::maybe},  Field{"note", &Rec::note},
                      Field{"nested", &Rec::nested}};
  }
  // Compares every member, so a row's wanted record also states which fields must still have their
  // defaults.
  bool operator==(const Rec&) const = default;
};

// Two fields whose names differ only in case: an exact match must win over the fold.
struct Folded {
  // Listed before "AB", so a key such as "Ab", which matches neither name exactly, lands here.
  std::string lower;
  std::string upper;
  // The one field that folds to "cd": the keys "cd", "CD" and "cD" all reach it, and the last in
  // the document wins.
  std::string mixed;
  static constexpr auto jsonFields() {
    return std::tuple{Field{"ab", &Folded::lower}, Field{"AB", &Folded::upper},
                      Field{"cD", &Folded::mixed}};
  }
  bool operator==(const Folded&) const = default;
};

// Every field differs from its default, so a row that starts from this value shows whether null
// left a field alone or cleared it.
const Rec filled{.text = "t",
                 .count = 5,
                 .flag = true,
                 .items = {{"k", {"name", 1}}},
                 .maybe = std::map<std::string, std::string>{{"a", "b"}},
                 .note = "note",
                 .nested = {"nest", 2}};

// Takes the record by value, so the change is made to a copy and the shared constant passed in
// stays as it was for the other rows.
Rec with(Rec r, auto change) {
  change(r);
  return r;
}

// Decoding changes an existing record rather than building a new one. Members that are absent
// leave their fields alone, null does the same except that it empties an optional, and a repeated
// nested object adds to what the first one set: {"name":"a"} and then {"n":2} give {"a", 2}.
TEST(Decode, rules) {
  struct {
    const char* name;
    std::string text;
    // What the record holds before decoding; {} stands for a default record.
    Rec start;
    Rec want;
  } rows[] = {
      {"every field",
       R"({"text":"t","count":5,"flag":true,"items":{"k":{"name":"name","n":1}},)"
       R"("maybe":{"a":"b"},"note":"note","nested":{"name":"nest","n":2}})",
       {},
       filled},
      {"unknown keys and nested unknown values skipped",
       R"({"zz":{"a":[1,{"text":"no"},[[]]],"text":"no"},"text":"yes","arr":[[{"count":9}]],)"
       R"("nested":{"extra":{"name":"no"},"name":"in"}})",
       {},
       {.text = "yes", .nested = {"in", 0}}},
      {"keys without regard to case",
       R"({"TEXT":"x","Count":3,"fLaG":true})",
       {},
       {.text = "x", .count = 3, .flag = true}},
      {"repeated member keeps the last", R"({"text":"a","text":"b"})", {}, {.text = "b"}},
      {"document order across case, fold last", R"({"text":"a","TEXT":"b"})", {}, {.text = "b"}},
      {"document order across case, exact last", R"({"TEXT":"b","text":"a"})", {}, {.text = "a"}},
      {"null leaves fields as they were",
       R"({"text":null,"count":null,"flag":null,"items":null,"nested":null,"zz":null})", filled,
       filled},
      {"null inside a record leaves its field", R"({"nested":{"name":null}})", filled, filled},
      {"null empties an optional", R"({"note":null,"maybe":null})", filled,
       with(filled,
            [](Rec& r) {
              r.note.reset();
              r.maybe.reset();
            })},
      {"optionals filled",
       R"({"note":"","maybe":{}})",
       {},
       {.maybe = std::map<std::string, std::string>{}, .note = ""}},
      {"an object adds to an existing map", R"({"items":{"j":{"name":"x"}}})", filled,
       with(filled,
            [](Rec& r) {
              // The element "k" from the starting record stays, because an object adds to the map.
              // The new element gives no n, so it keeps the default 0.
              r.items["j"] = {"x", 0};
            })},
      {"a repeated map key starts over",
       R"({"items":{"k":{"name":"a","n":7},"k":{"name":"b"}}})",
       {},
       {.items = {{"k", {"b", 0}}}}},
      {"an existing map element starts over too", R"({"items":{"k":{"name":"fresh"}}})", filled,
       with(filled,
            [](Rec& r) {
              // In the starting record n is 1 for this key. The 0 here shows that the element is
              // rebuilt from its default and not merged with the old one.
              r.items["k"] = {"fresh", 0};
            })},
      {"a repeated record merges",
       R"({"nested":{"name":"a"},"nested":{"n":2}})",
       {},
       {.nested = {"a", 2}}},
      {"largest integer", R"({"count":9223372036854775807})", {}, {.count = INT64_MAX}},
      {"smallest integer", R"({"count":-9223372036854775808})", {}, {.count = INT64_MIN}},
      {"negative zero", R"({"count":-0})", filled, with(filled, [](Rec& r) { r.count = 0; })},
      {"escapes in strings",
       R"({"text":"\u00e9\n\"\\\/\ud83d\ude00"})",
       {},
       {.text = "\u00e9\n\"\\/\U0001F600"}},
      {"white space around the value", " \n\t{ \"text\" : \"w\" }\r\n ", {}, {.text = "w"}},
      {"null document leaves everything", "null", filled, filled},
  };
  for (const auto& r : rows) {
    // The row is const and decode writes into its target, so each row works on a copy of its
    // starting record.
    Rec got = r.start;
    auto ok = decode(r.text, got);
    // Stops the test before the comparison if decoding failed. The streamed message is evaluated
    // just on failure, so error() is not called on a successful result.
    ASSERT_TRUE(ok.has_value()) << r.name << ": " << ok.error().text();
    EXPECT_EQ(got, r.want) << r.name;
  }
}

// The outcome must not depend on which of the two keys comes first. In {"aB":"3","AB":"4"} the
// first key has no exact field and folds onto "ab", the second matches "AB" exactly, and the
// result is {"3", "4", ""}.
TEST(Decode, exactMatchBeforeCaseInsensitive) {
  struct {
    std::string text;
    Folded want;
  } rows[] = {
      {R"({"ab":"1","AB":"2"})", {"1", "2", ""}},
      {R"({"AB":"2","ab":"1"})", {"1", "2", ""}},
      {R"({"Ab":"3"})", {"3", "", ""}},  // no exact field: the first that folds
      {R"({"aB":"3","AB":"4"})", {"3", "4", ""}},
      {R"({"cd":"5","CD":"6","cD":"7"})", {"", "", "7"}},
  };
  for (const auto& r : rows) {
    Folded got;
    ASSERT_TRUE(decode(r.text, got).has_value()) << r.text;
    EXPECT_EQ(got, r.want) << r.text;
  }
}

// Separates well-formed JSON that does not fit its field from text that is not JSON at all. An
// integer field refuses 1.0 and 1e3 although their values are whole, and 9223372036854775808, one
// more than INT64_MAX, is a wrong type and not malformed. A leading zero, as in 01, breaks the
// grammar and so is malformed.
TEST(Decode, errors) {
  const std::string wrongType = "json: value of the wrong type";
  const std::string malformed = "json: malformed text";
  struct {
    std::string text;
    std::string error;
  } rows[] = {
      {R"({"text":1})", wrongType},
      {R"({"text":true})", wrongType},
      {R"({"text":{}})", wrongType},
      {R"({"text":[]})", wrongType},
      {R"({"count":"1"})", wrongType},
      {R"({"count":1.5})", wrongType},
      {R"({"count":1.0})", wrongType},
      {R"({"count":1e3})", wrongType},
      {R"({"count":9223372036854775808})", wrongType},
      {R"({"count":-9223372036854775809})", wrongType},
      {R"({"count":18446744073709551616})", wrongType},
      {R"({"count":true})", wrongType},
      {R"({"flag":"true"})", wrongType},
      {R"({"flag":1})", wrongType},
      {R"({"items":[]})", wrongType},
      {R"({"items":"x"})", wrongType},
      {R"({"items":{"k":"v"}})", wrongType},
      {R"({"items":{"k":{"n":"1"}}})", wrongType},
      {R"({"maybe":{"a":1}})", wrongType},
      {R"({"maybe":"x"})", wrongType},
      {R"({"note":{}})", wrongType},
      {R"({"note":5})", wrongType},
      {R"({"nested":"x"})", wrongType},
      {R"({"nested":[]})", wrongType},
      {"[]", wrongType},
      {"1", wrongType},
      {R"("text")", wrongType},
      {"", malformed},
      {" \n", malformed},
      {"{", malformed},
      {R"({"text":"a",})", malformed},
      {"{}x", malformed},
      {"{} {}", malformed},
      {"{}null", malformed},
      {"nul", malformed},
      {"{'text':'a'}", malformed},
      {R"({"text":"a)", malformed},
      {"{\"text\":\"\x01\"}", malformed},
      {R"({"count":01})", malformed},
      {R"({"count":+1})", malformed},
      {R"({"count":NaN})", malformed},
      {"{\"zz\":[1,2}", malformed},
  };
  for (const auto& r : rows) {
    Rec got;
    // Without a source name the message has the prefix "json" and carries neither an offset nor an
    // expectation.
    auto res = decode(r.text, got);
    ASSERT_FALSE(res.has_value()) << r.text;
    EXPECT_EQ(res.error().kind(), ErrorKind::other) << r.text;
    EXPECT_EQ(res.error().text(), r.error) << r.text;
  }
}

// Named for what was read, an error says the byte offset of the fault (from 0) and what was
// expected there, and quotes nothing of the text, which may hold a secret.
TEST(Decode, anErrorNamesTheSourceTheOffsetAndWhatWasExpected) {
  // The offset is that of the byte where reading could not go on. In {"text":"a",} the comma is
  // byte 11 and the brace after it, where a name was due, is byte 12. An unfinished text gives its
  // own length: "{" fails at 1.
  const std::string m = "record: malformed text at byte offset ";
  // Here the offset is where the unfitting value itself starts, not the object around it: in
  // {"items":{"k":[]}} the map opens at byte 9 but the array is at 14. A wrong type is reported
  // only once the rest of the text has proved well formed, so {"text":1,"flag":2,} names the fault
  // at byte 19 and not the value at 8.
  const std::string w = "record: value of the wrong type at byte offset ";
  struct {
    std::string text;
    std::string error;
  } rows[] = {
      {"", m + "0: expected a value"},
      {" \n", m + "2: expected a value"},
      {"{", m + "1: expected a member's name or '}'"},
      {R"({"text":"a",})", m + "12: expected a member's name"},
      {R"({"text" "a"})", m + "8: expected ':'"},
      {R"({"text":"a" "count":1})", m + "12: expected ',' or '}'"},
      {"{\"zz\":[1,2}", m + "10: expected ',' or ']'"},
      {"{\"zz\":[", m + "7: expected a value or ']'"},
      {"{} {}", m + "3: expected the end of the text"},
      {"nul", m + "0: expected null"},
      {"{'text':'a'}", m + "1: expected a member's name or '}'"},
      {R"({"text":"secret)", m + "15: expected '\"' to end the string"},
      {"{\"text\":\"se\x01\"}", m + "11: expected a control character written as an escape"},
      {R"({"text":"\x41"})", m + "10: expected one of \" \\ / b f n r t u after '\\'"},
      {R"({"text":"\u00g0"})", m + "11: expected four hexadecimal digits"},
      {R"({"count":-})", m + "10: expected a digit"},
      {R"({"count":1.})", m + "11: expected a digit"},
      {R"({"count":1e+})", m + "12: expected a digit"},
      {R"({"count":+1})", m + "9: expected a value"},
      {std::string(10001, '['), m + "10000: expected at most 10000 levels of nesting"},
      {R"({"text":1})", w + "8: expected a string"},
      {R"({"count":"1"})", w + "9: expected an integer of at most 64 bits"},
      {R"({"count":9223372036854775808})", w + "9: expected an integer of at most 64 bits"},
      {R"({"flag":"secret"})", w + "8: expected true or false"},
      {R"({"items":{"k":[]}})", w + "14: expected an object"},
      {R"({"maybe":{"a":1}})", w + "14: expected a string"},
      {"[]", w + "0: expected an object"},
      // The first value of the wrong type is named; a malformed text is named as such.
      {R"({"text":1,"flag":2})", w + "8: expected a string"},
      {R"({"text":1,"flag":2,})", m + "19: expected a member's name"},
  };
  for (const auto& r : rows) {
    Rec got;
    auto res = decode(r.text, got, "record");
    ASSERT_FALSE(res.has_value()) << r.text;
    EXPECT_EQ(res.error().kind(), ErrorKind::other) << r.text;
    EXPECT_EQ(res.error().text(), r.error) << r.text;
    // Two rows hold this word, one in an unfinished string and one as a value of the wrong type,
    // so both kinds of message are tested for it.
    EXPECT_EQ(res.error().text().find("secret"), std::string::npos);
  }
}

// Two fields with an "s" and a "k": the letters that non-ASCII characters fold onto.
struct Keyed {
  std::string storage;
  std::string key;
  static constexpr auto jsonFields() {
    return std::tuple{Field{"storage", &Keyed::storage}, Field{"key", &Keyed::key}};
  }
  bool operator==(const Keyed&) const = default;
};

// Bytes that are not valid UTF-8, and surrogate escapes without a partner, are replaced and do not
// fail the decoding. Each bad byte gives its own replacement: the truncated \xe2\x82 before z
// reads as two, and the four bytes of a code point beyond U+10FFFF as four. A high surrogate
// before a full pair is replaced alone, and the pair is still joined.
TEST(Decode, stringsAreReadAsUnicodeTextWhateverTheBytes) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string fffd = "\xef\xbf\xbd";
  // Some literals are split after a \x escape because the next letter is a hexadecimal digit:
  // written together, \xff and b would be read as one longer escape.
  struct {
    const char* name;
    std::string text;  // the members of the document
    std::string want;  // what "text" holds
  } rows[] = {
      {"lone high surrogate", R"("text":"\ud800")", fffd},
      {"lone low surrogate", R"("text":"a\udc00b")", "a" + fffd + "b"},
      {"high surrogate before a letter", R"("text":"\ud800\u0041")", fffd + "A"},
      {"high surrogate before a pair", R"("text":"\ud800\ud83d\ude00")", fffd + "\U0001F600"},
      {"surrogates in the wrong order", R"("text":"\ude00\ud83d")", fffd + fffd},
      {"high surrogate at the end of the string", R"("text":"x\uD83D")", "x" + fffd},
      {"pair in capitals", R"("text":"\uD83D\uDE00")", "\U0001F600"},
      {"stray byte",
       "\"text\":\"a\xff"
       "b\"",
       "a" + fffd + "b"},
      {"continuation byte alone", "\"text\":\"\x80\"", fffd},
      {"truncated sequence", "\"text\":\"\xe2\x82z\"", fffd + fffd + "z"},
      {"overlong slash", "\"text\":\"\xc0\xaf\"", fffd + fffd},
      {"encoded surrogate", "\"text\":\"\xed\xa0\x80\"", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\"text\":\"\xf4\x90\x80\x80\"", fffd + fffd + fffd + fffd},
      {"bad bytes beside escapes", "\"text\":\"\\n\xff\\u00e9\"", "\n" + fffd + "\u00e9"},
      {"valid multi-byte text kept", "\"text\":\"\u00e9\u20ac\U0001F600\"",
       "\u00e9\u20ac\U0001F600"},
      {"byte-order mark inside a string", "\"text\":\"\xef\xbb\xbf\"", "\xef\xbb\xbf"},
      {"long text with an escape and a bad byte past the first blocks",
       "\"text\":\"abcdefghij\\nklmnopqrstu\xffvwxyz\u00e9bcdefgh\"",
       "abcdefghij\nklmnopqrstu" + fffd + "vwxyz\u00e9bcdefgh"},
      {"NUL by escape", R"("text":"a\u0000b")", std::string("a\0b", 3)},
      {"bad bytes in a key: no field", "\"te\xffxt\":\"no\",\"text\":\"yes\"", "yes"},
  };
  for (const auto& r : rows) {
    Rec got;
    auto ok = decode("{" + r.text + "}", got);
    ASSERT_TRUE(ok.has_value()) << r.name << ": " << ok.error().text();
    EXPECT_EQ(got.text, r.want) << r.name;
  }
}

// Strings are scanned a word at a time: what ends a plain run (a quotation mark, an escape, a
// control character, a byte of a multi-byte sequence) must be found at every offset in a word
// and across words, and white space of any length between tokens.
TEST(Decode, whatEndsAPlainRunIsFoundAtEveryOffset) {
  const std::string fffd = "\xef\xbf\xbd";
  struct {
    const char* name;
    std::string at;    // put after the run
    std::string want;  // what it reads as; empty: the text is malformed
  } stops[] = {
      {"end", "", ""},
      {"escape", "\\n", "\n"},
      {"multi-byte", "\u00e9", "\u00e9"},
      {"bad byte", "\xff", fffd},
      {"control byte", "\x01", ""},
      {"escape before a multi-byte", "\\t\u00e9", "\t\u00e9"},
      {"bad byte before an escape", "\xff\\t", fffd + "\t"},
  };
  // Lengths 0 to 24 span three blocks of eight bytes, so each stop is met at the start of a block,
  // at every place inside one and just after one.
  for (std::size_t k = 0; k <= 24; ++k) {
    const std::string run(k, 'r');
    for (const auto& stop : stops) {
      // Decided by the row's name, since an empty want alone does not tell: the "end" row has one
      // too, and its text is well formed.
      bool malformed = std::string_view(stop.name).starts_with("control byte");
      // The letters after the stop show that scanning goes on correctly behind it. The "end" row
      // gets none, so there the closing quotation mark itself ends the run.
      std::string tail = stop.at.empty() ? "" : stop.at + "xyz";
      Rec got;
      auto ok = decode("{\"text\":\"" + run + tail + "\"}", got);
      if (malformed) {
        EXPECT_FALSE(ok.has_value()) << stop.name << " after " << k;
        // Goes on to the next stop, as a failed decoding leaves no value to compare.
        continue;
      }
      ASSERT_TRUE(ok.has_value()) << stop.name << " after " << k << ": " << ok.error().text();
      // With k 2 and the escape row, the text rr\nxyz must read as "rr", a line feed and "xyz".
      EXPECT_EQ(got.text, run + (stop.at.empty() ? "" : stop.want + "xyz"))
          << stop.name << " after " << k;
    }
    // White space of k bytes around every token; a form feed is no JSON white space.
    std::string white;
    // Cycles through the four JSON white space characters: for k 5 the result is space, line feed,
    // tab, carriage return, space.
    for (std::size_t i = 0; i < k; ++i) white += " \n\t\r"[i % 4];
    Rec got;
    auto ok = decode(
        white + "{" + white + "\"text\"" + white + ":" + white + "\"v\"" + white + "}" + white,
        got);
    ASSERT_TRUE(ok.has_value()) << "white space of " << k << ": " << ok.error().text();
    EXPECT_EQ(got.text, "v");
    // The same kind of text with a form feed before the closing brace must fail for every k,
    // including 0, where no valid white space comes before it.
    EXPECT_FALSE(decode(white + "{\"text\":\"v\"" + white + "\f}", got).has_value()) << k;
  }
}

// Numbers such as 1e999 do not fit a double, yet they are accepted in members that have no field,
// at the top level, in arrays and inside a nested record, because there just the grammar of a
// number counts.
TEST(Decode, unknownMembersAreSkippedWithoutConvertingTheirNumbers) {
  // Declaring member as std::string converts each literal, which the concatenation below needs:
  // adding "{" to a plain pointer would not compile.
  for (std::string member :
       {R"("zz":1e999)", R"("zz":-1e-999999)", R"("zz":-0.0E+0)",
        R"("zz":123456789012345678901234567890)", R"("zz":[1e400,{"a":-1e400}])",
        R"("nested":{"zz":1e999,"name":"n"})"}) {
    Rec got;
    auto ok = decode("{" + member + R"(,"count":7})", got);
    ASSERT_TRUE(ok.has_value()) << member << ": " << ok.error().text();
    // The member after the skipped one must still be read, which shows that skipping stopped at
    // the right byte.
    EXPECT_EQ(got.count, 7) << member;
  }
}

// Simple folding maps one character to one character, so U+017F matches s and U+212A matches k,
// while sharp s, whose full folding is two letters, matches nothing here. Byte lengths can differ
// between a key and its field: "storage" has 7 bytes, but 8 when it starts with the long s.
TEST(Decode, keysMatchFieldsBySimpleCaseFolding) {
  struct {
    std::string key;
    // A default Keyed means that the key matched no field. Such a key is skipped as unknown, and
    // decoding still succeeds.
    Keyed want;
  } rows[] = {
      {"\xc5\xbftorage", {.storage = "v"}},  // U+017F, long s
      {"\\u017ftorage", {.storage = "v"}},   // the same by escape
      {"STORAGE", {.storage = "v"}},
      {"\xc5\xbfTORAGE", {.storage = "v"}},
      {"\xe2\x84\xaa"
       "ey",
       {.key = "v"}},  // U+212A, the Kelvin sign
      {"\\u212AEY", {.key = "v"}},
      {"kEy", {.key = "v"}},
      {"\xc5\xbf"
       "ey",
       {}},                        // long s is no k
      {"\xe2\x84\xaatorage", {}},  // nor Kelvin an s
      {"\xc3\x9ftorage", {}},      // sharp s does not fold to s
      {"\xc5\xbf\xc5\xbftorage", {}},
      {"storag", {}},
      {"storagee", {}},
      {"\xe2\x84\xaa", {}},
      {"ke\xe2\x84\xaa", {}},
      {"stor\xc4\xb1ge", {}},  // dotless i folds to no ASCII letter
  };
  for (const auto& r : rows) {
    Keyed got;
    auto ok = decode("{\"" + r.key + "\":\"v\"}", got);
    ASSERT_TRUE(ok.has_value()) << r.key;
    EXPECT_EQ(got, r.want) << r.key;
  }
  // An exact match still comes first, and document order decides between folded keys.
  Keyed got;
  ASSERT_TRUE(decode("{\"storage\":\"a\",\"\xc5\xbftorage\":\"b\"}", got).has_value());
  EXPECT_EQ(got.storage, "b");
}

TEST(Decode, textAroundTheValueAndDepth) {
  const std::string wrongType = "json: value of the wrong type";
  const std::string malformed = "json: malformed text";
  // The object counts as the first level, so the arrays make up levels - 1 of them: nested(3) is
  // {"zz":[[]]}.
  auto nested = [](int levels) {
    return "{\"zz\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  struct {
    const char* name;
    // Texts with a NUL inside are built with an explicit length, since conversion from a plain
    // literal would stop at the NUL. The 20 is 12 bytes of object, the NUL and 7 bytes of
    // "garbage".
    std::string text;
    std::string error;  // empty: accepted
  } rows[] = {
      {"NUL after the value", std::string("{}\0", 3), malformed},
      {"NUL and text after the value", std::string("{\"text\":\"t\"}\0garbage", 20), malformed},
      {"NUL before the value", std::string("\0{}", 3), malformed},
      {"byte-order mark before the value", "\xef\xbb\xbf{}", malformed},
      {"byte-order mark after the value", "{}\xef\xbb\xbf", malformed},
      {"form feed is no white space", "{}\f", malformed},
      {"raw control character in a skipped string", "{\"zz\":\"\x1f\"}", malformed},
      {"bad escape in a skipped string", R"({"zz":"\x"})", malformed},
      {"short unicode escape", R"({"zz":"\u12"})", malformed},
      {"unicode escape with a non-digit", R"({"zz":"\u12G4"})", malformed},
      {"high surrogate before a bad escape", R"({"zz":"\ud800\u12"})", malformed},
      {"number without digits after the point", R"({"zz":1.})", malformed},
      {"number starting with a point", R"({"zz":.5})", malformed},
      {"exponent without digits", R"({"zz":1e})", malformed},
      {"a lone minus", R"({"zz":-})", malformed},
      {"leading zero in a skipped number", R"({"zz":00})", malformed},
      {"truncated literal", R"({"zz":tru})", malformed},
      {"literal in capitals", R"({"zz":True})", malformed},
      {"trailing comma in a skipped array", R"({"zz":[1,]})", malformed},
      {"malformed text after a value of the wrong type", R"({"text":1,)", malformed},
      {"trailing text after a value of the wrong type", R"({"text":1}x)", malformed},
      {"wrong type after an unknown member", R"({"zz":1e999,"text":1})", wrongType},
      {"nesting of 10000 levels", nested(10000), ""},
      {"nesting of 10001 levels", nested(10001), malformed},
  };
  for (const auto& r : rows) {
    Rec got;
    auto res = decode(r.text, got);
    // Just the row with 10000 levels takes this branch; with the next row, at 10001, it fixes the
    // limit from both sides.
    if (r.error.empty()) {
      EXPECT_TRUE(res.has_value()) << r.name;
    } else {
      ASSERT_FALSE(res.has_value()) << r.name;
      EXPECT_EQ(res.error().text(), r.error) << r.name;
    }
  }
}

TEST(Encode, fieldOrderAndMaps) {
  Rec r;
  // Unset optionals are written as null and an empty map as {}, but the nested n is missing
  // because it is 0 and marked Omit::empty.
  EXPECT_EQ(encode(r), R"({"text":"","count":0,"flag":false,"items":{},"maybe":null,)"
                       R"("note":null,"nested":{"name":""}})");
  // Inserted out of order on purpose: std::map sorts keys by their bytes, so the output runs "",
  // "10", "9", "B", "a", "b" and then the non-ASCII key. "10" comes before "9" because the
  // characters are compared, not the numbers.
  r.items = {{"b", {}}, {"B", {}}, {"a", {}}, {"\u00e9", {}}, {"10", {}}, {"9", {}}, {"", {}}};
  r.count = INT64_MIN;
  // Not 0, so this n is written, while the map elements above leave theirs out.
  r.nested.n = INT64_MAX;
  EXPECT_EQ(encode(r),
            R"({"text":"","count":-9223372036854775808,"flag":false,"items":{"":{"name":""},)"
            R"("10":{"name":""},"9":{"name":""},"B":{"name":""},"a":{"name":""},"b":{"name":""},)"
            "\"\u00e9\":{\"name\":\"\"}},"
            R"("maybe":null,"note":null,"nested":{"name":"","n":9223372036854775807}})");
  Rec back;
  ASSERT_TRUE(decode(encode(r), back).has_value());
  // The members left out for being 0 come back right because back starts from defaults.
  EXPECT_EQ(back, r);
}

TEST(Encode, stringEscapes) {
  struct {
    const char* name;
    std::string in;
    std::string html;
    std::string plain;
  } rows[] = {
      {"html characters", "a<b>&c", R"("a\u003cb\u003e\u0026c")", R"("a<b>&c")"},
      {"quote and backslash", "\"\\/", R"("\"\\/")", R"("\"\\/")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {"other control characters", std::string("\0\x01\x1f\x7f", 4),
       "\"\\u0000\\u0001\\u001f\x7f\"", "\"\\u0000\\u0001\\u001f\x7f\""},
      {"line and paragraph separators", "\u2028x\u2029", R"("\u2028x\u2029")",
       R"("\u2028x\u2029")"},
      {"valid multi-byte kept", "\u00e9\u20ac\U0001F600", "\"\u00e9\u20ac\U0001F600\"",
       "\"\u00e9\u20ac\U0001F600\""},
      {"stray byte",
       "a\xff"
       "b",
       R"("a\ufffdb")", R"("a\ufffdb")"},
      {"continuation byte alone", "\x80", R"("\ufffd")", R"("\ufffd")"},
      {"overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"overlong three-byte", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
      {"truncated sequence", "\xe2\x82z", R"("\ufffd\ufffdz")", R"("\ufffd\ufffdz")"},
      {"truncated at the end", "\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")",
       R"("\ufffd\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")",
       R"("\ufffd\ufffd\ufffd\ufffd")"},
      // Longer text is scanned eight bytes at a time: escapes in every position of a block.
      {"long plain text", "/home/user/src/project-000000", R"("/home/user/src/project-000000")",
       R"("/home/user/src/project-000000")"},
      {"escapes at the ends of blocks", "1234567<12345678>1234567&\"1234567\\",
       R"("1234567\u003c12345678\u003e1234567\u0026\"1234567\\")",
       R"("1234567<12345678>1234567&\"1234567\\")"},
      {"multi-byte across blocks", "1234567\u00e9abcdef\u2028abcdefgh\x7f\x1f",
       "\"1234567\u00e9abcdef\\u2028abcdefgh\x7f\\u001f\"",
       "\"1234567\u00e9abcdef\\u2028abcdefgh\x7f\\u001f\""},
      {"a bad byte after a plain block", "abcdefgh\xc0zzzzzzzz", R"("abcdefgh\ufffdzzzzzzzz")",
       R"("abcdefgh\ufffdzzzzzzzz")"},
  };
  for (const auto& r : rows) {
    // Both start empty for each row, so the wanted text is this one string with its quotation
    // marks.
    std::string html, plain;
    appendString(html, r.in, Escaping::html);
    appendString(plain, r.in, Escaping::plain);
    EXPECT_EQ(html, r.html) << r.name;
    EXPECT_EQ(plain, r.plain) << r.name;
  }
  // Keys follow the same rule as values.
  std::map<std::string, std::string> m{{"<k>", "&"}};
  // Called without options, encode escapes for HTML, and it does so in keys as well as in values.
  EXPECT_EQ(encode(m), R"({"\u003ck\u003e":"\u0026"})");
  // The layout comes before the escaping in the argument list, so it must be given even where it
  // is the compact default.
  EXPECT_EQ(encode(m, Layout::compact, Escaping::plain), R"({"<k>":"&"})");
}

// Each level adds two spaces and each member has its own line, but an empty object stays {} on one
// line at any depth.
TEST(Encode, indented) {
  Rec r;
  // Set but empty, so the output shows {} here, against null after the reset below.
  r.maybe = std::map<std::string, std::string>{};
  EXPECT_EQ(encode(r, Layout::indented),
            "{\n"
            "  \"text\": \"\",\n"
            "  \"count\": 0,\n"
            "  \"flag\": false,\n"
            "  \"items\": {},\n"
            "  \"maybe\": {},\n"
            "  \"note\": null,\n"
            "  \"nested\": {\n"
            "    \"name\": \"\"\n"
            "  }\n"
            "}");
  // The n of 3 is written, while the nested record's n of 0 is left out, and then no comma may
  // follow "name".
  r.items = {{"k", {"v", 3}}};
  r.maybe.reset();
  r.note = "<";
  EXPECT_EQ(encode(r, Layout::indented),
            "{\n"
            "  \"text\": \"\",\n"
            "  \"count\": 0,\n"
            "  \"flag\": false,\n"
            "  \"items\": {\n"
            "    \"k\": {\n"
            "      \"name\": \"v\",\n"
            "      \"n\": 3\n"
            "    }\n"
            "  },\n"
            "  \"maybe\": null,\n"
            "  \"note\": \"\\u003c\",\n"
            "  \"nested\": {\n"
            "    \"name\": \"\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(encode(std::map<std::string, std::string>{}, Layout::indented), "{}");
}

}  // namespace
}  // namespace corvendale::json
