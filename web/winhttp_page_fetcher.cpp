#include "web/winhttp_page_fetcher.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace orvelta {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr wchar_t kUserAgent[] = L"Orvelta";
constexpr DWORD kReadChunkBytes = 64 * 1024;
// How often a waiting transfer looks at the stop request (ms). Polled rather than woken
// by a std::stop_callback: with this compiler's runtime, ending a callback's
// registration while another thread runs it can hang (its semaphore misses a wake-up).
constexpr milliseconds kStopPollInterval{20};

struct InternetHandleCloser {
  void operator()(HINTERNET handle) const noexcept { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

struct EventCloser {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using EventHandle = std::unique_ptr<void, EventCloser>;

using Kind = FetchFailureKind;

std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "Could not connect to the server";
    case ERROR_WINHTTP_TIMEOUT:
      return "Operation timed out";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "Connection was reset";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "Could not resolve host";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "Unsupported or malformed URL";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server's answer was not HTTP";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "The secure connection failed";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "out of memory";
    default:
      return "WinHTTP error " + std::to_string(error);
  }
}

Kind KindOf(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return Kind::kRefused;
    case ERROR_WINHTTP_TIMEOUT:
      return Kind::kTimedOut;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return Kind::kNameNotFound;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return Kind::kBadUrl;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Kind::kLibrary;
    default:
      return Kind::kConnectionLost;
  }
}

FetchResult TransferFailure(DWORD error) { return FailedFetch(KindOf(error), ErrorText(error)); }

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), size);
  return wide;
}

// What one asynchronous step reported, and the buffer reads land in. Written by
// WinHTTP's callback thread, read by the fetching thread only after `step_done` is
// signalled.
//
// A request closed mid-transfer may still finish a read and call back after the fetch
// has returned, so the context belongs to both sides: the fetch and the request handle
// each hold a reference, the handle's going when WinHTTP reports the handle closing.
struct RequestContext {
  std::atomic<int> references{2};
  EventHandle step_done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  bool failed = false;
  DWORD error = ERROR_SUCCESS;
  DWORD bytes_read = 0;
  DWORD bytes_available = 0;
  std::vector<char> chunk = std::vector<char>(kReadChunkBytes);
};

void Release(RequestContext* context) {
  if (context != nullptr && context->references.fetch_sub(1) == 1) delete context;
}

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* request = reinterpret_cast<RequestContext*>(context);
  if (request == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      SetEvent(request->step_done.get());
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      request->bytes_available = info != nullptr ? *static_cast<const DWORD*>(info) : 0;
      SetEvent(request->step_done.get());
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      request->bytes_read = length;
      SetEvent(request->step_done.get());
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      request->failed = true;
      request->error = result != nullptr ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      SetEvent(request->step_done.get());
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      // The last call for this request: its reference goes.
      Release(request);
      break;
    default:
      break;
  }
}

// One transfer: its handles and the context their callbacks write into.
class Transfer {
 public:
  Transfer(const FetchLimits& limits, ProxySettings proxy, std::stop_token stop)
      : limits_(limits),
        proxy_(proxy),
        stop_(std::move(stop)),
        deadline_(steady_clock::now() + limits.transfer_timeout),
        context_(new (std::nothrow) RequestContext) {}

  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  FetchResult Run(const std::string& url);

 private:
  enum class Wait { kDone, kStopped, kTimedOut };

  FetchResult Open(const std::string& url);
  // Waits for the step begun last; a stop request or the deadline closes the request.
  Wait WaitForStep();
  FetchResult WaitFailure(Wait wait) const;
  // The body of an answer with `status`, within the size limit.
  FetchResult ReadPage(DWORD status);
  FetchResult TooLarge(DWORD status) const;
  // Gives the handles up to be closed; a read still under way ends into the shared
  // context.
  static void CloseHandles(HINTERNET request, HINTERNET connection, HINTERNET session,
                           RequestContext* context, bool callback_set);

  const FetchLimits& limits_;
  ProxySettings proxy_;
  std::stop_token stop_;
  steady_clock::time_point deadline_;
  RequestContext* context_;
  InternetHandle session_;
  InternetHandle connection_;
  HINTERNET request_ = nullptr;
  // Only a request with the callback set reports that it is gone (and so lets go of the
  // context itself).
  bool callback_set_ = false;
  // Stopped or past its deadline while WinHTTP may still be reading.
  bool cut_short_ = false;
};

FetchResult Transfer::Open(const std::string& url) {
  std::wstring wide_url = Widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wide_url.empty() || !WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
      parts.dwHostNameLength == 0) {
    return FailedFetch(Kind::kBadUrl, "Unsupported or malformed URL");
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  // The request target is the path with its query, exactly as the URL gives them.
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  // The system's proxy settings: automatic where the system offers it (Windows 8.1 on),
  // otherwise the configured default.
  if (proxy_ == ProxySettings::kDirect) {
    session_.reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  } else {
    session_.reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  }
  if (!session_ && proxy_ == ProxySettings::kSystem) {
    session_.reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  }
  if (!session_) return FailedFetch(Kind::kLibrary, "the HTTP library could not start");
  const int connect_ms = static_cast<int>(limits_.connect_timeout.count());
  const int transfer_ms = static_cast<int>(limits_.transfer_timeout.count());
  // The resolver gets the whole transfer; connecting its own bound; sending and each
  // read the whole transfer, which the deadline here bounds anyway.
  if (!WinHttpSetTimeouts(session_.get(), transfer_ms, connect_ms, transfer_ms, transfer_ms)) {
    return FailedFetch(Kind::kLibrary, "the HTTP library refused its settings");
  }
  connection_.reset(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
  if (!connection_) return TransferFailure(GetLastError());

  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  request_ = WinHttpOpenRequest(connection_.get(), L"GET", target.c_str(), nullptr,
                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (request_ == nullptr) return TransferFailure(GetLastError());
  DWORD_PTR context_value = reinterpret_cast<DWORD_PTR>(context_);
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  const bool options_set =
      WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context_value,
                       sizeof context_value) &&
      WinHttpSetOption(request_, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects) &&
      WinHttpSetStatusCallback(
          request_, &OnStatus,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
          0) != WINHTTP_INVALID_STATUS_CALLBACK;
  if (!options_set) return FailedFetch(Kind::kLibrary, "the HTTP library refused its settings");
  callback_set_ = true;
  return FetchResult{true, {}};
}

Transfer::Wait Transfer::WaitForStep() {
  // The stop comes first: a step that completes at once (a read of data already
  // buffered) must not keep a stopped transfer going, nor one past its deadline.
  for (;;) {
    if (stop_.stop_requested()) {
      cut_short_ = true;
      return Wait::kStopped;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - steady_clock::now());
    if (left.count() <= 0) break;
    const DWORD woke = WaitForSingleObject(
        context_->step_done.get(), static_cast<DWORD>(std::min(left, kStopPollInterval).count()));
    if (woke == WAIT_OBJECT_0 && !stop_.stop_requested()) return Wait::kDone;
    if (woke != WAIT_OBJECT_0 && woke != WAIT_TIMEOUT) break;  // a failed wait: a time-out
  }
  cut_short_ = true;
  return Wait::kTimedOut;
}

FetchResult Transfer::WaitFailure(Wait wait) const {
  if (wait == Wait::kStopped) {
    return FailedFetch(Kind::kStopped, "Fetch stopped before the page arrived");
  }
  return FailedFetch(Kind::kTimedOut, "Operation timed out after " +
                                          std::to_string(limits_.transfer_timeout.count()) +
                                          " milliseconds");
}

FetchResult Transfer::TooLarge(DWORD status) const {
  return FailedFetch(Kind::kTooLarge,
                     "the page is larger than " + std::to_string(limits_.max_page_bytes) + " bytes",
                     static_cast<int>(status));
}

FetchResult Transfer::ReadPage(DWORD status) {
  std::string page;
  std::vector<char>& chunk = context_->chunk;
  for (;;) {
    // First how much has arrived, then a read of no more than that: a read asked for
    // more may wait for the rest of the page (Wine's does) where no stop can reach it.
    context_->bytes_available = 0;
    if (!WinHttpQueryDataAvailable(request_, nullptr)) return TransferFailure(GetLastError());
    Wait wait = WaitForStep();
    if (wait != Wait::kDone) return WaitFailure(wait);
    if (context_->failed) return TransferFailure(context_->error);
    const DWORD available = context_->bytes_available;
    if (available == 0) return FetchResult{true, std::move(page), static_cast<int>(status)};

    // One byte more than the limit allows is enough to know the page is too large.
    const std::size_t room = limits_.max_page_bytes - page.size() + 1;
    const DWORD want = static_cast<DWORD>(
        std::min<std::size_t>({chunk.size(), room, static_cast<std::size_t>(available)}));
    context_->bytes_read = 0;
    if (!WinHttpReadData(request_, chunk.data(), want, nullptr)) {
      return TransferFailure(GetLastError());
    }
    wait = WaitForStep();
    if (wait != Wait::kDone) return WaitFailure(wait);
    if (context_->failed) return TransferFailure(context_->error);
    const DWORD got = context_->bytes_read;
    if (got == 0) return FetchResult{true, std::move(page), static_cast<int>(status)};
    if (got > limits_.max_page_bytes - page.size()) return TooLarge(status);
    page.append(chunk.data(), got);
  }
}

FetchResult Transfer::Run(const std::string& url) {
  if (context_ == nullptr || !context_->step_done) {
    return FailedFetch(Kind::kLibrary, "the HTTP library could not start");
  }
  FetchResult opened = Open(url);
  if (!opened.ok) return opened;

  if (!WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                          0)) {
    return TransferFailure(GetLastError());
  }
  Wait wait = WaitForStep();
  if (wait != Wait::kDone) return WaitFailure(wait);
  if (context_->failed) return TransferFailure(context_->error);

  if (!WinHttpReceiveResponse(request_, nullptr)) return TransferFailure(GetLastError());
  wait = WaitForStep();
  if (wait != Wait::kDone) return WaitFailure(wait);
  if (context_->failed) return TransferFailure(context_->error);

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return FailedFetch(Kind::kConnectionLost, "the server's answer had no status");
  }
  // An announced over-size page (or refusal) is refused before its body is read.
  wchar_t length_text[32] = {};
  DWORD length_size = sizeof length_text;
  if (WinHttpQueryHeaders(request_, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                          length_text, &length_size, WINHTTP_NO_HEADER_INDEX)) {
    const unsigned long long announced = wcstoull(length_text, nullptr, 10);
    if (announced > limits_.max_page_bytes) return TooLarge(status);
  }
  FetchResult page = ReadPage(status);
  if (status < 200 || status > 299) {
    // A status outside 200-299 fails the fetch, keeping the status; its body is the
    // service's explanation. A body that did not come whole fails as it failed, as a
    // page would.
    if (!page.ok) return page;
    FetchResult refused = RefusedFetch(static_cast<int>(status), page.text);
    // Only the delay-seconds form is read; a date leaves the wait to the caller.
    wchar_t retry_text[32] = {};
    DWORD retry_size = sizeof retry_text;
    if (WinHttpQueryHeaders(request_, WINHTTP_QUERY_RETRY_AFTER, WINHTTP_HEADER_NAME_BY_INDEX,
                            retry_text, &retry_size, WINHTTP_NO_HEADER_INDEX) &&
        iswdigit(retry_text[0])) {
      refused.retry_after = std::chrono::seconds(wcstoll(retry_text, nullptr, 10));
    }
    return refused;
  }
  page.http_status = static_cast<int>(status);
  return page;
}

void Transfer::CloseHandles(HINTERNET request, HINTERNET connection, HINTERNET session,
                            RequestContext* context, bool callback_set) {
  if (request != nullptr) WinHttpCloseHandle(request);
  if (connection != nullptr) WinHttpCloseHandle(connection);
  if (session != nullptr) WinHttpCloseHandle(session);
  // Without the callback no word of the closing comes: the handle's reference goes now.
  if (!callback_set) Release(context);
  Release(context);  // the fetch's own
}

Transfer::~Transfer() {
  HINTERNET request = std::exchange(request_, nullptr);
  HINTERNET connection = connection_.release();
  HINTERNET session = session_.release();
  if (cut_short_) {
    // Closing a request that WinHTTP is still reading can wait for that read to end
    // (under Wine, until the peer stops sending). The caller asked to stop now, so the
    // handles are closed on a thread of their own.
    try {
      std::thread(&Transfer::CloseHandles, request, connection, session, context_, callback_set_)
          .detach();
      return;
    } catch (const std::system_error&) {
      // No thread to be had: close them here after all.
    }
  }
  CloseHandles(request, connection, session, context_, callback_set_);
}

}  // namespace

FetchResult WinHttpPageFetcher::Fetch(const std::string& url, std::stop_token stop) {
  try {
    if (stop.stop_requested()) {
      return FailedFetch(FetchFailureKind::kStopped, "Fetch stopped before it began");
    }
    Transfer transfer(limits_, proxy_, stop);
    return transfer.Run(url);
  } catch (...) {
    // Only allocation can throw here; the caller's run must go on regardless.
    return FailedFetch(FetchFailureKind::kLibrary, "out of memory");
  }
}

}  // namespace orvelta
