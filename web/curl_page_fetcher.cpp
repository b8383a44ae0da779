#include "web/curl_page_fetcher.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <stop_token>
#include <string>

#include "web/curl_library.h"

namespace orvelta {
namespace {

// Longest wait for socket activity before the stop token is looked at again (ms). A stop
// request also wakes the wait at once; this only bounds a missed wake-up.
constexpr int kPollIntervalMs = 1000;

// Only called once LoadedCurl() has answered a library: every handle comes from it.
const CurlLibrary& Curl() { return *LoadedCurl(); }

struct EasyCleanup {
  void operator()(CURL* handle) const noexcept { Curl().easy_cleanup(handle); }
};
struct MultiCleanup {
  void operator()(CURLM* handle) const noexcept { Curl().multi_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

// The easy handle sits in the multi handle only while this lives; it must leave before
// either handle is cleaned up.
class MultiMembership {
 public:
  MultiMembership(CURLM* multi, CURL* easy)
      : multi_(multi), easy_(easy), joined_(Curl().multi_add_handle(multi, easy) == CURLM_OK) {}
  ~MultiMembership() {
    if (joined_) Curl().multi_remove_handle(multi_, easy_);
  }
  MultiMembership(const MultiMembership&) = delete;
  MultiMembership& operator=(const MultiMembership&) = delete;
  bool joined() const { return joined_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool joined_;
};

struct PageSink {
  CURL* handle = nullptr;
  std::string page;
  std::size_t max_bytes = 0;
  bool too_large = false;
  bool out_of_memory = false;
};

// Returning fewer bytes than offered makes libcurl end the transfer with an error.
std::size_t KeepBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<PageSink*>(user);
  const std::size_t bytes = size * count;
  if (bytes > sink->max_bytes - sink->page.size()) {
    sink->too_large = true;
    return 0;
  }
  try {
    // A page that says its length is given its room once: grown by doubling, a page
    // would pass through buffers of half its size and less on the way, and for a moment
    // hold both the last of them and one of twice its size.
    if (sink->page.empty()) {
      curl_off_t announced = -1;
      if (Curl().easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
              CURLE_OK &&
          announced > 0 && static_cast<std::size_t>(announced) <= sink->max_bytes) {
        sink->page.reserve(static_cast<std::size_t>(announced));
      }
    }
    sink->page.append(data, bytes);
  } catch (const std::bad_alloc&) {
    sink->out_of_memory = true;
    return 0;
  }
  return bytes;
}

using Kind = FetchFailureKind;

Kind KindOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return Kind::kRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Kind::kNameNotFound;
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::kTimedOut;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Kind::kBadUrl;
    case CURLE_OUT_OF_MEMORY:
      return Kind::kLibrary;
    default:
      return Kind::kConnectionLost;
  }
}

FetchResult TransferFailure(CURLcode code, const char* error_text) {
  return FailedFetch(KindOf(code), error_text[0] != '\0' ? error_text : Curl().easy_strerror(code));
}

FetchResult FetchWithCurl(const std::string& url, const FetchLimits& limits,
                          const std::stop_token& stop) {
  if (LoadedCurl() == nullptr)
    return FailedFetch(Kind::kLibrary, "the HTTP library could not start");
  if (stop.stop_requested()) return FailedFetch(Kind::kStopped, "Fetch stopped before it began");

  // The sink and the error text outlive the handles that write into them.
  PageSink sink;
  sink.max_bytes = limits.max_page_bytes;
  char error_text[CURL_ERROR_SIZE] = {};
  EasyHandle easy(Curl().easy_init());
  MultiHandle multi(Curl().multi_init());
  if (!easy || !multi) return FailedFetch(Kind::kLibrary, "the HTTP library could not start");
  CURL* handle = easy.get();
  sink.handle = handle;
  bool options_set =
      Curl().easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      Curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      Curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      Curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      Curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits.connect_timeout.count())) == CURLE_OK &&
      Curl().easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(limits.transfer_timeout.count())) == CURLE_OK &&
      // Signals would reach whichever thread the process picks; fetches run on workers.
      Curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      // Refuses an announced over-size page before its body is read; KeepBody catches
      // pages whose length is not announced.
      Curl().easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(limits.max_page_bytes)) == CURLE_OK &&
      Curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, &KeepBody) == CURLE_OK &&
      Curl().easy_setopt(handle, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
      Curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  if (!options_set) return FailedFetch(Kind::kLibrary, "the HTTP library refused its settings");

  MultiMembership membership(multi.get(), handle);
  if (!membership.joined()) return FailedFetch(Kind::kLibrary, "the HTTP library could not start");

  // Declared after the handles so that it is gone before they are: its destructor waits
  // for a wake-up that is running on the stopping thread.
  CURLM* multi_handle = multi.get();
  std::stop_callback wake_on_stop(stop, [multi_handle] { Curl().multi_wakeup(multi_handle); });

  int running = 1;
  while (running > 0) {
    if (Curl().multi_perform(multi_handle, &running) != CURLM_OK) {
      return FailedFetch(Kind::kLibrary, "the HTTP library stopped working");
    }
    if (stop.stop_requested())
      return FailedFetch(Kind::kStopped, "Fetch stopped before the page arrived");
    if (running > 0 &&
        Curl().multi_poll(multi_handle, nullptr, 0, kPollIntervalMs, nullptr) != CURLM_OK) {
      return FailedFetch(Kind::kLibrary, "the HTTP library stopped working");
    }
  }

  CURLcode code = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = Curl().multi_info_read(multi_handle, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
      code = message->data.result;
    }
  }

  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return FailedFetch(Kind::kTooLarge, "the page is larger than " +
                                            std::to_string(limits.max_page_bytes) + " bytes");
  }
  if (sink.out_of_memory) return FailedFetch(Kind::kLibrary, "out of memory for the page");
  if (code != CURLE_OK) return TransferFailure(code, error_text);

  long status = 0;
  Curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    // The body of a refusal is the service's explanation, not a page.
    FetchResult refused = RefusedFetch(static_cast<int>(status), sink.page);
    // Seconds, from either form of the header; 0 when there was none (or it said 0).
    curl_off_t retry_after = 0;
    if (Curl().easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK &&
        retry_after > 0) {
      refused.retry_after = std::chrono::seconds(retry_after);
    }
    return refused;
  }
  return FetchResult{true, std::move(sink.page), static_cast<int>(status)};
}

}  // namespace

// libcurl is opened and set up by the first fetch, on whichever worker makes it: a window
// does not pay for it before its first frame, and LoadedCurl() sets it up only once
// however many fetches start together.
CurlPageFetcher::CurlPageFetcher(FetchLimits limits) : limits_(limits) {}

FetchResult CurlPageFetcher::Fetch(const std::string& url, std::stop_token stop) {
  try {
    return FetchWithCurl(url, limits_, stop);
  } catch (...) {
    // Only allocation can throw here; the caller's run must go on regardless.
    return FailedFetch(FetchFailureKind::kLibrary, "out of memory");
  }
}

}  // namespace orvelta
