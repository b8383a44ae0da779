// A small RFC 4180 reader for checking what the CSV writer wrote: quoted fields, doubled
// quotes, line breaks inside quotes, CRLF record ends.
#pragma once

#include <string>
#include <vector>

namespace orvelta::cli::testing {

using CsvRecord = std::vector<std::string>;

// Records, or an empty list with `ok` false when the text is not well-formed CSV.
inline std::vector<CsvRecord> ReadCsv(const std::string& text, bool& ok) {
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string field;
  ok = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      ++i;
      while (true) {
        if (i >= text.size()) return {};
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        if (text[i] == '"') return {};  // a bare quote inside an unquoted field
        field += text[i++];
      }
    }
    record.push_back(std::move(field));
    field.clear();
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    if (text.compare(i, 2, "\r\n") != 0) return {};  // every record ends in CRLF
    i += 2;
    records.push_back(std::move(record));
    record.clear();
  }
  ok = true;
  return records;
}

}  // namespace orvelta::cli::testing
