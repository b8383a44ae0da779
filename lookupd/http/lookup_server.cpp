#include "lookupd/http/lookup_server.h"

#include <sys/socket.h>

#include <algorithm>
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
#include <limits>
#include <list>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "format/ip_address.h"
#include "lookupd/http/listening_socket.h"
#include "lookupd/http/request_target.h"
#include "lookupd/logging/request_log.h"
#include "lookupd/metrics/metrics_listener.h"
#include "lookupd/ping/async_pinger.h"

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
constexpr int kHttpUriTooLong = 414;
constexpr int kHttpHeaderTooLarge = 431;

enum class Endpoint { kPing, kWhois, kOwner };

// The address a request asks about, as the log writes it: an address in its canonical
// form, so that one IPv6 address written two ways reads as one; any other text as sent.
std::string AskedAddress(const QueryParams& params) {
  for (const char* key : {kPingAddressKey, kWhoisQueryKey, kOwnerAddressKey}) {
    const std::string* value = FirstParam(params, key);
    if (!value) continue;
    if (auto address = ParseIpAddress(*value)) return address->ToText();
    return *value;
  }
  return "";
}

// Whole seconds, rounded up, at least 1: what Retry-After says.
long RetrySeconds(Clock::duration wait) {
  return std::max<long>(1,
                        static_cast<long>(std::chrono::ceil<std::chrono::seconds>(wait).count()));
}

// A header line that starts with a blank continues the one before it (obsolete line
// folding). Parsers disagree on what such a value is, so a proxy in front may read the
// header differently than we do; a server must answer 400 to it.
bool HoldsFoldedLine(std::string_view header) {
  for (std::size_t at = header.find('\n'); at != std::string_view::npos && at + 1 < header.size();
       at = header.find('\n', at + 1)) {
    if (header[at + 1] == ' ' || header[at + 1] == '\t') return true;
  }
  return false;
}

// The session's read buffer as the header parser is given it. The parser unfolds a folded
// line without saying so, and takes a header only once the whole of it has arrived, so
// what it consumes is the header in one piece: those bytes are looked at on the way out.
class FoldWatchingBuffer {
 public:
  using const_buffers_type = beast::flat_buffer::const_buffers_type;
  using mutable_buffers_type = beast::flat_buffer::mutable_buffers_type;

  explicit FoldWatchingBuffer(beast::flat_buffer& buffer) : buffer_(buffer) {}

  std::size_t size() const { return buffer_.size(); }
  std::size_t max_size() const { return buffer_.max_size(); }
  std::size_t capacity() const { return buffer_.capacity(); }
  const_buffers_type data() const { return buffer_.data(); }
  mutable_buffers_type prepare(std::size_t n) { return buffer_.prepare(n); }
  void commit(std::size_t n) { buffer_.commit(n); }
  void consume(std::size_t n) {
    const auto bytes = buffer_.cdata();
    folded_ = folded_ || HoldsFoldedLine(std::string_view(static_cast<const char*>(bytes.data()),
                                                          std::min(n, bytes.size())));
    buffer_.consume(n);
  }

  bool folded() const { return folded_; }
  void Reset() { folded_ = false; }

 private:
  beast::flat_buffer& buffer_;
  bool folded_ = false;
};

}  // namespace

struct LookupServer::Impl {
  Impl(PingService& ping_service, WhoisService& whois_service, LookupServerSettings given)
      : ping(ping_service),
        whois(whois_service),
        settings(std::move(given)),
        admission(
            AdmissionSettings{.workers = settings.max_clients,
                              .ping_places = settings.max_outstanding_pings,
                              .whois_places = kWhoisRequestsUnderWay,
                              .max_per_client = settings.max_per_client,
                              .requests_per_minute = settings.requests_per_minute,
                              .prefix_requests_per_minute = settings.prefix_requests_per_minute,
                              .max_connections = settings.max_connections,
                              .max_connections_per_client = settings.max_connections_per_client,
                              .public_only = settings.public_only}),
        workers(static_cast<std::size_t>(settings.max_clients)) {
    if (settings.max_outstanding_pings > 0) {
      pinger = std::make_unique<AsyncPinger>(io, settings.max_outstanding_pings,
                                             ping.settings().interval);
      pinger->Open();
      if (settings.notice && !pinger->ReceiveBufferNotice().empty()) {
        settings.notice(pinger->ReceiveBufferNotice());
      }
    }
  }

  class Session;
  struct Listener {
    explicit Listener(net::io_context& context) : acceptor(context), retry(context) {}
    tcp::acceptor acceptor;
    net::steady_timer retry;
  };
  void Accept(Listener& listener);
  void Log(const RequestLogEntry& entry, const std::string& client_key) {
    if (settings.log) settings.log(entry, client_key);
  }
  void PingStarted() {
    if (settings.metrics) settings.metrics->PingStarted();
  }
  void PingEnded() {
    if (settings.metrics) settings.metrics->PingEnded();
  }

  PingService& ping;
  WhoisService& whois;
  const LookupServerSettings settings;
  // Outlives the I/O context, whose handlers hold sessions holding their places.
  AdmissionDesk admission;
  net::io_context io{kIoThreads};
  // Made on the I/O context, and gone before it.
  std::unique_ptr<AsyncPinger> pinger;
  std::list<Listener> listeners;
  std::unique_ptr<MetricsListener> metrics_listener;
  net::thread_pool workers;
  std::atomic<bool> stopped{false};
  OwnerEndpoint* owner = nullptr;
};

// One connection, from accept to close: it reads one request's header, has it answered,
// writes the answer and logs one line. Its handlers run on its own strand.
class LookupServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket, std::string client, std::string key, bool loopback)
      : server_(server),
        stream_(std::move(socket)),
        buffer_(kMaxHeaderBytes + kLingerChunk),
        header_buffer_(buffer_),
        peer_client_(std::move(client)),
        peer_key_(std::move(key)),
        peer_loopback_(loopback),
        key_(peer_key_),
        loopback_(loopback),
        accepted_(Clock::now()),
        queue_timer_(stream_.get_executor()) {
    entry_.client = peer_client_;
  }
  ~Session() { server_.admission.connections().Release(connection_); }

  // Takes a place in the connection table and starts reading, or refuses the connection.
  void Admit() {
    std::weak_ptr<Session> weak = shared_from_this();
    const ConnectionTable::Admission admission =
        server_.admission.connections().Admit(key_, [weak, executor = stream_.get_executor()] {
          net::post(executor, [weak] {
            if (auto self = weak.lock()) self->Evict();
          });
        });
    if (admission.id == 0) return Refuse(admission.refusal);
    connection_ = admission.id;
    Start();
  }

 private:
  void Start() {
    header_buffer_.Reset();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    // No body is read; one announced is refused once the header is whole.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // One deadline for the whole header, however the bytes trickle in; on a kept-alive
    // connection, the idle time-out bounds the wait for the next one.
    stream_.expires_after(served_ == 0 ? kRequestDeadline : server_.settings.keep_alive_idle);
    http::async_read_header(stream_, header_buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->OnHeader(error);
                            });
  }

  std::string_view BytesRead() const {
    auto data = buffer_.cdata();
    return {static_cast<const char*>(data.data()), data.size()};
  }

  // What the log names as the request's path and address, from its own request line.
  void NoteTarget(std::string_view target) {
    if (auto parsed = ParseRequestTarget(target)) {
      entry_.endpoint = parsed->path;
      entry_.address = AskedAddress(parsed->params);
    } else if (!target.empty()) {
      // Another form (absolute, authority, "*"): its text up to the query.
      entry_.endpoint = std::string(target.substr(0, target.find('?')));
    } else {
      // The request line was not whole, so it is still at the start of the buffer;
      // once whole, the parser has taken it, and the buffer holds what follows it.
      entry_.endpoint = PathSeen(BytesRead());
    }
  }

  void OnHeader(beast::error_code error) {
    if (error) return OnBadHeader(error);
    if (served_ > 0) accepted_ = Clock::now();
    header_done_ = true;
    server_.admission.connections().HeaderDone(connection_);
    stream_.expires_never();
    const auto& request = parser_->get();
    ClientFromProxy(request);
    const std::string_view target_text(request.target().data(), request.target().size());
    NoteTarget(target_text);
    auto target = ParseRequestTarget(target_text);
    if (!target) return Answer(ErrorAnswer(kHttpBadRequest, "bad request target", "bad-request"));
    if (header_buffer_.folded()) {
      return Answer(ErrorAnswer(kHttpBadRequest, "a header line is folded", "bad-request"));
    }
    if (request.method() != http::verb::get) {
      return Answer(ErrorAnswer(kHttpMethodNotAllowed, "only GET is served", "bad-method"));
    }
    // These endpoints take no body, and a Transfer-Encoding on a GET has no meaning
    // (RFC 9112 asks for 400 when a server does not understand one); both are refused
    // rather than read, so that no proxy in front can frame the bytes differently.
    if (request.count(http::field::transfer_encoding) > 0 ||
        parser_->content_length().value_or(0) > 0) {
      return Answer(ErrorAnswer(kHttpBadRequest, "no request body is taken", "body"));
    }
    if (request.count(http::field::host) > 1) {
      return Answer(ErrorAnswer(kHttpBadRequest, "more than one Host header", "bad-request"));
    }
    // A well-formed request: the connection may carry another after it.
    may_keep_alive_ = request.keep_alive();
    if (target->path == kHealthPath) return Answer({kHttpOk, "ok\n", "health"});
    if (target->path == kPingPath) return Dispatch(Endpoint::kPing, std::move(target->params));
    if (target->path == kWhoisPath) return Dispatch(Endpoint::kWhois, std::move(target->params));
    if (target->path == kOwnerPath && server_.owner) {
      return Dispatch(Endpoint::kOwner, std::move(target->params));
    }
    Answer({kHttpNotFound, "not found\n", ""});
  }

  // Behind a trusted load balancer the peer is the balancer; the client is the one it
  // names. The connection itself stays counted against the balancer.
  template <class Request>
  void ClientFromProxy(const Request& request) {
    const auto& proxies = server_.settings.trusted_proxies;
    if (std::find(proxies.begin(), proxies.end(), entry_.client) == proxies.end()) return;
    const auto forwarded = request.find("X-Forwarded-For");
    if (forwarded == request.end()) return;
    std::string client =
        ForwardedClient(std::string_view(forwarded->value().data(), forwarded->value().size()));
    if (client.empty()) return;
    key_ = ClientKey(client, server_.settings.ipv6_client_prefix);
    loopback_ = client.starts_with("127.") || client == "::1";
    entry_.client = std::move(client);
  }

  // Pushed out of the connection table for a newer connection: the header read ends, or
  // a request being worked on loses its answer.
  void Evict() {
    if (evicted_) return;
    evicted_ = true;
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  void OnBadHeader(beast::error_code error) {
    const std::string_view head = BytesRead();
    if (served_ > 0 && head.empty()) {
      // A kept-alive connection that idled out, was reclaimed or was closed by its client
      // between requests: no request was made.
      return Close();
    }
    const auto& target = parser_->get().target();
    NoteTarget(std::string_view(target.data(), target.size()));
    if (evicted_) {
      // Closed without an answer, as a header time-out is, to make room for a newer one.
      Finish(kHttpRequestTimeout, "evicted");
      return;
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

  void RefuseRate(Clock::duration wait) {
    Answer(ErrorAnswer(kHttpTooManyRequests, "too many requests from this address; try later",
                       "rate-limited"),
           false, RetrySeconds(wait));
  }

  void Dispatch(Endpoint endpoint, QueryParams params) {
    endpoint_ = endpoint;
    params_ = std::move(params);
    // A ping sent on the I/O threads waits for a place among the outstanding pings, and a
    // whois request for one among those under way (it waits on sockets and timers), not
    // for a worker.
    ask_ = {.client_key = key_,
            .client_address = entry_.client,
            .loopback = loopback_,
            .pool = endpoint == Endpoint::kWhois ? AdmissionDesk::Pool::kWhoisPlaces
                    : endpoint == Endpoint::kPing && server_.pinger
                        ? AdmissionDesk::Pool::kPingPlaces
                        : AdmissionDesk::Pool::kWorkers,
            .cost = endpoint == Endpoint::kPing ? PingRateCharge(params_) : 1};
    const AdmissionDesk::Turn turn =
        server_.admission.Request(ask_, [self = shared_from_this()](FairSlots::Slot slot) mutable {
          net::post(self->stream_.get_executor(),
                    [self, slot = std::move(slot)]() mutable { self->OnWorker(std::move(slot)); });
        });
    if (turn.refusal == AdmissionDesk::Refusal::kRateLimited) return RefuseRate(turn.retry_after);
    if (turn.refusal == AdmissionDesk::Refusal::kClientBusy) {
      return Answer(
          ErrorAnswer(kHttpTooManyRequests,
                      "too many requests at once from this address; try later", "client-busy"),
          false, 1);
    }
    queue_timer_.expires_after(server_.settings.queue_wait);
    queue_timer_.async_wait(
        [self = shared_from_this(), ticket = turn.ticket](beast::error_code error) {
          if (error || !self->server_.admission.Cancel(self->ask_.pool, ticket)) return;
          self->Answer(ErrorAnswer(kHttpUnavailable, "busy; try again shortly", "busy"));
        });
  }

  void OnWorker(FairSlots::Slot worker) {
    queue_timer_.cancel();
    Clock::duration wait{};
    if (!server_.admission.Charge(ask_, &wait)) {
      return RefuseRate(wait);  // its other requests spent the rate while this one waited
    }
    if (ask_.pool == AdmissionDesk::Pool::kPingPlaces) return StartPing(std::move(worker));
    if (ask_.pool == AdmissionDesk::Pool::kWhoisPlaces) return StartWhois(std::move(worker));
    if (endpoint_ == Endpoint::kOwner) return StartOwner(std::move(worker));
    // A ping without an ICMP socket of the I/O threads' own: its worker's place is given
    // back when the job ends, before the answer is written.
    net::post(server_.workers, [self = shared_from_this(), worker = std::move(worker),
                                params = std::move(params_)]() mutable {
      self->server_.PingStarted();
      LookupAnswer answer = self->server_.ping.Ping(params);
      self->server_.PingEnded();
      { FairSlots::Slot done = std::move(worker); }
      net::post(self->stream_.get_executor(),
                [self, answer = std::move(answer)]() mutable { self->Answer(std::move(answer)); });
    });
  }

  // Holds its place among the whois requests under way until answered; no thread waits
  // meanwhile, and each registry's own queue keeps its turns fair.
  void StartWhois(FairSlots::Slot place) {
    auto held = std::make_shared<FairSlots::Slot>(std::move(place));
    server_.whois.LookupLater(
        params_, key_, [self = shared_from_this(), held](LookupAnswer answer) mutable {
          { FairSlots::Slot done = std::move(*held); }
          net::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
            self->Answer(std::move(answer));
          });
        });
  }

  // The owner look-up holds its worker place (its share of the clients' turns) until it
  // is answered, but no thread: RDAP runs on the I/O threads.
  void StartOwner(FairSlots::Slot place) {
    auto held = std::make_shared<FairSlots::Slot>(std::move(place));
    server_.owner->Owner(params_, [self = shared_from_this(), held](LookupAnswer answer) mutable {
      { FairSlots::Slot done = std::move(*held); }
      net::post(self->stream_.get_executor(),
                [self, answer = std::move(answer)]() mutable { self->Answer(std::move(answer)); });
    });
  }

  // Holds its place among the outstanding pings until the last echo is answered or has
  // timed out; no thread waits meanwhile.
  void StartPing(FairSlots::Slot place) {
    PingPlan plan = server_.ping.Plan(params_);
    if (plan.answer) return Answer(std::move(*plan.answer));
    if (!server_.pinger->Serves(plan.destination.Family())) {
      return Answer(ErrorAnswer(kHttpUnavailable,
                                plan.destination.IsIpv4()
                                    ? "no ICMP socket can be opened on this host"
                                    : "no ICMPv6 socket can be opened on this host",
                                "no-icmp"));
    }
    auto held = std::make_shared<FairSlots::Slot>(std::move(place));
    server_.PingStarted();
    server_.pinger->Ping(
        std::move(plan), [self = shared_from_this(), held](LookupAnswer answer) mutable {
          self->server_.PingEnded();
          { FairSlots::Slot done = std::move(*held); }
          net::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
            self->Answer(std::move(answer));
          });
        });
  }

  void Answer(LookupAnswer answer, bool linger = false, long retry_after = 0) {
    response_.result(static_cast<unsigned>(answer.status));
    response_.version(11);
    response_.set(http::field::content_type,
                  answer.content_type.empty() ? "text/plain; charset=utf-8" : answer.content_type);
    // The page can echo the request's text; nosniff keeps browsers from running it.
    response_.set("X-Content-Type-Options", "nosniff");
    if (retry_after == 0) retry_after = answer.retry_after_seconds;
    if (retry_after > 0) response_.set(http::field::retry_after, std::to_string(retry_after));
    if (answer.age_seconds >= 0)
      response_.set(http::field::age, std::to_string(answer.age_seconds));
    if (answer.status == kHttpMethodNotAllowed) response_.set(http::field::allow, "GET");
    // Kept alive only after a well-formed request that asked for it, and within the
    // connection's share of requests.
    keep_alive_ = may_keep_alive_ && !linger && !evicted_ && KeepAliveOn() &&
                  served_ + 1 < server_.settings.max_requests_per_connection;
    response_.keep_alive(keep_alive_);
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
    ++served_;
    if (!error && keep_alive_) return Next();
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

  bool KeepAliveOn() const {
    return server_.settings.keep_alive_idle > std::chrono::milliseconds::zero() &&
           server_.settings.max_requests_per_connection > 1;
  }

  // Readies the connection for its next request, whose header may already be buffered.
  void Next() {
    server_.admission.connections().Idle(connection_);
    response_ = {};
    entry_ = {};
    entry_.client = peer_client_;
    key_ = peer_key_;
    loopback_ = peer_loopback_;
    header_done_ = false;
    may_keep_alive_ = false;
    keep_alive_ = false;
    ask_ = {};
    params_.clear();
    status_ = 0;
    outcome_.clear();
    Start();
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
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
    const Clock::duration elapsed = Clock::now() - accepted_;
    entry_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    server_.Log(entry_, key_);
    if (server_.settings.metrics) {
      server_.settings.metrics->RequestFinished(entry_.endpoint, status, entry_.outcome, elapsed);
    }
  }

  // A connection past the caps gets a short answer if its buffer takes it at once, and
  // is closed; nothing of it is read, so it costs nothing more.
  void Refuse(ConnectionTable::Refusal refusal) {
    const bool client_full = refusal == ConnectionTable::Refusal::kClientFull;
    const int status = client_full ? kHttpTooManyRequests : kHttpUnavailable;
    const std::string text = client_full ? "too many connections from this address\n"
                                         : "too many connections; try again shortly\n";
    const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                              (client_full ? " Too Many Requests" : " Service Unavailable") +
                              "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                              std::to_string(text.size()) +
                              (client_full ? "\r\nRetry-After: 1" : "") +
                              "\r\nConnection: close\r\n\r\n" + text;
    const int fd = stream_.socket().native_handle();
    (void)!::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // Closing with unread bytes sends a reset, which can destroy the answer before the
    // client reads it; what has already arrived (a request, at most a few KiB) is dropped.
    char sink[kLingerChunk];
    for (int i = 0; i < 4 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    Finish(status, client_full ? "client-connections" : "connections");
  }

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  FoldWatchingBuffer header_buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> response_;
  // Who the connection's peer is; a request from a trusted proxy names its own client.
  const std::string peer_client_;
  const std::string peer_key_;
  const bool peer_loopback_;
  std::string key_;
  bool loopback_;
  ConnectionTable::Id connection_ = 0;
  Clock::time_point accepted_;  // of the connection, then of each later request's header
  int served_ = 0;              // requests answered on this connection
  bool may_keep_alive_ = false;
  bool keep_alive_ = false;
  net::steady_timer queue_timer_;
  bool evicted_ = false;
  bool header_done_ = false;
  AdmissionDesk::Ask ask_;  // what the request asks of admission
  Endpoint endpoint_ = Endpoint::kPing;
  QueryParams params_;
  RequestLogEntry entry_;
  int status_ = 0;
  std::string outcome_;
  bool linger_ = false;
  std::size_t drained_ = 0;
};

void LookupServer::Impl::Accept(Listener& listener) {
  listener.acceptor.async_accept(
      net::make_strand(io), [this, &listener](beast::error_code error, tcp::socket socket) {
        if (stopped || error == net::error::operation_aborted) return;
        if (error) {
          // Out of descriptors or memory: wait a little rather than spin on the failure.
          listener.retry.expires_after(kAcceptRetry);
          listener.retry.async_wait([this, &listener](beast::error_code) {
            if (!stopped) Accept(listener);
          });
          return;
        }
        beast::error_code peer_error;
        const tcp::endpoint peer = socket.remote_endpoint(peer_error);
        if (!peer_error) {
          const std::string text = peer.address().to_string();
          const std::string client = ClientAddressText(text);
          const bool loopback = peer.address().is_loopback() ||
                                (peer.address().is_v6() && peer.address().to_v6().is_v4_mapped() &&
                                 client.starts_with("127."));
          std::make_shared<Session>(*this, std::move(socket), client,
                                    ClientKey(text, settings.ipv6_client_prefix), loopback)
              ->Admit();
        }
        Accept(listener);
      });
}

LookupServer::LookupServer(PingService& ping, WhoisService& whois, LookupServerSettings settings)
    : impl_(std::make_unique<Impl>(ping, whois, std::move(settings))) {}

LookupServer::~LookupServer() {
  Stop();
  impl_->workers.join();
}

std::uint16_t LookupServer::Bind(const std::string& host, std::uint16_t port) {
  Impl::Listener& listener = impl_->listeners.emplace_back(impl_->io);
  const std::uint16_t bound = ListenOn(listener.acceptor, host, port, kListenBacklog);
  if (bound == 0) impl_->listeners.pop_back();
  return bound;
}

std::uint16_t LookupServer::BindMetrics(const std::string& host, std::uint16_t port) {
  ServiceMetrics* metrics = impl_->settings.metrics;
  if (!metrics) return 0;
  if (!impl_->metrics_listener) {
    impl_->metrics_listener = std::make_unique<MetricsListener>(impl_->io, [this, metrics] {
      // The table's size is read when asked rather than kept up on every request.
      metrics->SetClientTableSize(impl_->admission.TrackedClients());
      return metrics->Exposition();
    });
  }
  return impl_->metrics_listener->Bind(host, port);
}

boost::asio::io_context& LookupServer::IoContext() { return impl_->io; }

void LookupServer::RunBlocking(std::function<void()> job) {
  net::post(impl_->workers, std::move(job));
}

void LookupServer::SetOwner(OwnerEndpoint* owner) { impl_->owner = owner; }

bool LookupServer::Serve() {
  if (impl_->listeners.empty()) return false;
  if (impl_->stopped) return true;
  for (Impl::Listener& listener : impl_->listeners) impl_->Accept(listener);
  if (impl_->metrics_listener) impl_->metrics_listener->Start();
  std::vector<std::thread> others;
  for (int i = 1; i < kIoThreads; ++i) others.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& thread : others) thread.join();
  // What the workers are doing ends by its own time-outs; their answers go nowhere.
  impl_->workers.join();
  // Requests still waiting for a worker or a ping hold their sessions, which must go
  // before the I/O context they were made on.
  impl_->admission.DropWaiting();
  if (impl_->pinger) impl_->pinger->Close();
  return true;
}

void LookupServer::Stop() {
  impl_->stopped = true;
  // Also before run(): a stopped context's run() returns at once.
  impl_->io.stop();
}

}  // namespace orvelta
