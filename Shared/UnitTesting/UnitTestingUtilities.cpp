#include "Shared/UnitTesting/UnitTestingUtilities.h"

// The probe exists only in test programs (tests/support/sen_test_probe.cpp):
// a weak reference stays null in the player.
extern "C" bool SenTestProbeIsTesting() __attribute__((weak));

bool UnitTestingUtilities::areWeBeingUnitTested() {
  return SenTestProbeIsTesting != nullptr && SenTestProbeIsTesting();
}
