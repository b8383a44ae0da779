/*
 * Runs each whois question as an Exchange on one I/O thread. AskLater builds the exchange and
 * resolves the host through the address cache on a one-thread pool, then posts back to the I/O
 * thread, which registers and starts it. The exchange tries each address under one connect
 * deadline, writes the query with CRLF, and reads until end of stream, the reply cap or the read
 * deadline; Deliver clears done_, so the callback runs at most once. Shutdown drains the pool,
 * then on the I/O thread cancels every registered exchange and pending After timer, and joins the
 * thread.
 */
#include "lookupd/whois/tcp_whois_transport.h"

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <future>
#include <list>
#include <thread>
#include <utility>
#include <vector>

namespace orvelta {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

constexpr char kStopping[] = "service stopping";

// One question to one server, from connect to the server's close. Lives while a handler
// holds it; its timer bounds the connect, then the whole reply.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(net::io_context& io, std::string where, std::string request, WhoisTimeouts timeouts,
           WhoisTransport::Done done)
      : socket_(io),
        timer_(io),
        where_(std::move(where)),
        request_(std::move(request)),
        timeouts_(timeouts),
        done_(std::move(done)) {}

  void Start(std::vector<ResolvedAddress> addresses) {
    started_ = true;
    addresses_ = std::move(addresses);
    // One deadline covers all addresses together: ConnectNext never re-arms the timer.
    timer_.expires_after(timeouts_.connect);
    Watch();
    ConnectNext();
  }

  // Ends the exchange now, as a failure saying `why`.
  void Cancel(const std::string& why) {
    // Before Start there is no socket or timer in use, so it finishes at once; after Start it
    // closes the socket and lets the pending handler report, with reason_override_ replacing that
    // handler's reason.
    if (!started_) return Finish(WhoisExchange::Status::kUnreachable, where_ + " " + why);
    reason_override_ = why;
    expired_ = true;
    error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
  }

  bool Finished() const { return !done_; }

  // Ends the exchange before it starts, as a failure saying `reason`.
  void Fail(std::string reason) { Finish(WhoisExchange::Status::kUnreachable, std::move(reason)); }

 private:
  void Watch() {
    timer_.async_wait([self = shared_from_this()](error_code error) {
      // Cancelling or re-arming the timer runs this handler with operation_aborted, so only a real
      // expiry closes the socket, which makes the pending connect, write or read fail.
      if (error) return;  // re-armed or done
      self->expired_ = true;
      error_code ignored;
      self->socket_.close(ignored);
    });
  }

  void ConnectNext() {
    // With two addresses, a refused connect on the first records "connect: ..." and tries the
    // second; if that also fails, next_ is 2 and that last reason is reported, while an expired
    // deadline reports "connect timed out".
    if (next_ >= addresses_.size() || expired_) {
      return Finish(WhoisExchange::Status::kUnreachable,
                    where_ + " unreachable: " + (expired_ ? "connect timed out" : last_reason_));
    }
    const ResolvedAddress& entry = addresses_[next_++];
    tcp::endpoint endpoint;
    // The raw socket address and its length are copied into the endpoint's storage, which sets its
    // family, so protocol() opens an IPv4 or IPv6 socket to match.
    std::memcpy(endpoint.data(), &entry.address, entry.length);
    endpoint.resize(entry.length);
    error_code opened;
    if (socket_.is_open()) socket_.close(opened);
    socket_.open(endpoint.protocol(), opened);
    if (opened) {
      last_reason_ = "socket: " + opened.message();
      return ConnectNext();
    }
    socket_.async_connect(endpoint, [self = shared_from_this()](error_code error) {
      if (error) {
        self->last_reason_ = "connect: " + error.message();
        return self->ConnectNext();
      }
      self->Connected();
    });
  }

  void Connected() {
    // Re-arming makes the connect wait's handler see an error and return; Watch then arms a fresh
    // wait covering the whole reply.
    timer_.expires_after(timeouts_.read);  // cancels the connect's wait
    Watch();
    net::async_write(socket_, net::buffer(request_),
                     [self = shared_from_this()](error_code error, std::size_t) {
                       if (error) return self->Failed("send", error);
                       self->Read();
                     });
  }

  void Read() {
    socket_.async_read_some(net::buffer(buffer_),
                            [self = shared_from_this()](error_code error, std::size_t got) {
                              // The server's close ends a normal reply; an empty reply still
                              // counts as answered.
                              if (error == net::error::eof) return self->Answered(false);
                              if (error) return self->Failed("read", error);
                              // text_ never passes kWhoisReplyCap, so room cannot underflow: with
                              // 10 bytes of room left and a read of 16, 10 are kept and the reply
                              // is marked capped.
                              const std::size_t room = kWhoisReplyCap - self->text_.size();
                              if (got > room) {
                                // Stop reading: closing the connection tells the server we have
                                // heard enough.
                                self->text_.append(self->buffer_.data(), room);
                                return self->Answered(true);
                              }
                              self->text_.append(self->buffer_.data(), got);
                              self->Read();
                            });
  }

  void Answered(bool capped) {
    WhoisExchange exchange;
    exchange.status = WhoisExchange::Status::kAnswered;
    exchange.text = std::move(text_);
    exchange.capped = capped;
    Deliver(std::move(exchange));
  }

  void Failed(const char* step, const error_code& error) {
    // Once the deadline or a cancel has closed the socket, the resulting error is reported as a
    // time-out rather than as the closed-socket message.
    if (expired_) return Finish(WhoisExchange::Status::kTimedOut, where_ + " timed out");
    Finish(WhoisExchange::Status::kUnreachable, where_ + " " + step + ": " + error.message());
  }

  void Finish(WhoisExchange::Status status, std::string reason) {
    WhoisExchange exchange;
    exchange.status = status;
    exchange.reason =
        reason_override_.empty() ? std::move(reason) : where_ + " " + reason_override_;
    Deliver(std::move(exchange));
  }

  void Deliver(WhoisExchange exchange) {
    error_code ignored;
    // Cancelling the timer and closing the socket end the pending handlers, dropping their
    // references, so the exchange can be freed after the callback.
    timer_.cancel();
    socket_.close(ignored);
    // A second path to Deliver, such as a Cancel after delivery, finds done_ empty and is dropped.
    if (!done_) return;
    WhoisTransport::Done done = std::move(done_);
    // A moved-from std::function is left unspecified; clearing it keeps Finished() accurate.
    done_ = nullptr;
    done(std::move(exchange));
  }

  tcp::socket socket_;
  net::steady_timer timer_;
  std::string where_;
  std::string request_;
  WhoisTimeouts timeouts_;
  WhoisTransport::Done done_;
  std::vector<ResolvedAddress> addresses_;
  std::size_t next_ = 0;
  std::string last_reason_ = "no address";
  std::string reason_override_;
  bool expired_ = false;
  bool started_ = false;
  std::array<char, 16 * 1024> buffer_{};
  std::string text_;
};

}  // namespace

struct TcpWhoisTransport::Impl {
  // The work guard keeps io.run() from returning while nothing is queued; Shutdown resets it so
  // the thread ends once the queued work drains.
  explicit Impl(WhoisTimeouts given) : timeouts(given), guard(io.get_executor()) {
    thread = std::thread([this] { io.run(); });
  }

  // Forgets what has ended; called on the I/O thread.
  void Prune() {
    // Weak pointers leave ownership with the handlers; each new start drops entries that are freed
    // or already delivered, keeping the list short.
    exchanges.remove_if([](const std::weak_ptr<Exchange>& weak) {
      auto exchange = weak.lock();
      return !exchange || exchange->Finished();
    });
  }

  WhoisTimeouts timeouts;
  ResolvedAddressCache addresses;
  net::io_context io{1};
  net::executor_work_guard<net::io_context::executor_type> guard;
  net::thread_pool resolvers{1};
  std::thread thread;
  std::atomic<bool> stopping{false};
  // Touched on the I/O thread only.
  std::list<std::weak_ptr<Exchange>> exchanges;
  std::list<std::weak_ptr<net::steady_timer>> waits;
  bool shut = false;
};

TcpWhoisTransport::TcpWhoisTransport(WhoisTimeouts timeouts)
    : impl_(std::make_unique<Impl>(timeouts)) {}

TcpWhoisTransport::~TcpWhoisTransport() { Shutdown(); }

void TcpWhoisTransport::Shutdown() {
  if (impl_->shut) return;
  impl_->shut = true;
  impl_->stopping = true;
  // Look-ups under way hand their exchanges to the I/O thread, which is still running.
  impl_->resolvers.join();
  net::post(impl_->io, [impl = impl_.get()] {
    for (auto& weak : impl->exchanges) {
      if (auto exchange = weak.lock()) exchange->Cancel(kStopping);
    }
    for (auto& weak : impl->waits) {
      if (auto timer = weak.lock()) timer->cancel();
    }
  });
  impl_->guard.reset();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void TcpWhoisTransport::AskLater(const WhoisServer& server, std::string_view query_line,
                                 Done done) {
  Impl* impl = impl_.get();
  // Once stopping, the caller is answered at once on its own thread, with an exchange whose reason
  // says so.
  if (impl->stopping) {
    WhoisExchange refused;
    refused.reason = DescribeWhoisServer(server) + " " + kStopping;
    return done(std::move(refused));
  }
  auto exchange =
      std::make_shared<Exchange>(impl->io, DescribeWhoisServer(server),
                                 std::string(query_line) + "\r\n", impl->timeouts, std::move(done));
  // The exchange is captured by value, so it stays alive through the look-up and the post back.
  net::post(impl->resolvers, [impl, exchange, server] {
    Resolution resolution = impl->addresses.Resolve(server.host, std::to_string(server.port));
    net::post(impl->io, [impl, exchange, resolution = std::move(resolution), server] {
      impl->Prune();
      if (impl->stopping) return exchange->Cancel(kStopping);
      impl->exchanges.push_back(exchange);
      if (resolution.addresses.empty()) {
        return exchange->Fail(DescribeWhoisServer(server) + " has no address: " + resolution.error);
      }
      exchange->Start(resolution.addresses);
    });
  });
}

bool TcpWhoisTransport::After(std::chrono::milliseconds delay, std::function<void()> then) {
  Impl* impl = impl_.get();
  if (impl->stopping) {
    // When stopping, `then` runs at once on the caller's thread and the result is still true.
    then();
    return true;
  }
  net::post(impl->io, [impl, delay, then = std::move(then)]() mutable {
    if (impl->stopping) return then();
    auto timer = std::make_shared<net::steady_timer>(impl->io, delay);
    // Expired entries are pruned on each new wait, so the list does not grow with every call.
    impl->waits.remove_if(
        [](const std::weak_ptr<net::steady_timer>& weak) { return weak.expired(); });
    impl->waits.push_back(timer);
    // Called whether the wait ran out or the transport is stopping: what waits must go on
    // to its end either way.
    timer->async_wait([timer, then = std::move(then)](error_code) { then(); });
  });
  return true;
}

WhoisExchange TcpWhoisTransport::Ask(const WhoisServer& server, std::string_view query_line) {
  std::promise<WhoisExchange> given;
  auto future = given.get_future();
  AskLater(server, query_line,
           [&given](WhoisExchange exchange) { given.set_value(std::move(exchange)); });
  return future.get();
}

}  // namespace orvelta
