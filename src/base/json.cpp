#include "base/json.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
#include "base/utf8.h"

namespace corvendale::json {

bool keyFoldsTo(std::string_view key, std::string_view fieldName) {
  constexpr std::string_view longS = "\xc5\xbf";       // U+017F folds to "s"
  constexpr std::string_view kelvin = "\xe2\x84\xaa";  // U+212A folds to "k"
  std::size_t k = 0;
  for (char f : fieldName) {
    if (k == key.size()) return false;
    char want = asciiLower(f);
    if (asciiLower(key[k]) == want) {
      ++k;
    } else if (want == 's' && key.substr(k, 2) == longS) {
      k += 2;
    } else if (want == 'k' && key.substr(k, 3) == kelvin) {
      k += 3;
    } else {
      return false;
    }
  }
  return k == key.size();
}

std::optional<std::int64_t> integerOf(const Scalar& v) {
  if (v.type != Scalar::Kind::number || !v.integral) return std::nullopt;
  std::int64_t n = 0;
  const char* end = v.text.data() + v.text.size();
  auto [at, ec] = std::from_chars(v.text.data(), end, n);
  if (ec != std::errc() || at != end) return std::nullopt;
  return n;
}

namespace {

constexpr std::size_t maxDepth = 10000;

// A set of bytes, looked up by table.
struct ByteSet {
  bool has[256] = {};
  template <class Predicate>
  constexpr explicit ByteSet(Predicate in) {
    for (int c = 0; c < 256; ++c) has[c] = in(c);
  }
  constexpr bool operator()(char c) const { return has[static_cast<unsigned char>(c)]; }
};

// The bytes at which a string's plain run ends: quotation mark, backslash, control characters
// and every byte of a multi-byte sequence.
constexpr ByteSet stops([](int c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; });
// The bytes JSON allows between tokens.
constexpr ByteSet spaces([](int c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });

// The first byte at or after q (before end) at which a plain run of a string ends: sixteen
// bytes at a time where the processor has SSE2 (every x86-64 one), else eight bytes at a time
// in a word, then byte by byte. In a word with a stop byte the lowest flag marks the first one
// (a false flag can only follow a true one), so on a little-endian machine its position is the
// answer.
const char* plainRun(const char* q, const char* end) {
#if defined(__SSE2__)
  // A signed byte below 0x20 is a control character or a byte of 0x80 and above.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                space = _mm_set1_epi8(0x20);
  while (end - q >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                               _mm_cmplt_epi8(x, space));
    if (int mask = _mm_movemask_epi8(hit); mask != 0)
      return q + std::countr_zero(static_cast<unsigned>(mask));
    q += 16;
  }
#endif
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto zeroByte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  while (end - q >= 8) {
    std::uint64_t x;
    std::memcpy(&x, q, 8);
    std::uint64_t hit = (x & highs) | zeroByte(x ^ (ones * '"')) | zeroByte(x ^ (ones * '\\')) |
                        zeroByte(x & (ones * 0xE0));
    if (hit != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return q + (std::countr_zero(hit) >> 3);
      }
      break;  // the byte loop below finds which one
    }
    q += 8;
  }
  while (q < end && !stops(*q)) ++q;
  return q;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view replacement = "\xef\xbf\xbd";  // U+FFFD

// One pass over the text that checks its form and hands each value to the Slot it belongs to.
// Containers are kept on an explicit stack, so deep nesting costs heap, never the call stack;
// values that no Slot takes are checked and dropped. After a value of the wrong type the pass
// goes on without slots, so that a malformed text is always reported as malformed.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // A failure names source, the offset of the fault and what was expected there; without a
  // source, only what went wrong.
  Result<void> run(Slot root, std::string_view source) {
    if (!document(root)) return fail(failure(source, "malformed text", faultAt_, expected_));
    if (wrongType_) {
      return fail(failure(source, "value of the wrong type", wrongAt_, wrongExpected_));
    }
    return {};
  }

 private:
  struct Frame {
    Slot container;  // no type: its members are skipped
    bool array;
    bool first = true;
  };

  Error failure(std::string_view source, std::string_view what, const char* at,
                std::string_view expected) const {
    if (source.empty()) return Error::system(ErrorKind::other, "json: " + std::string(what));
    std::string text(source);
    text += ": ";
    text += what;
    text += " at byte offset ";
    text += std::to_string(at - begin_);
    text += ": expected ";
    text += expected;
    return Error::system(ErrorKind::other, std::move(text));
  }

  // Where the text stops being JSON, and what would have been; always false.
  bool fault(const char* at, std::string_view expected) {
    faultAt_ = at;
    expected_ = expected;
    return false;
  }

  bool document(Slot root) {
    space();
    if (!value(root)) return false;
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      space();
      if (p_ == end_ || *p_ != (f.array ? ']' : '}')) {
        if (f.first) {
          if (f.array) {
            if (p_ == end_) return fault(p_, "a value or ']'");
          } else if (p_ == end_ || *p_ != '"') {
            return fault(p_, "a member's name or '}'");
          }
        } else {
          if (p_ == end_ || *p_ != ',') return fault(p_, f.array ? "',' or ']'" : "',' or '}'");
          ++p_;
          space();
          if (!f.array && (p_ == end_ || *p_ != '"')) return fault(p_, "a member's name");
        }
      } else {
        ++p_;
        Slot closed = f.container;
        stack_.pop_back();
        if (closed.type != nullptr && closed.type->end != nullptr) closed.type->end(closed.target);
        continue;
      }
      f.first = false;
      if (f.array) {
        if (!value({})) return false;
        continue;
      }
      Scalar key{Scalar::Kind::string};
      if (!string(key)) return false;
      space();
      if (p_ == end_ || *p_ != ':') return fault(p_, "':'");
      ++p_;
      space();
      Slot next;
      if (f.container.type != nullptr && !wrongType_) {
        next = f.container.type->member(f.container.target, key);
      }
      if (!value(next)) return false;
    }
    space();
    return p_ == end_ || fault(p_, "the end of the text");
  }

  // Most often one space, or a line feed and the indentation of the next line: after each byte
  // of white space a run of spaces is skipped sixteen at a time where SSE2 is at hand.
  void space() {
    while (p_ < end_ && spaces(*p_)) {
      ++p_;
#if defined(__SSE2__)
      while (end_ - p_ >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
        auto others =
            static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(' '))));
        if ((others & 0xffff) != 0) {
          p_ += std::countr_zero(others);
          break;
        }
        p_ += 16;
      }
#endif
    }
  }

  // Reads a Scalar, or opens a container; false when the text is malformed.
  bool value(Slot s) {
    if (p_ == end_) return fault(p_, "a value");
    if (wrongType_) s = {};
    const char* at = p_;
    switch (*p_) {
      case '{':
        ++p_;
        if (s.type != nullptr && !s.type->object(s.target)) s = typeError(at, s);
        return open(s, false);
      case '[':
        ++p_;
        if (s.type != nullptr) s = typeError(at, s);  // no field holds an array
        return open(s, true);
      case '"': {
        Scalar v{Scalar::Kind::string};
        return string(v) && apply(s, v, at);
      }
      case 't':
        return literal("true") && apply(s, boolean(true), at);
      case 'f':
        return literal("false") && apply(s, boolean(false), at);
      case 'n':
        return literal("null") && apply(s, {Scalar::Kind::null}, at);
      default: {
        Scalar v{Scalar::Kind::number};
        return number(v) && apply(s, v, at);
      }
    }
  }

  static Scalar boolean(bool b) {
    Scalar v{Scalar::Kind::boolean};
    v.boolean = b;
    return v;
  }

  bool apply(Slot s, const Scalar& v, const char* at) {
    if (s.type != nullptr && !s.type->value(s.target, v)) typeError(at, s);
    return true;
  }

  // The first value of the wrong type is the one reported.
  Slot typeError(const char* at, Slot s) {
    if (!wrongType_) {
      wrongAt_ = at;
      wrongExpected_ = s.type->expected;
    }
    wrongType_ = true;
    return {};
  }

  bool open(Slot s, bool array) {
    if (stack_.size() == maxDepth) return fault(p_ - 1, "at most 10000 levels of nesting");
    stack_.push_back({s, array});
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return fault(p_, word);  // word is a literal: it outlives the reader
    }
    p_ += word.size();
    return true;
  }

  bool digits() {
    const char* from = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != from || fault(p_, "a digit");
  }

  bool number(Scalar& out) {
    const char* from = p_;
    if (*p_ == '-') {
      ++p_;
      if (p_ == end_ || !(*p_ >= '0' && *p_ <= '9')) return fault(p_, "a digit");
    } else if (!(*p_ >= '0' && *p_ <= '9')) {
      return fault(p_, "a value");
    }
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    out.integral = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      out.integral = false;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      out.integral = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    out.text = std::string_view(from, static_cast<std::size_t>(p_ - from));
    return true;
  }

  // At a quotation mark: reads the string. A string without escapes and without invalid UTF-8
  // is handed on as the document's own bytes; any other is decoded into a buffer.
  bool string(Scalar& out) {
    const char* from = ++p_;
    const char* q = from;
    for (;;) {
      q = plainRun(q, end_);
      if (q == end_) return fault(q, "'\"' to end the string");
      if (*q == '"') {
        out.text = std::string_view(from, static_cast<std::size_t>(q - from));
        out.stable = true;
        p_ = q + 1;
        return true;
      }
      if (static_cast<unsigned char>(*q) < 0x80) break;
      std::size_t n = sequenceAt(q);
      if (n == 0) break;
      q += n;
    }
    buffer_.assign(from, q);
    for (;;) {
      if (q == end_) return fault(q, "'\"' to end the string");
      unsigned char c = static_cast<unsigned char>(*q);
      if (c == '"') break;
      if (c < 0x20) return fault(q, "a control character written as an escape");
      if (c == '\\') {
        if (!escape(q)) return false;
      } else if (c >= 0x80) {
        std::size_t n = sequenceAt(q);
        if (n == 0) {
          buffer_ += replacement;
          ++q;
        } else {
          buffer_.append(q, n);
          q += n;
        }
      } else {
        const char* run = q;
        q = plainRun(q, end_);
        buffer_.append(run, q);
      }
    }
    out.text = buffer_;
    out.stable = false;
    p_ = q + 1;
    return true;
  }

  std::size_t sequenceAt(const char* q) const {
    return runeAt(std::string_view(q, static_cast<std::size_t>(end_ - q)), 0).length;
  }

  // Four hexadecimal digits at q, or -1.
  long hex4(const char* q) const {
    if (end_ - q < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hexDigit(q[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // At a backslash: appends what the escape stands for and moves past it.
  bool escape(const char*& q) {
    constexpr std::string_view anEscape = "one of \" \\ / b f n r t u after '\\'";
    if (end_ - q < 2) return fault(q + 1, anEscape);
    char e = q[1];
    q += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        buffer_ += e;
        return true;
      case 'b':
        buffer_ += '\b';
        return true;
      case 'f':
        buffer_ += '\f';
        return true;
      case 'n':
        buffer_ += '\n';
        return true;
      case 'r':
        buffer_ += '\r';
        return true;
      case 't':
        buffer_ += '\t';
        return true;
      case 'u':
        break;
      default:
        return fault(q - 1, anEscape);
    }
    long cp = hex4(q);
    if (cp < 0) return fault(q, "four hexadecimal digits");
    q += 4;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      long low = end_ - q >= 6 && q[0] == '\\' && q[1] == 'u' ? hex4(q + 2) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        q += 6;
        appendUtf8(buffer_, 0x10000 + ((static_cast<char32_t>(cp) - 0xD800) << 10) +
                                (static_cast<char32_t>(low) - 0xDC00));
        return true;
      }
      buffer_ += replacement;
      return true;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      buffer_ += replacement;
      return true;
    }
    appendUtf8(buffer_, static_cast<char32_t>(cp));
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<Frame> stack_;
  std::string buffer_;
  bool wrongType_ = false;
  const char* faultAt_ = nullptr;
  std::string_view expected_;
  const char* wrongAt_ = nullptr;
  std::string_view wrongExpected_;
};

}  // namespace

Result<void> decodeInto(std::string_view text, Slot root) {
  return Reader(text).run(root, {});
}

Result<void> decodeInto(std::string_view text, Slot root, std::string_view source) {
  return Reader(text).run(root, source.empty() ? std::string_view("json") : source);
}

// ---- encoding -------------------------------------------------------------------------------

namespace {

// The ASCII bytes written as they are: everything from space on but quotation mark and
// backslash, and for Escaping::html also "<", ">" and "&".
struct PlainTable {
  bool plain[128] = {};
  constexpr explicit PlainTable(bool html) {
    for (int c = 0x20; c < 0x80; ++c) {
      plain[c] = c != '"' && c != '\\' && !(html && (c == '<' || c == '>' || c == '&'));
    }
  }
};
constexpr PlainTable htmlPlain(true);
constexpr PlainTable allPlain(false);

}  // namespace

// Runs of characters that need no escape are appended whole: most text is such a run.
void appendString(std::string& out, std::string_view s, Escaping e) {
  static constexpr char hex[] = "0123456789abcdef";
  const bool* plain = e == Escaping::html ? htmlPlain.plain : allPlain.plain;
  out += '"';
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto zeroByte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const bool html = e == Escaping::html;
  std::size_t i = 0;
  std::size_t run = 0;  // start of the run not yet appended
  while (i < s.size()) {
    if (s.size() - i >= 8) {  // eight plain ASCII bytes at a time
      std::uint64_t x;
      std::memcpy(&x, s.data() + i, 8);
      std::uint64_t hit = (x & highs) | zeroByte(x ^ (ones * '"')) | zeroByte(x ^ (ones * '\\')) |
                          zeroByte(x & (ones * 0xE0));
      if (html) {
        hit |= zeroByte(x ^ (ones * '<')) | zeroByte(x ^ (ones * '>')) | zeroByte(x ^ (ones * '&'));
      }
      if (hit == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 && plain[c]) {
      ++i;
      continue;
    }
    Rune r = runeAt(s, i);
    if (c >= 0x80 && r.length != 0 && r.cp != 0x2028 && r.cp != 0x2029) {
      i += r.length;
      continue;
    }
    out.append(s.substr(run, i - run));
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
        if (c < 0x80) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else if (r.length == 0) {
          out += "\\ufffd";
        } else {
          out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
        }
    }
    i += r.length == 0 ? 1 : r.length;  // a malformed byte is replaced alone
    run = i;
  }
  out.append(s.substr(run));
  out += '"';
}

void Writer::string(std::string_view s) {
  appendString(out_, s, escaping_);
}

void Writer::integer(std::int64_t v) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  out_.append(digits, end);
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
  if (spill_ && out_.size() >= piece_) {
    spill_(out_);
    out_.clear();
  }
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
