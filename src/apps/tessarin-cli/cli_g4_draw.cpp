// G-quadruplex drawing and export commands: g4cartoon checks its input here and renders one
// region's cartoon as PNG or SVG in tessarin-cli-draw (Qt, offscreen); g4export writes the region
// tables or prints the text report, without Qt.
#include <memory>
#include <stdexcept>
#include <string>

#include "cli_common.hpp"
#include "cli_draw.hpp"
#include "cli_help.hpp"
#include "coilwork/atomic_file.hpp"
#include "coilwork/g4/g4_export.hpp"
#include "coilwork/g4/g4_regions.hpp"

namespace cli {
namespace {

struct G4ExportArgs {
  std::string structure;
  std::string sequence;
  std::string out;
  BufferArgs buffer;
};

void run_export(const G4ExportArgs& a) {
  // The buffer decides the topology (and with it the tetrads, strand directions and loop types
  // written per region) and the cation each region is credited with, as in the window.
  const auto regions = coilwork::find_g4_regions(
      a.structure, a.sequence, {.buffer = static_cast<coilwork::Buffer>(a.buffer)});
  if (a.out == "-") {
    const std::string report = coilwork::build_g4_text_report(a.sequence, a.structure, regions);
    if (!report.empty()) write_stdout(report + "\n");
    return;
  }
  const std::string ext = lower_extension(a.out);
  if (ext == ".json") {
    coilwork::write_file_atomically(a.out,
                                    coilwork::g4_regions_json(a.sequence, a.structure, regions));
  } else if (ext == ".csv") {
    coilwork::write_file_atomically(a.out, coilwork::g4_regions_csv(a.sequence, regions));
  } else {
    throw std::invalid_argument("--out must name a .json or .csv file, or be -: " + a.out);
  }
  print_json({{"written", a.out}});
}

}  // namespace

void register_g4_draw_commands(CLI::App& app) {
  auto cartoon_args = std::make_shared<CartoonArgs>();
  auto* cartoon = app.add_subcommand(
      "g4cartoon", "render one G-quadruplex region as a PNG or SVG cartoon (880 x 560)");
  add_cartoon_options(*cartoon, *cartoon_args);
  cartoon->callback([cartoon_args] {
    cartoon_regions(*cartoon_args);  // bad input stops here, before the helper starts
    exec_draw_helper("g4cartoon", cartoon_helper_arguments(*cartoon_args));
  });

  auto export_args = std::make_shared<G4ExportArgs>();
  auto* exporter = app.add_subcommand(
      "g4export",
      "all G-quadruplex regions as JSON or CSV (by extension), or the text report "
      "on standard output with --out -");
  exporter->add_option("STRUCTURE", export_args->structure, "dot-bracket with G4 marks")
      ->required();
  exporter->add_option("--sequence", export_args->sequence, "sequence of the structure's length")
      ->required();
  exporter->add_option("--out", export_args->out, "output file (.json, .csv) or -")->required();
  exporter->footer(g4export_help());
  add_buffer_options(*exporter, export_args->buffer);
  exporter->callback([export_args] { run_export(*export_args); });
}

}  // namespace cli
