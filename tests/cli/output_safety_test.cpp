// What orvelta-check writes cannot be turned against its reader: every class of hidden
// character, fed through every output (the table, CSV and JSON on a terminal, the
// messages on standard error, the flag parser's errors), reaches none of them raw, and
// CSV cells stay inert in a spreadsheet.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/check_address.h"
#include "cli/check_command.h"
#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/report_writers.h"
#include "cli/terminal_text.h"
#include "tests/cli/csv_reader.h"
#include "tests/cli/test_pipe.h"
#include "tests/run/verdict_cases.h"

namespace orvelta::cli {
namespace {

struct HiddenClass {
  const char* name;
  std::string raw;
  std::string escaped;
};

const std::vector<HiddenClass>& HiddenClasses() {
  static const std::vector<HiddenClass> classes = {
      {"C0 escape", "\x1b]0;pwned\a", "\\x1B]0;pwned\\x07"},
      {"C0 line break", "a\r\nb\t", "a\\x0D\\x0Ab\\x09"},
      {"DEL", "\x7f", "\\x7F"},
      {"C1 as UTF-8",
       "\xc2\x9b"
       "2J\xc2\x85",
       "\\u009B2J\\u0085"},
      {"raw byte 0x9B",
       "\x9b"
       "2J",
       "\\x9B2J"},
      {"right-to-left override",
       "\xe2\x80\xae"
       "exe.txt",
       "\\u202Eexe.txt"},
      {"embedding", "\xe2\x80\xaa", "\\u202A"},
      {"isolates", "\xe2\x81\xa6\xe2\x81\xa9", "\\u2066\\u2069"},
  };
  return classes;
}

// Whether `text` holds any hidden character in its raw form. Line breaks are the
// writers' own (CSV ends its records with CR LF).
bool HoldsRawControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n' && byte != '\r') || byte == 0x7F || byte == 0x9B) return true;
    if ((byte == '\r') && (i + 1 == text.size() || text[i + 1] != '\n')) return true;
    const std::string_view rest = text.substr(i);
    if (byte == 0xC2 && rest.size() > 1 && (static_cast<unsigned char>(rest[1]) & 0xE0) == 0x80)
      return true;
    for (const char* bidi :
         {"\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac", "\xe2\x80\xad", "\xe2\x80\xae",
          "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9"}) {
      if (rest.starts_with(bidi)) return true;
    }
  }
  return false;
}

// Standard error without the progress line's own redraws ("\r", then erase the line),
// the one control sequence the program itself writes there.
std::string WithoutProgressLine(std::string err) {
  for (std::size_t at = err.find("\r\x1b[K"); at != std::string::npos;
       at = err.find("\r\x1b[K", at))
    err.erase(at, 4);
  return err;
}

TEST(OutputSafetyTest, TheFilterEscapesEachClassAndKeepsTheRest) {
  for (const HiddenClass& c : HiddenClasses()) EXPECT_EQ(TerminalText(c.raw), c.escaped) << c.name;
  // Printable text, accents and other scripts stay; so do a backslash and a truncated
  // or overlong sequence's neighbours.
  EXPECT_EQ(TerminalText("198.51.100.7 \xc3\xa9\xe6\x97\xa5 \\x1B"),
            "198.51.100.7 \xc3\xa9\xe6\x97\xa5 \\x1B");
  EXPECT_EQ(TerminalText("a\xc0\x9b"
                         "b\xe2\x80"),
            "a\\xC0\\x9Bb\\xE2\\x80");
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Every text written like a host name (one with bytes beyond ASCII is) stands for one
// address, so the name as typed reaches the table beside it.
ResolverReply EveryNameResolves(const std::string&, NameFamily) {
  return {.addresses = {IpAddress::Ipv4(0xC6336407)}};
}

Outcome RunOnTerminal(OutputFormat format, std::vector<std::string> targets,
                      orvelta::testing::CaseTools& tools, const std::string& input) {
  int fds[2];
  EXPECT_TRUE(orvelta::testing::OpenPipe(fds));
  EXPECT_TRUE(orvelta::testing::WriteAll(fds[1], input));
  orvelta::testing::CloseDescriptor(fds[1]);
  std::ostringstream out, err;
  const CommandLine command{.targets = std::move(targets),
                            .format = format,
                            .ping_service = orvelta::testing::kPingService,
                            .whois_service = orvelta::testing::kWhoisService};
  Outcome outcome;
  outcome.status = RunCheckCommand(
      command, {tools.resolver, tools.sockets, tools.icmp, tools.fetcher}, EveryNameResolves,
      {.input_fd = fds[0],
       .out = out,
       .err = err,
       .out_is_terminal = true,
       .err_is_terminal = true,
       .no_colour = true},
      {});
  orvelta::testing::CloseDescriptor(fds[0]);
  return {outcome.status, out.str(), err.str()};
}

// The class reaches the output as an address's text (read from standard input), as a
// service's failure that a reason quotes, as a bad input line the usage error echoes,
// and as a value the flag parser refuses.
TEST(OutputSafetyTest, NoOutputLetsAnyClassThrough) {
  const orvelta::testing::VerdictCase passing = orvelta::testing::VerdictCases().front();
  for (const HiddenClass& c : HiddenClasses()) {
    SCOPED_TRACE(c.name);
    for (OutputFormat format :
         {OutputFormat::kTable, OutputFormat::kCsv, OutputFormat::kJsonLines}) {
      orvelta::testing::CaseTools tools(passing);
      tools.fetcher.whois_page = {false, "refused by " + c.raw};
      const Outcome run = RunOnTerminal(format, {"-"}, tools,
                                        "x" + c.raw + "\n" + orvelta::testing::kCaseAddress + "\n");
      EXPECT_EQ(run.status, kExitSomeFailed) << run.err;
      EXPECT_FALSE(HoldsRawControl(run.out)) << run.out;
      EXPECT_FALSE(HoldsRawControl(WithoutProgressLine(run.err))) << run.err;
      if (format == OutputFormat::kTable) {
        EXPECT_NE(run.out.find("refused by " + c.escaped), std::string::npos) << run.out;
      }
    }
    orvelta::testing::CaseTools tools(passing);
    const Outcome usage =
        RunOnTerminal(OutputFormat::kTable, {"-"}, tools, c.raw + "10.0.0.0/24\n");
    EXPECT_EQ(usage.status, kExitUsage);
    if (c.raw.find('\n') == std::string::npos) {  // a line break makes two input lines
      EXPECT_NE(usage.err.find("standard input, line 1: " + c.escaped), std::string::npos)
          << usage.err;
    }
    EXPECT_FALSE(HoldsRawControl(WithoutProgressLine(usage.err))) << usage.err;

    for (const char* flag : {"--jobs", "--ping-service"}) {
      const std::string value = c.raw + "ftp://";
      const char* arguments[] = {"orvelta-check", flag, value.c_str(), "198.51.100.7"};
      std::ostringstream out, err;
      EXPECT_EQ(
          ParseCommandLine(4, arguments, {"http://p.test", "http://w.test"}, out, err).exit_status,
          kExitUsage);
      EXPECT_TRUE(err.str().starts_with("orvelta-check: ")) << err.str();
      EXPECT_NE(err.str().find(c.escaped), std::string::npos) << err.str();
      EXPECT_FALSE(HoldsRawControl(err.str())) << err.str();
    }
  }
}

// The address and the reasons may come from a ticket or a service; each cell that a
// spreadsheet would run as a formula gets OWASP's leading apostrophe, unless raw.
TEST(OutputSafetyTest, CsvCellsThatWouldRunAsFormulasAreInert) {
  orvelta::testing::CaseTools tools(orvelta::testing::VerdictCases().front());
  tools.fetcher.whois_page = {false, "=HYPERLINK(\"http://evil.test\")"};
  const std::vector<std::string> targets = {"=1+1", "+1",   "-1",  "@SUM(1+1)",
                                            "\t=1", "\r=1", "1=1", orvelta::testing::kCaseAddress};
  for (const bool raw : {false, true}) {
    std::ostringstream out;
    const auto writer = MakeReportWriter(OutputFormat::kCsv, out, {.raw_csv = raw});
    for (const std::string& target : targets)
      writer->Write(*CheckAddress(target, tools.Tools(), {}));
    bool ok = false;
    const auto records = testing::ReadCsv(out.str(), ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(records.size(), targets.size() + 1);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const bool inert = raw || targets[i] == "1=1" || targets[i] == orvelta::testing::kCaseAddress;
      EXPECT_EQ(records[i + 1][0], (inert ? "" : "'") + targets[i]);
      // The reasons; the statuses are the program's own words ("-" for a row not reached).
      for (std::size_t cell = 2 + kRowCount; cell < records[i + 1].size(); ++cell) {
        const std::string& text = records[i + 1][cell];
        if (!raw && !text.empty()) {
          EXPECT_EQ(FormulaSafe(text), text) << text;
        }
      }
    }
    // The failed whois fetch's reason is quoted; only there does it begin with "=".
    const std::string& whois_reason = records.back()[2 + 2 * kRowCount - 1];
    EXPECT_EQ(whois_reason.starts_with("'="), !raw) << whois_reason;
  }
}

}  // namespace
}  // namespace orvelta::cli
