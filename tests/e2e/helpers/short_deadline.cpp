// The command with a short deadline, for the black-box case of a run that outlasts it: the
// shipped entry point (src/front/main.cpp, unchanged), whose arming of the deadline the linker
// sends here (--wrap), with a bound of 3 seconds instead of the shipped one. The shipped command
// never links this file.
#include <chrono>

// corvendale::platform::armDeadline(std::chrono::milliseconds) as the linker names the real one
// and the one the entry point calls.
extern "C" void
__real__ZN10corvendale8platform11armDeadlineENSt6chrono8durationIlSt5ratioILl1ELl1000EEEE(
    std::chrono::milliseconds bound);

extern "C" void
__wrap__ZN10corvendale8platform11armDeadlineENSt6chrono8durationIlSt5ratioILl1ELl1000EEEE(
    std::chrono::milliseconds) {
  __real__ZN10corvendale8platform11armDeadlineENSt6chrono8durationIlSt5ratioILl1ELl1000EEEE(
      std::chrono::seconds(3));
}
