#include "core/config.h"

#include <filesystem>

#include "core/data_folder.h"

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

}  // namespace tarvelon
