// The process entry: gathers the operating system's services and hands the command line to run.

#include <string>
#include <string_view>

#include "front/run.h"
#include "platform/deadline.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/stand_in.h"
#include "platform/system.h"
#include "service/client.h"

// The version, for whoever inspects the binary (strings(1), a package's checks), besides what
// -version answers. External linkage keeps it in the executable although nothing reads it.
extern const char corvendaleVersion[];
const char corvendaleVersion[] = "corvendale-auth " CORVENDALE_VERSION;

// The state directory's name in the home, whatever the home.
constexpr std::string_view stateDirName = ".qocorvendale";

int main(int argc, char** argv) {
  using namespace corvendale;
  platform::guardProcess();
  platform::binaryOutput();
  // From here on nothing outlasts the run's bound, whatever it waits on.
  platform::armDeadline(platform::runBound);

  auto env = platform::systemEnvironment();
  auto home = env->home();
  if (!home || !platform::path::isAbsolute(*home)) {
    // -version is answered; anything else has no record, but the trace says why. Such a run
    // cannot know the home its user's other runs use (another HOME in a container, under sudo -E,
    // in CI): the trace keeps out of the state directory of the account's home, and out of every
    // directory of the state directory's name, wherever it lies.
    // The account's home is looked up (which may ask a directory service) only for a trace.
    std::string guarded;
    if (auto where = env->variable("CORVENDALE_TRACE"); where && !where->empty()) {
      if (auto account = platform::accountHome()) {
        guarded = platform::path::join(*account, stateDirName);
      }
    }
    auto trace = platform::systemTrace(*env, guarded, stateDirName);
    return front::runWithoutHome(
        platform::arguments(argc, argv),
        [](std::string_view line) { return platform::writeRecord(line); }, home, *env,
        trace ? *trace : platform::noTrace());
  }

  std::string stateDir = platform::path::join(*home, stateDirName);
  // Only CORVENDALE_TRACE is read here; nothing is opened before the first line.
  auto traceFile = platform::systemTrace(*env, stateDir);
  platform::Trace& trace = traceFile ? *traceFile : platform::noTrace();
  auto files = platform::systemFileSystem();
  auto keyring = platform::systemCredentialStore();
  auto https = platform::systemTransport(*env, trace);
  auto time = platform::systemClock();
  auto rng = platform::systemRandom();
  platform::Services services{*files, *keyring, *https, *time, *rng, *env, trace};
  service::Client client(*https, *time, *rng, trace);

  files->anchor(stateDir);
  front::Sink out = [](std::string_view line) { return platform::writeRecord(line); };
  return front::run(platform::arguments(argc, argv), out, client, stateDir, services);
}
