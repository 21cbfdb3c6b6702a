#include "core/config.h"

#include <filesystem>

#include "core/data_folder.h"
#include "core/extended_settings.h"

namespace tarvelon {

std::string ExecutableFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path().string();
  return exe.parent_path().string();
}

EngineConfig EngineConfig::ForProduct() {
  EngineConfig config;
  const std::string programFolder = ExecutableFolder();
  config.dataFolder = DataFolderFor(programFolder);
  config.servicesProgram = programFolder + "/_services";
  return config;
}

void UseNodePorts(const ExtendedSettings& settings, EngineConfig& config) {
  if (settings.network.empty()) return;
  auto use = [](int port, uint16_t& into) {
    if (port != 0) into = static_cast<uint16_t>(port);
  };
  use(settings.directoryPort, config.directoryPort);
  use(settings.chatPort, config.chatPort);
  use(settings.servicesPort, config.servicesPort);
  use(settings.pipePort, config.pipePort);
  // The Services program knows only the standard links: on other ports it
  // is not started (it would reach whatever server holds 1665).
  if (config.servicesPort != 1665 || config.pipePort != 1666) config.startServicesProgram = false;
}

}  // namespace tarvelon
