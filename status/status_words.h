// The words a status label can hold. Every library that decides or shows a row uses
// these, so a verdict written by the trace, read from a page or drawn by a window is
// always the same text.
#pragma once

namespace orvelta {

inline constexpr char kStatusIdle[] = "Idle..";
inline constexpr char kStatusTrying[] = "Trying..";
inline constexpr char kStatusTesting[] = "Testing";
inline constexpr char kStatusTestingWhois[] = "Testing.";
inline constexpr char kStatusPassed[] = "Passed";
inline constexpr char kStatusFailed[] = "Failed";
// A stage that a terminal run was told to leave out: neither passed nor failed.
inline constexpr char kStatusSkipped[] = "Skipped";

}  // namespace orvelta
