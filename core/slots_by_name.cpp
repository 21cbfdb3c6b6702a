/*
 * Files slots under upper-cased names, with Move taking a slot off its old list before adding it
 * to the new one. Of returns a reference, so a caller that may trigger a Move must copy the list
 * first.
 */
#include "core/slots_by_name.h"

#include <algorithm>

#include "core/text.h"

namespace tarvelon {

void SlotsByName::Move(int slot, std::string_view from, std::string_view to) {
  if (!from.empty()) {
    auto it = slots_.find(ToUpper(from));
    if (it != slots_.end()) {
      std::vector<int>& slots = it->second;
      auto at = std::lower_bound(slots.begin(), slots.end(), slot);
      if (at != slots.end() && *at == slot) slots.erase(at);
      // Dropping an emptied list keeps abandoned names from piling up.
      if (slots.empty()) slots_.erase(it);
    }
  }
  if (!to.empty()) {
    std::vector<int>& slots = slots_[ToUpper(to)];
    auto at = std::lower_bound(slots.begin(), slots.end(), slot);
    if (at == slots.end() || *at != slot) slots.insert(at, slot);
  }
}

const std::vector<int>& SlotsByName::Of(std::string_view name) const {
  static const std::vector<int> kNone;
  if (name.empty()) return kNone;
  auto it = slots_.find(ToUpper(name));
  return it == slots_.end() ? kNone : it->second;
}

}  // namespace tarvelon
