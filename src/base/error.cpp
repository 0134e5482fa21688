/*
 * Builds error values as immutable nodes and answers questions about them by walking those nodes.
 * The factories fill a Node and hand it to make, which puts it behind a shared pointer to const.
 * The readers then recurse through members: text visits them all, kind and code follow wraps
 * alone, and delay searches wraps and joins depth first.
 */
#include "base/error.h"

#include <variant>

namespace corvendale {

// The form decides which fields count: the rest keep their defaults, which kind, code and delay
// rely on for nodes that never set them.
struct Error::Node {
  enum class Shape { named, system, retry, joined, wrapped };
  Node(Shape f, std::string t) : form(f), text(std::move(t)) {}
  Shape form;
  std::string text;  // own text: name, system text, or wrapping context
  ErrorKind kind = ErrorKind::none;
  long code = 0;
  std::int64_t seconds = 0;
  // A wrapped node has exactly one member, since the readers call front() without checking.
  std::vector<Error> members;  // joined members, or the single wrapped cause
};

namespace {
// Each call allocates a new node, so two errors built from equal parts still differ under is().
Error make(Error::Node n) {
  return Error(std::make_shared<const Error::Node>(std::move(n)));
}
Error named(const char* name) {
  return make(Error::Node(Error::Node::Shape::named, name));
}
}  // namespace

namespace errors {
const Error unauthorized = named("unauthorized");
const Error forbidden = named("forbidden");
const Error accountMismatch = named("account_mismatch");
const Error unavailable = named("unavailable");
const Error invalidResponse = named("invalid_response");
}  // namespace errors

Error Error::system(ErrorKind kind, std::string text, long code) {
  Node n(Node::Shape::system, std::move(text));
  n.kind = kind;
  n.code = code;
  return make(std::move(n));
}

Error Error::retryAfter(std::int64_t seconds) {
  Node n(Node::Shape::retry, "rate_limited");
  n.seconds = seconds;
  return make(std::move(n));
}

Error Error::join(std::vector<Error> members) {
  Node n(Node::Shape::joined, {});
  n.members = std::move(members);
  return make(std::move(n));
}

Error Error::wrap(std::string context, Error cause) {
  Node n(Node::Shape::wrapped, std::move(context));
  n.members.push_back(std::move(cause));
  return make(std::move(n));
}

std::string Error::text() const {
  switch (node_->form) {
    case Node::Shape::joined: {
      std::string out;
      for (const auto& m : node_->members) {
        // The newline depends on the text so far, so leading members with empty text leave no
        // blank line.
        if (!out.empty()) out += '\n';
        out += m.text();
      }
      return out;
    }
    case Node::Shape::wrapped:
      return node_->text + ": " + node_->members.front().text();
    default:
      return node_->text;
  }
}

ErrorKind Error::kind() const {
  // A join falls through to its own default, none, whatever its members are.
  if (node_->form == Node::Shape::wrapped) return node_->members.front().kind();
  return node_->kind;
}

long Error::code() const {
  if (node_->form == Node::Shape::wrapped) return node_->members.front().code();
  return node_->code;
}

std::optional<std::int64_t> Error::delay() const {
  if (node_->form == Node::Shape::retry) return node_->seconds;
  for (const auto& m : node_->members) {
    // The first delay in member order wins, not the longest: delays of 4 and then 8 give 4.
    if (auto d = m.delay()) return d;
  }
  return std::nullopt;
}

namespace {
std::string withContext(const std::string& context, const char* detail) {
  return context.empty() ? detail : context + ": " + detail;
}
}  // namespace

Error permissionDenied(std::string context) {
  return Error::system(ErrorKind::permissionDenied, withContext(context, "permission denied"));
}

Error invalidArgument(std::string context) {
  return Error::system(ErrorKind::invalidArgument, withContext(context, "invalid argument"));
}

}  // namespace corvendale
