#include "front/run.h"

#include <new>
#include <stdexcept>

#include "front/command_line.h"
#include "front/printed_line.h"
#include "platform/stand_in.h"
#include "service/environment_table.h"
#include "workflow/connect.h"
#include "workflow/output.h"

namespace corvendale::front {

namespace {

// The error that became the record, one line of the trace per line of its text (a joined error
// lists its members one per line), then the record itself, its URL without the query (the
// query carries the state and the verifier's digest) and without the token of -token.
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
  const bool token = !record.accessToken.empty();
  record.accessToken.clear();
  std::string text = line(record);
  if (text.ends_with('\n')) text.pop_back();
  trace.line("record: " + text + (token ? " and the connection's token, which is not traced" : ""));
}

// The answer of -version: nothing is looked up, read or made.
int answerVersion(const Sink& out, platform::Trace& trace) {
  const workflow::Output answer{.status = workflow::Status::version, .version = CORVENDALE_VERSION};
  traceAnswer(trace, answer);
  if (!out(line(answer))) return 1;
  return workflow::exitStatus(answer.status);
}

}  // namespace

std::string homeRefusal(const Result<std::string>& home) {
  // The error names the variable the platform reads (HOME, USERPROFILE); a value is not named.
  return (home ? std::string("home: the home directory is a relative path") : home.error().text()) +
         "; the run prints no record and exits 1: the home directory must be an absolute path";
}

int runWithoutHome(std::span<const std::string> args, const Sink& out,
                   const Result<std::string>& home, platform::Environment& env,
                   platform::Trace& trace) {
  auto [opts, valid, reason] = parse(args, env);
  if (valid && opts.version) {
    if (trace.enabled()) trace.line(invocationText(args));
    return answerVersion(out, trace);
  }
  if (trace.enabled()) trace.line(homeRefusal(home));
  return 1;
}

int run(std::span<const std::string> args, const Sink& out, service::Client& c,
        std::string_view stateDir, platform::Services& services) {
  if (services.trace.enabled()) services.trace.line(invocationText(args));
  auto [opts, valid, reason] = parse(args, services.env);
  if (valid && opts.version) return answerVersion(out, services.trace);
  // Looked up whatever the verdict: the lookup has no side effects.
  std::optional<service::App> app = service::lookup(opts.host);
  bool reachable = app.has_value() || !opts.setDefaultStorage.empty();
  if (valid && reachable && !stateDir.empty()) {
    workflow::Invocation inv{app.value_or(service::App{}), std::move(opts)};
    platform::setStandIn(line(workflow::Output{.status = workflow::Status::storageError,
                                               .environment = inv.app.environment}));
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
    return workflow::exitStatus(record.status);
  }
  // Nothing was touched and no request was made.
  if (services.trace.enabled()) {
    // The reason names the flag and the rule, never a value: the host given is not named either.
    const std::string hosts = "the hosts of the environment table: " + service::tableHosts();
    services.trace.line(!valid              ? "run: the command line is not valid: " + reason
                        : opts.host.empty() ? "run: -host is missing or empty; " + hosts
                        : !reachable        ? "run: the host is not one of " + hosts
                                            : std::string("run: no state directory"));
  }
  const workflow::Output invalid{.status = workflow::Status::invalidArguments};
  traceAnswer(services.trace, invalid);
  if (!out(line(invalid))) return 1;
  return workflow::exitStatus(invalid.status);
}

}  // namespace corvendale::front
