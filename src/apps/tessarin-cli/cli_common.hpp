#pragma once
// Shared pieces of tessarin-cli: buffer options, sequence input, JSON output.
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

namespace cli {

// Buffer conditions, wherever they apply.
struct Buffer {
  double temp_c = 25.0;
  double na_m = 0.15;
  double mg_m = 0.002;
  double k_m = 0.0;
  double ca_m = 0.0;
  std::string nucleic_type = "dna";
};
void add_buffer_options(CLI::App& cmd, Buffer& buffer);

// One named sequence; "-" among the arguments reads standard input (one per line or FASTA).
struct NamedSequence {
  std::string name;  // empty when none was given
  std::string sequence;
};
std::vector<NamedSequence> read_sequences(const std::vector<std::string>& args, std::istream& in);

// Prints one JSON document (or one JSON line) on standard output.
void print_json(const nlohmann::json& value);

// A command whose engine is not built in yet: message on standard error, exit 1.
class NotBuilt : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Registration of each subsystem's commands.
void register_thermo_commands(CLI::App& app);
// Adds "layout" under the "thermo" command registered just before.
void register_thermo_layout_command(CLI::App& app);
// Adds "subopt" and "pf" under the "thermo" command.
void register_thermo_ext_commands(CLI::App& app);
void register_g4_commands(CLI::App& app);
void register_nn_commands(CLI::App& app);
void register_engine_commands(CLI::App& app);
void register_batch_commands(CLI::App& app);
void register_quadsalt_commands(CLI::App& app);
void register_vienna_commands(CLI::App& app);

}  // namespace cli
