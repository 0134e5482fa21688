#include "base/error.h"

#include <variant>

namespace corvendale {

struct error::node {
  enum class shape { named, system, retry, joined, wrapped };
  node(shape f, std::string t) : form(f), text(std::move(t)) {}
  shape form;
  std::string text;  // own text: name, system text, or wrapping context
  sys kind = sys::none;
  long code = 0;
  std::int64_t seconds = 0;
  std::vector<error> members;  // joined members, or the single wrapped cause
};

namespace {
error make(error::node n) {
  return error(std::make_shared<const error::node>(std::move(n)));
}
error named(const char* name) {
  return make(error::node(error::node::shape::named, name));
}
}  // namespace

namespace errors {
const error unauthorized = named("unauthorized");
const error forbidden = named("forbidden");
const error account_mismatch = named("account_mismatch");
const error unavailable = named("unavailable");
const error invalid_response = named("invalid_response");
}  // namespace errors

error error::system(sys kind, std::string text, long code) {
  node n(node::shape::system, std::move(text));
  n.kind = kind;
  n.code = code;
  return make(std::move(n));
}

error error::retryAfter(std::int64_t seconds) {
  node n(node::shape::retry, "rate_limited");
  n.seconds = seconds;
  return make(std::move(n));
}

error error::join(std::vector<error> members) {
  node n(node::shape::joined, {});
  n.members = std::move(members);
  return make(std::move(n));
}

error error::wrap(std::string context, error cause) {
  node n(node::shape::wrapped, std::move(context));
  n.members.push_back(std::move(cause));
  return make(std::move(n));
}

std::string error::text() const {
  switch (node_->form) {
    case node::shape::joined: {
      std::string out;
      for (const auto& m : node_->members) {
        if (!out.empty()) out += '\n';
        out += m.text();
      }
      return out;
    }
    case node::shape::wrapped:
      return node_->text + ": " + node_->members.front().text();
    default:
      return node_->text;
  }
}

sys error::kind() const {
  if (node_->form == node::shape::wrapped) return node_->members.front().kind();
  return node_->kind;
}

long error::code() const {
  if (node_->form == node::shape::wrapped) return node_->members.front().code();
  return node_->code;
}

std::optional<std::int64_t> error::delay() const {
  if (node_->form == node::shape::retry) return node_->seconds;
  for (const auto& m : node_->members) {
    if (auto d = m.delay()) return d;
  }
  return std::nullopt;
}

namespace {
std::string withContext(const std::string& context, const char* detail) {
  return context.empty() ? detail : context + ": " + detail;
}
}  // namespace

error permissionDenied(std::string context) {
  return error::system(sys::permissionDenied, withContext(context, "permission denied"));
}

error invalidArgument(std::string context) {
  return error::system(sys::invalidArgument, withContext(context, "invalid argument"));
}

}  // namespace corvendale
