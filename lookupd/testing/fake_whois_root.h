// A whois root on 127.0.0.1 for the benchmark and the service's load tests: it serves
// many connections at once on its own thread, reads one query line from each, and
// either answers a fixed text (or one chosen by the query's start) and closes, or, for the queries
// it is told to hold, says nothing until the client leaves. Not part of the service; it lives here
// so that bench/ need not reach into tests/.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvelta::testing {

class FakeWhoisRoot {
 public:
  // `held` are query lines (without CRLF) that get no answer.
  explicit FakeWhoisRoot(std::string reply, std::vector<std::string> held = {});
  ~FakeWhoisRoot();
  FakeWhoisRoot(const FakeWhoisRoot&) = delete;
  FakeWhoisRoot& operator=(const FakeWhoisRoot&) = delete;

  // Queries that start with `prefix` get `reply` instead; set before any query comes.
  void AnswerWith(std::string prefix, std::string reply);

  std::uint16_t port() const;
  // "127.0.0.1:port": a --whois-root value.
  std::string Entry() const;
  // Queries answered, and queries held, so far.
  long answered() const;
  long held() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvelta::testing
