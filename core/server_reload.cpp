// tarvelon.toml read again while the server runs (SIGHUP, the console's
// Reload): every key the engine reads at its use is in force at once; the few
// that are taken at the program's start or at Start Service are named.

#include <string>
#include <string_view>
#include <vector>

#include "core/server.h"

namespace tarvelon {

namespace {

struct LaterKey {
  std::string_view key;
  std::string_view when;
};

// Keys whose value is taken once, and when a new one takes effect.
constexpr LaterKey kLaterKeys[] = {
    {"output_threads", "at the next start of the program"},
    {"max_chat_clients", "at the next start of the program"},
    {"web_port", "at the next Start Service"},
    {"web_bind", "at the next Start Service"},
    {"bind_ipv6", "at the next Start Service"},
    {"tls_chat_port", "at the next Start Service"},
};

}  // namespace

void Server::ReloadSettings() {
  std::vector<std::string> alerts;
  ExtendedSettings next = LoadExtendedSettings(config_.dataFolder, alerts);
  for (const std::string& alert : alerts) LogAlert(alert);
  for (const LaterKey& later : kLaterKeys) {
    if (GetExtendedSetting(next, later.key) != GetExtendedSetting(extended_, later.key)) {
      LogAlert("The setting " + std::string(later.key) + " in " +
               std::string(kExtendedSettingsFile) + " changes " + std::string(later.when) + ".");
    }
  }
  SetExtendedSettings(std::move(next));
  for (SettingsReloadListener* listener : reloadListeners_) listener->OnSettingsReloaded();
  LogAlert("The settings of " + std::string(kExtendedSettingsFile) +
           " were read again and are in force.");
}

}  // namespace tarvelon
