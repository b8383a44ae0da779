/*
 * Runs the fake root's acceptor and every connection on one io_context, driven by a thread that
 * the constructor starts; the destructor stops that context and joins the thread. Each accepted
 * socket is read up to CRLF. It is then either held by a read that only ends when the client
 * leaves, or answered with the reply chosen by prefix (else the default) and shut down. The
 * counters are atomics, so tests read them on their own thread while the I/O thread updates them.
 */
#include "lookupd/testing/fake_whois_root.h"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <istream>
#include <thread>

namespace orvelta::testing {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A query line longer than this is no whois query; the connection is dropped.
constexpr std::size_t kMaxQueryBytes = 1024;

}  // namespace

struct FakeWhoisRoot::Impl {
  Impl(std::string whole_reply, std::vector<std::string> held)
      : reply(std::move(whole_reply)), held_queries(std::move(held)) {
    acceptor.open(tcp::v4());
    acceptor.set_option(net::socket_base::reuse_address(true));
    // Port 0 lets the system pick a free port, and port() reads it back from the acceptor.
    acceptor.bind(tcp::endpoint(net::ip::address_v4::loopback(), 0));
    acceptor.listen(1024);
    Accept();
    thread = std::thread([this] { io.run(); });
  }

  void Accept() {
    acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      // Only an aborted accept ends the loop; any other error skips that socket and accepts again.
      if (error == net::error::operation_aborted) return;
      if (!error) Serve(std::make_shared<tcp::socket>(std::move(socket)));
      Accept();
    });
  }

  void Serve(std::shared_ptr<tcp::socket> socket) {
    // The streambuf's maximum size makes a line longer than kMaxQueryBytes without CRLF end the
    // read with an error, and the connection is dropped.
    auto line = std::make_shared<net::streambuf>(kMaxQueryBytes);
    net::async_read_until(
        *socket, *line, "\r\n", [this, socket, line](boost::system::error_code error, std::size_t) {
          if (error) return;
          std::istream in(line.get());
          std::string query;
          std::getline(in, query);
          // getline stops at '\n' but keeps the '\r'; removing it lets the query compare equal to
          // the held list and the prefixes.
          if (!query.empty() && query.back() == '\r') query.pop_back();
          if (std::find(held_queries.begin(), held_queries.end(), query) != held_queries.end()) {
            ++held_count;
            // Say nothing; a read that ends when the client leaves keeps the socket.
            auto sink = std::make_shared<std::array<char, 64>>();
            // The pending read's handler holds the socket and sink, so the connection stays open
            // until the client closes it or the context stops.
            socket->async_read_some(net::buffer(*sink),
                                    [socket, sink](boost::system::error_code, std::size_t) {});
            return;
          }
          ++answered_count;
          const std::string* text = &reply;
          for (const auto& [prefix, chosen] : replies_by_prefix) {
            if (query.starts_with(prefix)) text = &chosen;
          }
          net::async_write(*socket, net::buffer(*text),
                           [socket](boost::system::error_code, std::size_t) {
                             boost::system::error_code ignored;
                             // Shutting both directions after the write lets the client read to
                             // end of stream.
                             socket->shutdown(tcp::socket::shutdown_both, ignored);
                           });
        });
  }

  const std::string reply;
  const std::vector<std::string> held_queries;
  std::vector<std::pair<std::string, std::string>> replies_by_prefix;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::atomic<long> answered_count{0};
  std::atomic<long> held_count{0};
};

FakeWhoisRoot::FakeWhoisRoot(std::string reply, std::vector<std::string> held)
    : impl_(std::make_unique<Impl>(std::move(reply), std::move(held))) {}

FakeWhoisRoot::~FakeWhoisRoot() {
  impl_->io.stop();
  impl_->thread.join();
}

void FakeWhoisRoot::AnswerWith(std::string prefix, std::string reply) {
  impl_->replies_by_prefix.emplace_back(std::move(prefix), std::move(reply));
}

std::uint16_t FakeWhoisRoot::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeWhoisRoot::Entry() const { return "127.0.0.1:" + std::to_string(port()); }

long FakeWhoisRoot::answered() const { return impl_->answered_count; }
long FakeWhoisRoot::held() const { return impl_->held_count; }

}  // namespace orvelta::testing
