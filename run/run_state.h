// What one check run produces, owned by the run: the rows it has written, the host
// name, the two pages, the trace, and what it is waiting for.
//
// The run reads its own state, never a window, to decide; observers are told
// about each change and may copy what they need from here.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "format/ip_address.h"
#include "probes/reverse_lookup.h"
#include "probes/trace_state.h"
#include "run/status_board.h"
#include "web/page_fetcher.h"

namespace orvelta {

// One row as this run has left it.
struct RowMark {
  bool ticked = false;
  std::string status;  // "" until this run writes the row
};

// A page asked of a service.
struct PageRequest {
  std::string url;                  // "" until asked (and for the emptied ping page)
  std::optional<FetchResult> page;  // once the fetch has come back
};

struct RunState {
  std::string address_text;  // exactly as typed when the run began
  // The address the probes are sent to, once IP Format has passed.
  std::optional<IpAddress> address;
  // Why IP Format stands as it does: what was checked ("a strict dotted quad", "an IPv6
  // address", "www.example.org resolved to 2001:db8::7 (AAAA)"), or the rule the text
  // breaks.
  std::string format_reason;
  std::array<RowMark, kRowCount> rows;
  std::optional<HostLookup> lookup;
  std::string host_name;
  PageRequest ping;
  PageRequest whois;
  TraceState trace;
  // What the run is blocked on now; "" when it is not waiting.
  std::string waiting_for;

  const RowMark& Of(Row row) const { return rows[static_cast<std::size_t>(row)]; }
  RowMark& Of(Row row) { return rows[static_cast<std::size_t>(row)]; }
};

}  // namespace orvelta
