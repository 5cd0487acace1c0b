#pragma once
// The `export` command's options, shared by tessarin-cli, which registers the command, and
// tessarin-cli-export, the small program that runs it. Exporting needs Qt (scenes, painter,
// PDF writer); keeping it in a program of its own keeps every other command free of Qt.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli_common.hpp"

namespace cli {

inline constexpr const char* EXPORT_HELPER_NAME = "tessarin-cli-export";

struct ExportArgs {
  std::vector<std::string> sequences;
  std::string out;
  std::string format;  // empty: the extension of `out`
  std::string engine = "quadsalt";
  bool all = false;
  Buffer buffer;
};

inline void add_export_options(CLI::App& cmd, ExportArgs& a) {
  cmd.add_option("sequences", a.sequences, "sequences to fold (\"-\" reads standard input)")
      ->required();
  cmd.add_option("--out", a.out, "target file (PNG: numbered siblings for several structures)")
      ->required();
  cmd.add_option("--format", a.format, "pptx, pdf, png or svg (default: the extension of --out)")
      ->check(CLI::IsMember({"pptx", "pdf", "png", "svg"}));
  cmd.add_option("--engine", a.engine, "folding engine")->capture_default_str();
  cmd.add_flag("--all", a.all, "every card of the fold, not only the MFE card");
  add_buffer_options(cmd, a.buffer);
}

// The same options as a command line for the helper program.
inline std::vector<std::string> export_helper_arguments(const ExportArgs& a) {
  std::vector<std::string> args;
  for (const auto& s : a.sequences) args.push_back(s);
  args.insert(args.end(), {"--out", a.out, "--engine", a.engine});
  if (!a.format.empty()) args.insert(args.end(), {"--format", a.format});
  if (a.all) args.push_back("--all");
  const Buffer& b = a.buffer;
  for (const auto& [name, value] :
       {std::pair{"--temp", b.temp_c}, std::pair{"--na", b.na_m}, std::pair{"--mg", b.mg_m},
        std::pair{"--k", b.k_m}, std::pair{"--ca", b.ca_m}}) {
    args.insert(args.end(), {name, fmt::format("{}", value)});
  }
  args.insert(args.end(), {"--type", b.nucleic_type});
  return args;
}

}  // namespace cli
