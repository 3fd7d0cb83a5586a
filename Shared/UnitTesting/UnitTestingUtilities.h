// Whether the process runs inside a unit-test harness. The update engine
// relaxes its URL rules for the local test service only then.
#pragma once

class UnitTestingUtilities {
 public:
  // True when the test harness's probe is linked into the process and says
  // that tests are running; false in the player.
  static bool areWeBeingUnitTested();
};
