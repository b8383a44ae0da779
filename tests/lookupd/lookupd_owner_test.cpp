// /owner through the real program: fake RDAP registries on loopback over TLS, with
// certificates from a CA this test makes (openssl), a bootstrap file naming them, and
// answers in each regional registry's shape (tests/registry/rdap_answers/). Each case
// reads the holder /owner gives: transferred space redirected to the registry that holds
// it, a 404 and a 429 from the registries passed on, and an oversized answer, a redirect
// to a server the bootstrap does not name and a certificate nobody vouches for each
// answered from whois instead.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_whois_server.h"
#include "rdap_answers.h"
#include "service_process.h"

namespace orvelta {
namespace {

using testing::FakeWhoisServer;
using testing::ServiceProcess;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Looks the answer up by name in kRdapAnswers; an unknown name records a non-fatal failure and
// returns an empty body, so the test goes on and fails where that body is read.
std::string Fixture(std::string_view name) {
  for (const auto& answer : kRdapAnswers) {
    if (answer.name == name) return std::string(answer.bytes);
  }
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A CA, and a certificate it signed for 127.0.0.1, in a folder of the test's own.
class TestCa {
 public:
  // mkdtemp turns the six X's into a folder of its own. Three openssl runs follow, joined by && so
  // a failed step skips the rest and leaves made_ false: a self-signed CA, a server key with
  // signing request, then the CA's signature using ext.cnf's extensions.
  TestCa() {
    char name[] = "/tmp/orvelta-rdap-ca-XXXXXX";
    dir_ = mkdtemp(name);
    WriteFile(dir_ / "ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    const std::string d = dir_.string();
    // P-256 keys, and -nodes leaves the private keys unencrypted so the fake servers load them
    // without a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    made_ =
        Run("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
            "/ca.pem -days 2 -subj /CN=orvelta-test-ca") &&
        Run("openssl req" + ec + " -keyout " + d + "/server.key -out " + d +
            "/server.csr -subj /CN=127.0.0.1") &&
        Run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -out " + d + "/server.pem -days 2 -extfile " + d + "/ext.cnf");
  }
  // Removes the folder with everything in it, including the bootstrap files and state folders the
  // tests write there.
  ~TestCa() { std::filesystem::remove_all(dir_); }
  bool made() const { return made_; }
  std::string Path(const char* file) const { return (dir_ / file).string(); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  // std::system gives 0 only when the shell command exits 0; the command's output is discarded.
  static bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  std::filesystem::path dir_;
  bool made_ = false;
};

// One registry's RDAP server on 127.0.0.1 over TLS; `answer` gives the reply to each
// path asked. Counts what it is asked.
class FakeRegistry {
 public:
  using Answer = std::function<void(const std::string& path, httplib::Response&)>;
  // The TLS server uses the CA-signed certificate; every GET, whatever its path, is counted and
  // handed to `answer`. The port is chosen by the system, and the server listens on its own thread
  // until destruction.
  FakeRegistry(const TestCa& ca, Answer answer)
      : server_(ca.Path("server.pem").c_str(), ca.Path("server.key").c_str()) {
    server_.Get(".*", [this, answer](const httplib::Request& request, httplib::Response& response) {
      // Atomic because the handler runs on the server's threads while the test reads asked() from
      // its own.
      ++asked_;
      answer(request.path, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() first: listen_after_bind blocks until then, so joining first would never return.
  ~FakeRegistry() {
    server_.stop();
    thread_.join();
  }
  std::string Base(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  int asked() const { return asked_; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::atomic<int> asked_{0};
  std::thread thread_;
};

// Answers with the RDAP media type; the status stays as already set, 200 unless changed.
void Rdap(httplib::Response& response, const std::string& body) {
  response.set_content(body, "application/rdap+json");
}

// The six fake servers share one CA. arin's handler captures `this` to build redirect URLs for
// afrinic and stranger, but reads them only when a request arrives, after every member, stranger
// included, is built.
struct Registries {
  explicit Registries(const TestCa& ca)
      : afrinic(ca,
                [](const std::string& path, httplib::Response& response) {
                  if (path == "/rdap/ip/137.158.1.1")
                    return Rdap(response, Fixture("afrinic_137_158"));
                  response.status = 404;
                }),
        arin(ca,
             [this](const std::string& path, httplib::Response& response) {
               if (path == "/registry/ip/8.8.8.8" || path == "/registry/ip/8.8.8.9") {
                 return Rdap(response, Fixture("arin_8_8_8"));
               }
               if (path == "/registry/ip/137.158.1.1") {
                 // Transferred space: sent on to the registry that holds it.
                 response.status = 301;
                 response.set_header("Location", afrinic.Base("/rdap/ip/137.158.1.1"));
                 return;
               }
               // Redirects to stranger, which the bootstrap never names; the test expects a whois
               // answer instead and no request at stranger.
               if (path == "/registry/ip/203.0.113.200") {
                 response.status = 302;
                 response.set_header("Location", stranger.Base("/ip/203.0.113.200"));
                 return;
               }
               response.status = 404;
             }),
        ripe(ca,
             [](const std::string& path, httplib::Response& response) {
               if (path == "/ip/193.0.6.139") return Rdap(response, Fixture("ripe_193_0_6"));
               // A 429 with Retry-After, which the test expects /owner to pass on unchanged.
               if (path == "/ip/203.0.113.5") {
                 response.status = 429;
                 response.set_header("Retry-After", "120");
                 return;
               }
               response.status = 404;
             }),
        apnic(ca,
              [](const std::string& path, httplib::Response& response) {
                if (path == "/ip/1.1.1.1") return Rdap(response, Fixture("apnic_1_1_1"));
                response.status = 404;
                // Unlike the others, this 404 carries an RDAP error body.
                Rdap(response, R"({"errorCode":404,"title":"Not Found"})");
              }),
        lacnic(ca,
               [](const std::string& path, httplib::Response& response) {
                 if (path == "/rdap/ip/200.160.2.3") {
                   return Rdap(response, Fixture("lacnic_200_160"));
                 }
                 if (path == "/rdap/ip/203.0.113.150") {
                   // Over the service's bound (512 KiB).
                   return Rdap(response, R"({"handle":")" + std::string(600'000, 'x') + "\"}");
                 }
                 response.status = 404;
               }),
        // Answers anything, but the bootstrap does not name it.
        stranger(ca, [](const std::string&, httplib::Response& response) {
          Rdap(response, Fixture("ripe_193_0_6"));
        }) {}

  // The bootstrap in IANA's published shape: a version and a list of services, each a pair of
  // arrays, the prefixes and the base URLs serving them.
  std::string Bootstrap() const {
    auto service = [](std::vector<std::string> prefixes, std::string base) {
      return Json::array({prefixes, {std::move(base)}});
    };
    Json file = {
        {"version", "1.0"},
        {"services",
         Json::array(
             {service({"8.0.0.0/8", "137.0.0.0/8", "203.0.113.192/26"}, arin.Base("/registry/")),
              service({"41.0.0.0/8"}, afrinic.Base("/rdap/")),
              service({"193.0.0.0/8", "203.0.113.0/25"}, ripe.Base("/")),
              // 198.51.100.0/24 is sent to a registry that does not hold it.
              service({"1.0.0.0/8", "198.51.100.0/24"}, apnic.Base("/")),
              service({"200.0.0.0/8", "203.0.113.128/26"}, lacnic.Base("/rdap/"))})}};
    return file.dump();
  }

  FakeRegistry afrinic;
  FakeRegistry arin;
  FakeRegistry ripe;
  FakeRegistry apnic;
  FakeRegistry lacnic;
  FakeRegistry stranger;
};

// The page the fake whois server is built with; the fallback cases expect its org-name, Whois
// Holder, as the holder.
constexpr char kWhoisPage[] =
    "inetnum:        203.0.113.0 - 203.0.113.255\n"
    "netname:        WHOIS-NET\n"
    "org-name:       Whois Holder\n"
    "country:        ZA\n"
    "source:         TEST\n";

// status stays 0 when no HTTP answer came back.
struct Got {
  int status = 0;
  Json body;
  std::string retry_after;
};

Got Owner(httplib::Client& client, const std::string& address) {
  auto answer = client.Get("/owner?addr=" + address);
  if (!answer) return {};
  // Parsing with exceptions off yields a discarded value for a body that is not JSON, instead of
  // throwing.
  return {answer->status, Json::parse(answer->body, nullptr, false),
          answer->get_header_value("Retry-After")};
}

// One service runs through every registry: a plain answer from each of the five, a redirect, an
// answer kept by block, a 404, a 429 and two whois fallbacks.
TEST(LookupdOwner, ReadsTheHolderFromEachRegistryOverRdap) {
  TestCa ca;
  // Skipped, not failed, where openssl is missing or fails.
  if (!ca.made()) GTEST_SKIP() << "the openssl command could not make a test CA";
  Registries registries(ca);
  WriteFile(ca.dir() / "ipv4.json", registries.Bootstrap());
  // An IPv6 bootstrap with no services, since only IPv4 addresses are asked.
  WriteFile(ca.dir() / "ipv6.json", R"({"services": []})");
  FakeWhoisServer whois(kWhoisPage);
  ServiceProcess service({"--listen", "127.0.0.1:0", "--whois-root", whois.Entry(),
                          "--rdap-bootstrap-dir", ca.dir().string(), "--rdap-ca-file",
                          ca.Path("ca.pem")});
  // WaitFor gives the output after the marker; stoi reads the port from its leading digits.
  const auto port = service.WaitFor("listening on 127.0.0.1:");
  ASSERT_TRUE(port) << service.text();
  httplib::Client client("127.0.0.1", std::stoi(*port));
  client.set_read_timeout(20s);

  const struct {
    const char* address;
    const char* holder;
    const char* registry;
    const char* start;
    const char* abuse;
  } owners[] = {
      {"8.8.8.8", "Google LLC", "ARIN", "8.8.8.0", "network-abuse@google.com"},
      // ARIN redirects; AFRINIC's answer names the holder.
      {"137.158.1.1", "University of Cape Town", "AFRINIC", "137.158.0.0", "abuse@uct.ac.za"},
      {"193.0.6.139", "Reseaux IP Europeens Network Coordination Centre (RIPE NCC)", "RIPE",
       "193.0.0.0", "abuse@ripe.net"},
      {"1.1.1.1", "APNIC Research and Development", "APNIC", "1.1.1.0", "helpdesk@apnic.net"},
      {"200.160.2.3", "N\u00facleo de Inf. e Coord. do Ponto BR - NIC.BR", "LACNIC", "200.160.0.0",
       "cert@cert.br"},
  };
  for (const auto& want : owners) {
    SCOPED_TRACE(want.address);
    const Got got = Owner(client, want.address);
    ASSERT_EQ(got.status, 200) << got.body.dump();
    EXPECT_EQ(got.body["version"], 1);
    EXPECT_EQ(got.body["query"], want.address);
    EXPECT_EQ(got.body["source"], "rdap");
    EXPECT_EQ(got.body["holder"], want.holder);
    EXPECT_EQ(got.body["registry"], want.registry);
    EXPECT_EQ(got.body["block"]["start"], want.start);
    EXPECT_EQ(got.body["abuse_email"], want.abuse);
  }
  // `asked` names the URL that gave the answer after the redirect, afrinic's rather than arin's.
  const Got transferred = Owner(client, "137.158.1.1");
  EXPECT_EQ(transferred.body["asked"], registries.afrinic.Base("/rdap/ip/137.158.1.1"));
  EXPECT_EQ(transferred.body["country"], "ZA");
  EXPECT_EQ(transferred.body["registered"], "1989-12-05T00:00:00Z");
  EXPECT_EQ(Owner(client, "8.8.8.8").body["origin_as"], 15169);

  // Another address of a block already read is answered from it.
  const int arin_asked = registries.arin.asked();
  const Got kept = Owner(client, "8.8.8.9");
  EXPECT_EQ(kept.body["holder"], "Google LLC");
  EXPECT_EQ(kept.body["query"], "8.8.8.9");
  EXPECT_EQ(registries.arin.asked(), arin_asked);

  // The registry the bootstrap names does not hold it: 404, in plain words.
  const Got missing = Owner(client, "198.51.100.7");
  // apnic's 404 becomes a 404 from /owner with its own error text.
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["error"], "the registry holds no network for this address");

  const Got busy = Owner(client, "203.0.113.5");
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(busy.retry_after, "120");
  EXPECT_TRUE(busy.body.contains("error"));

  // Too large, and redirected to a stranger: whois answers; the stranger is never asked.
  for (const char* address : {"203.0.113.150", "203.0.113.200"}) {
    SCOPED_TRACE(address);
    // Neither the oversized body nor the unnamed redirect target is used: both give status 200
    // from whois.
    const Got fallback = Owner(client, address);
    ASSERT_EQ(fallback.status, 200) << fallback.body.dump();
    EXPECT_EQ(fallback.body["source"], "whois");
    EXPECT_EQ(fallback.body["holder"], "Whois Holder");
    EXPECT_EQ(fallback.body["asked"], "127.0.0.1");  // the root, named by its address
  }
  // Zero requests: the redirect to a server outside the bootstrap is not followed.
  EXPECT_EQ(registries.stranger.asked(), 0);

  // An address that does not parse gets 400 with its own error text.
  const Got bad = Owner(client, "not-an-address");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["error"], "not an IP address");
  // Stop gives the program's exit status, expected 0.
  EXPECT_EQ(service.Stop(), 0);
}

TEST(LookupdOwner, ARegistryWhoseCertificateNobodyVouchesForIsNotBelieved) {
  TestCa ca;
  if (!ca.made()) GTEST_SKIP() << "the openssl command could not make a test CA";
  Registries registries(ca);
  WriteFile(ca.dir() / "ipv4.json", registries.Bootstrap());
  FakeWhoisServer whois(kWhoisPage);
  // No --rdap-ca-file: the test CA is not trusted.
  ServiceProcess service({"--listen", "127.0.0.1:0", "--whois-root", whois.Entry(),
                          "--rdap-bootstrap-dir", ca.dir().string()});
  const auto port = service.WaitFor("listening on 127.0.0.1:");
  ASSERT_TRUE(port) << service.text();
  httplib::Client client("127.0.0.1", std::stoi(*port));
  client.set_read_timeout(20s);
  const Got got = Owner(client, "8.8.8.8");
  EXPECT_EQ(got.status, 502) << got.body.dump();
  EXPECT_NE(got.body.value("error", "").find("TLS handshake failed"), std::string::npos)
      << got.body.dump();
  EXPECT_EQ(service.Stop(), 0);
}

// Two runs share one state folder. The first starts with no bootstrap, fetches one over TLS from a
// fake IANA server and keeps ipv4.json. The second is pointed at a URL that does not answer, yet
// still serves from the kept copy and logs the failed fetch.
TEST(LookupdOwner, FetchesTheBootstrapAndKeepsTheLastGoodCopy) {
  TestCa ca;
  if (!ca.made()) GTEST_SKIP() << "the openssl command could not make a test CA";
  Registries registries(ca);
  const std::filesystem::path state = ca.dir() / "state";
  std::filesystem::create_directory(state);
  const std::string ipv4 = registries.Bootstrap();
  // Asked while there is no bootstrap yet; never a real registry.
  FakeWhoisServer whois(kWhoisPage);
  {
    // Stands in for IANA's folder of bootstrap files.
    FakeRegistry iana(ca, [&ipv4](const std::string& path, httplib::Response& response) {
      // Only the three bootstrap files exist; ipv6.json and asn.json list no services.
      if (path == "/rdap/ipv4.json") return response.set_content(ipv4, "application/json");
      if (path == "/rdap/ipv6.json" || path == "/rdap/asn.json") {
        return response.set_content(R"({"services": []})", "application/json");
      }
      response.status = 404;
    });
    ServiceProcess service({"--listen", "127.0.0.1:0", "--whois-root", whois.Entry(),
                            "--rdap-state-dir", state.string(), "--rdap-bootstrap-url",
                            iana.Base("/rdap/"), "--rdap-ca-file", ca.Path("ca.pem")});
    const auto port = service.WaitFor("listening on 127.0.0.1:");
    ASSERT_TRUE(port) << service.text();
    httplib::Client client("127.0.0.1", std::stoi(*port));
    client.set_read_timeout(20s);
    // The fetch at start runs beside the first requests; give it a few seconds.
    Got got;
    // got starts with a null body, so at least one request is made; the loop stops at the first
    // RDAP answer or after 50 tries 100 ms apart, about five seconds.
    for (int i = 0; i < 50 && !(got.body.is_object() && got.body.value("source", "") == "rdap");
         ++i) {
      std::this_thread::sleep_for(100ms);
      got = Owner(client, "1.1.1.1");
    }
    EXPECT_EQ(got.body["holder"], "APNIC Research and Development") << got.body.dump();
    EXPECT_EQ(service.Stop(), 0);
  }
  // Checked after the first service stopped: the kept copy is in place and no ipv4.json.new is
  // left behind.
  ASSERT_TRUE(std::filesystem::exists(state / "ipv4.json"));
  EXPECT_FALSE(std::filesystem::exists(state / "ipv4.json.new"));

  // The source is gone: the kept copy serves from the start.
  ServiceProcess service({"--listen", "127.0.0.1:0", "--whois-root", whois.Entry(),
                          "--rdap-state-dir", state.string(), "--rdap-bootstrap-url",
                          "https://127.0.0.1:9/rdap/", "--rdap-ca-file", ca.Path("ca.pem")});
  const auto port = service.WaitFor("listening on 127.0.0.1:");
  ASSERT_TRUE(port) << service.text();
  httplib::Client client("127.0.0.1", std::stoi(*port));
  client.set_read_timeout(20s);
  const Got got = Owner(client, "137.158.1.1");
  EXPECT_EQ(got.body["holder"], "University of Cape Town") << got.body.dump();
  // The failed fetch is logged while answers go on from the kept copy.
  EXPECT_TRUE(service.WaitFor("RDAP bootstrap not fetched from https://127.0.0.1:9/rdap/"));
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace orvelta
