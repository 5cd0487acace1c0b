// tessarin-cli-export: the `tessarin-cli export` command. Folds each sequence with the main
// window's defaults, keeps the MFE card (or every card with --all) and writes them with the
// exporters, on Qt's offscreen platform so that it runs without a display.
#include <QApplication>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "cli_common.hpp"
#include "cli_export.hpp"
#include "coilwork/gui/export/exporters.hpp"
#include "coilwork/gui/main_window/fold_run.hpp"

namespace {

using coilwork::gui::StructurePayload;

std::string export_format(const cli::ExportArgs& args) {
  if (!args.format.empty()) return args.format;
  const std::string suffix =
      QFileInfo(QString::fromStdString(args.out)).suffix().toLower().toStdString();
  if (suffix == "pptx" || suffix == "pdf" || suffix == "png" || suffix == "svg")
    return suffix;
  throw std::invalid_argument("cannot tell the format from '" + args.out +
                              "': give --format pptx, pdf, png or svg");
}

std::vector<StructurePayload> fold_cards(const cli::ExportArgs& args) {
  const coilwork::gui::ConditionValues conditions{.temp_c = args.buffer.temp_c,
                                                  .na_m = args.buffer.na_m,
                                                  .mg_m = args.buffer.mg_m,
                                                  .k_m = args.buffer.k_m,
                                                  .ca_m = args.buffer.ca_m};
  coilwork::gui::FoldRunSettings settings;
  settings.engine_key = args.engine;
  std::vector<StructurePayload> cards;
  cli::RecordReader reader(args.sequences, cli::stdin_chars());
  while (const std::optional<cli::InputRecord> record = reader.next()) {
    if (record->error) throw std::invalid_argument(*record->error);
    const auto request = coilwork::gui::build_fold_request(record->sequence, conditions);
    auto outcome = coilwork::gui::run_fold(request, settings, {});
    if (outcome.payloads.empty()) continue;
    if (args.all) {
      cards.insert(cards.end(), outcome.payloads.begin(), outcome.payloads.end());
      continue;
    }
    const auto mfe =
        std::find_if(outcome.payloads.begin(), outcome.payloads.end(),
                     [](const StructurePayload& p) { return p.title.rfind("MFE", 0) == 0; });
    cards.push_back(mfe != outcome.payloads.end() ? *mfe : outcome.payloads.front());
  }
  if (cards.empty()) throw std::runtime_error("no structure to export");
  return cards;
}

int run(const cli::ExportArgs& args) {
  const std::string format = export_format(args);
  const std::vector<StructurePayload> cards = fold_cards(args);

  // A command line tool: never ask for a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qt_argc = 1;
  char name[] = "tessarin-cli-export";
  char* qt_argv[] = {name, nullptr};
  QApplication qt(qt_argc, qt_argv);

  const QString out = QString::fromStdString(args.out);
  QStringList written;
  if (format == "pptx") {
    coilwork::gui::export_payloads_to_pptx(cards, out);
    written << out;
  } else if (format == "pdf") {
    coilwork::gui::export_payloads_to_pdf(cards, out);
    written << out;
  } else if (format == "svg") {
    written = coilwork::gui::export_payloads_to_svg(cards, out);
  } else {
    written = coilwork::gui::export_payloads_to_png(cards, out);
  }
  nlohmann::json paths = nlohmann::json::array();
  for (const QString& p : written) paths.push_back(p.toStdString());
  cli::print_json({{"written", paths}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes folded structures as PPTX, PDF or PNG (the export command of tessarin-cli).",
               cli::EXPORT_HELPER_NAME};
  cli::ExportArgs args;
  cli::add_export_options(app, args);
  try {
    app.parse(argc, argv);
    return run(args);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  } catch (const std::invalid_argument& e) {
    std::cerr << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
