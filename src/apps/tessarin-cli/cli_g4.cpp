// G-quadruplex commands: the sequence motif scan, regions of a dot-bracket with their
// report, and the reference aptamer lookup.
#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "cli_common.hpp"
#include "cli_help.hpp"
#include "cli_regions.hpp"
#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/g4/gquad_motifs.hpp"
#include "coilwork/g4/reference_library.hpp"
#include "coilwork/json.hpp"

namespace cli {
namespace {

// A G-quadruplex mark stands for a guanine of a tetrad; on any other base it is no
// quadruplex, and the structure is refused rather than read as one.
void check_g4_marks(const std::string& structure, const std::string& sequence) {
  const std::size_t n = std::min(structure.size(), sequence.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char base = static_cast<char>(std::toupper(static_cast<unsigned char>(sequence[i])));
    if (coilwork::is_g4_mark(structure[i]) && base != 'G')
      throw std::invalid_argument(fmt::format(
          "the structure marks position {} ('{}') as a G-quadruplex guanine, but the base "
          "there is '{}'",
          i + 1, structure[i], sequence[i]));
  }
}

struct RegionsArgs {
  std::string structure;
  std::optional<std::string> sequence;
  std::optional<std::string> cation;
  coilwork::Buffer buffer;
  bool buffer_given = false;
};

constexpr const char* ION_OPTIONS[] = {"--temp", "--na", "--mg", "--k", "--ca"};

}  // namespace

nlohmann::ordered_json regions_json(const std::string& structure,
                                    const std::optional<std::string>& sequence,
                                    const std::optional<std::string>& cation,
                                    const std::optional<coilwork::Buffer>& buffer) {
  if (buffer && cation)
    throw std::invalid_argument("--cation and the buffer options exclude each other");
  std::optional<std::string_view> seq;
  if (sequence) {
    seq = *sequence;
    check_g4_marks(structure, *sequence);
  }
  const auto found =
      coilwork::find_g4_regions(structure, seq, {.cation_context = cation, .buffer = buffer});
  nlohmann::ordered_json out;
  out["regions"] = nlohmann::ordered_json::array();
  for (const auto& r : found) out["regions"].push_back(r.to_dict(seq));
  // The report quotes the tracts and loops, so it needs the sequence.
  if (sequence) {
    out["report"] = coilwork::build_g4_text_report(*sequence, structure, found);
  } else {
    out["report"] = nullptr;
  }
  return out;
}

void register_g4_commands(CLI::App& app) {
  auto motif_seq = std::make_shared<std::string>();
  auto* motifs =
      app.add_subcommand("motifs", "sequence-level G-quadruplex motifs (list of G4Motif)");
  motifs->add_option("SEQ", *motif_seq, "nucleotide sequence")
      ->required()
      ->check(sequence_argument());
  motifs->footer(motifs_help());
  motifs->callback([motif_seq] {
    auto out = nlohmann::json::array();
    for (const auto& m : coilwork::find_g4_motifs(without_blanks(*motif_seq)))
      out.push_back(coilwork::to_json(m));
    print_json(out);
  });

  auto regions_args = std::make_shared<RegionsArgs>();
  auto* regions = app.add_subcommand(
      "regions", "G-quadruplex regions of a dot-bracket (\"+\"/\"~\" marks) and their text report");
  regions->add_option("STRUCTURE", regions_args->structure, "dot-bracket with G4 marks")
      ->required();
  regions->add_option("--sequence", regions_args->sequence,
                      "sequence of the structure's length (adds texts; needed for the report)");
  regions->add_option("--cation", regions_args->cation, "cation context of the topology")
      ->check(one_of({"K", "Na", "Mg", "Ca"}));
  // The buffer, when any of its values is given, calls the topology and credits the cation as
  // the energy model and the window's titles do.
  add_temp_option(*regions, regions_args->buffer.temp_c);
  const auto salt = number_in(coilwork::SALT_MIN_M, MAX_SALT_M, "M");
  regions->add_option("--na", regions_args->buffer.na_m, "Na+, mol/L")
      ->check(salt)
      ->capture_default_str();
  regions->add_option("--mg", regions_args->buffer.mg_m, "Mg2+, mol/L")
      ->check(salt)
      ->capture_default_str();
  regions->add_option("--k", regions_args->buffer.k_m, "K+, mol/L")
      ->check(salt)
      ->capture_default_str();
  regions->add_option("--ca", regions_args->buffer.ca_m, "Ca2+, mol/L")
      ->check(salt)
      ->capture_default_str();
  regions->footer(regions_help());
  regions->callback([regions_args, regions] {
    auto& a = *regions_args;
    for (const char* name : ION_OPTIONS)
      a.buffer_given = a.buffer_given || regions->get_option(name)->count() > 0;
    print_ordered_json(regions_json(a.structure, a.sequence, a.cation,
                                    a.buffer_given ? std::optional(a.buffer) : std::nullopt));
  });

  auto known_seq = std::make_shared<std::string>();
  auto* known = app.add_subcommand("known", "the reference aptamer entry of a sequence, or null");
  known->add_option("SEQ", *known_seq, "nucleotide sequence")
      ->required()
      ->check(sequence_argument());
  known->footer(known_help());
  known->callback([known_seq] {
    const auto entry = coilwork::lookup(without_blanks(*known_seq));
    print_ordered_json(entry ? coilwork::to_json(*entry) : nlohmann::ordered_json(nullptr));
  });
}

}  // namespace cli
