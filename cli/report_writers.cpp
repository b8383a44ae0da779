#include "cli/report_writers.h"

#include <algorithm>
#include <array>

#include "cli/terminal_text.h"
#include "report/report_rendering.h"
#include "report/whois_owner_evidence.h"

namespace orvelta::cli {
namespace {

constexpr std::size_t kAddressWidth = 15;  // "255.255.255.255"
constexpr std::size_t kStatusWidth = 8;    // "Trying..", the longest status word
constexpr char kGap[] = "  ";

// Characters on screen, counting a UTF-8 sequence as one.
std::size_t ShownWidth(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string Padded(std::string_view text, std::size_t width) {
  std::string padded(text);
  const std::size_t shown = ShownWidth(text);
  if (shown < width) padded.append(width - shown, ' ');
  return padded;
}

// Who holds the address, from the whois page: in the table the network name and
// country; in CSV each field in a column of its own, after the reasons.
constexpr char kOwnerCaption[] = "Owner";
constexpr std::array<const char*, 9> kOwnerCsvCaptions = {
    "Owner block",     "Owner network name", "Owner organisation",
    "Owner country",   "Owner registry",     "Owner abuse e-mail",
    "Owner origin AS", "Owner registered",   "Owner last changed"};

std::array<std::string, kOwnerCsvCaptions.size()> OwnerCsvFields(const CheckReport& report) {
  const std::optional<WhoisOwner> owner = WhoisOwnerOf(report);
  if (!owner) return {};
  std::string prefixes;
  for (const std::string& prefix : owner->block->prefixes) {
    prefixes += (prefixes.empty() ? "" : " ") + prefix;
  }
  return {prefixes,         owner->network_name, owner->organisation,
          owner->country,   owner->registry,     owner->abuse_email,
          owner->origin_as, owner->registered,   owner->last_changed};
}

// A row the run never reached holds whatever status it started with; "-" says it was
// not checked at all. (JSON keeps the status, beside "reached": false.)
std::string ShownStatus(const CheckReport& report, Row row) {
  const RowReport& state = report.Of(row);
  return state.reached ? state.status : "-";
}

std::size_t ColumnWidth(Row row) {
  return std::max(std::string_view(RowName(row)).size(), kStatusWidth);
}

std::string Coloured(const std::string& status, const std::string& padded, bool colour) {
  if (!colour) return padded;
  const char* start = status == kStatusPassed    ? "\x1b[32m"
                      : status == kStatusFailed  ? "\x1b[31m"
                      : status == kStatusSkipped ? "\x1b[2m"
                                                 : nullptr;
  if (start == nullptr) return padded;
  // Only the word is coloured, so the padding stays plain.
  return start + status + "\x1b[0m" + padded.substr(status.size());
}

class TableWriter final : public ReportWriter {
 public:
  TableWriter(std::ostream& out, bool colour) : out_(out), colour_(colour) {}

  void Write(const CheckReport& report) override {
    if (!header_written_) {
      std::string header = Padded("Address", kAddressWidth);
      for (Row row : kAllRows) header += kGap + Padded(RowName(row), ColumnWidth(row));
      header += kGap + std::string(kOwnerCaption);
      out_ << TrimEnd(header) << '\n';
      header_written_ = true;
    }
    // A name's rows, and an address typed in another form, show the address checked too.
    std::string line = Padded(TerminalText(TargetAndAddress(report)), kAddressWidth);
    for (Row row : kAllRows) {
      const std::string status = ShownStatus(report, row);
      line += kGap + Coloured(status, Padded(status, ColumnWidth(row)), colour_);
    }
    if (auto owner = WhoisOwnerOf(report)) line += kGap + TerminalText(OwnerShort(*owner));
    out_ << TrimEnd(line) << '\n';
    for (Row row : kAllRows) {
      const std::string reason = FailureReason(report, row);
      if (!reason.empty()) out_ << "    " << RowName(row) << ": " << TerminalText(reason) << '\n';
    }
    out_.flush();
  }

 private:
  static std::string TrimEnd(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  std::ostream& out_;
  bool colour_;
  bool header_written_ = false;
};

class JsonLinesWriter final : public ReportWriter {
 public:
  JsonLinesWriter(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
  void Write(const CheckReport& report) override {
    // Replacing, never throwing: the address text may hold any bytes. On a terminal,
    // everything beyond ASCII is written as a \u escape (the same JSON), so no C1 or
    // bidirectional control reaches it; the JSON writer escapes C0 itself, DEL here.
    std::string line =
        ReportToJson(report).dump(-1, ' ', terminal_, nlohmann::json::error_handler_t::replace);
    if (terminal_) {
      for (std::size_t at = line.find('\x7F'); at != std::string::npos; at = line.find('\x7F', at))
        line.replace(at, 1, "\\u007f");
    }
    out_ << line << '\n';
    out_.flush();
  }

 private:
  std::ostream& out_;
  bool terminal_;
};

class CsvWriter final : public ReportWriter {
 public:
  CsvWriter(std::ostream& out, WriterOptions options) : out_(out), options_(options) {
    std::string header = "Target,Address";
    // Appended piece by piece: a literal added to a temporary string is what GCC 12's
    // restrict check misreads after inlining.
    for (Row row : kAllRows) header.append(",").append(CsvField(RowName(row)));
    for (Row row : kAllRows) {
      header.append(",").append(CsvField(std::string(RowName(row)) + " reason"));
    }
    for (const char* caption : kOwnerCsvCaptions) header.append(",").append(CsvField(caption));
    out_ << header << "\r\n";
    out_.flush();
  }
  void Write(const CheckReport& report) override {
    std::string line = Cell(report.target);
    line += ',';
    line += Cell(report.address);
    for (Row row : kAllRows) line.append(",").append(CsvField(ShownStatus(report, row)));
    for (Row row : kAllRows) line.append(",").append(Cell(FailureReason(report, row)));
    for (const std::string& field : OwnerCsvFields(report)) line.append(",").append(Cell(field));
    out_ << line << "\r\n";
    out_.flush();
  }

 private:
  // The target and the reasons may hold any text; the statuses are our own words.
  std::string Cell(const std::string& text) const {
    std::string cell = options_.raw_csv ? text : FormulaSafe(text);
    return CsvField(options_.terminal ? TerminalText(cell) : cell);
  }

  std::ostream& out_;
  WriterOptions options_;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeReportWriter(OutputFormat format, std::ostream& out,
                                               WriterOptions options) {
  switch (format) {
    case OutputFormat::kJsonLines:
      return std::make_unique<JsonLinesWriter>(out, options.terminal);
    case OutputFormat::kCsv:
      return std::make_unique<CsvWriter>(out, options);
    case OutputFormat::kTable:
      break;
  }
  return std::make_unique<TableWriter>(out, options.colour);
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string FormulaSafe(std::string_view text) {
  if (text.empty() || std::string_view("=+-@\t\r").find(text.front()) == std::string_view::npos)
    return std::string(text);
  std::string safe = "'";
  return safe.append(text);
}

std::string FailureReason(const CheckReport& report, Row row) {
  if (report.Of(row).status != kStatusFailed) return {};
  return RowReason(report, row);
}

}  // namespace orvelta::cli
