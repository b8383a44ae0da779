#include "lookupd/lookup_server.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "lookupd/rate_limiter.h"
#include "lookupd/request_log.h"
#include "lookupd/request_target.h"

namespace orvelta {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Accepting and parsing are quick; the slow work is on the workers.
constexpr int kIoThreads = 2;
// Connections the kernel may hold before we accept them, so that a burst of clients is
// answered or refused at once instead of waiting out SYN retransmissions.
constexpr int kListenBacklog = 1024;
// After a refusal sent while the client is still sending (a header flood), what is still
// read and dropped so that the client sees the answer rather than a reset.
constexpr std::size_t kLingerBytes = 256 * 1024;
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerChunk = 4096;
// When accept fails for want of descriptors, how long before it is tried again (ms).
constexpr std::chrono::milliseconds kAcceptRetry{50};

constexpr int kHttpNotFound = 404;
constexpr int kHttpMethodNotAllowed = 405;
constexpr int kHttpRequestTimeout = 408;
constexpr int kHttpPayloadTooLarge = 413;
constexpr int kHttpUriTooLong = 414;
constexpr int kHttpHeaderTooLarge = 431;

enum class Endpoint { kPing, kWhois };

std::string AskedAddress(const QueryParams& params) {
  for (const char* key : {kPingAddressKey, kWhoisQueryKey}) {
    if (const std::string* value = FirstParam(params, key)) return *value;
  }
  return "";
}

// Whole seconds, rounded up, at least 1: what Retry-After says.
long RetrySeconds(Clock::duration wait) {
  return std::max<long>(1,
                        static_cast<long>(std::chrono::ceil<std::chrono::seconds>(wait).count()));
}

}  // namespace

struct LookupServer::Impl {
  Impl(PingService& ping, WhoisService& whois, LookupServerSettings settings)
      : ping(ping),
        whois(whois),
        settings(std::move(settings)),
        connections(this->settings.max_connections, this->settings.max_connections_per_client),
        workers_in_use(this->settings.max_clients, this->settings.max_per_client),
        rate_limiter(this->settings.requests_per_minute),
        workers(static_cast<std::size_t>(this->settings.max_clients)) {}

  class Session;
  void Accept();
  void Refuse(tcp::socket socket, const std::string& client, ClientSlots::Refusal refusal);
  void Log(RequestLogEntry entry) {
    if (settings.log) settings.log(FormatLogLine(entry));
  }

  PingService& ping;
  WhoisService& whois;
  const LookupServerSettings settings;
  // The tables outlive the I/O context, whose handlers hold sessions holding their slots.
  ClientSlots connections;
  ClientSlots workers_in_use;
  RateLimiter rate_limiter;
  net::io_context io{kIoThreads};
  tcp::acceptor acceptor{io};
  net::steady_timer accept_retry{io};
  net::thread_pool workers;
  std::atomic<bool> stopped{false};
};

// One connection, from accept to close: it reads one request's header, has it answered,
// writes the answer and logs one line. Its handlers run on its own strand.
class LookupServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket, std::string client, bool loopback,
          ClientSlots::Slot slot)
      : server_(server),
        stream_(std::move(socket)),
        buffer_(kMaxHeaderBytes + kLingerChunk),
        client_(std::move(client)),
        loopback_(loopback),
        connection_(std::move(slot)),
        accepted_(Clock::now()) {
    entry_.client = client_;
  }

  void Start() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    parser_->body_limit(0);
    // One deadline for the whole header, however the bytes trickle in.
    stream_.expires_after(kRequestDeadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->OnHeader(error);
                            });
  }

 private:
  std::string_view BytesRead() const {
    auto data = buffer_.cdata();
    return {static_cast<const char*>(data.data()), data.size()};
  }

  void OnHeader(beast::error_code error) {
    if (error) return OnBadHeader(error);
    stream_.expires_never();
    const auto& request = parser_->get();
    auto target =
        ParseRequestTarget(std::string_view(request.target().data(), request.target().size()));
    entry_.endpoint = target ? target->path : PathSeen(BytesRead());
    if (target) entry_.address = AskedAddress(target->params);
    if (!target) return Answer(ErrorAnswer(kHttpBadRequest, "bad request target", "bad-request"));
    if (request.method() != http::verb::get) {
      return Answer(ErrorAnswer(kHttpMethodNotAllowed, "only GET is served", "bad-method"));
    }
    // These endpoints take no body; one announced is refused rather than read.
    if (parser_->chunked() || parser_->content_length().value_or(0) > 0) {
      return Answer(ErrorAnswer(kHttpPayloadTooLarge, "no request body is taken", "body"));
    }
    if (target->path == kPingPath) return Dispatch(Endpoint::kPing, std::move(target->params));
    if (target->path == kWhoisPath) return Dispatch(Endpoint::kWhois, std::move(target->params));
    Answer({kHttpNotFound, "not found\n", ""});
  }

  void OnBadHeader(beast::error_code error) {
    // The parser reads the request line as soon as it is whole and takes it from the
    // buffer; what the buffer holds then is the rest of the header.
    const std::string_view head = BytesRead();
    const auto& target = parser_->get().target();
    if (auto parsed = ParseRequestTarget(std::string_view(target.data(), target.size()))) {
      entry_.endpoint = parsed->path;
      entry_.address = AskedAddress(parsed->params);
    } else {
      entry_.endpoint = PathSeen(head);
    }
    if (error == beast::error::timeout) {
      // The connection is closed already; as a web server does, the log says 408.
      Finish(kHttpRequestTimeout, "request-timeout");
      return;
    }
    if (error == http::error::end_of_stream || error == http::error::partial_message ||
        error == net::error::eof || error == net::error::connection_reset) {
      // A client that leaves without a request made none; one that leaves halfway did.
      if (!head.empty()) Finish(kHttpBadRequest, "incomplete");
      return;
    }
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
      // A request line that does not end within the limit is an over-long target.
      if (target.empty() && head.find('\n') == std::string_view::npos) {
        return Answer(ErrorAnswer(kHttpUriTooLong, "request target too long", "uri-too-long"),
                      /*linger=*/true);
      }
      return Answer(
          ErrorAnswer(kHttpHeaderTooLarge, "request header too large", "header-too-large"),
          /*linger=*/true);
    }
    Answer(ErrorAnswer(kHttpBadRequest, "malformed request", "bad-request"), /*linger=*/true);
  }

  void Dispatch(Endpoint endpoint, QueryParams params) {
    // A local batch must not be throttled by its own machine's service; a public one
    // cannot tell a local client from a forwarded one, so it limits everyone.
    if (server_.settings.public_only || !loopback_) {
      const int cost = endpoint == Endpoint::kPing ? PingRateCharge(params) : 1;
      Clock::duration wait{};
      if (!server_.rate_limiter.Allow(client_, Clock::now(), cost, &wait)) {
        return Answer(ErrorAnswer(kHttpTooManyRequests,
                                  "too many requests from this address; try later", "rate-limited"),
                      false, RetrySeconds(wait));
      }
    }
    ClientSlots::Refusal refusal{};
    ClientSlots::Slot worker = server_.workers_in_use.TryTake(client_, &refusal);
    if (!worker) {
      if (refusal == ClientSlots::Refusal::kClientFull) {
        return Answer(
            ErrorAnswer(kHttpTooManyRequests,
                        "too many requests at once from this address; try later", "client-busy"),
            false, 1);
      }
      return Answer(ErrorAnswer(kHttpUnavailable, "busy; try again shortly", "busy"));
    }
    // The worker's place is given back when the job ends, before the answer is written.
    net::post(server_.workers, [self = shared_from_this(), worker = std::move(worker), endpoint,
                                params = std::move(params)]() mutable {
      LookupAnswer answer = endpoint == Endpoint::kPing ? self->server_.ping.Ping(params)
                                                        : self->server_.whois.Lookup(params);
      { ClientSlots::Slot done = std::move(worker); }
      net::post(self->stream_.get_executor(),
                [self, answer = std::move(answer)]() mutable { self->Answer(std::move(answer)); });
    });
  }

  void Answer(LookupAnswer answer, bool linger = false, long retry_after = 0) {
    response_.result(static_cast<unsigned>(answer.status));
    response_.version(11);
    response_.set(http::field::content_type, "text/plain; charset=utf-8");
    // The page can echo the request's text; nosniff keeps browsers from running it.
    response_.set("X-Content-Type-Options", "nosniff");
    if (retry_after > 0) response_.set(http::field::retry_after, std::to_string(retry_after));
    if (answer.status == kHttpMethodNotAllowed) response_.set(http::field::allow, "GET");
    response_.keep_alive(false);
    response_.body() = std::move(answer.body);
    response_.prepare_payload();
    status_ = answer.status;
    outcome_ = std::move(answer.outcome);
    linger_ = linger;
    stream_.expires_after(kWriteDeadline);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        self->OnWritten(error);
                      });
  }

  void OnWritten(beast::error_code error) {
    Finish(status_, error ? outcome_ + ",unsent" : outcome_);
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (!error && linger_) {
      // The client may still be sending; reading a little more lets it see the answer.
      buffer_.clear();
      stream_.expires_after(kLingerTime);
      return Drain();
    }
    stream_.close();
  }

  void Drain() {
    stream_.async_read_some(buffer_.prepare(kLingerChunk),
                            [self = shared_from_this()](beast::error_code error, std::size_t got) {
                              self->drained_ += got;
                              if (error || self->drained_ >= kLingerBytes) {
                                self->stream_.close();
                                return;
                              }
                              self->Drain();
                            });
  }

  void Finish(int status, std::string outcome) {
    entry_.time = std::chrono::system_clock::now();
    entry_.status = status;
    entry_.outcome = std::move(outcome);
    entry_.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - accepted_);
    server_.Log(entry_);
  }

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> response_;
  const std::string client_;
  const bool loopback_;
  ClientSlots::Slot connection_;
  const Clock::time_point accepted_;
  RequestLogEntry entry_;
  int status_ = 0;
  std::string outcome_;
  bool linger_ = false;
  std::size_t drained_ = 0;
};

void LookupServer::Impl::Accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
    if (stopped || error == net::error::operation_aborted) return;
    if (error) {
      // Out of descriptors or memory: wait a little rather than spin on the failure.
      accept_retry.expires_after(kAcceptRetry);
      accept_retry.async_wait([this](beast::error_code) {
        if (!stopped) Accept();
      });
      return;
    }
    beast::error_code peer_error;
    const tcp::endpoint peer = socket.remote_endpoint(peer_error);
    if (!peer_error) {
      const std::string client = peer.address().to_string();
      ClientSlots::Refusal refusal{};
      ClientSlots::Slot slot = connections.TryTake(client, &refusal);
      if (slot) {
        std::make_shared<Session>(*this, std::move(socket), client, peer.address().is_loopback(),
                                  std::move(slot))
            ->Start();
      } else {
        Refuse(std::move(socket), client, refusal);
      }
    }
    Accept();
  });
}

// A connection past the caps gets a short answer if its buffer takes it at once, and is
// closed; nothing of it is read, so it costs nothing more.
void LookupServer::Impl::Refuse(tcp::socket socket, const std::string& client,
                                ClientSlots::Refusal refusal) {
  const bool client_full = refusal == ClientSlots::Refusal::kClientFull;
  const int status = client_full ? kHttpTooManyRequests : kHttpUnavailable;
  const std::string text = client_full ? "too many connections from this address\n"
                                       : "too many connections; try again shortly\n";
  const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                            (client_full ? " Too Many Requests" : " Service Unavailable") +
                            "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                            std::to_string(text.size()) +
                            (client_full ? "\r\nRetry-After: 1" : "") +
                            "\r\nConnection: close\r\n\r\n" + text;
  const int fd = socket.native_handle();
  (void)!::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // Closing with unread bytes sends a reset, which can destroy the answer before the
  // client reads it; what has already arrived (a request, at most a few KiB) is dropped.
  char sink[kLingerChunk];
  for (int i = 0; i < 4 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  RequestLogEntry entry;
  entry.time = std::chrono::system_clock::now();
  entry.client = client;
  entry.status = status;
  entry.outcome = client_full ? "client-connections" : "connections";
  Log(entry);
}

LookupServer::LookupServer(PingService& ping, WhoisService& whois, LookupServerSettings settings)
    : impl_(std::make_unique<Impl>(ping, whois, std::move(settings))) {}

LookupServer::~LookupServer() {
  Stop();
  impl_->workers.join();
}

std::uint16_t LookupServer::Bind(const std::string& host, std::uint16_t port) {
  beast::error_code error;
  net::ip::address address = net::ip::make_address(host, error);
  if (error) {
    tcp::resolver resolver(impl_->io);
    auto found = resolver.resolve(host, std::to_string(port), error);
    if (error || found.empty()) return 0;
    address = found.begin()->endpoint().address();
  }
  tcp::acceptor& acceptor = impl_->acceptor;
  const tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(kListenBacklog, error);
  if (error) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return 0;
  }
  return acceptor.local_endpoint().port();
}

bool LookupServer::Serve() {
  if (!impl_->acceptor.is_open()) return false;
  if (impl_->stopped) return true;
  impl_->Accept();
  std::vector<std::thread> others;
  for (int i = 1; i < kIoThreads; ++i) others.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& thread : others) thread.join();
  // What the workers are doing ends by its own time-outs; their answers go nowhere.
  impl_->workers.join();
  return true;
}

void LookupServer::Stop() {
  impl_->stopped = true;
  // Also before run(): a stopped context's run() returns at once.
  impl_->io.stop();
}

}  // namespace orvelta
