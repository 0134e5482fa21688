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
enum class ErrorKind {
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
class Error {
 public:
  // A system error of the given kind; text reads "context: detail".
  static Error system(ErrorKind kind, std::string text, long code = 0);
  // A retry delay in whole seconds; its text is "rate_limited".
  static Error retryAfter(std::int64_t seconds);
  // Several errors in the order in which they arose; the text lists one per line. Never a named
  // value, even with one member.
  static Error join(std::vector<Error> members);
  // The cause with context in front of its text ("context: cause").
  static Error wrap(std::string context, Error cause);

  std::string text() const;

  // Identity: true only for copies of the same value.
  bool is(const Error& other) const { return node_ == other.node_; }

  // The system kind of this error, looking through wrapping (not through joins); ErrorKind::none
  // when it is no system error.
  ErrorKind kind() const;
  long code() const;

  // The delay of a retryAfter anywhere in the chain of wrapped and joined errors.
  std::optional<std::int64_t> delay() const;

  struct Node;
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}

 private:
  std::shared_ptr<const Node> node_;
};

// The five named error values. Their texts are exactly their names.
namespace errors {
extern const Error unauthorized;
extern const Error forbidden;
extern const Error accountMismatch;
extern const Error unavailable;
extern const Error invalidResponse;
}  // namespace errors

// The platform's permission-denied error used by every policy refusal.
Error permissionDenied(std::string context);
// The platform's invalid-argument error.
Error invalidArgument(std::string context);

// A result that must be looked at. Holds a value or an error; never an "ok" error.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
};

inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

}  // namespace corvendale
