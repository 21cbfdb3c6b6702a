#include "chat/chat_line.h"

#include "core/text.h"

namespace tarvelon {

void ChatLine::Reset(std::string text) {
  text_ = std::move(text);
  words_ = SplitWords(text_);
  command_ = ToUpper(words_[0]);
}

std::string ChatLine::Trailing() const {
  std::string copy = text_;
  return TextAfter(copy, ":");
}

}  // namespace tarvelon
