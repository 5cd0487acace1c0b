#pragma once
// The quadsalt engine's scoring: input checks, the pair rule, dot-bracket conversions, the
// salt ΔΔG, per-pair energies and penalties, the topology score of a pair set, the small
// fallback dynamic program, and the outside components those rest on (the nearest-neighbour
// folders and thermo's salt evaluation). Stateless: each function reads only its arguments.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "coilwork/quadsalt/types.hpp"

namespace coilwork::quadsalt {

// The only pairs the engine forms by itself, keyed by the 5' base then the 3' base.
// Absent for any other pair (G-T and G-U included).
std::optional<PairThermo> pair_thermo(char five_prime, char three_prime);

// Sequence normalisation of the engine: whitespace removed, upper case, U read as T for DNA
// and T as U for RNA; std::invalid_argument for empty, foreign letters or fewer than 4 nt.
std::string normalize_nucleic(const std::string& raw, const std::string& nucleic_type);
std::string normalize_dna(const std::string& raw);

// Normalised sequence of a request; std::invalid_argument on bad input.
std::string validate_inputs(const IonAwareModel& m, const std::string& seq, double temp_c,
                            double na_m, double mg_m, double k_m, double ca_m);

bool can_pair(const IonAwareParams& p, std::string_view sequence, int i, int j);
std::optional<PairList> pairs_from_dot_bracket(std::string_view dot);
std::string dot_from_pairs(int length, const PairList& pairs);
// Closes G·T / G·U mismatches between two helices. Returns the zipped fold and the count.
std::pair<WcFold, int> zip_wobble_pairs(const IonAwareParams& p, std::string_view sequence,
                                        const std::string& dot, const PairList& pairs);

// Closed-form salt ΔΔG of n_pairs pairs.
double salt_ddg(const IonAwareParams& p, int n_pairs, double na_m, double mg_m, double k_m,
                double ca_m);
// Salt ΔΔG of a structure: thermo's salt model, the closed form where thermo cannot evaluate.
SaltFunction salt_ddg_fn(const IonAwareParams& p, const std::string& sequence,
                         const IonConditions& c);
double pair_energy(const IonAwareParams& p, std::string_view sequence, int i, int j,
                   const IonConditions& c, bool include_long_pair_penalty = true);
double helix_start_penalty(const IonAwareParams& p, std::string_view sequence, int i, int j);
bool is_stack(std::string_view sequence, int i, int j);
std::optional<double> score_pair_topology(const IonAwareParams& p, std::string_view sequence,
                                          const PairList& pairs, const IonConditions& c);
int innermost_loop_size(int i, int j, const PairSet& pairs);
double loop_entropy_penalty(int loop_nt);
// The fallback dynamic program over the engine's own per-pair energies.
WcFold solve(const IonAwareParams& p, std::string_view sequence, const IonConditions& c,
             const PairSet& forbidden = {});

// ---- Outside components; each answers absent when its component fails or is missing ----

// The shared DNA Mathews 2004 parameter set behind every salt term. Built once and shared
// (thread-safe); reset drops it so that the next salt function builds it again.
void ensure_dna_params_loaded();
void reset_dna_params_cache();
// How many times the shared set has been built in this process (for tests of the cache).
int dna_params_build_count();

// The reference folder's MFE (dot-bracket and nearest-neighbour energy at 1 M Na+) with the
// parameter set of the nucleic type ("dna" or "rna").
std::optional<WcFold> reference_fold(const std::string& sequence, double temp_c,
                                     const std::string& nucleic_type);
// The fast DP's MFE; it has DNA parameters only.
std::optional<WcFold> fast_fold(const std::string& sequence, double temp_c);
using ExactSaltFunction = std::function<std::optional<double>(const std::string& dot)>;
// Salt ΔΔG of a structure from thermo (buffer minus 1 M Na+); null when thermo cannot build.
ExactSaltFunction thermo_salt_function(const std::string& sequence, const IonConditions& c);

}  // namespace coilwork::quadsalt
