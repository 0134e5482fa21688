#include "front/run.h"

#include <array>
#include <new>
#include <stdexcept>

#include "front/command_line.h"
#include "front/exit_status.h"
#include "front/printed_line.h"
#include "platform/system.h"
#include "service/environment_table.h"
#include "workflow/connect.h"
#include "workflow/output.h"

namespace corvendale::front {

namespace {

// The flags given, as the trace names them. Of the values only those from a fixed vocabulary are
// shown (a host of the table, a storage name, a boolean's word); a project key, a connection id
// or anything mistyped into a flag stays out, as does every name that is no flag of the command.
std::string invocationText(std::span<const std::string> args) {
  static constexpr std::array<std::string_view, 8> flags{
      "host", "project", "storage", "set-default-storage",
      "use",  "resume",  "replace", "disconnect"};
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
    bool known = false;
    for (auto f : flags) known = known || f == name;
    if (!known) {
      out += " (an unknown flag)";
      continue;
    }
    out += " -";
    out += name;
    bool text = name == "host" || name == "project" || name == "storage" ||
                name == "set-default-storage" || name == "use";
    if (text && !value && i + 1 < args.size()) value = args[++i];
    if (!value) continue;
    bool shown = false;
    if (name == "host") shown = service::lookup(*value).has_value();
    if (name == "storage" || name == "set-default-storage") {
      shown = *value == "file" || *value == "keyring" || *value == "default";
    }
    if (!text) shown = *value == "true" || *value == "false";
    // Appended piece by piece: g++ 12 at -O3 reports a false overlap (-Wrestrict) for
    // `const char* + std::string`.
    if (!shown) {
      out += " (a value)";
      continue;
    }
    out += text ? " " : "=";
    out += *value;
  }
  return out;
}

// The error that became the record, one line of the trace per line of its text (a joined error
// lists its members one per line), then the record itself, its URL without the query: the
// query carries the state and the verifier's digest.
void traceAnswer(platform::Trace& trace, workflow::Output record) {
  if (!trace.enabled()) return;
  if (record.cause) {
    std::string text = record.cause->text();
    std::string_view rest = text;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      trace.line("error: " + std::string(rest.substr(0, end)));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  if (auto query = record.url.find('?'); query != std::string::npos) {
    record.url.replace(query, std::string::npos, "?(query not traced)");
  }
  std::string text = line(record);
  if (text.ends_with('\n')) text.pop_back();
  trace.line("record: " + text);
}

}  // namespace

int run(std::span<const std::string> args, const Sink& out, service::Client& c,
        std::string_view stateDir, platform::Services& services) {
  if (services.trace.enabled()) services.trace.line(invocationText(args));
  auto [opts, valid] = parse(args, services.env);
  // Looked up whatever the verdict: the lookup has no side effects.
  std::optional<service::App> app = service::lookup(opts.host);
  bool reachable = app.has_value() || !opts.setDefaultStorage.empty();
  if (valid && reachable && !stateDir.empty()) {
    workflow::Invocation inv{app.value_or(service::App{}), std::move(opts)};
    platform::setStandIn(
        line(workflow::Output{.status = "storage_error", .environment = inv.app.environment}));
    workflow::Output record;
    try {
      record = workflow::connect(stateDir, c, inv, services);
    } catch (const std::bad_alloc&) {
      // Memory ran out. The unwinding freed what the run held and closed its files, the lock
      // file among them; the run answers like any other failure of local state.
      record = workflow::failure(Error::system(ErrorKind::other, "out of memory"));
    } catch (const std::length_error&) {  // a size past what can be allocated at all
      record = workflow::failure(Error::system(ErrorKind::other, "out of memory"));
    }
    // Only a looked-up environment is named; -set-default-storage names none.
    record.environment = inv.app.environment;
    traceAnswer(services.trace, record);
    if (!out(line(record))) return 1;
    return exitStatus(record.status);
  }
  // Nothing was touched and no request was made.
  if (services.trace.enabled()) {
    services.trace.line(!valid       ? "run: the command line is not valid"
                        : !reachable ? "run: the host is not one of the environment table"
                                     : "run: no state directory");
  }
  const workflow::Output invalid{.status = "invalid_arguments"};
  traceAnswer(services.trace, invalid);
  if (!out(line(invalid))) return 1;
  return 2;
}

}  // namespace corvendale::front
