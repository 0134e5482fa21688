#include "front/command_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/identifier.h"
#include "base/utf8.h"
#include "service/environment_table.h"
#include "state/storage.h"

namespace corvendale::front {

using workflow::Options;

namespace {

enum class Kind { text, boolean };

struct Flag {
  std::string_view name;
  Kind type;
  std::string Options::*text = nullptr;
  bool Options::*boolean = nullptr;
};

// The flags in the order in which they are defined: the eight of a sign-in's life, then those that
// hand a caller what it would otherwise reach around the command for.
constexpr std::array<Flag, 11> flags{{
    {"host", Kind::text, &Options::host},
    {"project", Kind::text, &Options::project},
    {"storage", Kind::text, &Options::storage},
    {"set-default-storage", Kind::text, &Options::setDefaultStorage},
    {"resume", Kind::boolean, nullptr, &Options::resume},
    {"use", Kind::text, &Options::use},
    {"replace", Kind::boolean, nullptr, &Options::replace},
    {"disconnect", Kind::boolean, nullptr, &Options::disconnect},
    {"token", Kind::boolean, nullptr, &Options::token},
    {"forget", Kind::text, &Options::forget},
    {"version", Kind::boolean, nullptr, &Options::version},
}};

const Flag* find(std::string_view name) {
  for (const auto& f : flags) {
    if (f.name == name) return &f;
  }
  return nullptr;  // "h" and "help" included: asking for help is no valid invocation
}

// The boolean spellings the flag grammar has always accepted, and no others.
std::optional<bool> parseBool(std::string_view v) {
  static constexpr std::array<std::string_view, 6> yes{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> no{"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(yes.begin(), yes.end(), v) != yes.end()) return true;
  if (std::find(no.begin(), no.end(), v) != no.end()) return false;
  return std::nullopt;
}

struct Scan {
  Options opts;
  std::set<std::string_view> given;  // every distinct flag that appeared, whatever its value
  std::vector<std::string> positional;
  std::size_t firstPositional = 0;  // the argument number (from 1) of the first positional one
  std::string reason;               // why the command line is not valid, for the trace
};

// "argument 3": where on the command line, by number, since its text may be private.
std::string argument(std::size_t index) {
  return "argument " + std::to_string(index + 1);
}

// Reads flags into s until the first argument that is not one; the rest is positional. False on
// a parse error, with its reason in s.reason: the flag's name when it is one of the command's,
// else only the argument's number.
bool readFlags(std::span<const std::string> args, Scan& s) {
  std::size_t i = 0;
  while (i < args.size()) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // a lone "-" is positional too
    std::size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) {
      ++i;  // "--" ends the flags and is itself dropped
      break;
    }
    std::string_view name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      s.reason = argument(i) + " is no flag: a flag is one or two dashes and a name";
      return false;
    }
    const std::size_t at = i++;
    std::string_view value;
    bool hasValue = false;
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Flag* f = find(name);
    if (f == nullptr) {
      s.reason = name == "h" || name == "help"
                     ? argument(at) + " asks for help (-" + std::string(name) +
                           "), which is no invocation of the command"
                     : argument(at) + " is an unknown flag";
      return false;
    }
    if (f->type == Kind::boolean) {
      std::optional<bool> v = hasValue ? parseBool(value) : true;
      if (!v) {
        s.reason = "-" + std::string(f->name) +
                   " is a boolean flag: bare, or =true or =false, and the value given is neither";
        return false;
      }
      s.opts.*(f->boolean) = *v;
    } else {
      if (!hasValue) {
        if (i == args.size()) {
          s.reason = "-" + std::string(f->name) + " has no value: it is the last argument";
          return false;
        }
        value = args[i++];  // whatever it holds, even "-resume"
      }
      s.opts.*(f->text) = std::string(value);
    }
    s.given.insert(f->name);
  }
  s.firstPositional = i;
  s.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return true;
}

// Unicode White_Space, the set that the trimming of a project key has always used.
bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Rune r = runeAt(s, i);
    if (r.length == 0 || !isSpace(r.cp)) return false;
    i += r.length;
  }
  return true;
}

bool builtin(std::string_view storage) {
  return valueNamed<state::Storage>(storage).has_value();
}

// A flag that stands alone (-set-default-storage, -version): no other flag beside it, whatever
// its value, and no positional argument.
bool alone(Scan& s, std::string_view flag) {
  if (s.given.size() != 1) {
    std::string others;
    for (std::string_view g : s.given) {
      if (g != flag) others += (others.empty() ? "-" : ", -") + std::string(g);
    }
    s.reason = "-" + std::string(flag) + " stands alone, and " + others + " was given beside it";
    return false;
  }
  if (!s.positional.empty()) {
    s.reason = "-" + std::string(flag) + " stands alone, and " + argument(s.firstPositional) +
               " is a positional argument";
    return false;
  }
  return true;
}

bool validate(Scan& s, platform::Environment& env) {
  Options& o = s.opts;
  auto invalid = [&](std::string why) {
    s.reason = std::move(why);
    return false;
  };
  if (!o.setDefaultStorage.empty()) {
    if (!alone(s, "set-default-storage")) return false;
    if (!builtin(o.setDefaultStorage)) {
      return invalid("-set-default-storage takes file or keyring, exactly");
    }
    return true;
  }
  if (o.version) return alone(s, "version");
  const bool given = !o.project.empty();
  const std::string key = given ? "the project key of -project" : "the working directory";
  if (!given) {
    auto wd = env.workingDirectory();
    // The error names the directory, which is the project key: the trace keeps it out.
    if (!wd)
      return invalid("the working directory, the project key without -project, cannot be found");
    o.project = std::move(*wd);
  }
  // The key is kept and compared as text, and bytes that are no UTF-8 would be changed on their
  // way into the configuration (into U+FFFD), so that the key could meet another project's.
  if (!validUtf8(o.project)) {
    return invalid(key + " is no UTF-8" +
                   (given ? "" : " (give a key of UTF-8 with -project, or run elsewhere)"));
  }
  std::vector<std::string_view> actions;
  if (!o.storage.empty()) actions.push_back("-storage");
  if (o.resume) actions.push_back("-resume");
  if (!o.use.empty()) actions.push_back("-use");
  if (o.disconnect) actions.push_back("-disconnect");
  if (o.token) actions.push_back("-token");
  if (!o.forget.empty()) actions.push_back("-forget");
  if (actions.size() > 1) {
    std::string named;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      named += (i == 0 ? "" : i + 1 == actions.size() ? " and " : ", ") + std::string(actions[i]);
    }
    return invalid(named + " are action flags: at most one may be given");
  }
  if (!s.positional.empty()) {
    return invalid(argument(s.firstPositional) +
                   " is a positional argument: the command takes none");
  }
  // Only a blank project is refused; the key itself keeps its white space.
  if (blank(o.project)) return invalid(key + " is blank");
  if (o.project.size() > 1024) {
    return invalid(key + " is " + std::to_string(o.project.size()) +
                   " bytes long: at most 1024 are allowed");
  }
  if (!o.storage.empty() && o.storage != workflow::defaultStorageWord && !builtin(o.storage)) {
    return invalid("-storage takes file, keyring or default, exactly");
  }
  if (!o.use.empty() && !validId(o.use)) {
    return invalid("the value of -use is no connection id (43 characters of base64url)");
  }
  if (!o.forget.empty() && !validId(o.forget)) {
    return invalid("the value of -forget is no connection id (43 characters of base64url)");
  }
  if (o.replace && o.storage.empty() && o.use.empty()) {
    return invalid("-replace goes only with -storage or -use");
  }
  return true;
}

}  // namespace

Parsed parse(std::span<const std::string> args, platform::Environment& env) {
  Scan s;
  bool valid = readFlags(args, s) && validate(s, env);
  return {std::move(s.opts), valid, valid ? std::string() : std::move(s.reason)};
}

std::string invocationText(std::span<const std::string> args) {
  std::string out = "run:";
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--" || a == "-" || !a.starts_with('-')) {
      out += " (and " + std::to_string(args.size() - i) + " more arguments)";
      break;
    }
    a.remove_prefix(a.starts_with("--") ? 2 : 1);
    auto eq = a.find('=');
    std::string_view name = a.substr(0, eq);
    std::optional<std::string_view> value;
    if (eq != std::string_view::npos) value = a.substr(eq + 1);
    const Flag* f = find(name);
    if (f == nullptr) {
      out += " (an unknown flag)";
      continue;
    }
    out += " -";
    out += name;
    bool text = f->type == Kind::text;
    if (text && !value && i + 1 < args.size()) value = args[++i];
    if (!value) continue;
    bool shown = false;
    if (name == "host") shown = service::lookup(*value).has_value();
    if (name == "storage" || name == "set-default-storage") {
      shown = builtin(*value) || *value == workflow::defaultStorageWord;
    }
    if (!text) shown = *value == "true" || *value == "false";
    if (!shown) {
      out += " (a value)";
      continue;
    }
    // Appended piece by piece: g++ 12 at -O3 reports a false overlap (-Wrestrict) for
    // `const char* + std::string`.
    out += text ? " " : "=";
    out += *value;
  }
  return out;
}

}  // namespace corvendale::front
