#pragma once
// The closing sections of each command's --help: accepted input forms, every output field
// with its unit and the base its positions count from, the defaults and the exit statuses.
#include <string>

namespace cli {

std::string fold_help();
std::string subopt_help();
std::string nn_help();
std::string batch_help();
std::string records_help();
std::string hairpins_help();
std::string g4folds_help();
std::string bpp_help();
std::string force_help();
std::string motifs_help();
std::string regions_help();
std::string known_help();
std::string export_help();
std::string g4export_help();
std::string layout_help();
// "thermo" itself and its commands: mfe, eval, subopt, pf, layout.
std::string thermo_help(const std::string& command);

}  // namespace cli
