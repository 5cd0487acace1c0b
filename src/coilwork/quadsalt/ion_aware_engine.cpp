// The quadsalt engine's public operations: construction, a fold with its selection, motif bias,
// optional band and notes, and the G-quadruplex alternatives.
#include "coilwork/quadsalt/ion_aware_engine.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "coilwork/g4/gquad_motifs.hpp"
#include "coilwork/quadsalt/band.hpp"
#include "coilwork/quadsalt/g4_model.hpp"
#include "coilwork/quadsalt/scoring.hpp"
#include "coilwork/quadsalt/selection.hpp"

namespace coilwork {

using namespace quadsalt;

namespace {

// Energies are sums of rounded terms: a band structure replaces the selection only when it is
// lower by more than float noise.
constexpr double BAND_TOLERANCE_KCAL = 1e-9;

// The selection a band structure stands for: its pairs, or the G-quadruplex it draws with its
// cation term.
Selection band_selection(const IonAwareModel& m, const std::string& sequence,
                         const IonConditions& c, const SuboptimalFold& fold, bool fast_dp) {
  Selection s{fold.structure,
              fold.dg_kcal_mol,
              pairs_from_dot_bracket(fold.structure).value_or(PairList{}),
              0.0,
              false,
              fast_dp};
  s.from_band = true;
  if (fold.structure.find_first_of("+~") != std::string::npos) {
    s.g4_selected = true;
    for (const auto& candidate : iter_g4_candidates(m, sequence, find_g4_motifs(sequence), c))
      if (candidate.fold.dot_bracket == fold.structure)
        s.g4_cation_correction = candidate.fold.cation_correction;
  }
  return s;
}

}  // namespace

IonAwareDPEngine::IonAwareDPEngine(IonAwareParams params, const IonAwareOptions& options)
    : model_{std::move(params), options.loose_g4.value_or(options.loose_scaffold),
             options.fast_backend, options.nucleic_type} {
  if (model_.params.min_hairpin_loop < 0)
    throw std::invalid_argument("min_hairpin_loop must be non-negative");
  if (model_.nucleic_type != "dna" && model_.nucleic_type != "rna")
    throw std::invalid_argument("nucleic_type must be 'dna' or 'rna'");
}

FoldResult IonAwareDPEngine::fold(const std::string& seq, const Buffer& buffer,
                                  const FoldOptions& options) const {
  const auto [temp_c, na_m, mg_m, k_m, ca_m] = buffer;
  const bool input_had_u =
      std::any_of(seq.begin(), seq.end(), [](char ch) { return ch == 'U' || ch == 'u'; });
  const std::string sequence = validate_inputs(model_, seq, temp_c, na_m, mg_m, k_m, ca_m);
  const IonConditions c{temp_c, na_m, mg_m, k_m, ca_m};
  const int n = static_cast<int>(sequence.size());

  // The fast DP serves folds without a band: a fold with one takes its MFE from the
  // reference scoring the band uses, so that the two compare.
  const bool with_band = options.suboptimal_delta_kcal.has_value();
  const IonAwareModel model = with_band ? band_model() : model_;
  Selection selection = best_structure(model, sequence, c);

  std::vector<long long> positions;
  for (long long p : options.prefer_unpaired_positions)
    if (p >= 1 && p <= n) positions.push_back(p);
  const MotifBiasOutcome bias =
      apply_motif_bias(model, sequence, c, selection, positions, options.prefer_unpaired_bonus_kcal,
                       options.prefer_unpaired_mode, options.hard_safety_threshold);

  std::vector<G4Motif> motifs = find_g4_motifs(sequence);

  std::vector<SuboptimalFold> subopts;
  std::optional<SuboptimalSearch> search;
  double replaced_energy = 0.0;
  if (with_band) {
    auto band = enumerate_suboptimals(sequence, temp_c, na_m, mg_m, k_m,
                                      {.ca_m = ca_m,
                                       .max_delta_kcal = *options.suboptimal_delta_kcal,
                                       .limit = options.suboptimal_limit,
                                       .on_progress = options.on_progress});
    subopts = std::move(band.first);
    search = std::move(band.second);
    // The reported MFE is the lowest structure this fold found: a band structure below the
    // selection (the reference folder's fill is not an exact minimisation, so a refold with
    // forbidden pairs can go lower) takes its place. A motif-biased selection stays, and so
    // does the strict scaffold selection, which is the fold's own structure by design.
    const bool strict_scaffold =
        !model.loose_scaffold && is_aptamer_scaffold(model.params, sequence);
    // The easy case of the soft bias leaves the unbiased selection, so it may still be replaced.
    const bool biased = bias.applied && bias.mode_used != "soft_easy_case_skip";
    if (!biased && !strict_scaffold && !subopts.empty() &&
        subopts.front().dg_kcal_mol < selection.energy - BAND_TOLERANCE_KCAL) {
      replaced_energy = selection.energy;
      selection = band_selection(model, sequence, c, subopts.front(), selection.fast_dp);
    }
  }
  // A best structure above the open chain is no fold: the open chain at 0 on every path.
  if (selection.energy > 0.0) {
    const bool fast_dp = selection.fast_dp;
    selection = Selection{std::string(sequence.size(), '.'), 0.0, {}, 0.0, false, fast_dp};
  }

  std::string notes = build_notes(sequence, input_had_u, c, selection, bias, motifs.size(),
                                  options.suboptimal_delta_kcal, subopts.size());
  if (selection.from_band) {
    notes += fmt::format(
        " The fold's suboptimal band held a structure {:.2f} kcal/mol below the selected fold "
        "({:.2f} kcal/mol); it is reported as the MFE and the band's deltas are measured from "
        "it.",
        replaced_energy - selection.energy, replaced_energy);
  }
  return FoldResult({.sequence = sequence,
                     .temp_c = temp_c,
                     .na_m = na_m,
                     .mg_m = mg_m,
                     .k_m = k_m,
                     .dg_kcal_mol = selection.energy + 0.0,  // never -0.0
                     .dot_bracket = selection.dot_bracket,
                     .engine_name = NAME,
                     .ca_m = ca_m,
                     .has_gquad = selection.g4_selected,
                     .gquad_cation_dg_kcal_mol = selection.g4_cation_correction,
                     .backend = BACKEND,
                     .model_version = MODEL_VERSION,
                     .pseudoknots = false,
                     .g4_motifs = std::move(motifs),
                     .suboptimal_folds = std::move(subopts),
                     .suboptimal_search = std::move(search),
                     .bpp = std::nullopt,
                     .notes = std::move(notes)});
}

std::vector<AlternativeFold> IonAwareDPEngine::hairpin_alternatives(const std::string& seq,
                                                                    const Buffer& b,
                                                                    double max_delta_kcal,
                                                                    int limit) const {
  std::vector<AlternativeFold> out;
  for (const SuboptimalFold& fold :
       hairpin_only_suboptimals(seq, b.temp_c, b.na_m, b.mg_m, b.k_m,
                                {.ca_m = b.ca_m, .max_delta_kcal = max_delta_kcal, .limit = limit}))
    out.push_back({fold.structure, fold.dg_kcal_mol});
  return out;
}

std::vector<AlternativeFold> IonAwareDPEngine::g4_alternatives(const std::string& seq,
                                                               const Buffer& b) const {
  std::vector<AlternativeFold> out;
  for (const G4Fold& fold : all_g4_folds(seq, b.temp_c, b.na_m, b.mg_m, b.k_m, b.ca_m))
    out.push_back({fold.dot_bracket, fold.energy});
  return out;
}

std::optional<G4Fold> IonAwareDPEngine::alternative_g4_fold(const std::string& seq, double temp_c,
                                                            double na_m, double mg_m, double k_m,
                                                            const G4FoldOptions& options) const {
  const std::string sequence = validate_inputs(model_, seq, temp_c, na_m, mg_m, k_m, options.ca_m);
  const auto motifs = find_g4_motifs(sequence);
  if (motifs.empty()) return std::nullopt;
  const IonConditions c{temp_c, na_m, mg_m, k_m, options.ca_m};
  std::optional<G4Fold> best;
  for (auto& candidate : iter_g4_candidates(model_, sequence, motifs, c, "qgrs")) {
    if (options.exclude_dot && candidate.fold.dot_bracket == *options.exclude_dot) continue;
    if (!best || candidate.fold.energy < best->energy) best = std::move(candidate.fold);
  }
  return best;
}

std::vector<G4Fold> IonAwareDPEngine::all_g4_folds(const std::string& seq, double temp_c,
                                                   double na_m, double mg_m, double k_m,
                                                   double ca_m) const {
  const std::string sequence = validate_inputs(model_, seq, temp_c, na_m, mg_m, k_m, ca_m);
  const auto motifs = find_g4_motifs(sequence);
  if (motifs.empty()) return {};
  const IonConditions c{temp_c, na_m, mg_m, k_m, ca_m};

  // Lowest energy per distinct dot-bracket, in order of first sight.
  std::vector<G4Fold> distinct;
  std::map<std::string, std::size_t> index;
  for (auto& candidate : iter_g4_candidates(model_, sequence, motifs, c, "qgrs")) {
    auto [it, inserted] = index.emplace(candidate.fold.dot_bracket, distinct.size());
    if (inserted) {
      distinct.push_back(std::move(candidate.fold));
    } else if (candidate.fold.energy < distinct[it->second].energy) {
      distinct[it->second] = std::move(candidate.fold);
    }
  }
  std::stable_sort(distinct.begin(), distinct.end(),
                   [](const G4Fold& a, const G4Fold& b) { return a.energy < b.energy; });

  // One representative per G-rich stretch: register shifts share most of their guanines.
  std::vector<G4Fold> kept;
  std::vector<std::set<int>> kept_marks;
  for (auto& fold : distinct) {
    const auto marks = g4_marked_positions(fold.dot_bracket);
    const bool duplicate =
        std::any_of(kept_marks.begin(), kept_marks.end(), [&](const std::set<int>& other) {
          return g4_position_overlap(marks, other) >= G4_DEDUP_OVERLAP;
        });
    if (duplicate) continue;
    kept_marks.push_back(marks);
    kept.push_back(std::move(fold));
  }
  return kept;
}

std::string IonAwareDPEngine::build_notes(const std::string& sequence, bool input_had_u,
                                          const IonConditions& c, const Selection& selection,
                                          const MotifBiasOutcome& bias, std::size_t motif_count,
                                          const std::optional<double>& subopt_delta,
                                          std::size_t subopt_count) const {
  std::vector<std::string> notes;
  // Name the path the fold actually took: the fast DP (DNA only) or the reference folder with
  // the request's parameter set.
  if (selection.fast_dp) {
    notes.emplace_back(
        "Watson-Crick topology and nearest-neighbour ΔG from the fast DP (SantaLucia "
        "nearest-neighbour DNA parameters).");
  } else if (model_.nucleic_type == "rna") {
    notes.emplace_back(
        "Watson-Crick topology and nearest-neighbour ΔG from the reference folder (Turner 2004 "
        "RNA parameters).");
  } else {
    notes.emplace_back(
        "Watson-Crick topology and nearest-neighbour ΔG from the reference folder "
        "(SantaLucia nearest-neighbour DNA parameters).");
  }
  if (model_.fast_backend && model_.nucleic_type == "rna") {
    notes.emplace_back(
        "The fast DP has DNA parameters only, so this RNA fold took the reference folder.");
  } else if (model_.fast_backend && !selection.fast_dp && subopt_delta) {
    notes.emplace_back(
        "The fold computed a suboptimal band, so its MFE comes from the reference folder the "
        "band is scored with, not from the fast DP.");
  }
  notes.emplace_back(
      "Salt ΔΔG from ViennaRNA's monovalent salt model, with Mg2+ and Ca2+ (as 0.65 Mg2+) "
      "entering through the von Ahsen et al. 2001 Na+ equivalent (Na+ + K+ + 120·sqrt(Mg2+), "
      "in mM).");
  notes.push_back(fmt::format("Monovalent salt term from Na+K={:.4g} M.", c.na_m + c.k_m));
  if (model_.nucleic_type == "rna") {
    notes.emplace_back(
        "RNA mode: topology and ΔG from the reference folder with Turner 2004 RNA parameters "
        "(U kept, G-U wobble enabled); the 4-cation salt and G4 terms are the engine's "
        "approximate model.");
  } else if (input_had_u) {
    notes.emplace_back(
        "Note: input contained U but the engine ran in DNA mode, so U was read as T (SantaLucia "
        "DNA parameters). For RNA Turner-2004 thermodynamics fold as RNA (nucleic_type='rna').");
  }
  const std::string mode = bias.mode_used.value_or("");
  if (bias.downgraded && bias.applied && mode != "hard") {
    notes.push_back(fmt::format(
        "motif-constraint SAFETY DOWNGRADE: {:.0f}% of the motif positions pair with each other "
        "(threshold {:.0f}%), so the motif reads as a binding stem rather than a binding loop; "
        "the fold was downgraded to soft mode (pass a threshold above 1.0 to force hard mode).",
        std::nearbyint(bias.intra_fraction.value_or(0.0) * 100.0),
        std::nearbyint(bias.threshold * 100.0)));
  }
  if (bias.applied && mode == "hard") {
    notes.push_back(fmt::format(
        "motif-constraint (hard): {} positions forbidden from any base pair in a single "
        "constrained fold; the reported ΔG is the quadsalt energy (SantaLucia 1998 plus the "
        "4-cation salt term) of the motif-forbidden structure.",
        bias.position_count));
  } else if (bias.applied && mode == "soft_easy_case_skip") {
    notes.push_back(fmt::format(
        "motif-bias (soft, easy-case fast path): the {} motif positions are already at least 80% "
        "unpaired in the unbiased structure, so the re-rank was skipped.",
        bias.position_count));
  } else if (bias.applied && mode == "soft") {
    notes.push_back(fmt::format(
        "motif-bias (soft): {} positions favoured unpaired by -{:.2f} kcal/mol each, applied as a "
        "re-rank over a 5.0 kcal/mol suboptimal band (limit 10, fold budget 30, at most 1 "
        "forbidden pair); the reported ΔG is the unbiased quadsalt energy of the chosen "
        "topology.",
        bias.position_count, bias.bonus_kcal));
  } else if (!bias.applied && mode.rfind("hard_", 0) == 0) {
    notes.push_back("motif-constraint (hard) requested but " + mode +
                    "; no biased fold returned. Try mode='soft' or relax positions.");
  }
  if (is_aptamer_scaffold(model_.params, sequence)) {
    if (model_.loose_scaffold) {
      notes.emplace_back(
          "Aptamer scaffold ends detected (library primers GACGAC…GTCGTC); loose_scaffold=True so "
          "the m-fold fold is preserved instead of being curated into a single large loop. Pass "
          "loose_scaffold=False to request the Tarn-lab single-large-loop view.");
    } else {
      notes.emplace_back(
          "Aptamer scaffold detected (library primer ends): drawn as one terminal stem closing a "
          "single large loop and scored with the engine's heuristic ion model instead of the "
          "reference folder.");
    }
  }
  if (c.mg_m > 0.0 || c.ca_m > 0.0) {
    notes.push_back(fmt::format(
        "Divalent ion term from Mg={:.4g} M, Ca={:.4g} M with saturating sqrt/log-style screening.",
        c.mg_m, c.ca_m));
  }
  if (motif_count > 0) {
    notes.push_back(fmt::format("G4 motif annotation present; K/Na cation bias {:+.3f} kcal/mol.",
                                selection.g4_cation_correction));
    notes.push_back(fmt::format(
        "G4 energy ({}): per-tetrad-stack ΔH/ΔS, loop entropy, topology offsets and competitive "
        "channel-site occupancy by K+, Na+, Mg2+ and Ca2+ (one ion per site, K+ preferred), "
        "fitted to published DNA melting temperatures (data/g4/g4_melting.tsv).",
        G4_MODEL_NAME));
  }
  if (selection.g4_selected)
    notes.emplace_back("G4 candidate won the MFE competition and is shown with +/~ notation.");
  if (subopt_delta) {
    notes.push_back(fmt::format("Suboptimal search returned {} structures within {:.2f} kcal/mol.",
                                subopt_count, *subopt_delta));
  }
  std::string joined;
  for (const auto& note : notes) {
    if (!joined.empty()) joined += ' ';
    joined += note;
  }
  return joined;
}

}  // namespace coilwork
