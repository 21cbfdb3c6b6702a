/*
 * Splits a chat line into word views over its own text.
 */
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

std::string ChatLine::Rest(size_t i) const {
  if (i >= words_.size()) return "";
  std::string_view word = words_[i];
  if (!word.starts_with(":")) return std::string(word);
  // For "A :b c", word 1 starts at 2, so at is 3 and the result is "b c".
  size_t at = static_cast<size_t>(word.data() - text_.data()) + 1;
  return text_.substr(at);
}

}  // namespace tarvelon
