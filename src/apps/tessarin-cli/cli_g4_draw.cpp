// G-quadruplex drawing and export commands: g4cartoon renders one region's cartoon as PNG or SVG
// through Qt's offscreen platform (the only Qt use of the command line, started inside the
// command); g4export writes the region tables or prints the text report, without Qt.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli_common.hpp"
#include "coilwork/g4/g4_export.hpp"
#include "coilwork/g4/g4_regions.hpp"

#ifdef TESSARIN_CLI_DRAW
#include <QApplication>
#include <QString>

#include "coilwork/gui/g4/g4_cartoon.hpp"
#endif

namespace cli {
namespace {

std::string lower_extension(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

struct CartoonArgs {
  std::string structure;
  std::string sequence;
  std::string out;
  std::string view = "side";
  int region = 0;
  bool numbers = false;
};

struct ExportArgs {
  std::string structure;
  std::string sequence;
  std::string out;
};

void run_cartoon(const CartoonArgs& a) {
  const std::string ext = lower_extension(a.out);
  if (ext != ".png" && ext != ".svg") {
    throw std::invalid_argument("--out must name a .png or .svg file: " + a.out);
  }
  const auto regions = coilwork::find_g4_regions(a.structure, a.sequence);
  if (a.region >= static_cast<int>(regions.size())) {
    throw std::invalid_argument("--region " + std::to_string(a.region) +
                                " is out of range: the structure has " +
                                std::to_string(regions.size()) + " G-quadruplex region(s)");
  }
#ifdef TESSARIN_CLI_DRAW
  // The offscreen platform needs no display; the application lives only for this command.
  static char name[] = "tessarin-cli";
  static char platform_flag[] = "-platform";
  static char platform[] = "offscreen";
  char* argv[] = {name, platform_flag, platform, nullptr};
  int argc = 3;
  std::unique_ptr<QApplication> app;
  if (!QCoreApplication::instance()) app = std::make_unique<QApplication>(argc, argv);
  const coilwork::gui::RenderOptions render{
      .mode = a.view, .options = coilwork::gui::CartoonOptions{.show_positions = a.numbers}};
  const QString path = QString::fromStdString(a.out);
  if (ext == ".png") {
    coilwork::gui::render_g4_to_png(regions[a.region], a.sequence, path, render);
  } else {
    coilwork::gui::render_g4_to_svg(regions[a.region], a.sequence, path, render);
  }
  nlohmann::json out;
  out["written"] = a.out;
  out["view"] = a.view;
  out["region"] = a.region;
  print_json(out);
#else
  throw NotBuilt("g4cartoon needs the Qt drawing libraries, which this build leaves out");
#endif
}

void run_export(const ExportArgs& a) {
  const auto regions = coilwork::find_g4_regions(a.structure, a.sequence);
  if (a.out == "-") {
    const std::string report = coilwork::build_g4_text_report(a.sequence, a.structure, regions);
    if (!report.empty()) std::printf("%s\n", report.c_str());
    std::fflush(stdout);
    return;
  }
  const std::string ext = lower_extension(a.out);
  if (ext == ".json") {
    write_file(a.out, coilwork::g4_regions_json(a.sequence, a.structure, regions));
  } else if (ext == ".csv") {
    write_file(a.out, coilwork::g4_regions_csv(a.sequence, regions));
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
  cartoon->add_option("STRUCTURE", cartoon_args->structure, "dot-bracket with G4 marks")
      ->required();
  cartoon->add_option("--sequence", cartoon_args->sequence, "sequence of the structure's length")
      ->required();
  cartoon->add_option("--out", cartoon_args->out, "output file, .png or .svg")->required();
  cartoon->add_option("--view", cartoon_args->view, "cartoon view (default side)")
      ->check(CLI::IsMember({"side", "oblique", "axial"}));
  cartoon->add_option("--region", cartoon_args->region, "0-based region index (default 0)")
      ->check(CLI::NonNegativeNumber);
  cartoon->add_flag("--numbers", cartoon_args->numbers, "write 1-based positions beside the bases");
  cartoon->callback([cartoon_args] { run_cartoon(*cartoon_args); });

  auto export_args = std::make_shared<ExportArgs>();
  auto* exporter = app.add_subcommand(
      "g4export",
      "all G-quadruplex regions as JSON or CSV (by extension), or the text report "
      "on standard output with --out -");
  exporter->add_option("STRUCTURE", export_args->structure, "dot-bracket with G4 marks")
      ->required();
  exporter->add_option("--sequence", export_args->sequence, "sequence of the structure's length")
      ->required();
  exporter->add_option("--out", export_args->out, "output file (.json, .csv) or -")->required();
  exporter->callback([export_args] { run_export(*export_args); });
}

}  // namespace cli
