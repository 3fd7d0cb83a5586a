// The unit-test probe that UnitTestingUtilities looks for: linking this file
// into a test program tells the update engine that it runs under test.
extern "C" bool SenTestProbeIsTesting() { return true; }
