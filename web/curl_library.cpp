/*
 * Opens libcurl at run time, looks each call the fetcher uses up into one static table, then runs
 * the library's global setup. LoadedCurl keeps the result in a local static, so loading and setup
 * run at most once per process. A missing library, a missing symbol or a failed setup all give
 * nullptr, on this call and on every later one.
 */
#include "web/curl_library.h"

#include <dlfcn.h>

namespace orvelta {
namespace {

// The library's run-time name; its ABI has stayed at 4 since 2006.
constexpr char kCurlSoname[] = "libcurl.so.4";

// Casts dlsym's void* to the exact type of the member it fills; a missing name leaves that member
// null.
template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

const CurlLibrary* Load() {
  // RTLD_NOW binds every symbol at open, so a broken library fails here rather than during a
  // fetch.
  void* library = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  // Static, so the pointer returned stays valid after Load returns.
  static CurlLibrary curl{};
  // The && chain stops at the first missing name, and the table is then never handed out.
  const bool resolved = Resolve(library, "curl_global_init", curl.global_init) &&
                        Resolve(library, "curl_easy_init", curl.easy_init) &&
                        Resolve(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                        Resolve(library, "curl_easy_setopt", curl.easy_setopt) &&
                        Resolve(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                        Resolve(library, "curl_easy_strerror", curl.easy_strerror) &&
                        Resolve(library, "curl_multi_init", curl.multi_init) &&
                        Resolve(library, "curl_multi_cleanup", curl.multi_cleanup) &&
                        Resolve(library, "curl_multi_add_handle", curl.multi_add_handle) &&
                        Resolve(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
                        Resolve(library, "curl_multi_perform", curl.multi_perform) &&
                        Resolve(library, "curl_multi_poll", curl.multi_poll) &&
                        Resolve(library, "curl_multi_wakeup", curl.multi_wakeup) &&
                        Resolve(library, "curl_multi_info_read", curl.multi_info_read);
  // The library stays open to the end either way: a fetch may still hold its handles.
  if (!resolved || curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &curl;
}

}  // namespace

const CurlLibrary* LoadedCurl() {
  // The static is initialised once; callers that arrive at the same time wait for that single
  // Load.
  static const CurlLibrary* const curl = Load();
  return curl;
}

}  // namespace orvelta
