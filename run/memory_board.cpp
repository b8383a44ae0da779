/*
 * Keeps each row's status in an array indexed by Row, and passes notices to the optional callback,
 * dropping them when none is set.
 */
#include "run/memory_board.h"

namespace orvelta {

MemoryBoard::MemoryBoard(std::function<void(const Notice&)> on_notice)
    : on_notice_(std::move(on_notice)) {}

void MemoryBoard::ShowNotice(const Notice& notice) {
  if (on_notice_) on_notice_(notice);
}

void MemoryBoard::SetStatus(Row row, const std::string& text) {
  rows_[static_cast<std::size_t>(row)].status = text;
}

}  // namespace orvelta
