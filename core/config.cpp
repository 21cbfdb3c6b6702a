#include "core/config.h"

#include <filesystem>

namespace tarvelon {

std::string ExecutableFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path().string();
  return exe.parent_path().string();
}

EngineConfig EngineConfig::ForProduct() {
  EngineConfig config;
  config.dataFolder = ExecutableFolder();
  return config;
}

}  // namespace tarvelon
