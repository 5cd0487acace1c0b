#pragma once
// The drawing commands' options (`export`, `g4cartoon`), shared by tessarin-cli, which registers
// and checks the commands, and tessarin-cli-draw, the small program that runs them. Drawing needs
// Qt (scenes, painter, PDF and SVG writers); keeping it in a program of its own keeps every other
// command free of Qt.
#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli_common.hpp"
#include "coilwork/g4/g4_regions.hpp"

namespace cli {

inline constexpr const char* DRAW_HELPER_NAME = "tessarin-cli-draw";

// Becomes tessarin-cli-draw (exec), found beside this program, running `command` with `args`, so
// the helper's output and exit status are the command's own. Returns only by throwing: NotBuilt
// when the helper is missing, std::runtime_error when it cannot start.
[[noreturn]] void exec_draw_helper(const std::string& command,
                                   const std::vector<std::string>& args);

// The extension of a path's file name, lower-cased with its dot (".png"), or "" without one.
inline std::string lower_extension(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

struct ExportArgs {
  std::vector<std::string> sequences;
  std::string out;
  std::string format;  // empty: the extension of `out`
  std::string engine = "quadsalt";
  bool all = false;
  std::string page_size = "letter";
  bool drawing_only = false;
  int dpi = 0;  // 0: not given
  BufferArgs buffer;
  bool type_given = false;  // without --type the sequence's letters tell DNA from RNA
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
  cmd.add_option("--page-size", a.page_size, "PDF paper, landscape: a4 or letter")
      ->check(CLI::IsMember({"a4", "letter"}))
      ->capture_default_str();
  cmd.add_flag("--drawing-only", a.drawing_only,
               "PNG and SVG: the structure alone, tight bounds, transparent background");
  cmd.add_option("--dpi", a.dpi, "PNG resolution of --drawing-only figures (default 96)")
      ->check(CLI::Range(24, 1200));
  add_buffer_options(cmd, a.buffer);
}

// Checks the options that depend on each other; std::invalid_argument names the problem.
inline void check_export_options(const ExportArgs& a, const std::string& format) {
  if (a.dpi != 0 && !(a.drawing_only && format == "png")) {
    throw std::invalid_argument("--dpi applies to PNG figures with --drawing-only");
  }
  if (a.drawing_only && format != "png" && format != "svg") {
    throw std::invalid_argument("--drawing-only applies to PNG and SVG");
  }
}

// The same options as a command line for the helper program.
inline std::vector<std::string> export_helper_arguments(const ExportArgs& a) {
  std::vector<std::string> args;
  for (const auto& s : a.sequences) args.push_back(s);
  args.insert(args.end(), {"--out", a.out, "--engine", a.engine});
  if (!a.format.empty()) args.insert(args.end(), {"--format", a.format});
  if (a.all) args.push_back("--all");
  args.insert(args.end(), {"--page-size", a.page_size});
  if (a.drawing_only) args.push_back("--drawing-only");
  if (a.dpi != 0) args.insert(args.end(), {"--dpi", std::to_string(a.dpi)});
  const BufferArgs& b = a.buffer;
  for (const auto& [name, value] :
       {std::pair{"--temp", b.temp_c}, std::pair{"--na", b.na_m}, std::pair{"--mg", b.mg_m},
        std::pair{"--k", b.k_m}, std::pair{"--ca", b.ca_m}}) {
    args.insert(args.end(), {name, fmt::format("{}", value)});
  }
  if (a.type_given) args.insert(args.end(), {"--type", b.nucleic_type});
  return args;
}

struct CartoonArgs {
  std::string structure;
  std::string sequence;
  std::string out;
  std::string view = "side";
  int region = 0;
  bool numbers = false;
};

inline void add_cartoon_options(CLI::App& cmd, CartoonArgs& a) {
  cmd.add_option("STRUCTURE", a.structure, "dot-bracket with G4 marks")->required();
  cmd.add_option("--sequence", a.sequence, "sequence of the structure's length")->required();
  cmd.add_option("--out", a.out, "output file, .png or .svg")->required();
  cmd.add_option("--view", a.view, "cartoon view (default side)")
      ->check(CLI::IsMember({"side", "oblique", "axial"}));
  cmd.add_option("--region", a.region, "0-based region index (default 0)")
      ->check(CLI::NonNegativeNumber);
  cmd.add_flag("--numbers", a.numbers, "write 1-based positions beside the bases");
}

// Checks the cartoon's input and returns the structure's regions; the chosen one is in range.
// Bad input throws std::invalid_argument.
inline std::vector<coilwork::G4Region> cartoon_regions(const CartoonArgs& a) {
  const std::string ext = lower_extension(a.out);
  if (ext != ".png" && ext != ".svg") {
    throw std::invalid_argument("--out must name a .png or .svg file: " + a.out);
  }
  auto regions = coilwork::find_g4_regions(a.structure, a.sequence);
  if (a.region >= static_cast<int>(regions.size())) {
    throw std::invalid_argument("--region " + std::to_string(a.region) +
                                " is out of range: the structure has " +
                                std::to_string(regions.size()) + " G-quadruplex region(s)");
  }
  return regions;
}

// The same options as a command line for the helper program. Values travel glued to their
// option and the structure after "--", so none of them can be read as an option.
inline std::vector<std::string> cartoon_helper_arguments(const CartoonArgs& a) {
  std::vector<std::string> args{"--sequence=" + a.sequence, "--out=" + a.out, "--view=" + a.view,
                                "--region=" + std::to_string(a.region)};
  if (a.numbers) args.push_back("--numbers");
  args.insert(args.end(), {"--", a.structure});
  return args;
}

}  // namespace cli
