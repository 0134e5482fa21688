#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "platform/stand_in.h"

namespace corvendale::platform {

namespace {

// Written from a terminate handler and from a library's fatal-error hook: fixed storage only.
char standIn[256] = "{\"status\":\"storage_error\"}\n";
std::size_t standInLength = std::char_traits<char>::length(standIn);
volatile std::sig_atomic_t recordWritten = 0;

}  // namespace

void setStandIn(std::string_view line) {
  if (line.size() > sizeof standIn) return;
  std::copy(line.begin(), line.end(), standIn);
  standInLength = line.size();
}

void endWithStandIn() {
  if (recordWritten == 0) {
    recordWritten = 1;
    (void)writeOutput({standIn, standInLength});
  }
  std::_Exit(1);
}

bool writeRecord(std::string_view line) {
  recordWritten = 1;
  return writeOutput(line);
}

}  // namespace corvendale::platform
