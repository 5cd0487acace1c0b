// tessarin-cli export: folds sequences as the main window does and writes the cards with the
// exporters. The work runs in tessarin-cli-export, found beside this program, which this
// process becomes (exec), so its output and exit status are the command's own.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "cli_common.hpp"
#include "cli_export.hpp"

namespace cli {
namespace {

std::filesystem::path export_helper() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto candidate = self.parent_path() / EXPORT_HELPER_NAME;
  return ::access(candidate.c_str(), X_OK) == 0 ? candidate : std::filesystem::path{};
}

}  // namespace

void register_export_command(CLI::App& app) {
  auto args = std::make_shared<ExportArgs>();
  auto* cmd = app.add_subcommand(
      "export", "fold as the main window does and write the cards as PPTX, PDF or PNG");
  add_export_options(*cmd, *args);
  cmd->callback([args] {
    const auto helper = export_helper();
    if (helper.empty()) {
      throw NotBuilt(fmt::format("export is not available: {} is missing beside this program",
                                 EXPORT_HELPER_NAME));
    }
    std::vector<std::string> words{helper.string()};
    for (auto& a : export_helper_arguments(*args)) words.push_back(std::move(a));
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(helper.c_str(), argv.data());
    throw std::runtime_error(
        fmt::format("cannot start {}: {}", helper.string(), std::strerror(errno)));
  });
}

}  // namespace cli
