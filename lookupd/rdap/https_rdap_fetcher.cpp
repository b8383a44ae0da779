/*
 * Fetches one RDAP URL over HTTPS per Fetch call. An Exchange resolves the host, connects,
 * completes the TLS handshake with the certificate checked against the host, and sends a single
 * GET. It then reads one response, closes the socket and hands an RdapReply to done. Each step's
 * handler holds the Exchange through shared_from_this, so it lives until Finish, where each path
 * ends.
 */
#include "lookupd/rdap/https_rdap_fetcher.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <charconv>

#include "registry/rdap_network.h"

namespace orvelta {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr std::uint32_t kRdapHeaderLimit = 16 * 1024;
constexpr long kMostRetryAfter = 24 * 3600;

long RetryAfterSeconds(std::string_view text) {
  long seconds = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Only a whole non-negative number of seconds passes: "120" gives 120 and "99999999" gives
  // 86400. An HTTP date, "-5", "12s" or a value too large for long all give -1.
  if (error != std::errc{} || end != text.data() + text.size() || seconds < 0) return -1;
  return std::min(seconds, kMostRetryAfter);
}

bool IsAddressLiteral(const std::string& host) {
  beast::error_code error;
  net::ip::make_address(host, error);
  return !error;
}

class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(net::io_context& io, ssl::context& tls, RdapUrl url, RdapFetcher::Done done,
           std::chrono::milliseconds timeout)
      : resolver_(io),
        stream_(io, tls),
        url_(std::move(url)),
        done_(std::move(done)),
        timeout_(timeout) {}

  void Start() {
    // Certificates are checked against the name asked (or the address, for a literal).
    stream_.set_verify_mode(ssl::verify_peer);
    stream_.set_verify_callback(ssl::host_name_verification(url_.host));
    // SNI carries only host names, so an address literal is not sent in it.
    if (!IsAddressLiteral(url_.host)) {
      SSL_set_tlsext_host_name(stream_.native_handle(), url_.host.c_str());
    }
    beast::get_lowest_layer(stream_).expires_after(timeout_);
    // Sets one deadline for the whole exchange. Connect resets the stream's expiry to it, so time
    // spent resolving counts, and the handshake, write and read share what remains.
    deadline_ = std::chrono::steady_clock::now() + timeout_;
    resolver_.async_resolve(
        url_.host, std::to_string(url_.port),
        [self = shared_from_this()](beast::error_code error, tcp::resolver::results_type found) {
          if (error) return self->Fail("cannot resolve " + self->url_.host);
          self->Connect(found);
        });
  }

 private:
  void Connect(const tcp::resolver::results_type& found) {
    beast::get_lowest_layer(stream_).expires_at(deadline_);
    // This overload tries each resolved endpoint in turn until one connects.
    beast::get_lowest_layer(stream_).async_connect(
        found, [self = shared_from_this()](beast::error_code error, const tcp::endpoint&) {
          if (error) return self->Fail("cannot connect: " + error.message());
          self->stream_.async_handshake(ssl::stream_base::client, [self](beast::error_code shaken) {
            if (shaken) {
              return self->Fail("TLS handshake failed: " + shaken.message());
            }
            self->Send();
          });
        });
  }

  void Send() {
    request_.method(http::verb::get);
    request_.target(url_.path);
    request_.version(11);
    // A colon marks an IPv6 literal, which the Host header needs in brackets. Host 2001:db8::1 on
    // port 8443 gives "[2001:db8::1]:8443"; a name on port 443 gives the name alone.
    const bool literal6 = url_.host.find(':') != std::string::npos;
    std::string host = literal6 ? "[" + url_.host + "]" : url_.host;
    if (url_.port != 443) host += ":" + std::to_string(url_.port);
    request_.set(http::field::host, host);
    request_.set(http::field::accept, "application/rdap+json");
    request_.set(http::field::user_agent, "orvelta-lookupd");
    // Asks the server to close after the answer, since the Exchange reads one response and then
    // closes.
    request_.keep_alive(false);
    http::async_write(stream_, request_,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        if (error) return self->Fail("cannot send: " + error.message());
                        self->Receive();
                      });
  }

  void Receive() {
    parser_.header_limit(kRdapHeaderLimit);
    // A body past kRdapAnswerCap stops the read with body_limit, which OnRead reports as
    // kTooLarge.
    parser_.body_limit(kRdapAnswerCap);
    http::async_read(
        stream_, buffer_, parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
  }

  void OnRead(beast::error_code error) {
    if (error == http::error::body_limit) {
      RdapReply reply;
      reply.status = RdapReply::Status::kTooLarge;
      reply.reason = "the answer is larger than " + std::to_string(kRdapAnswerCap) + " bytes";
      return Finish(std::move(reply));
    }
    if (error == beast::error::timeout) return Fail("no whole answer in time");
    // A server that closes without close_notify still sent its whole, delimited answer.
    if (error && !(error == ssl::error::stream_truncated && parser_.is_done())) {
      return Fail("cannot read the answer: " + error.message());
    }
    auto& response = parser_.get();
    RdapReply reply;
    reply.status = RdapReply::Status::kAnswered;
    // Any HTTP status, 404 or 429 included, comes back as kAnswered with http_status set; Location
    // and Retry-After are copied when present.
    reply.http_status = static_cast<int>(response.result_int());
    reply.body = std::move(response.body());
    if (auto location = response.find(http::field::location); location != response.end()) {
      reply.location = std::string(location->value());
    }
    if (auto retry = response.find(http::field::retry_after); retry != response.end()) {
      // retry_after is -1 when the header is not a plain number of seconds.
      reply.retry_after =
          RetryAfterSeconds(std::string_view(retry->value().data(), retry->value().size()));
    }
    Finish(std::move(reply));
  }

  void Fail(std::string reason) {
    RdapReply reply;
    // A failure leaves status at RdapReply's default and carries only the reason.
    reply.reason = std::move(reason);
    Finish(std::move(reply));
  }

  void Finish(RdapReply reply) {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
    // done_ is moved out before the call, so the Exchange no longer holds the handler or what it
    // captures once it has run.
    auto done = std::move(done_);
    done(std::move(reply));
  }

  tcp::resolver resolver_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  RdapUrl url_;
  RdapFetcher::Done done_;
  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point deadline_;
  http::request<http::empty_body> request_;
  http::response_parser<http::string_body> parser_;
  beast::flat_buffer buffer_;
};

}  // namespace

// Shared by every Exchange this fetcher starts: the io_context to run on and one TLS client
// context.
struct HttpsRdapFetcher::Impl {
  explicit Impl(net::io_context& context) : io(context), tls(ssl::context::tls_client) {}
  net::io_context& io;
  ssl::context tls;
  std::chrono::milliseconds timeout{};
};

HttpsRdapFetcher::HttpsRdapFetcher(net::io_context& io, const std::string& extra_ca_file, bool* ok,
                                   std::chrono::milliseconds timeout)
    : impl_(std::make_shared<Impl>(io)) {
  impl_->timeout = timeout;
  beast::error_code error;
  // Trusts the system's CA store, and the options leave only TLS 1.2 and later.
  impl_->tls.set_default_verify_paths(error);
  impl_->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1);
  bool loaded = true;
  if (!extra_ca_file.empty()) {
    impl_->tls.load_verify_file(extra_ca_file, error);
    loaded = !error;
  }
  // ok reports only on the extra CA file; when none is given it is true.
  if (ok) *ok = loaded;
}

HttpsRdapFetcher::~HttpsRdapFetcher() = default;

void HttpsRdapFetcher::Fetch(const RdapUrl& url, Done done) {
  // No reference is kept here; the handlers' shared_from_this copies keep the Exchange alive until
  // Finish.
  std::make_shared<Exchange>(impl_->io, impl_->tls, url, std::move(done), impl_->timeout)->Start();
}

}  // namespace orvelta
