#include "cli/report_writers.h"

#include <algorithm>
#include <array>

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
    "Owner block",   "Owner network name", "Owner organisation", "Owner country",
    "Owner registry", "Owner abuse e-mail", "Owner origin AS",    "Owner registered",
    "Owner last changed"};

std::array<std::string, kOwnerCsvCaptions.size()> OwnerCsvFields(const CheckReport& report) {
  const std::optional<WhoisOwner> owner = WhoisOwnerOf(report);
  if (!owner) return {};
  std::string prefixes;
  for (const std::string& prefix : owner->block->prefixes) {
    prefixes += (prefixes.empty() ? "" : " ") + prefix;
  }
  return {prefixes,          owner->network_name, owner->organisation,
          owner->country,    owner->registry,     owner->abuse_email,
          owner->origin_as,  owner->registered,   owner->last_changed};
}

std::size_t ColumnWidth(Row row) { return std::max(std::string_view(RowName(row)).size(), kStatusWidth); }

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
    std::string line = Padded(Printable(report.address), kAddressWidth);
    for (Row row : kAllRows) {
      const std::string& status = report.Of(row).status;
      line += kGap + Coloured(status, Padded(status, ColumnWidth(row)), colour_);
    }
    if (auto owner = WhoisOwnerOf(report)) line += kGap + Printable(OwnerShort(*owner));
    out_ << TrimEnd(line) << '\n';
    for (Row row : kAllRows) {
      const std::string reason = FailureReason(report, row);
      if (!reason.empty()) out_ << "    " << RowName(row) << ": " << Printable(reason) << '\n';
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
  explicit JsonLinesWriter(std::ostream& out) : out_(out) {}
  void Write(const CheckReport& report) override {
    // Replacing, never throwing: the address text may hold any bytes.
    out_ << ReportToJson(report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
         << '\n';
    out_.flush();
  }

 private:
  std::ostream& out_;
};

class CsvWriter final : public ReportWriter {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {
    std::string header = "Address";
    for (Row row : kAllRows) header += std::string(",") + CsvField(RowName(row));
    for (Row row : kAllRows) header += "," + CsvField(std::string(RowName(row)) + " reason");
    for (const char* caption : kOwnerCsvCaptions) header += "," + CsvField(caption);
    out_ << header << "\r\n";
    out_.flush();
  }
  void Write(const CheckReport& report) override {
    std::string line = CsvField(report.address);
    for (Row row : kAllRows) line += "," + CsvField(report.Of(row).status);
    for (Row row : kAllRows) line += "," + CsvField(FailureReason(report, row));
    for (const std::string& field : OwnerCsvFields(report)) line += "," + CsvField(field);
    out_ << line << "\r\n";
    out_.flush();
  }

 private:
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeReportWriter(OutputFormat format, std::ostream& out,
                                               bool colour) {
  switch (format) {
    case OutputFormat::kJsonLines:
      return std::make_unique<JsonLinesWriter>(out);
    case OutputFormat::kCsv:
      return std::make_unique<CsvWriter>(out);
    case OutputFormat::kTable:
      break;
  }
  return std::make_unique<TableWriter>(out, colour);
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

std::string Printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      shown += '?';
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      shown += '?';  // a C1 control (U+0080 to U+009F), such as the one-byte CSI
      ++i;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

std::string FailureReason(const CheckReport& report, Row row) {
  if (report.Of(row).status != kStatusFailed) return {};
  return RowReason(report, row);
}

}  // namespace orvelta::cli
