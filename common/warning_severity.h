// Severities of the warning channel: what the alert looks like. Every layer
// that reports a user-visible failure names one of these; the application
// object shows it.
#pragma once

// Values above kSeverityFatal are a programming error and end the process.
using WarningSeverity = int;
constexpr int kSeverityNone = 0;     // nothing is shown
constexpr int kSeverityNote = 1;     // note alert
constexpr int kSeverityCaution = 2;  // caution alert; ordinary failures
constexpr int kSeverityStop = 3;     // stop alert
constexpr int kSeverityFatal = 4;    // stop alert, then the event loop ends with 1
