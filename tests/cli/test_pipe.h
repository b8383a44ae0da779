// An anonymous pipe as two C runtime descriptors, for the tests that feed standard
// input: pipe() on POSIX systems, _pipe() on Windows, so that each platform's own
// input reading is what the tests exercise.
#pragma once

#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace orvelta::testing {

inline bool OpenPipe(int fds[2]) {
#ifdef _WIN32
  return _pipe(fds, 1 << 16, _O_BINARY) == 0;
#else
  return pipe(fds) == 0;
#endif
}

// True when all of `text` went in.
inline bool WriteAll(int fd, const std::string& text) {
#ifdef _WIN32
  return _write(fd, text.data(), static_cast<unsigned>(text.size())) ==
         static_cast<int>(text.size());
#else
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
#endif
}

inline void CloseDescriptor(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

}  // namespace orvelta::testing
