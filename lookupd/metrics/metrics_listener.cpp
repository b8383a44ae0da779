/*
 * Serves the metrics text over HTTP on addresses of its own. Bind adds an acceptor for each
 * address to Impl's list, and Start begins an accept loop on each of them. Each accepted
 * connection becomes a Session that reads one request header, writes one answer from the
 * exposition callback and closes. Every pending handler and session holds Impl through a
 * shared_ptr, so Impl lives until the last of them ends. Its open_connections counter caps how
 * many sessions exist at once. Bind must be called before Start, because Start only loops over
 * acceptors already in the list.
 */
#include "lookupd/metrics/metrics_listener.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <list>
#include <optional>

#include "lookupd/http/listening_socket.h"
#include "lookupd/metrics/service_metrics.h"

namespace orvelta {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Passed to ListenOn as the backlog for each metrics acceptor.
constexpr int kMetricsBacklog = 16;
// When accept fails for want of descriptors, how long before it is tried again (ms).
constexpr std::chrono::milliseconds kAcceptRetry{100};

}  // namespace

// Shared with the sessions, which may outlive the listener while the I/O context
// destroys its handlers.
struct MetricsListener::Impl : std::enable_shared_from_this<MetricsListener::Impl> {
  Impl(net::io_context& context, std::function<std::string()> text)
      : io(context), exposition(std::move(text)) {}

  class Session;
  // One bound address, with its acceptor and the timer that delays a retry after a failed accept.
  // They are kept in a std::list so that the references pending handlers hold stay valid when
  // later addresses are added.
  struct Listening {
    explicit Listening(net::io_context& context) : acceptor(context), retry(context) {}
    tcp::acceptor acceptor;
    net::steady_timer retry;
  };
  void Accept(Listening& listening);

  net::io_context& io;
  const std::function<std::string()> exposition;
  std::list<Listening> listening;
  // Counts the sessions alive now. Accept raises it before a session is made, and it is lowered in
  // the session's destructor, or straight away when the connection is turned down.
  std::atomic<int> open_connections{0};
};

class MetricsListener::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Impl> listener, tcp::socket socket)
      : listener_(std::move(listener)), stream_(std::move(socket)) {}
  // Gives back the slot Accept counted for this session, once its last handler lets go of it.
  ~Session() { --listener_->open_connections; }

  void Start() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kMetricsHeaderBytes));
    // A body of any length fails the read, and the read's error path then just closes the
    // connection.
    parser_->body_limit(0);
    // One deadline for reading the request and writing the answer.
    stream_.expires_after(kMetricsDeadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                              // On a read error, the deadline running out or an over-long header,
                              // the connection is closed with no answer.
                              if (error) return self->stream_.close();
                              self->Answer();
                            });
  }

 private:
  // Always answers HTTP/1.1 and closes the connection. Any method but GET gets 405, and any target
  // but exactly kMetricsPath gets 404, so "/metrics?x=1" is a 404. Anything else gets 200 with the
  // exposition text.
  void Answer() {
    const auto& request = parser_->get();
    response_.version(11);
    response_.keep_alive(false);
    response_.set(http::field::content_type, kMetricsContentType);
    if (request.method() != http::verb::get) {
      response_.result(http::status::method_not_allowed);
      response_.set(http::field::allow, "GET");
    } else if (request.target() != kMetricsPath) {
      response_.result(http::status::not_found);
      response_.body() = "only " + std::string(kMetricsPath) + " is served here\n";
    } else {
      response_.result(http::status::ok);
      response_.body() = listener_->exposition();
    }
    // Sets Content-Length from the body, so the bodiless 405 answer carries a length of zero.
    response_.prepare_payload();
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code, std::size_t) {
                        // Whatever the write's outcome, both directions are shut down before
                        // closing. The error code is ignored so that a failed shutdown does not
                        // throw.
                        beast::error_code ignored;
                        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                        self->stream_.close();
                      });
  }

  std::shared_ptr<Impl> listener_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kMetricsHeaderBytes};
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> response_;
};

// One accept loop per address. After each success it starts a session or turns the connection
// down, then accepts again. operation_aborted, which the destructor's close causes, ends the loop,
// and any other error waits kAcceptRetry on the address's own timer before trying again.
void MetricsListener::Impl::Accept(Listening& on) {
  on.acceptor.async_accept(net::make_strand(io), [self = shared_from_this(), &on](
                                                     beast::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted) return;
    if (error) {
      // Out of descriptors or memory: wait a little rather than spin on the failure.
      on.retry.expires_after(kAcceptRetry);
      on.retry.async_wait([self, &on](beast::error_code waited) {
        // A cancelled wait, as the destructor causes, does not start accepting again.
        if (!waited) self->Accept(on);
      });
      return;
    }
    // A scraper asks one at a time; past a few connections, the newest is closed unread.
    if (++self->open_connections <= kMaxMetricsConnections) {
      std::make_shared<Session>(self, std::move(socket))->Start();
    } else {
      --self->open_connections;
    }
    self->Accept(on);
  });
}

MetricsListener::MetricsListener(net::io_context& io, std::function<std::string()> exposition)
    : impl_(std::make_shared<Impl>(io, std::move(exposition))) {}

// Closing each acceptor aborts its pending accept, and cancelling the timer ends a waiting retry,
// so every loop stops. Sessions already open keep Impl alive through their own pointers.
MetricsListener::~MetricsListener() {
  beast::error_code ignored;
  for (Impl::Listening& on : impl_->listening) {
    on.acceptor.close(ignored);
    on.retry.cancel();
  }
}

// The acceptor is placed in the list before ListenOn opens it, so it already sits where Accept
// will find it. On failure only that newest entry is removed.
std::uint16_t MetricsListener::Bind(const std::string& host, std::uint16_t port) {
  Impl::Listening& on = impl_->listening.emplace_back(impl_->io);
  const std::uint16_t bound = ListenOn(on.acceptor, host, port, kMetricsBacklog);
  if (bound == 0) impl_->listening.pop_back();
  return bound;
}

void MetricsListener::Start() {
  for (Impl::Listening& on : impl_->listening) impl_->Accept(on);
}

}  // namespace orvelta
