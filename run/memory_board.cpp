#include "run/memory_board.h"

#include "web/page_verdicts.h"

namespace orvelta {

MemoryBoard::MemoryBoard(std::string address_text, std::stop_token stop,
                         std::function<void(const Notice&)> on_notice)
    : address_text_(std::move(address_text)),
      stop_(std::move(stop)),
      on_notice_(std::move(on_notice)) {}

void MemoryBoard::ShowNotice(const Notice& notice) {
  if (on_notice_) on_notice_(notice);
}

std::string MemoryBoard::AttemptAt(std::size_t position) {
  return position < attempts_.size() ? attempts_[position] : std::string();
}

void MemoryBoard::SetStatus(Row row, const std::string& text) {
  rows_[static_cast<int>(row)].status = text;
}

void MemoryBoard::ClearPingPage() {
  ping_page_.clear();
  SetStatus(Row::kPingable, kStatusTrying);
}

void MemoryBoard::SetPingPage(const FetchResult& page) {
  ping_page_ = page.text;
  SetStatus(Row::kPingable, std::string(PingVerdict(page)));
}

void MemoryBoard::SetWhoisPage(const FetchResult& page) {
  whois_page_ = page.text;
  SetStatus(Row::kDnsWhois, std::string(WhoisVerdict(page)));
}

}  // namespace orvelta
