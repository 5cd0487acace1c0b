// tessarin-cli-draw: the drawing commands of tessarin-cli, which hands them over after checking
// their input. `export` folds each sequence with the main window's defaults, keeps the MFE card
// (or every card with --all) and writes them with the exporters; `g4cartoon` renders one
// G-quadruplex region's cartoon. Both draw on Qt's offscreen platform, without a display.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "cli_common.hpp"
#include "cli_draw.hpp"
#include "coilwork/gui/export/exporters.hpp"
#include "coilwork/gui/g4/g4_cartoon.hpp"
#include "coilwork/gui/main_window/fold_run.hpp"

namespace {

using coilwork::gui::StructurePayload;

std::string export_format(const cli::ExportArgs& args) {
  if (!args.format.empty()) return args.format;
  const std::string suffix =
      QFileInfo(QString::fromStdString(args.out)).suffix().toLower().toStdString();
  if (suffix == "pptx" || suffix == "pdf" || suffix == "png" || suffix == "svg") return suffix;
  throw std::invalid_argument("cannot tell the format from '" + args.out +
                              "': give --format pptx, pdf, png or svg");
}

// The cards to export and the record each came from.
struct Cards {
  std::vector<StructurePayload> payloads;
  std::vector<std::string> record_names;
  long long failed = 0;
  long long total = 0;
};

// Folds every record; a record that cannot be read or folded is skipped with an error line
// ({"index", "name", "error"}, as the other multi-record commands print them).
Cards fold_cards(const cli::ExportArgs& args) {
  const coilwork::gui::ConditionValues conditions{.temp_c = args.buffer.temp_c,
                                                  .na_m = args.buffer.na_m,
                                                  .mg_m = args.buffer.mg_m,
                                                  .k_m = args.buffer.k_m,
                                                  .ca_m = args.buffer.ca_m};
  coilwork::gui::FoldRunSettings settings;
  settings.engine_key = args.engine;
  Cards cards;
  cli::RecordReader reader(args.sequences, cli::stdin_chars());
  while (const std::optional<cli::InputRecord> named = reader.next()) {
    ++cards.total;
    try {
      if (named->error) throw std::invalid_argument(*named->error);
      coilwork::FoldRequestFields fields =
          coilwork::gui::build_fold_request(named->sequence, conditions);
      if (args.type_given) fields.nucleic_type = args.buffer.nucleic_type;
      const coilwork::FoldRequest request(std::move(fields));
      auto outcome = coilwork::gui::run_fold(request, settings, {});
      if (outcome.payloads.empty()) throw std::runtime_error("the fold gave no structure");
      std::vector<StructurePayload> chosen;
      if (args.all) {
        chosen = outcome.payloads;
      } else {
        const auto mfe =
            std::find_if(outcome.payloads.begin(), outcome.payloads.end(),
                         [](const StructurePayload& p) { return p.title.rfind("MFE", 0) == 0; });
        chosen.push_back(mfe != outcome.payloads.end() ? *mfe : outcome.payloads.front());
      }
      for (StructurePayload& p : chosen) {
        cards.payloads.push_back(std::move(p));
        cards.record_names.push_back(named->name);
      }
    } catch (const std::exception& e) {
      ++cards.failed;
      nlohmann::json line{{"index", named->index}, {"error", e.what()}};
      if (!named->name.empty()) line["name"] = named->name;
      cli::print_json(line);
    }
  }
  return cards;
}

// A command line tool: never ask for a display, and keep Qt's start-up chatter (a missing
// runtime directory, the offscreen platform's notices) off standard error.
std::unique_ptr<QApplication> start_offscreen_qt() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES")) {
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false;qt.text.font.db=false");
  }
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    const QByteArray dir =
        QDir::temp()
            .absoluteFilePath(QStringLiteral("runtime-%1").arg(static_cast<qulonglong>(::getuid())))
            .toLocal8Bit();
    if (QDir().mkpath(QString::fromLocal8Bit(dir))) {
      QFile::setPermissions(QString::fromLocal8Bit(dir), QFileDevice::ReadOwner |
                                                             QFileDevice::WriteOwner |
                                                             QFileDevice::ExeOwner);
      qputenv("XDG_RUNTIME_DIR", dir);
    }
  }
  static int qt_argc = 1;
  static char name[] = "tessarin-cli-draw";
  static char* qt_argv[] = {name, nullptr};
  return std::make_unique<QApplication>(qt_argc, qt_argv);
}

void run_export(const cli::ExportArgs& args) {
  const std::string format = export_format(args);
  cli::check_export_options(args, format);
  const Cards cards = fold_cards(args);
  if (cards.payloads.empty()) throw cli::RecordsFailed(cards.failed, cards.total);
  const auto qt = start_offscreen_qt();

  coilwork::gui::ExportOptions options;
  options.record_names = cards.record_names;
  options.page_size =
      args.page_size == "a4" ? coilwork::gui::PageSize::A4 : coilwork::gui::PageSize::Letter;
  options.drawing_only = args.drawing_only;
  if (args.dpi != 0) options.dpi = args.dpi;
  const QString out = QString::fromStdString(args.out);
  QStringList written;
  if (format == "pptx") {
    coilwork::gui::export_payloads_to_pptx(cards.payloads, out, options);
    written << out;
  } else if (format == "pdf") {
    coilwork::gui::export_payloads_to_pdf(cards.payloads, out, options);
    written << out;
  } else if (format == "svg") {
    written = coilwork::gui::export_payloads_to_svg(cards.payloads, out, options);
  } else {
    written = coilwork::gui::export_payloads_to_png(cards.payloads, out, options);
  }
  nlohmann::json paths = nlohmann::json::array();
  for (const QString& p : written) paths.push_back(p.toStdString());
  cli::print_json({{"written", paths}});
  if (cards.failed > 0) throw cli::RecordsFailed(cards.failed, cards.total);
}

void run_cartoon(const cli::CartoonArgs& args) {
  const auto regions = cli::cartoon_regions(args);
  const auto qt = start_offscreen_qt();
  const coilwork::gui::RenderOptions render{
      .mode = args.view, .options = coilwork::gui::CartoonOptions{.show_positions = args.numbers}};
  const QString path = QString::fromStdString(args.out);
  if (cli::lower_extension(args.out) == ".png") {
    coilwork::gui::render_g4_to_png(regions[args.region], args.sequence, path, render);
  } else {
    coilwork::gui::render_g4_to_svg(regions[args.region], args.sequence, path, render);
  }
  nlohmann::json out;
  out["written"] = args.out;
  out["view"] = args.view;
  out["region"] = args.region;
  cli::print_json(out);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Draws for tessarin-cli: its export and g4cartoon commands.", cli::DRAW_HELPER_NAME};
  app.require_subcommand(1);
  cli::ExportArgs export_args;
  auto* exporter = app.add_subcommand(
      "export", "fold as the main window does and write the cards as PPTX, PDF, PNG or SVG");
  cli::add_export_options(*exporter, export_args);
  exporter->callback([&export_args, exporter] {
    export_args.type_given = exporter->get_option("--type")->count() > 0;
    run_export(export_args);
  });
  cli::CartoonArgs cartoon_args;
  auto* cartoon = app.add_subcommand(
      "g4cartoon", "render one G-quadruplex region as a PNG or SVG cartoon (880 x 560)");
  cli::add_cartoon_options(*cartoon, cartoon_args);
  cartoon->callback([&cartoon_args] { run_cartoon(cartoon_args); });
  return cli::parse_and_run(app, argc, argv);
}
