#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvelon {

// One line of a chat client, split the way every command reads it: words
// between single spaces (empty words kept), P = the number of spaces, and the
// command word upper-cased for matching.
class ChatLine {
 public:
  ChatLine(std::string text, int slot) : slot_(slot) { Reset(std::move(text)); }
  ChatLine(const ChatLine&) = delete;
  ChatLine& operator=(const ChatLine&) = delete;

  // Replaces the text (a command that rewrites its own line) and splits again.
  void Reset(std::string text);

  const std::string& text() const { return text_; }
  int slot() const { return slot_; }
  const std::string& command() const { return command_; }
  int P() const { return static_cast<int>(words_.size()) - 1; }
  // Word i as sent; "" past the end.
  std::string_view Word(size_t i) const {
    return i < words_.size() ? words_[i] : std::string_view();
  }
  // The text after the first ":" (a leading ":" of the line ignored), or the
  // whole line when it holds no ":".
  std::string Trailing() const;

  // A handler that released the slot says so; the rest of the arrival is
  // then dropped (see ReleaseSlot in commands.h).
  void MarkReleased() { released_ = true; }
  bool Released() const { return released_; }

 private:
  std::string text_;
  std::vector<std::string_view> words_;  // views into text_
  std::string command_;
  int slot_;
  bool released_ = false;
};

}  // namespace tarvelon
