#pragma once

#include <string>

#include "core/extended_settings.h"
#include "core/records.h"

namespace tarvelon {

class Server;

// What the options dialog shows and stores, as values.
struct SettingsSnapshot {
  ServerOptions options;
  std::string serverIP;
  bool intranetMode = false;
  ExtendedSettings extended;
};

// The controls of the options dialog at the moment of Apply or OK. The limit
// boxes are passed as typed, the rest as the controls hold them.
struct OptionsForm {
  ServerOptions options;  // every field but the three limits
  std::string maxDir, maxChat, maxRooms;
  std::string ipText;
  bool intranetMode = false;
};

SettingsSnapshot TakeSettings(const Server& server);

// Stores the form into the running server (engine thread). Writes the
// restart alert, with its box, when a limit or a name changed; returns
// whether it did.
bool StoreOptions(Server& server, const OptionsForm& form);

// Puts the settings of tarvelon.toml in force and writes the file when they
// changed (an alert when it cannot be written); false then.
bool StoreExtendedOptions(Server& server, const ExtendedSettings& settings);

// The text of the address box as ServerIP: "" for the placeholder
// "Downloading..." and for an "Error " + number text.
std::string ServerIPFromBox(const std::string& text);

}  // namespace tarvelon
