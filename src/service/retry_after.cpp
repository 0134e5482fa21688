#include "service/retry_after.h"

#include <array>
#include <limits>
#include <optional>
#include <span>

namespace corvendale::service {

namespace {

// A decimal integer with an optional sign and nothing else, saturated to the 64-bit range.
std::optional<std::int64_t> decimal(std::string_view v) {
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  std::int64_t n = 0;
  bool saturated = false;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Accumulate toward the sign's bound so that INT64_MIN itself is reachable.
    if (!saturated) {
      if (negative) {
        if (n < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
          saturated = true;
        } else {
          n = n * 10 - digit;
        }
      } else if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        saturated = true;
      } else {
        n = n * 10 + digit;
      }
    }
  }
  if (saturated) {
    return negative ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
  }
  return n;
}

// A cursor over a date text; every step demands its exact form.
struct Scanner {
  std::string_view rest;
  bool ok = true;

  void literal(std::string_view s) {
    if (ok && rest.starts_with(s)) {
      rest.remove_prefix(s.size());
    } else {
      ok = false;
    }
  }
  // Exactly width digits; with padded, a leading space may stand for a zero.
  int digits(std::size_t width, bool padded = false) {
    if (!ok || rest.size() < width) return ok = false, 0;
    int v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      char c = rest[i];
      if (padded && i == 0 && c == ' ' && width > 1) continue;
      if (c < '0' || c > '9') return ok = false, 0;
      v = v * 10 + (c - '0');
    }
    rest.remove_prefix(width);
    return v;
  }
  // One of the names; its index.
  int name(std::span<const std::string_view> names) {
    for (std::size_t i = 0; ok && i < names.size(); ++i) {
      if (rest.starts_with(names[i])) {
        rest.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok = false;
    return 0;
  }
};

constexpr std::array<std::string_view, 7> shortDays{"Mon", "Tue", "Wed", "Thu",
                                                    "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> longDays{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                   "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Civil {
  int year, month, day, hour, minute, second;
};

std::optional<std::int64_t> unixTime(const Civil& c) {
  using namespace std::chrono;
  year_month_day date{year{c.year}, month{static_cast<unsigned>(c.month)},
                      day{static_cast<unsigned>(c.day)}};
  if (!date.ok() || c.hour > 23 || c.minute > 59 || c.second > 60) return std::nullopt;
  auto days = sys_days{date}.time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

void clockTime(Scanner& s, Civil& c) {
  c.hour = s.digits(2);
  s.literal(":");
  c.minute = s.digits(2);
  s.literal(":");
  c.second = s.digits(2);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::int64_t> imfFixdate(std::string_view v) {
  Scanner s{v};
  Civil c{};
  s.name(shortDays);
  s.literal(", ");
  c.day = s.digits(2);
  s.literal(" ");
  c.month = s.name(months) + 1;
  s.literal(" ");
  c.year = s.digits(4);
  s.literal(" ");
  clockTime(s, c);
  s.literal(" GMT");
  if (!s.ok || !s.rest.empty()) return std::nullopt;
  return unixTime(c);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years ahead of now is the
// most recent past year with those digits.
std::optional<std::int64_t> rfc850(std::string_view v, int nowYear) {
  Scanner s{v};
  Civil c{};
  s.name(longDays);
  s.literal(", ");
  c.day = s.digits(2);
  s.literal("-");
  c.month = s.name(months) + 1;
  s.literal("-");
  int yy = s.digits(2);
  s.literal(" ");
  clockTime(s, c);
  s.literal(" GMT");
  if (!s.ok || !s.rest.empty()) return std::nullopt;
  c.year = nowYear / 100 * 100 + yy;
  if (c.year > nowYear + 50) c.year -= 100;
  return unixTime(c);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::int64_t> asctime(std::string_view v) {
  Scanner s{v};
  Civil c{};
  s.name(shortDays);
  s.literal(" ");
  c.month = s.name(months) + 1;
  s.literal(" ");
  c.day = s.digits(2, true);
  s.literal(" ");
  clockTime(s, c);
  s.literal(" ");
  c.year = s.digits(4);
  if (!s.ok || !s.rest.empty()) return std::nullopt;
  return unixTime(c);
}

}  // namespace

std::int64_t retryDelay(std::string_view retryAfter, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  constexpr std::int64_t least = 3;
  std::int64_t d = 0;
  if (auto n = decimal(retryAfter)) {
    d = *n;
  } else {
    int nowYear = static_cast<int>(year_month_day{floor<days>(now)}.year());
    auto moment = imfFixdate(retryAfter);
    if (!moment) moment = rfc850(retryAfter, nowYear);
    if (!moment) moment = asctime(retryAfter);
    if (moment) {
      // The whole seconds from now to the moment, truncated toward zero, plus one; counted in
      // seconds so that a date far ahead cannot overflow a finer clock.
      auto whole = floor<seconds>(now);
      bool fraction = now > whole;
      std::int64_t k = *moment - whole.time_since_epoch().count();
      d = (fraction && k > 0 ? k - 1 : k) + 1;
    }
  }
  return d > least ? d : least;
}

}  // namespace corvendale::service
