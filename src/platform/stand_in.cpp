#include "platform/stand_in.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/process.h"

namespace corvendale::platform {

namespace {

// Who printed, or prints, the run's one record.
enum Claim : int { unclaimed, runRecord, standInRecord };
std::atomic<int> claim{unclaimed};
static_assert(std::atomic<int>::is_always_lock_free);

// Printed from a terminate handler, a library's fatal-error hook or the deadline's thread: fixed
// storage only. Two lines, so that a new stand-in is written into the one not published, and a
// thread that prints meanwhile reads a whole line.
struct Line {
  char bytes[256];
  std::size_t length;
};
Line lines[2] = {{"{\"status\":\"storage_error\"}\n",
                  std::char_traits<char>::length("{\"status\":\"storage_error\"}\n")},
                 {{}, 0}};
std::atomic<int> published{0};

// The thread that lost the claim to a stand-in waits for the one that won to end the process.
[[noreturn]] void waitForTheEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

void setStandIn(std::string_view line) {
  if (line.size() > sizeof lines[0].bytes) return;
  int next = 1 - published.load(std::memory_order_relaxed);
  std::copy(line.begin(), line.end(), lines[next].bytes);
  lines[next].length = line.size();
  published.store(next, std::memory_order_release);
}

bool printStandIn() {
  int expected = unclaimed;
  if (!claim.compare_exchange_strong(expected, standInRecord)) return false;
  const Line& line = lines[published.load(std::memory_order_acquire)];
  (void)writeOutput({line.bytes, line.length});
  return true;
}

void endWithStandIn() {
  if (!printStandIn() && claim.load() == standInRecord) waitForTheEnd();
  std::_Exit(1);
}

bool writeRecord(std::string_view line) {
  int expected = unclaimed;
  if (!claim.compare_exchange_strong(expected, runRecord) && expected == standInRecord) {
    waitForTheEnd();
  }
  return writeOutput(line);
}

}  // namespace corvendale::platform
