/*
 * Feeds argument lists to parse with a fake environment behind it and compares what comes back:
 * the validity, the Options, the reason, or how often the working directory was asked for. Tables
 * that need only validity and Options go through check; tests with other columns run their own
 * loop. Each row gets a fresh environment, so none depends on the row before it. A refusal may
 * come from reading the flags or from the validation after it, and validity alone does not tell
 * which.
 */
#include "front/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_environment.h"

namespace corvendale::front {
namespace {

using workflow::Options;

// Without -project the working directory becomes the project key, so this path is the expected
// project of the valid rows that give none and reach that step.
const std::string wd = "/work/project";
// A well-formed connection id of 43 characters. Other tests derive malformed ids from it by
// cutting it or changing one character, so its length and its last character, 8, matter to them.
const std::string id = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// Rows name only the options they expect to be set; the rest keep their defaults. As whole Options
// are compared, a flag that sets a field it should not fails the row too.
struct Row {
  const char* name;
  std::vector<std::string> args;
  bool valid;
  Options want = {};  // compared only for valid rows
};

void check(const std::vector<Row>& rows) {
  for (const auto& r : rows) {
    testkit::FakeEnvironment env;
    env.cwd = wd;
    Parsed p = parse(r.args, env);
    EXPECT_EQ(p.valid, r.valid) << r.name;
    // parse returns the options read so far even when it refuses, so they are compared only when
    // both sides say valid. A mismatch in validity has already been reported by the line above.
    if (r.valid && p.valid) {
      EXPECT_EQ(p.opts, r.want) << r.name;
    }
  }
}

TEST(Parse, flagGrammar) {
  // The host is not checked here, so "H" will do. In "-host=a=b" the first '=' splits name from
  // value and leaves "a=b". A text flag without '=' takes the next argument unseen, hence the host
  // "-resume". A boolean never does: in "-resume false" the word false ends the flags, and
  // validation then refuses it as positional argument 4.
  check({
      {"plain", {"-host", "H"}, true, {.host = "H", .project = wd}},
      {"two dashes and equals", {"--host=H"}, true, {.host = "H", .project = wd}},
      {"equals keeps the rest", {"-host=a=b"}, true, {.host = "a=b", .project = wd}},
      {"last value wins", {"-host=A", "--host", "B"}, true, {.host = "B", .project = wd}},
      {"next argument whatever it holds",
       {"-host", "-resume"},
       true,
       {.host = "-resume", .project = wd}},
      {"empty value by equals", {"-host="}, true, {.project = wd}},
      {"empty value as next argument", {"-host", ""}, true, {.project = wd}},
      {"no flags at all", {}, true, {.project = wd}},
      {"text flag without value", {"-host"}, false},
      {"text flag without value after others", {"-host", "H", "-storage"}, false},
      {"unknown flag", {"-hots", "H"}, false},
      {"names are case-sensitive", {"-Host", "H"}, false},
      {"-h", {"-h"}, false},
      {"-help", {"-help"}, false},
      {"--help", {"--help"}, false},
      {"help among valid flags", {"-host", "H", "-h"}, false},
      {"three dashes", {"---host", "H"}, false},
      {"dash equals", {"-=H"}, false},
      {"double dash equals", {"--=H"}, false},
      {"trailing double dash is dropped", {"-host", "H", "--"}, true, {.host = "H", .project = wd}},
      {"flag after double dash is positional", {"-host", "H", "--", "-resume"}, false},
      {"lone dash is positional", {"-host", "H", "-"}, false},
      {"positional after flags", {"-host", "H", "extra"}, false},
      {"positional first stops parsing", {"extra", "-host", "H"}, false},
      {"bare boolean",
       {"-host", "H", "-resume"},
       true,
       {.host = "H", .project = wd, .resume = true}},
      {"boolean takes no next argument", {"-host", "H", "-resume", "false"}, false},
      {"malformed boolean", {"-host", "H", "-resume=yes"}, false},
      {"empty boolean", {"-host", "H", "-resume="}, false},
      {"boolean last value wins",
       {"-host", "H", "-disconnect", "-disconnect=false"},
       true,
       {.host = "H", .project = wd}},
  });
}

TEST(Parse, booleanSpellings) {
  struct Spelling {
    const char* text;
    bool ok;
    bool value;
  };
  // The list is closed: six spellings for true and six for false. Nothing is trimmed or folded, so
  // " true" and "tRUE" fail although they come close.
  const Spelling spellings[] = {
      {"1", true, true},       {"t", true, true},       {"T", true, true},
      {"TRUE", true, true},    {"true", true, true},    {"True", true, true},
      {"0", true, false},      {"f", true, false},      {"F", true, false},
      {"FALSE", true, false},  {"false", true, false},  {"False", true, false},
      {"tRUE", false, false},  {"yes", false, false},   {"2", false, false},
      {" true", false, false}, {"on", false, false},    {"-1", false, false},
      {"truE", false, false},  {"fALSE", false, false},
  };
  for (const auto& s : spellings) {
    testkit::FakeEnvironment env;
    // The spelling has to be joined with '='. Given as an argument of its own it would be
    // positional, and every row would be refused whatever its spelling.
    std::vector<std::string> args{"-host", "H", std::string("-disconnect=") + s.text};
    Parsed p = parse(args, env);
    EXPECT_EQ(p.valid, s.ok) << s.text;
    if (s.ok) {
      EXPECT_EQ(p.opts.disconnect, s.value) << s.text;
    }
  }
}

TEST(Parse, setDefaultStorageStandsAlone) {
  // What counts beside this flag is the set of distinct names given, not their values:
  // "-resume=false" makes two names and is refused, while the flag repeated is still one. Whether
  // the flag applies at all depends on its final value, so one emptied by "=" leaves an ordinary
  // command line with the working directory as project. When it does apply, validation returns
  // before the project is filled in, so those rows expect none.
  check({
      {"keyring alone",
       {"-set-default-storage", "keyring"},
       true,
       {.setDefaultStorage = "keyring"}},
      {"file alone by equals", {"--set-default-storage=file"}, true, {.setDefaultStorage = "file"}},
      {"repeated, last wins",
       {"-set-default-storage", "keyring", "-set-default-storage", "file"},
       true,
       {.setDefaultStorage = "file"}},
      {"trailing double dash",
       {"-set-default-storage", "file", "--"},
       true,
       {.setDefaultStorage = "file"}},
      {"beside host", {"-set-default-storage", "file", "-host", "H"}, false},
      {"beside project", {"-project", "P", "-set-default-storage", "file"}, false},
      {"beside a false boolean", {"-set-default-storage", "file", "-resume=false"}, false},
      {"beside an empty text flag", {"-set-default-storage", "file", "-storage="}, false},
      {"positional", {"-set-default-storage", "file", "x"}, false},
      {"no case folding", {"-set-default-storage", "File"}, false},
      {"default is no built-in storage", {"-set-default-storage", "default"}, false},
      {"empty counts as not given",
       {"-host", "H", "-set-default-storage="},
       true,
       {.host = "H", .project = wd}},
      {"emptied by a later value",
       {"-set-default-storage=file", "-set-default-storage="},
       true,
       {.project = wd}},
  });
}

TEST(Parse, actionFlags) {
  // Actions are counted by their final values, unlike the flags beside -set-default-storage:
  // "-resume=false" and "-storage=" count as no action, so another may stand with them. -replace
  // is not an action but goes with one. "-resume -replace" therefore passes the limit of one
  // action and fails later, because neither -storage nor -use has a value.
  check({
      {"resume false beside disconnect",
       {"-host", "H", "-resume=false", "-disconnect"},
       true,
       {.host = "H", .project = wd, .disconnect = true}},
      {"resume and disconnect", {"-host", "H", "-resume", "-disconnect"}, false},
      {"storage and use", {"-host", "H", "-storage", "file", "-use", id}, false},
      {"storage and resume", {"-host", "H", "-storage", "keyring", "-resume"}, false},
      {"use and disconnect", {"-host", "H", "-use", id, "-disconnect"}, false},
      {"empty storage is no action",
       {"-host", "H", "-storage=", "-resume"},
       true,
       {.host = "H", .project = wd, .resume = true}},
      {"empty use is no action",
       {"-host", "H", "-use", "", "-disconnect"},
       true,
       {.host = "H", .project = wd, .disconnect = true}},
      {"replace alone", {"-host", "H", "-replace"}, false},
      {"replace with resume", {"-host", "H", "-resume", "-replace"}, false},
      {"replace with disconnect", {"-host", "H", "-disconnect", "-replace"}, false},
      {"replace with empty storage", {"-host", "H", "-storage=", "-replace"}, false},
      {"replace false alone", {"-host", "H", "-replace=false"}, true, {.host = "H", .project = wd}},
      {"storage with replace",
       {"-host", "H", "-storage", "file", "-replace"},
       true,
       {.host = "H", .project = wd, .storage = "file", .replace = true}},
      {"use with replace",
       {"-host", "H", "-use", id, "-replace"},
       true,
       {.host = "H", .project = wd, .use = id, .replace = true}},
  });
}

TEST(Parse, storageAndUseValues) {
  // The id itself with base64 padding behind it, 44 characters: the padded form is refused, not
  // stripped.
  std::string padded = id.substr(0, 42) + "8=";
  // 43 base64 characters carry 258 bits and 32 bytes fill 256, which leaves two spare bits at the
  // end. '8' stands for 60, whose two low bits are zero; '9' stands for 61 and sets one. Accepting
  // it would let two texts name the same bytes.
  std::string badLast = id.substr(0, 42) + "9";
  // The word default is accepted here, though -set-default-storage refuses it. In the last row
  // append(id, 1) copies the id from its second character on, so the length stays 43 and only the
  // '+', which base64url does not use, is wrong.
  check({
      {"default",
       {"-host", "H", "-storage", "default"},
       true,
       {.host = "H", .project = wd, .storage = "default"}},
      {"file",
       {"-host", "H", "-storage", "file"},
       true,
       {.host = "H", .project = wd, .storage = "file"}},
      {"keyring",
       {"-host", "H", "-storage", "keyring"},
       true,
       {.host = "H", .project = wd, .storage = "keyring"}},
      {"upper case storage", {"-host", "H", "-storage", "KEYRING"}, false},
      {"capitalised storage", {"-host", "H", "-storage", "File"}, false},
      {"storage with space", {"-host", "H", "-storage", "file "}, false},
      {"unknown storage", {"-host", "H", "-storage", "disk"}, false},
      {"identifier", {"-host", "H", "-use", id}, true, {.host = "H", .project = wd, .use = id}},
      {"padded identifier", {"-host", "H", "-use", padded}, false},
      {"last character with low bits set", {"-host", "H", "-use", badLast}, false},
      {"identifier one short", {"-host", "H", "-use", id.substr(0, 42)}, false},
      {"standard alphabet", {"-host", "H", "-use", std::string("+").append(id, 1)}, false},
  });
}

TEST(Parse, projectKey) {
  // The euro sign takes three bytes in UTF-8, so 400 of them make 1200 bytes. The row fails only
  // if the limit of 1024 counts bytes and not characters.
  std::string euro;
  for (int i = 0; i < 400; ++i) euro += "\u20ac";
  // Malformed keys cover the separate refusals of the decoder: E0 80 A0 yields 0x20, too small for
  // three bytes; ED A0 80 yields the surrogate D800; F4 90 80 80 yields 110000, one past the last
  // code point. U+200B lies just after the range 2000 to 200A that counts as white space, so a key
  // made of it alone is not blank.
  check({
      {"given project kept as given",
       {"-host", "H", "-project", "rel/../x/"},
       true,
       {.host = "H", .project = "rel/../x/"}},
      {"white space kept",
       {"-host", "H", "-project", " a "},
       true,
       {.host = "H", .project = " a "}},
      {"empty means working directory",
       {"-host", "H", "-project="},
       true,
       {.host = "H", .project = wd}},
      {"spaces only", {"-host", "H", "-project", "   "}, false},
      {"control white space only", {"-host", "H", "-project", "\t\n\v\f\r"}, false},
      {"no-break and ideographic spaces only",
       {"-host", "H", "-project", "\u00a0\u3000\u2003\u2028"},
       false},
      {"overlong form of a space is no UTF-8", {"-host", "H", "-project", "\xe0\x80\xa0"}, false},
      {"Latin-1 letter", {"-host", "H", "-project", "caf\xe9"}, false},
      {"sequence cut short", {"-host", "H", "-project", "caf\xc3"}, false},
      {"encoded surrogate", {"-host", "H", "-project", "caf\xed\xa0\x80"}, false},
      {"past U+10FFFF", {"-host", "H", "-project", "\xf4\x90\x80\x80"}, false},
      {"four-byte character",
       {"-host", "H", "-project", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
       true,
       {.host = "H", .project = "caf\xc3\xa9 \xf0\x9f\x98\x80"}},
      {"non-space format character",
       {"-host", "H", "-project", "\u200b"},
       true,
       {.host = "H", .project = "\u200b"}},
      {"1024 bytes",
       {"-host", "H", "-project", std::string(1024, 'p')},
       true,
       {.host = "H", .project = std::string(1024, 'p')}},
      {"1025 bytes", {"-host", "H", "-project", std::string(1025, 'p')}, false},
      {"400 three-byte characters", {"-host", "H", "-project", euro}, false},
  });
}

// The flags that hand a caller what it would otherwise reach around the command for: -token and
// -forget are action flags, -version stands alone as -set-default-storage does.
TEST(Parse, tokenForgetAndVersion) {
  // -version=false leaves the option unset, so the rule of standing alone is not applied and the
  // host beside it is fine. The other way round, "-version -resume=false" is refused, since the
  // name alone counts. Valid -version rows expect no project because validation returns before
  // looking for one. id.substr(1) is one character short of an id.
  check({
      {"token", {"-host", "H", "-token"}, true, {.host = "H", .project = wd, .token = true}},
      {"token false is no action",
       {"-host", "H", "-token=false", "-resume"},
       true,
       {.host = "H", .project = wd, .resume = true}},
      {"token and resume", {"-host", "H", "-token", "-resume"}, false},
      {"token and storage", {"-host", "H", "-token", "-storage", "file"}, false},
      {"token with replace", {"-host", "H", "-token", "-replace"}, false},
      {"forget", {"-host", "H", "-forget", id}, true, {.host = "H", .project = wd, .forget = id}},
      {"forget by equals",
       {"-host", "H", "--forget=" + id},
       true,
       {.host = "H", .project = wd, .forget = id}},
      {"forget no identifier", {"-host", "H", "-forget", id.substr(1)}, false},
      {"forget and use", {"-host", "H", "-forget", id, "-use", id}, false},
      {"forget and disconnect", {"-host", "H", "-forget", id, "-disconnect"}, false},
      {"forget and token", {"-host", "H", "-forget", id, "-token"}, false},
      {"forget with replace", {"-host", "H", "-forget", id, "-replace"}, false},
      {"empty forget is no action", {"-host", "H", "-forget="}, true, {.host = "H", .project = wd}},
      {"forget without a value", {"-host", "H", "-forget"}, false},
      {"version alone", {"-version"}, true, {.version = true}},
      {"version repeated", {"--version", "-version=true"}, true, {.version = true}},
      {"version beside host", {"-version", "-host", "H"}, false},
      {"version beside a false boolean", {"-version", "-resume=false"}, false},
      {"version with a positional argument", {"-version", "x"}, false},
      {"version beside set-default-storage", {"-version", "-set-default-storage", "file"}, false},
      {"version false counts as not given",
       {"-host", "H", "-version=false"},
       true,
       {.host = "H", .project = wd}},
  });
}

// An invalid command line names its reason for the trace: the flag and the rule it broke, never
// a value, which may be private.
TEST(Parse, reasonsNameTheFlagAndTheRule) {
  // Stands where a user might mistype or misplace something private: as a flag's name, a flag's
  // value or a positional argument.
  const std::string secret = "/home/ann/secret plans";
  // Every row is refused, so there is no validity column. Argument numbers start at 1 and count
  // "--" although it is dropped, which makes the positional after "-host H --" argument 4. Flags
  // given beside a lone one are listed in alphabetical order, as they come out of a set; clashing
  // actions follow the fixed order in which validation collects them, not the order typed.
  struct ReasonRow {
    const char* name;
    std::vector<std::string> args;
    std::string reason;
  } rows[] = {
      {"unknown flag", {"-host", "H", "-" + secret}, "argument 3 is an unknown flag"},
      {"help",
       {"-host", "H", "-help"},
       "argument 3 asks for help (-help), which is no invocation of the command"},
      {"no flag name", {"---x"}, "argument 1 is no flag: a flag is one or two dashes and a name"},
      {"value missing",
       {"-host", "H", "-storage"},
       "-storage has no value: it is the last argument"},
      {"malformed boolean",
       {"-host", "H", "-resume=" + secret},
       "-resume is a boolean flag: bare, or =true or =false, and the value given is neither"},
      {"bad storage word",
       {"-host", "H", "-storage", secret},
       "-storage takes file, keyring or default, exactly"},
      {"bad default storage",
       {"-set-default-storage", secret},
       "-set-default-storage takes file or keyring, exactly"},
      {"default storage not alone",
       {"-set-default-storage", "file", "-host", "H"},
       "-set-default-storage stands alone, and -host was given beside it"},
      {"version not alone",
       {"-version", "-project", secret, "-resume=false"},
       "-version stands alone, and -project, -resume was given beside it"},
      {"version with a positional",
       {"-version", secret},
       "-version stands alone, and argument 2 is a positional argument"},
      {"two action flags",
       {"-host", "H", "-resume", "-use", id},
       "-resume and -use are action flags: at most one may be given"},
      {"three action flags",
       {"-host", "H", "-disconnect", "-token", "-forget", id},
       "-disconnect, -token and -forget are action flags: at most one may be given"},
      {"replace alone", {"-host", "H", "-replace"}, "-replace goes only with -storage or -use"},
      {"positional",
       {"-host", "H", "--", secret},
       "argument 4 is a positional argument: the command takes none"},
      {"blank key", {"-host", "H", "-project", "  "}, "the project key of -project is blank"},
      {"long key",
       {"-host", "H", "-project", std::string(1025, 'p')},
       "the project key of -project is 1025 bytes long: at most 1024 are allowed"},
      {"key no UTF-8",
       {"-host", "H", "-project", "caf\xe9"},
       "the project key of -project is no UTF-8"},
      {"bad identifier",
       {"-host", "H", "-use", secret},
       "the value of -use is no connection id (43 characters of base64url)"},
      {"bad forget identifier",
       {"-host", "H", "-forget", secret},
       "the value of -forget is no connection id (43 characters of base64url)"},
  };
  for (const auto& r : rows) {
    testkit::FakeEnvironment env;
    env.cwd = wd;
    Parsed p = parse(r.args, env);
    EXPECT_FALSE(p.valid) << r.name;
    // The whole text is compared, so a private value added anywhere in a reason fails the row.
    EXPECT_EQ(p.reason, r.reason) << r.name;
  }
  // The working directory is the key itself: its name and the error that names it stay out.
  testkit::FakeEnvironment env;
  env.cwd = std::string("/home/caf\xe9");
  // parse only views its arguments through a span. The temporary vector lives until the end of the
  // full expression, and the result holds strings of its own, so the reason can be read here.
  EXPECT_EQ(parse(std::vector<std::string>{"-host", "H"}, env).reason,
            "the working directory is no UTF-8 (give a key of UTF-8 with -project, or run "
            "elsewhere)");
  // The error carries the private path in its message, as a real failure might; the expected
  // reason takes nothing from it.
  env.cwd = fail(Error::system(ErrorKind::notFound, "realpath " + secret + ": gone"));
  EXPECT_EQ(parse(std::vector<std::string>{"-host", "H"}, env).reason,
            "the working directory, the project key without -project, cannot be found");
  // The refusal comes before any directory is stored, so the project stays empty and holds no part
  // of the error.
  EXPECT_EQ(parse(std::vector<std::string>{"-host", "H"}, env).opts.project, "");
}

TEST(Parse, workingDirectory) {
  // calls is how often the directory may be asked for. Several rows make that lookup fail and
  // still expect a valid result or zero calls, which shows that the step is skipped, not that its
  // error is ignored. For "-nope" the flags already fail to read, so validation, where the lookup
  // sits, does not run.
  struct {
    const char* name;
    Result<std::string> working;
    std::vector<std::string> args;
    bool valid;
    int calls;
  } rows[] = {
      {"1024-byte working directory", "/" + std::string(1023, 'w'), {"-host", "H"}, true, 1},
      {"1025-byte working directory", "/" + std::string(1024, 'w'), {"-host", "H"}, false, 1},
      {"working directory that is no UTF-8",
       std::string("/home/caf\xe9"),
       {"-host", "H"},
       false,
       1},
      {"working directory fails",
       fail(Error::system(ErrorKind::notFound, "getcwd: gone")),
       {"-host", "H"},
       false,
       1},
      {"given project needs none",
       fail(Error::system(ErrorKind::notFound, "getcwd: gone")),
       {"-host", "H", "-project", "P"},
       true,
       0},
      {"default storage needs none",
       fail(Error::system(ErrorKind::notFound, "getcwd: gone")),
       {"-set-default-storage", "file"},
       true,
       0},
      {"parse error needs none", "/w", {"-nope"}, false, 0},
  };
  for (const auto& r : rows) {
    testkit::FakeEnvironment env;
    env.cwd = r.working;
    Parsed p = parse(r.args, env);
    EXPECT_EQ(p.valid, r.valid) << r.name;
    EXPECT_EQ(env.cwdCalls, r.calls) << r.name;
    // A failed lookup has no value to dereference, so working is tested first. With calls at 1
    // this leaves the directory of exactly 1024 bytes, which must arrive uncut as the project key.
    if (p.valid && r.working && r.calls == 1) {
      EXPECT_EQ(p.opts.project, *r.working) << r.name;
    }
  }
}

}  // namespace
}  // namespace corvendale::front
