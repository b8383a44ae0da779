// The system's resolver, sockets, ICMP and page fetcher for orvelta-check, owned
// together: system_tools_posix.cpp and system_tools_windows.cpp pick each platform's.
#pragma once

#include <memory>

#include "cli/check_command.h"

namespace orvelta::cli {

class SystemTools {
 public:
  virtual ~SystemTools() = default;
  virtual SharedTools Shared() = 0;
};

std::unique_ptr<SystemTools> MakeSystemTools();

}  // namespace orvelta::cli
