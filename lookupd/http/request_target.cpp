#include "lookupd/http/request_target.h"

namespace orvelta {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query's key or value: '+' is a space there, and every %XX its byte.
std::string DecodedQueryPart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool IsUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The path as the endpoints are named: %XX of an unreserved character is that character,
// as every client may send it either way; any other %XX stays, its hex in upper case, so
// that an encoded '/', '?' or NUL never forms a path other than the one sent.
std::string NormalisedPath(std::string_view text) {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%' || i + 2 >= text.size() || HexValue(text[i + 1]) < 0 ||
        HexValue(text[i + 2]) < 0) {
      out += c;
      continue;
    }
    const int value = HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]);
    if (IsUnreserved(static_cast<char>(value))) {
      out += static_cast<char>(value);
    } else {
      out += '%';
      out += kHexDigits[value / 16];
      out += kHexDigits[value % 16];
    }
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<RequestTarget> ParseRequestTarget(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  RequestTarget parsed;
  const std::size_t question = target.find('?');
  parsed.path = NormalisedPath(target.substr(0, question));
  if (question == std::string_view::npos) return parsed;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string_view key = pair.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    parsed.params.emplace(DecodedQueryPart(key), DecodedQueryPart(value));
  }
  return parsed;
}

std::string PathSeen(std::string_view head) {
  const std::size_t line_end = head.find_first_of("\r\n");
  std::string_view line = head.substr(0, line_end);
  const std::size_t method_end = line.find(' ');
  if (method_end == std::string_view::npos) return "";
  line.remove_prefix(method_end + 1);
  return std::string(line.substr(0, line.find_first_of("? ")));
}

}  // namespace orvelta
