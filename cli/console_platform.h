// What orvelta-check needs from the console and the process, behind one seam: whether a
// stream is a terminal, the descriptor limit, and a bounded wait for input on standard
// input. console_posix.cpp and console_windows.cpp hold the two versions.
#pragma once

#include <cstddef>
#include <cstdio>

namespace orvelta::cli {

// Makes standard output carry the reports' bytes as written: the CSV's own "\r\n" and
// the JSON lines' "\n" must not be translated on the way out.
void PrepareStandardOutput();

bool IsTerminal(std::FILE* stream);

// The descriptor standard input is read from.
int StandardInputDescriptor();

// Each address in flight holds sockets; where the system limits descriptors per process,
// takes the whole allowance. Does nothing where there is no such limit.
void RaiseDescriptorLimit();

// One read from `fd` that waits at most `wait_ms` for input.
struct InputChunk {
  enum class Kind { kData, kNothingYet, kEnd, kFailed };
  Kind kind;
  std::size_t size = 0;  // bytes placed in the buffer, for kData
};
InputChunk ReadInputChunk(int fd, char* buffer, std::size_t capacity, int wait_ms);

}  // namespace orvelta::cli
