#pragma once
// The records that pass between the callers of the folding core and the engines.
// Every record is built once from all its fields and not changed afterwards; the ones
// that carry inputs validate (and normalise) at construction and throw
// std::invalid_argument with an exact message when a check fails.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "coilwork/buffer.hpp"

namespace coilwork {

// ---- G4Motif: one sequence-level G-quadruplex motif (not validated) ----
struct G4Motif {
  int start = 0;  // 0-based, half-open
  int end = 0;
  std::string matched_sequence;
  std::array<int, 4> g_run_lengths{};
  std::array<int, 3> loop_lengths{};
  int quartet_count = 0;
  std::string tier;  // "strong" or "permissive"
  std::string topology;
  std::string topology_confidence;

  bool operator==(const G4Motif&) const = default;
};

// ---- FoldRequest ----
struct FoldRequestFields {
  std::string sequence;
  double temp_c = 0.0;
  double na_m = 0.0;
  double mg_m = 0.0;
  double k_m = 0.0;
  double ca_m = 0.0;
  std::string nucleic_type = "dna";
  std::vector<long long> prefer_unpaired_positions;  // 1-based
  double prefer_unpaired_bonus_kcal = 0.5;
  std::string prefer_unpaired_mode = "soft";
  double hard_safety_threshold = 0.4;

  Buffer buffer() const { return {temp_c, na_m, mg_m, k_m, ca_m}; }
};

struct FoldRequest : FoldRequestFields {
  // Normalises the sequence (whitespace removed, upper case) and the positions
  // (duplicates dropped, sorted); throws std::invalid_argument on the first failing check.
  explicit FoldRequest(FoldRequestFields fields);
};

// Normalises and validates a sequence for a nucleic type ("dna"/"rna") with the same
// rules and messages as FoldRequest. Returns the normalised text.
std::string normalize_sequence(const std::string& sequence, const std::string& nucleic_type);

// ---- SuboptimalFold ----
struct SuboptimalFoldFields {
  std::string structure;
  double dg_kcal_mol = 0.0;
  double delta_from_mfe_kcal_mol = 0.0;
};
struct SuboptimalFold : SuboptimalFoldFields {
  explicit SuboptimalFold(SuboptimalFoldFields fields);
  SuboptimalFold(std::string structure, double dg_kcal_mol, double delta_from_mfe_kcal_mol);
};

// ---- SuboptimalSearch ----
struct SuboptimalSearchFields {
  std::string method;
  double max_delta_kcal_mol = 0.0;
  long long requested_limit = 1;
  bool exhaustive = false;
  long long total_in_band = -1;
};
struct SuboptimalSearch : SuboptimalSearchFields {
  explicit SuboptimalSearch(SuboptimalSearchFields fields);
};

// ---- BasePair (1-based) ----
struct BasePairFields {
  long long i = 0;
  long long j = 0;
  double probability = 0.0;
};
struct BasePair : BasePairFields {
  explicit BasePair(BasePairFields fields);
  BasePair(long long i, long long j, double probability);
};

// ---- BasePairProbabilities ----
struct BasePairProbabilitiesFields {
  double ensemble_dg_kcal_mol = 0.0;
  double frequency_of_mfe = 0.0;
  std::string centroid_dot_bracket;
  double threshold = 0.0;
  std::vector<BasePair> pairs;  // descending probability, then i, then j
};
struct BasePairProbabilities : BasePairProbabilitiesFields {
  explicit BasePairProbabilities(BasePairProbabilitiesFields fields);
};

// ---- FoldResult ----
struct FoldResultFields {
  std::string sequence;
  double temp_c = 0.0;
  double na_m = 0.0;
  double mg_m = 0.0;
  double k_m = 0.0;
  double dg_kcal_mol = 0.0;
  std::string dot_bracket;
  std::string engine_name;
  double ca_m = 0.0;
  bool has_gquad = false;
  double gquad_cation_dg_kcal_mol = 0.0;
  std::string backend = "viennarna";
  std::string model_version = "coilwork_v0_1";
  bool pseudoknots = false;
  std::vector<G4Motif> g4_motifs;
  std::vector<SuboptimalFold> suboptimal_folds;
  std::optional<SuboptimalSearch> suboptimal_search;
  std::optional<BasePairProbabilities> bpp;
  std::string notes;

  Buffer buffer() const { return {temp_c, na_m, mg_m, k_m, ca_m}; }
};
struct FoldResult : FoldResultFields {
  explicit FoldResult(FoldResultFields fields);
  // Older name of gquad_cation_dg_kcal_mol, kept for callers.
  double gquad_k_dg_kcal_mol() const { return gquad_cation_dg_kcal_mol; }
};

}  // namespace coilwork
