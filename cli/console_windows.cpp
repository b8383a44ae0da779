#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "cli/console_platform.h"

namespace orvelta::cli {

// The C runtime's text mode would turn every "\n" into "\r\n", so the CSV's line ends
// would come out as "\r\r\n".
void PrepareStandardOutput() { _setmode(_fileno(stdout), _O_BINARY); }

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int StandardInputDescriptor() { return _fileno(stdin); }

// Windows has no per-process descriptor limit to raise.
void RaiseDescriptorLimit() {}

// A pipe is peeked first, so that a stop request ends a wait that has no input yet; a
// console handle is signalled when input is waiting; a file is read at once.
InputChunk ReadInputChunk(int fd, char* buffer, std::size_t capacity, int wait_ms) {
  using Kind = InputChunk::Kind;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return {Kind::kFailed};
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_PIPE) {
    DWORD available = 0;
    if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr))
      return {GetLastError() == ERROR_BROKEN_PIPE ? Kind::kEnd : Kind::kFailed};
    if (available == 0) {
      Sleep(static_cast<DWORD>(wait_ms));
      return {Kind::kNothingYet};
    }
  } else if (type == FILE_TYPE_CHAR) {
    // NUL is a character device too, but cannot be waited on: it is read at once.
    if (WaitForSingleObject(handle, static_cast<DWORD>(wait_ms)) == WAIT_TIMEOUT)
      return {Kind::kNothingYet};
  }
  const DWORD wanted = capacity > 65536 ? 65536 : static_cast<DWORD>(capacity);
  DWORD got = 0;
  if (!ReadFile(handle, buffer, wanted, &got, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE) return {Kind::kEnd};
    // Ctrl+C aborts a console read: the caller then sees the stop request.
    if (error == ERROR_OPERATION_ABORTED) return {Kind::kNothingYet};
    return {Kind::kFailed};
  }
  if (got == 0) return {Kind::kEnd};
  return {Kind::kData, got};
}

}  // namespace orvelta::cli
