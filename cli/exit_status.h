// What orvelta-check's exit status says, for scripts and monitoring.
#pragma once

namespace orvelta::cli {

inline constexpr int kExitAllPassed = 0;      // every check that ran passed
inline constexpr int kExitSomeFailed = 1;     // at least one check failed
inline constexpr int kExitUsage = 2;          // the command line or the input was wrong
inline constexpr int kExitNoIcmp = 3;         // no ICMP socket of a family the targets need
inline constexpr int kExitInterrupted = 130;  // Ctrl+C: 128 + SIGINT

}  // namespace orvelta::cli
