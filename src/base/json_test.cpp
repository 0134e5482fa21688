#include "base/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvendale::json {
namespace {

struct Inner {
  std::string name;
  std::int64_t n = 0;
  static constexpr auto jsonFields() {
    return std::tuple{Field{"name", &Inner::name}, Field{"n", &Inner::n, Omit::empty}};
  }
  bool operator==(const Inner&) const = default;
};

struct Rec {
  std::string text;
  std::int64_t count = 0;
  bool flag = false;
  std::map<std::string, Inner> items;
  std::optional<std::map<std::string, std::string>> maybe;
  std::optional<std::string> note;
  Inner nested;
  static constexpr auto jsonFields() {
    return std::tuple{Field{"text", &Rec::text},    Field{"count", &Rec::count},
                      Field{"flag", &Rec::flag},    Field{"items", &Rec::items},
                      Field{"maybe", &Rec::maybe},  Field{"note", &Rec::note},
                      Field{"nested", &Rec::nested}};
  }
  bool operator==(const Rec&) const = default;
};

// Two fields whose names differ only in case: an exact match must win over the fold.
struct Folded {
  std::string lower;
  std::string upper;
  std::string mixed;
  static constexpr auto jsonFields() {
    return std::tuple{Field{"ab", &Folded::lower}, Field{"AB", &Folded::upper},
                      Field{"cD", &Folded::mixed}};
  }
  bool operator==(const Folded&) const = default;
};

const Rec filled{.text = "t",
                 .count = 5,
                 .flag = true,
                 .items = {{"k", {"name", 1}}},
                 .maybe = std::map<std::string, std::string>{{"a", "b"}},
                 .note = "note",
                 .nested = {"nest", 2}};

Rec with(Rec r, auto change) {
  change(r);
  return r;
}

TEST(Decode, rules) {
  struct {
    const char* name;
    std::string text;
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
              r.items["j"] = {"x", 0};
            })},
      {"a repeated map key starts over",
       R"({"items":{"k":{"name":"a","n":7},"k":{"name":"b"}}})",
       {},
       {.items = {{"k", {"b", 0}}}}},
      {"an existing map element starts over too", R"({"items":{"k":{"name":"fresh"}}})", filled,
       with(filled,
            [](Rec& r) {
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
    Rec got = r.start;
    auto ok = decode(r.text, got);
    ASSERT_TRUE(ok.has_value()) << r.name << ": " << ok.error().text();
    EXPECT_EQ(got, r.want) << r.name;
  }
}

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
    auto res = decode(r.text, got);
    ASSERT_FALSE(res.has_value()) << r.text;
    EXPECT_EQ(res.error().kind(), ErrorKind::other) << r.text;
    EXPECT_EQ(res.error().text(), r.error) << r.text;
  }
}

TEST(Encode, fieldOrderAndMaps) {
  Rec r;
  EXPECT_EQ(encode(r), R"({"text":"","count":0,"flag":false,"items":{},"maybe":null,)"
                       R"("note":null,"nested":{"name":""}})");
  r.items = {{"b", {}}, {"B", {}}, {"a", {}}, {"\u00e9", {}}, {"10", {}}, {"9", {}}, {"", {}}};
  r.count = INT64_MIN;
  r.nested.n = INT64_MAX;
  EXPECT_EQ(encode(r),
            R"({"text":"","count":-9223372036854775808,"flag":false,"items":{"":{"name":""},)"
            R"("10":{"name":""},"9":{"name":""},"B":{"name":""},"a":{"name":""},"b":{"name":""},)"
            "\"\u00e9\":{\"name\":\"\"}},"
            R"("maybe":null,"note":null,"nested":{"name":"","n":9223372036854775807}})");
  Rec back;
  ASSERT_TRUE(decode(encode(r), back).has_value());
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
  };
  for (const auto& r : rows) {
    std::string html, plain;
    appendString(html, r.in, Escaping::html);
    appendString(plain, r.in, Escaping::plain);
    EXPECT_EQ(html, r.html) << r.name;
    EXPECT_EQ(plain, r.plain) << r.name;
  }
  // Keys follow the same rule as values.
  std::map<std::string, std::string> m{{"<k>", "&"}};
  EXPECT_EQ(encode(m), R"({"\u003ck\u003e":"\u0026"})");
  EXPECT_EQ(encode(m, Layout::compact, Escaping::plain), R"({"<k>":"&"})");
}

TEST(Encode, indented) {
  Rec r;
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
