#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvendale {

// What a system error means to the program; the code itself is kept for diagnostics only.
enum class sys {
  none,  // not a system error
  notFound,
  alreadyExists,
  permissionDenied,
  invalidArgument,
  other,
};

// An error value. Copies share one immutable node, so identity survives copying: the five named
// values are recognised by identity only, never by their text. Texts never carry secrets or
// request and response data.
class error {
 public:
  // A system error of the given kind; text reads "context: detail".
  static error system(sys kind, std::string text, long code = 0);
  // A retry delay in whole seconds; its text is "rate_limited".
  static error retryAfter(std::int64_t seconds);
  // Several errors in the order in which they arose; the text lists one per line. Never a named
  // value, even with one member.
  static error join(std::vector<error> members);
  // The cause with context in front of its text ("context: cause").
  static error wrap(std::string context, error cause);

  std::string text() const;

  // Identity: true only for copies of the same value.
  bool is(const error& other) const { return node_ == other.node_; }

  // The system kind of this error, looking through wrapping (not through joins); sys::none when
  // it is no system error.
  sys kind() const;
  long code() const;

  // The delay of a retryAfter anywhere in the chain of wrapped and joined errors.
  std::optional<std::int64_t> delay() const;

  struct node;
  explicit error(std::shared_ptr<const node> n) : node_(std::move(n)) {}

 private:
  std::shared_ptr<const node> node_;
};

// The five named error values. Their texts are exactly their names.
namespace errors {
extern const error unauthorized;
extern const error forbidden;
extern const error account_mismatch;
extern const error unavailable;
extern const error invalid_response;
}  // namespace errors

// The platform's permission-denied error used by every policy refusal.
error permissionDenied(std::string context);
// The platform's invalid-argument error.
error invalidArgument(std::string context);

// A result that must be looked at. Holds a value or an error; never an "ok" error.
template <class T>
class [[nodiscard]] result : public std::expected<T, error> {
 public:
  using std::expected<T, error>::expected;
  result() = default;
};

inline std::unexpected<error> fail(error e) {
  return std::unexpected<error>(std::move(e));
}

}  // namespace corvendale
