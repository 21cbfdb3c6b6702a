/*
 * Moves settings between the running server and the options dialog. TakeSettings copies the
 * current values out; StoreOptions and StoreExtendedOptions put edited ones back. The first
 * changes memory and reports whether a restart is needed, while the second also saves to disk.
 */
#include "operations/options_store.h"

#include <charconv>

#include "core/server.h"

namespace tarvelon {

namespace {

// A limit box as a 16-bit number. Text that is no whole number from 1 to
// 32767 keeps the limit in force: the socket tables are sized from it.
int16_t LimitFromBox(const std::string& text, int16_t current) {
  size_t begin = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  // Empty text and text of spaces alone both end here, before `end` is used.
  if (begin == std::string::npos) return current;
  long value = 0;
  const char* last = text.data() + end + 1;
  auto [rest, ec] = std::from_chars(text.data() + begin, last, value);
  // `rest` must reach the last non-space character, so "12a" and "1 2" keep the current limit, as
  // do "0" and "40000"; " 200 " gives 200.
  if (ec != std::errc() || rest != last || value < 1 || value > 32767) return current;
  return static_cast<int16_t>(value);
}

}  // namespace

SettingsSnapshot TakeSettings(const Server& server) {
  return {server.st.Options, server.st.ServerIP, server.st.IntranetMode, server.extended()};
}

bool StoreExtendedOptions(Server& server, const ExtendedSettings& settings) {
  if (settings == server.extended()) return true;  // hand edits of the file stay
  // Put in force before the write, so a failed save still leaves the new settings active.
  server.SetExtendedSettings(settings);
  if (SaveExtendedSettings(server.config().dataFolder, settings)) return true;
  server.LogAlert("The settings file " + std::string(kExtendedSettingsFile) +
                  " could not be written; the changed settings last until the server stops.");
  return false;
}

std::string ServerIPFromBox(const std::string& text) {
  if (text == "Downloading...") return "";
  constexpr std::string_view kError = "Error ";
  // "Error 11004" gives an empty address. "Error " with nothing after it, or with letters after
  // it, is returned as typed.
  if (text.size() > kError.size() && text.compare(0, kError.size(), kError) == 0 &&
      text.find_first_not_of("-0123456789", kError.size()) == std::string::npos) {
    return "";
  }
  return text;
}

bool StoreOptions(Server& server, const OptionsForm& form) {
  ServerOptions& o = server.st.Options;
  const ServerOptions& in = form.options;
  // Read while `o` still holds the old limits, which are the fallback for unusable text.
  int16_t maxDir = LimitFromBox(form.maxDir, o.MaxDir);
  int16_t maxChat = LimitFromBox(form.maxChat, o.MaxChat);
  int16_t maxRooms = LimitFromBox(form.maxRooms, o.MaxRooms);
  // Must be worked out before `o` is overwritten, or old and new would always match. The checked
  // limits are compared, not those in `form.options`.
  bool restart = in.LongName != o.LongName || maxChat != o.MaxChat || maxDir != o.MaxDir ||
                 maxRooms != o.MaxRooms || in.ShortChat != o.ShortChat ||
                 in.ShortDir != o.ShortDir;

  // Every field comes from the form; the limits as their boxes allow.
  o = in;
  // The copy above also brought in the form's own limit fields, so the checked values have to be
  // written after it.
  o.MaxDir = maxDir;
  o.MaxChat = maxChat;
  o.MaxRooms = maxRooms;
  server.st.ServerIP = ServerIPFromBox(form.ipText);
  if (restart) {
    server.LogAlert("You have changed an option that requires the chat server to be restarted. "
                    "Please restart the server before using it.",
                    true);
  }
  server.st.IntranetMode = form.intranetMode;
  return restart;
}

}  // namespace tarvelon
