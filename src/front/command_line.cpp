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

// The eight flags in the order in which they are defined.
constexpr std::array<Flag, 8> flags{{
    {"host", Kind::text, &Options::host},
    {"project", Kind::text, &Options::project},
    {"storage", Kind::text, &Options::storage},
    {"set-default-storage", Kind::text, &Options::setDefaultStorage},
    {"resume", Kind::boolean, nullptr, &Options::resume},
    {"use", Kind::text, &Options::use},
    {"replace", Kind::boolean, nullptr, &Options::replace},
    {"disconnect", Kind::boolean, nullptr, &Options::disconnect},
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
};

// Reads flags into s until the first argument that is not one; the rest is positional. False on
// a parse error.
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
    if (name.empty() || name[0] == '-' || name[0] == '=') return false;
    ++i;
    std::string_view value;
    bool hasValue = false;
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Flag* f = find(name);
    if (f == nullptr) return false;
    if (f->type == Kind::boolean) {
      std::optional<bool> v = hasValue ? parseBool(value) : true;
      if (!v) return false;
      s.opts.*(f->boolean) = *v;
    } else {
      if (!hasValue) {
        if (i == args.size()) return false;
        value = args[i++];  // whatever it holds, even "-resume"
      }
      s.opts.*(f->text) = std::string(value);
    }
    s.given.insert(f->name);
  }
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

bool validate(Scan& s, platform::Environment& env) {
  Options& o = s.opts;
  if (!o.setDefaultStorage.empty()) {
    return s.given.size() == 1 && s.positional.empty() && builtin(o.setDefaultStorage);
  }
  if (o.project.empty()) {
    auto wd = env.workingDirectory();
    if (!wd) return false;
    o.project = std::move(*wd);
  }
  // The key is kept and compared as text, and bytes that are no UTF-8 would be changed on their
  // way into the configuration (into U+FFFD), so that the key could meet another project's.
  if (!validUtf8(o.project)) return false;
  int actions = (!o.storage.empty() ? 1 : 0) + (o.resume ? 1 : 0) + (!o.use.empty() ? 1 : 0) +
                (o.disconnect ? 1 : 0);
  if (actions > 1) return false;
  if (!s.positional.empty()) return false;
  // Only a blank project is refused; the key itself keeps its white space.
  if (blank(o.project)) return false;
  if (o.project.size() > 1024) return false;
  if (!o.storage.empty() && o.storage != workflow::defaultStorageWord && !builtin(o.storage)) {
    return false;
  }
  if (!o.use.empty() && !validId(o.use)) return false;
  if (o.replace && o.storage.empty() && o.use.empty()) return false;
  return true;
}

}  // namespace

Parsed parse(std::span<const std::string> args, platform::Environment& env) {
  Scan s;
  bool valid = readFlags(args, s) && validate(s, env);
  return {std::move(s.opts), valid};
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
