// The orvelta-lookupd program's metrics, over loopback with a fake whois root: after a
// few answered and refused requests, /metrics on the metrics listener counts them, and
// the public listener does not serve /metrics at all. Pinging needs an ICMP socket; the
// ping case reads as a reply with one and as an error without.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "lookupd/testing/fake_whois_root.h"
#include "loopback_http.h"
#include "probes/linux_echo_prober.h"
#include "service_process.h"

namespace orvelta {
namespace {

using testing::FakeWhoisRoot;
using testing::HttpAnswer;
using testing::LoopbackConnection;
using testing::LoopbackGet;
using testing::ServiceProcess;
using namespace std::chrono_literals;

constexpr char kRecord[] = "inetnum: 198.51.100.0 - 198.51.100.255\nnetname: EXAMPLE-NET\n";
constexpr char kWhoisTarget[] =
    "/whois/whois.php?InputQuery=198.51.100.7&InputServer=--automatic--";

// The value of one series ("name{labels}" as written, or a bare name), or nullopt when
// the exposition has no such line.
std::optional<double> Sample(const std::string& exposition, const std::string& series) {
  const std::string line_start = series + " ";
  for (std::size_t at = 0; at < exposition.size();) {
    const std::size_t end = exposition.find('\n', at);
    const std::string line = exposition.substr(at, end - at);
    if (line.starts_with(line_start)) return std::stod(line.substr(line_start.size()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

// The service on free ports of 127.0.0.1, asking `root`, and its two ports.
struct Service {
  Service(const FakeWhoisRoot& root, std::vector<std::string> flags)
      : process([&] {
          std::vector<std::string> args = {"--listen",    "127.0.0.1:0",  "--metrics-listen",
                                           "127.0.0.1:0", "--whois-root", root.Entry()};
          args.insert(args.end(), flags.begin(), flags.end());
          return args;
        }()) {
    if (auto text = process.WaitFor("listening on 127.0.0.1:")) {
      port = static_cast<std::uint16_t>(std::stoi(*text));
    }
    if (auto text = process.WaitFor("metrics on 127.0.0.1:")) {
      metrics_port = static_cast<std::uint16_t>(std::stoi(*text));
    }
  }
  ServiceProcess process;
  std::uint16_t port = 0;
  std::uint16_t metrics_port = 0;
};

TEST(LookupdMetrics, CountRequestsRefusalsAndWhoisWorkAndStayOffThePublicListener) {
  FakeWhoisRoot root(kRecord);
  Service service(root, {"--max-connections-per-client", "1"});
  ASSERT_NE(service.port, 0) << service.process.text();
  ASSERT_NE(service.metrics_port, 0) << service.process.text();

  // The second is answered from the cache. Each from an address of its own, so that
  // the one-connection cap refuses none of them.
  EXPECT_EQ(LoopbackGet(service.port, kWhoisTarget, "127.0.0.5").status, 200);
  EXPECT_EQ(LoopbackGet(service.port, kWhoisTarget, "127.0.0.6").status, 200);
  {
    // A client holding its one connection is refused another.
    LoopbackConnection held(service.port, "127.0.0.8");
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(LoopbackGet(service.port, kWhoisTarget, "127.0.0.8").status, 429);
  }
  const bool icmp = LinuxEchoProberSource().OpenProber() != nullptr;
  const HttpAnswer ping = LoopbackGet(
      service.port, "/co/Ping.vbs.asp?addr=127.0.0.1&count=1&timeout=1000&size=32&ttl=255",
      "127.0.0.9");
  EXPECT_EQ(ping.status, icmp ? 200 : 503) << ping.body;
  // Not even a count of it there: the public listener knows no such path.
  const HttpAnswer public_metrics = LoopbackGet(service.port, "/metrics", "127.0.0.10");
  EXPECT_EQ(public_metrics.status, 404);
  EXPECT_EQ(public_metrics.body.find("orvelta_lookupd_"), std::string::npos);

  const HttpAnswer metrics = LoopbackGet(service.metrics_port, "/metrics");
  ASSERT_EQ(metrics.status, 200) << metrics.head;
  EXPECT_NE(metrics.head.find("text/plain; version=0.0.4"), std::string::npos) << metrics.head;
  const std::string& text = metrics.body;
  const std::pair<const char*, double> expected[] = {
      {R"(orvelta_lookupd_requests_total{endpoint="whois",status="200"})", 2},
      // Refused before its request was read, so its endpoint is unknown.
      {R"(orvelta_lookupd_requests_total{endpoint="other",status="429"})", 1},
      {R"(orvelta_lookupd_requests_total{endpoint="other",status="404"})", 1},
      {R"(orvelta_lookupd_request_duration_seconds_count{endpoint="whois"})", 2},
      {R"(orvelta_lookupd_refusals_total{reason="client-connections"})", 1},
      {R"(orvelta_lookupd_refusals_total{reason="busy"})", 0},
      {R"(orvelta_lookupd_whois_queries_total{outcome="answered",server="127.0.0.1"})", 1},
      {R"(orvelta_lookupd_whois_queries_total{outcome="unreachable",server="127.0.0.1"})", 0},
      {"orvelta_lookupd_whois_cache_hits_total", 1},
      {"orvelta_lookupd_whois_merged_requests_total", 0},
      {"orvelta_lookupd_pings_outstanding", 0},
      {R"(orvelta_lookupd_ping_outcomes_total{outcome="reply"})", icmp ? 1 : 0},
      {R"(orvelta_lookupd_ping_outcomes_total{outcome="error"})", icmp ? 0 : 1},
      // Loopback clients are not rate-limited unless the service is public.
      {"orvelta_lookupd_client_table_size", 0},
      {R"(orvelta_lookupd_log_lines_left_out_total{reason="dropped"})", 0},
  };
  for (const auto& [series, value] : expected) {
    EXPECT_EQ(Sample(text, series), value) << series << "\n" << text;
  }
  EXPECT_EQ(service.process.Stop(), 0);
}

// The metrics listener answers /metrics alone, to GET alone, and reads no more than a
// small header: a flood is cut off without an answer.
TEST(LookupdMetrics, ListenerServesOnlyMetricsWithinItsBounds) {
  FakeWhoisRoot root(kRecord);
  Service service(root, {});
  ASSERT_NE(service.metrics_port, 0) << service.process.text();
  EXPECT_EQ(LoopbackGet(service.metrics_port, "/").status, 404);
  EXPECT_EQ(LoopbackGet(service.metrics_port, "/metrics?x=1").status, 404);
  EXPECT_EQ(LoopbackGet(service.metrics_port, "/healthz").status, 404);

  LoopbackConnection post(service.metrics_port);
  ASSERT_TRUE(post.Send("POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(testing::ParseAnswer(post.ReadAll(10s)).status, 405);

  LoopbackConnection flood(service.metrics_port);
  ASSERT_TRUE(flood.Send("GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(16 * 1024, 'a')));
  EXPECT_EQ(flood.ReadAll(10s), "");
  // And the listener still answers.
  EXPECT_EQ(LoopbackGet(service.metrics_port, "/metrics").status, 200);
  EXPECT_EQ(service.process.Stop(), 0);
}

}  // namespace
}  // namespace orvelta
