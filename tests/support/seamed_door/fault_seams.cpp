// Linked into the door only for the tests (hintora-seamed, beside the
// door's own main): the fault seams are set from the environment the test
// gives, before main runs, so the shipped door never reads them.
#include <cstdlib>

#include "driver/platform/uart/uart_service_testing.h"

namespace {

const bool seamsSet = [] {
  if (const char* signal = std::getenv("HINTORA_FAULT_SIGNAL_UNDER_LINE_LOCK"))
    RaiseSignalUnderLineLockForTests(std::atoi(signal));
  return true;
}();

}  // namespace
