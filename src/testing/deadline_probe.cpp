// A test helper: the run's deadline (platform/deadline.h) with a short bound, in a process of its
// own, as the command arms it.
//
//   deadline_probe BOUND_MS block           arms the deadline and waits without end
//   deadline_probe BOUND_MS record AT_MS    arms it, prints its own record through writeRecord
//                                           AT_MS after that, then waits until twice the bound
//                                           has passed and exits with status 0
//   deadline_probe BOUND_MS race            arms it, and prints its own record at the very
//                                           instant the bound passes (exit status 0 when it did)
//
// Its stand-in is {"status":"storage_error","environment":"test"}, its own record
// {"status":"pending","environment":"test"}.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/deadline.h"
#include "platform/process.h"
#include "platform/stand_in.h"

namespace {

using namespace corvendale::platform;
using Clock = std::chrono::steady_clock;

constexpr std::string_view ownRecord = "{\"status\":\"pending\",\"environment\":\"test\"}\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  guardProcess();
  binaryOutput();
  setStandIn("{\"status\":\"storage_error\",\"environment\":\"test\"}\n");
  const std::chrono::milliseconds bound(std::atoi(argv[1]));
  const std::string mode = argv[2];
  const auto armed = Clock::now();
  armDeadline(bound);
  if (mode == "block") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (mode == "record" && argc == 4) {
    std::this_thread::sleep_until(armed + std::chrono::milliseconds(std::atoi(argv[3])));
    if (!writeRecord(ownRecord)) return 1;
    std::this_thread::sleep_until(armed + 2 * bound);
    return 0;
  }
  if (mode == "race") {
    while (Clock::now() < armed + bound) {
    }
    return writeRecord(ownRecord) ? 0 : 1;
  }
  return 2;
}
