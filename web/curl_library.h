// libcurl, opened the first time a page is fetched rather than when the program starts.
// It brings some two dozen libraries of its own (TLS, Kerberos, LDAP, IDN, ...), and a
// window's first frame needs none of them: loading and relocating them before the first
// paint was a large share of the window's start-up.
#pragma once

#include <curl/curl.h>

namespace orvelta {

// The calls the page fetcher makes, resolved from the loaded library.
struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
};

// libcurl loaded and its global state set up, once per process and kept to the end (it
// must not be set up twice at once, nor torn down while another thread may fetch);
// nullptr when the library or one of its calls is missing, or it would not start.
const CurlLibrary* LoadedCurl();

}  // namespace orvelta
