// The system headers that declare inet_pton, inet_ntop, sockaddr_in and the byte-order
// functions, on either platform: Winsock 2 on Windows, the BSD headers elsewhere.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif
