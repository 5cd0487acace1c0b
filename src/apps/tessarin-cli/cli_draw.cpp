// Hands a drawing command over to tessarin-cli-draw, the program beside this one that links Qt.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "cli_common.hpp"
#include "cli_draw.hpp"

namespace cli {
namespace {

std::filesystem::path draw_helper() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto candidate = self.parent_path() / DRAW_HELPER_NAME;
  return ::access(candidate.c_str(), X_OK) == 0 ? candidate : std::filesystem::path{};
}

}  // namespace

void exec_draw_helper(const std::string& command, const std::vector<std::string>& args) {
  const auto helper = draw_helper();
  if (helper.empty()) {
    throw NotBuilt(fmt::format("{} is not available: {} is missing beside this program", command,
                               DRAW_HELPER_NAME));
  }
  std::vector<std::string> words{helper.string(), command};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(helper.c_str(), argv.data());
  throw std::runtime_error(
      fmt::format("cannot start {}: {}", helper.string(), std::strerror(errno)));
}

}  // namespace cli
