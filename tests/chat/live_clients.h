#pragma once

// Real clients of the live engine: reading until a line comes, registering,
// and a room made on the directory port.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/extended_settings.h"
#include "tests/support/test_support.h"

namespace tarvelon::testing {

// Changes the settings of tarvelon.toml of the running engine.
inline void Configure(LiveEngine& engine, const std::function<void(ExtendedSettings&)>& change) {
  engine.Call([&] {
    ExtendedSettings settings = engine.server().extended();
    change(settings);
    engine.server().SetExtendedSettings(settings);
  });
}

// Reads lines until one contains `needle`; that line, or "" when none came.
inline std::string LineWith(LineClient& client, const std::string& needle,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  std::vector<std::string> lines = client.ReadUntil(needle, timeout);
  if (lines.empty() || lines.back().find(needle) == std::string::npos) return "";
  return lines.back();
}

// The public category GN ("General") that the tests make rooms in.
inline void AddGeneralCategory(LiveEngine& engine) {
  engine.Call([&] {
    CategoryRecord& category = engine.server().st.Categories[1];
    category.CatID = "GN";
    category.Name = "General";
    category.IsPublic = true;
  });
}

// A room made by an IRCX client with CREATE on the directory port.
inline void CreateRoomOnDirectory(LiveEngine& engine, const std::string& name) {
  AddGeneralCategory(engine);
  LineClient directory(engine.dirPort());
  directory.Send("IRCVERS IRCX mIRC!6.1\r\nNICK maker\r\nCREATE " + name + " GN ownerkey\r\n");
  ASSERT_NE(LineWith(directory, "has been created"), "");
}

inline void RegisterMsn(LineClient& client, const std::string& dialect, const std::string& nick) {
  client.Send("IRCVERS " + dialect + " MSN-OCX!9.02.0310.2401\r\n");
  client.Send("AUTH GateKeeper I :GKSSP\r\n");
  client.Send("AUTH GateKeeper S :GKSSP\r\n");
  client.Send("NICK " + nick + "\r\n");
  ASSERT_NE(LineWith(client, " 422 " + nick + " "), "");
}

inline void RegisterIrc(LineClient& client, const std::string& nick) {
  client.Send("NICK " + nick + "\r\nUSER " + nick + " 0 * :Real\r\n");
  std::string ping = LineWith(client, "PING :");
  ASSERT_NE(ping, "");
  client.Send("PONG " + ping.substr(5) + "\r\n");
  ASSERT_NE(LineWith(client, " 376 " + nick + " "), "");
}

}  // namespace tarvelon::testing
