// _services: the Services program of the chat server. The server starts it
// with "/auto"; it then connects back over the control link and the data
// pipe. "--add-operator NAME LEVEL" adds an operator account.

#include <sodium.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/data_folder.h"
#include "services_program/oper_attempts.h"
#include "services_program/operator_accounts.h"
#include "services_program/password_input.h"
#include "services_program/services_session.h"

namespace {

constexpr int kUsageError = 2;

// In a result of Parse, exactly one of automatic and addOperator is set.
struct CommandLine {
  bool automatic = false;
  std::optional<std::pair<std::string, std::string>> addOperator;  // name, level
  services::SessionPorts ports;
  // Empty when no --data-dir was given; main then asks DataFolder.
  std::string dataDir;
};

void PrintUsage() {
  std::cerr << "usage: _services /auto [--control-port N] [--pipe-port N] [--data-dir DIR]\n"
               "       _services --add-operator NAME LEVEL [--data-dir DIR]\n"
               "         (LEVEL 0 to 3; the password is read from standard input)\n"
               "The data folder (operators.txt, tarvelon.toml) is DIR, or else the folder\n"
               "that TARVELON_DATA names, or else this program's folder.\n";
}

// Accepts a whole decimal number from 1 to 65535. For an unsigned value from_chars takes no sign
// or leading space, and the comparison with end refuses trailing text: "80x" stops at the x and
// gives nullopt.
std::optional<uint16_t> ParsePort(const std::string& text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

// Walks the arguments once. An option whose value is missing matches no branch but the last, which
// refuses the whole command line; an option given twice keeps its later value.
std::optional<CommandLine> Parse(const std::vector<std::string>& args) {
  CommandLine line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool hasValue = i + 1 < args.size();
    if (arg == "/auto") {
      line.automatic = true;
    } else if (arg == "--add-operator" && i + 2 < args.size()) {
      line.addOperator = std::make_pair(args[i + 1], args[i + 2]);
      // Skips NAME and LEVEL, which are taken as they stand even if they look like options;
      // AddOperator checks them.
      i += 2;
    } else if ((arg == "--control-port" || arg == "--pipe-port") && hasValue) {
      std::optional<uint16_t> port = ParsePort(args[++i]);
      if (!port) return std::nullopt;
      (arg == "--control-port" ? line.ports.control : line.ports.pipe) = *port;
    } else if (arg == "--data-dir" && hasValue) {
      line.dataDir = args[++i];
    } else {
      return std::nullopt;
    }
  }
  // Both sides are bool, so they are equal when neither mode was asked for or both were.
  if (line.automatic == line.addOperator.has_value()) return std::nullopt;
  return line;
}

// The data folder holds the operator accounts: the program's own folder, or
// the one TARVELON_DATA names, as the server's.
std::string DataFolder() {
  std::error_code error;
  // On Linux this link names the running executable, so the folder does not depend on the working
  // directory; "." stands in when the link cannot be read.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return tarvelon::DataFolderFor(error ? "." : self.parent_path().string());
}

// Checks level and name before asking for the password, so a mistyped command ends without a
// prompt. The result is the exit code of the program: 2 for a bad argument, 1 when no password
// came or storing failed, 0 once the account is stored.
int AddOperator(const services::OperatorAccounts& accounts, const std::string& name,
                const std::string& levelText) {
  if (levelText.size() != 1 || levelText[0] < '0' || levelText[0] > '3') {
    std::cerr << "_services: the level must be 0, 1, 2 or 3\n";
    return kUsageError;
  }
  if (!services::OperatorAccounts::IsValidUserName(name)) {
    std::cerr << "_services: the user name must be 1 to 64 printable characters without spaces\n";
    return kUsageError;
  }
  std::optional<std::string> password = services::ReadPassword();
  if (!password || password->empty()) {
    if (password) services::WipeText(*password);
    std::cerr << "_services: no password given\n";
    return 1;
  }
  std::string error;
  // The level is known to be one digit from '0' to '3' here, so "2" becomes '2' - '0' = 2.
  bool stored = accounts.Store(name, levelText[0] - '0', *password, error);
  // Wiped before the outcome is looked at, so that success and failure both leave with the
  // password cleared.
  services::WipeText(*password);
  if (!stored) {
    std::cerr << "_services: " << error << "\n";
    return 1;
  }
  std::cerr << "_services: operator " << name << " stored in " << accounts.path() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<CommandLine> line = Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!line) {
    PrintUsage();
    return kUsageError;
  }
  // libsodium has to be initialised before the password hashing is used. A result of 1 means it
  // already was, so only a negative one is an error.
  if (sodium_init() < 0) {
    std::cerr << "_services: libsodium could not start\n";
    return 1;
  }
  std::string folder = line->dataDir.empty() ? DataFolder() : line->dataDir;
  services::OperatorAccounts accounts(folder + "/operators.txt");
  // Adding an account needs no connection, so this mode ends before an io_context or a session is
  // made.
  if (line->addOperator) {
    return AddOperator(accounts, line->addOperator->first, line->addOperator->second);
  }
  asio::io_context io(1);
  // The limits of OPER attempts come from the server's settings file, read
  // when Services starts.
  services::ServicesSession session(io, line->ports, std::move(accounts),
                                    services::ReadOperLimits(folder));
  return session.Run();
}
