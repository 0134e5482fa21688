#include "base/json.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace corvendale::json {

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

namespace {

// Applies SAX events to the slots of the target. Values below a key that no field takes are
// skipped by depth alone, so hostile nesting costs no memory here.
class Decoder {
 public:
  explicit Decoder(Slot root) : next_(root) {}

  bool null() { return apply({Scalar::Kind::null}); }
  bool boolean(bool v) {
    Scalar s{Scalar::Kind::boolean};
    s.boolean = v;
    return apply(s);
  }
  bool number_integer(std::int64_t v) {
    Scalar s{Scalar::Kind::integer};
    s.integer = v;
    return apply(s);
  }
  bool number_unsigned(std::uint64_t v) {
    Scalar s{Scalar::Kind::unsignedInteger};
    s.unsignedInteger = v;
    return apply(s);
  }
  bool number_float(double, const std::string&) { return apply({Scalar::Kind::floating}); }
  bool string(std::string& v) {
    Scalar s{Scalar::Kind::string};
    s.text = v;
    return apply(s);
  }
  bool binary(std::vector<std::uint8_t>&) { return typeError(); }

  bool start_object(std::size_t) {
    if (skipping_ > 0 || next_.type == nullptr) {
      ++skipping_;
      return true;
    }
    if (!next_.type->object(next_.target)) return typeError();
    open_.push_back(next_);
    return true;
  }
  bool key(std::string& k) {
    if (skipping_ > 0) return true;
    next_ = open_.back().type->member(open_.back().target, k);
    return true;
  }
  bool end_object() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      open_.pop_back();
    }
    return true;
  }
  bool start_array(std::size_t) {
    // No record holds an array; one is only ever skipped.
    if (skipping_ > 0 || next_.type == nullptr) {
      ++skipping_;
      return true;
    }
    return typeError();
  }
  bool end_array() {
    --skipping_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    syntax_ = true;
    return false;
  }

  bool wrongType() const { return wrongType_; }

 private:
  bool apply(const Scalar& v) {
    if (skipping_ > 0 || next_.type == nullptr) return true;
    if (!next_.type->value(next_.target, v)) return typeError();
    return true;
  }
  bool typeError() {
    wrongType_ = true;
    return false;
  }

  Slot next_;
  std::vector<Slot> open_;
  int skipping_ = 0;
  bool wrongType_ = false;
  bool syntax_ = false;
};

}  // namespace

Result<void> decodeInto(std::string_view text, Slot root) {
  Decoder d(root);
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &d,
                                      nlohmann::json::input_format_t::json, true);
  if (ok) return {};
  if (d.wrongType()) return fail(Error::system(ErrorKind::other, "json: value of the wrong type"));
  return fail(Error::system(ErrorKind::other, "json: malformed text"));
}

// ---- encoding -------------------------------------------------------------------------------

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is invalid (overlong
// forms, surrogates and values past U+10FFFF included).
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    cp = ((c & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    cp = ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void appendString(std::string& out, std::string_view s, Escaping e) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || (e == Escaping::html && (c == '<' || c == '>' || c == '&'))) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t n = utf8Length(s, i, cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

void Writer::string(std::string_view s) {
  appendString(out_, s, escaping_);
}

void Writer::integer(std::int64_t v) {
  out_ += std::to_string(v);
}

void Writer::newline() {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::beginObject() {
  out_ += '{';
  ++depth_;
  members_ += 'n';
}

void Writer::key(std::string_view k) {
  if (members_.back() == 'y') out_ += ',';
  members_.back() = 'y';
  if (layout_ == Layout::indented) newline();
  appendString(out_, k, escaping_);
  out_ += layout_ == Layout::indented ? ": " : ":";
}

void Writer::endObject() {
  --depth_;
  bool any = members_.back() == 'y';
  members_.pop_back();
  if (any && layout_ == Layout::indented) newline();
  out_ += '}';
}

}  // namespace corvendale::json
