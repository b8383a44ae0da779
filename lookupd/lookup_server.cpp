#include "lookupd/lookup_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "lookupd/concurrency_gate.h"
#include "lookupd/rate_limiter.h"
#include "lookupd/request_log.h"

namespace orvelta {
namespace {

// Threads beyond max_clients: they answer 503 quickly while the others are busy, so
// waiting connections drain instead of queueing behind slow whois servers.
constexpr int kRefusalThreads = 4;
// A client has this long to send its request, and to take our reply (s).
constexpr int kClientTimeoutSeconds = 5;
// Only GET is served; no request needs a body.
constexpr std::size_t kMaxRequestBody = 4096;
// Connections the kernel may hold before we accept them. The library listens with a
// backlog of 5, which makes a burst of clients wait out SYN retransmissions (1 s, 3 s,
// 7 s...) instead of being answered or refused at once.
constexpr int kListenBacklog = 512;

// What the log line needs that the request and response do not hold. A connection is
// handled start to end on one pool thread, so the note is per thread.
struct RequestNote {
  std::optional<std::chrono::steady_clock::time_point> start;
  std::string outcome;
};
thread_local RequestNote current_note;

std::string AskedAddress(const httplib::Request& request) {
  for (const char* key : {"addr", "InputQuery"}) {
    if (request.has_param(key)) return request.get_param_value(key);
  }
  return "";
}

}  // namespace

struct LookupServer::Impl {
  Impl(PingService& ping, WhoisService& whois, LookupServerSettings settings)
      : ping(ping),
        whois(whois),
        log(std::move(settings.log)),
        gate(settings.max_clients),
        rate_limiter(settings.requests_per_minute) {
    const int threads = settings.max_clients + kRefusalThreads;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // One request per connection: an idle keep-alive connection would hold a thread.
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(kClientTimeoutSeconds);
    server.set_write_timeout(kClientTimeoutSeconds);
    server.set_payload_max_length(kMaxRequestBody);
    server.set_socket_options([this](int socket) {
      int reuse = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
      listen_socket = socket;
    });
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
      current_note = {std::chrono::steady_clock::now(), ""};
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get(kPingPath, [this](const httplib::Request& request, httplib::Response& response) {
      Answer(request, response,
             [this](const QueryParams& params) { return this->ping.Ping(params); });
    });
    server.Get(kWhoisPath, [this](const httplib::Request& request, httplib::Response& response) {
      Answer(request, response,
             [this](const QueryParams& params) { return this->whois.Lookup(params); });
    });
    server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
      Log(request, response);
    });
  }

  template <typename Endpoint>
  void Answer(const httplib::Request& request, httplib::Response& response, Endpoint endpoint) {
    LookupAnswer answer;
    if (!rate_limiter.Allow(request.remote_addr, std::chrono::steady_clock::now())) {
      answer = ErrorAnswer(kHttpTooManyRequests, "too many requests from this address; try later",
                           "rate-limited");
    } else if (auto ticket = gate.TryEnter(); !ticket) {
      answer = ErrorAnswer(kHttpUnavailable, "busy; try again shortly", "busy");
    } else {
      answer = endpoint(request.params);
    }
    response.status = answer.status;
    // The page can echo the request's text; nosniff keeps browsers from running it.
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(answer.body, "text/plain; charset=utf-8");
    current_note.outcome = answer.outcome;
  }

  void Log(const httplib::Request& request, const httplib::Response& response) {
    RequestLogEntry entry;
    entry.time = std::chrono::system_clock::now();
    entry.client = request.remote_addr;
    entry.endpoint = request.path;
    entry.address = AskedAddress(request);
    entry.status = response.status;
    entry.outcome = current_note.outcome;
    if (current_note.start) {
      entry.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - *current_note.start);
    }
    current_note = {};
    if (log) log(FormatLogLine(entry));
  }

  PingService& ping;
  WhoisService& whois;
  std::function<void(const std::string&)> log;
  ConcurrencyGate gate;
  RateLimiter rate_limiter;
  httplib::Server server;
  int listen_socket = -1;  // the last socket the library made to listen on
  std::atomic<bool> serving{false};
  std::atomic<bool> stopped{false};
};

LookupServer::LookupServer(PingService& ping, WhoisService& whois, LookupServerSettings settings)
    : impl_(std::make_unique<Impl>(ping, whois, std::move(settings))) {}

LookupServer::~LookupServer() { Stop(); }

std::uint16_t LookupServer::Bind(const std::string& host, std::uint16_t port) {
  std::uint16_t bound = 0;
  if (port == 0) {
    int any = impl_->server.bind_to_any_port(host);
    bound = any > 0 ? static_cast<std::uint16_t>(any) : 0;
  } else if (impl_->server.bind_to_port(host, port)) {
    bound = port;
  }
  // Listening again on a listening socket only changes its backlog.
  if (bound != 0) listen(impl_->listen_socket, kListenBacklog);
  return bound;
}

bool LookupServer::Serve() {
  impl_->serving = true;
  bool served = impl_->stopped ? true : impl_->server.listen_after_bind();
  impl_->serving = false;
  return served;
}

void LookupServer::Stop() {
  impl_->stopped = true;
  // The library ignores a stop that comes before its loop runs; wait for the loop.
  while (impl_->serving && !impl_->server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->server.stop();
}

}  // namespace orvelta
