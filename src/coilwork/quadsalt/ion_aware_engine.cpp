// The quadsalt engine: construction, input checks, pair rule, the general Watson-Crick path
// with wobble zipping, structure selection and the assembly of a fold's result.
#include "coilwork/quadsalt/ion_aware_engine.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "coilwork/g4/gquad_motifs.hpp"
#include "thermo/dot_bracket.hpp"

namespace coilwork {
namespace {

// A Watson-Crick fold above this energy (kcal/mol) means "no structure" (the folders report
// impossible structures with huge energies).
constexpr double MAX_PLAUSIBLE_NN_KCAL = 50.0;

bool is_wobble(char a, char b) {
  return (a == 'G' && (b == 'T' || b == 'U')) || ((a == 'T' || a == 'U') && b == 'G');
}

WcFold open_chain_fold(std::size_t n) { return {std::string(n, '.'), 0.0, {}}; }

}  // namespace

std::optional<PairThermo> pair_thermo(char five_prime, char three_prime) {
  const auto gc = PairThermo{-6.8, -0.019};
  const auto at = PairThermo{-4.7, -0.015};
  switch (five_prime) {
    case 'G':
      if (three_prime == 'C') return gc;
      break;
    case 'C':
      if (three_prime == 'G') return gc;
      break;
    case 'A':
      if (three_prime == 'T' || three_prime == 'U') return at;
      break;
    case 'T':
    case 'U':
      if (three_prime == 'A') return at;
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::string _normalize_nucleic(const std::string& raw, const std::string& nucleic_type) {
  // U and T are one base here: map to the engine's alphabet first, then apply the shared
  // sequence rules (whitespace, case, alphabet, length) and their messages.
  const bool rna = nucleic_type == "rna";
  std::string mapped = raw;
  for (char& ch : mapped) {
    if (rna && (ch == 'T' || ch == 't')) ch = 'U';
    if (!rna && (ch == 'U' || ch == 'u')) ch = 'T';
  }
  return normalize_sequence(mapped, rna ? "rna" : "dna");
}

std::string _normalize_dna(const std::string& raw) { return _normalize_nucleic(raw, "dna"); }

IonAwareDPEngine::IonAwareDPEngine(IonAwareParams params, const IonAwareOptions& options)
    : params_(std::move(params)),
      loose_scaffold_(options.loose_g4.value_or(options.loose_scaffold)),
      fast_backend_(options.fast_backend),
      nucleic_type_(options.nucleic_type) {
  if (params_.min_hairpin_loop < 0)
    throw std::invalid_argument("min_hairpin_loop must be non-negative");
  if (nucleic_type_ != "dna" && nucleic_type_ != "rna")
    throw std::invalid_argument("nucleic_type must be 'dna' or 'rna'");
}

std::string IonAwareDPEngine::_validate_inputs(const std::string& seq, double temp_c, double na_m,
                                               double mg_m, double k_m, double ca_m) const {
  std::string sequence = _normalize_nucleic(seq, nucleic_type_);
  for (double v : {temp_c, na_m, mg_m, k_m, ca_m})
    if (!std::isfinite(v))
      throw std::invalid_argument("temperature and salt concentrations must be finite");
  for (double v : {na_m, mg_m, k_m, ca_m})
    if (v < 0.0) throw std::invalid_argument("salt concentrations must be non-negative");
  if (temp_c < -20.0 || temp_c > 120.0)
    throw std::invalid_argument("temperature out of plausible range (-20 to 120 °C)");
  return sequence;
}

bool IonAwareDPEngine::_can_pair(std::string_view sequence, int i, int j) const {
  if (i < 0 || j >= static_cast<int>(sequence.size()) || i >= j) return false;
  if (j - i - 1 < params_.min_hairpin_loop) return false;
  return pair_thermo(sequence[i], sequence[j]).has_value();
}

std::optional<PairList> IonAwareDPEngine::_pairs_from_dot_bracket(std::string_view dot) {
  if (dot.find_first_not_of("().") != std::string_view::npos) return std::nullopt;
  thermo::BracketPairs brackets = thermo::read_brackets(dot);
  if (!brackets.balanced()) return std::nullopt;
  PairList pairs = std::move(brackets.pairs);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

std::string IonAwareDPEngine::_dot_from_pairs(int length, const PairList& pairs) {
  std::string dot(static_cast<std::size_t>(std::max(length, 0)), '.');
  for (const auto& [i, j] : pairs) {
    if (i >= 0 && i < length) dot[i] = '(';
    if (j >= 0 && j < length) dot[j] = ')';
  }
  return dot;
}

PairList IonAwareDPEngine::_terminal_scaffold_pairs(std::string_view sequence) const {
  PairList pairs;
  int left = 0;
  int right = static_cast<int>(sequence.size()) - 1;
  while (right - left - 1 >= params_.min_hairpin_loop && _can_pair(sequence, left, right)) {
    pairs.emplace_back(left, right);
    ++left;
    --right;
  }
  return pairs;
}

bool IonAwareDPEngine::_is_aptamer_scaffold(std::string_view sequence) const {
  const bool primed = std::any_of(
      params_.terminal_scaffold_primer_prefixes.begin(),
      params_.terminal_scaffold_primer_prefixes.end(),
      [&](const std::string& prefix) { return sequence.substr(0, prefix.size()) == prefix; });
  return primed && static_cast<int>(_terminal_scaffold_pairs(sequence).size()) >=
                       params_.terminal_scaffold_min_pairs;
}

std::pair<WcFold, int> IonAwareDPEngine::_zip_wobble_pairs(std::string_view sequence,
                                                           const std::string& dot,
                                                           const PairList& pairs) const {
  if (!params_.wobble_pairs || pairs.empty()) return {WcFold{dot, 0.0, pairs}, 0};
  const int n = static_cast<int>(sequence.size());
  std::vector<char> paired(n, 0);
  for (const auto& [i, j] : pairs) paired[i] = paired[j] = 1;
  auto any_paired_between = [&](int a, int b) {
    for (int k = a + 1; k < b; ++k)
      if (paired[k]) return true;
    return false;
  };
  PairList current = pairs;
  std::sort(current.begin(), current.end());
  int added = 0;
  for (bool grew = true; grew;) {
    grew = false;
    const PairList snapshot = current;
    for (const auto& [i, j] : snapshot) {
      const int a = i + 1;
      const int b = j - 1;
      if (a >= b || paired[a] || paired[b]) continue;
      if (b - a - 1 < params_.min_hairpin_loop) continue;
      if (!is_wobble(sequence[a], sequence[b])) continue;
      // Never the closing pair of a hairpin: the mismatch must close an interior loop.
      if (!any_paired_between(a, b)) continue;
      paired[a] = paired[b] = 1;
      current.emplace_back(a, b);
      ++added;
      grew = true;
    }
    std::sort(current.begin(), current.end());
  }
  return {WcFold{_dot_from_pairs(n, current), 0.0, current}, added};
}

std::optional<WcFold> IonAwareDPEngine::_general_wc_fold(const std::string& sequence,
                                                         const IonConditions& c) const {
  std::optional<WcFold> raw;
  if (fast_backend_) raw = fast_fold(sequence, c.temp_c);
  if (!raw) raw = reference_fold(sequence, c.temp_c);
  if (!raw) return std::nullopt;

  const std::size_t n = sequence.size();
  if (raw->dot_bracket.size() != n || !std::isfinite(raw->energy)) return open_chain_fold(n);
  if (raw->energy > MAX_PLAUSIBLE_NN_KCAL) return open_chain_fold(n);
  const auto parsed = _pairs_from_dot_bracket(raw->dot_bracket);
  if (!parsed || parsed->empty()) return open_chain_fold(n);

  auto [zipped, wobbles] = _zip_wobble_pairs(sequence, raw->dot_bracket, *parsed);
  const SaltFunction salt = _salt_ddg_fn(sequence, c);
  zipped.energy = raw->energy + salt(zipped.dot_bracket) + wobbles * params_.wobble_pair_bonus_kcal;
  return zipped;
}

Selection IonAwareDPEngine::_best_general_structure(const std::string& sequence,
                                                    const IonConditions& c,
                                                    const PairSet& forbidden) const {
  const double threshold = -params_.open_chain_threshold_kcal;
  WcFold wc;
  if (auto general = _general_wc_fold(sequence, c)) {
    wc = std::move(*general);
  } else {
    wc = _solve(sequence, c, forbidden);
    if (wc.energy > threshold) wc = open_chain_fold(sequence.size());
  }
  const auto motifs = find_g4_motifs(sequence);
  const auto g4 = _best_g4_candidate(sequence, motifs, c, "confident");
  if (g4 && g4->energy < wc.energy && g4->energy <= threshold)
    return {g4->dot_bracket, g4->energy, {}, g4->cation_correction, true};
  return {std::move(wc.dot_bracket), wc.energy, std::move(wc.pairs), 0.0, false};
}

Selection IonAwareDPEngine::_best_structure(const std::string& sequence, const IonConditions& c,
                                            const PairSet& forbidden) const {
  if (loose_scaffold_ || !_is_aptamer_scaffold(sequence))
    return _best_general_structure(sequence, c, forbidden);
  return _best_scaffold_structure(sequence, c, forbidden);
}

FoldResult IonAwareDPEngine::fold(const std::string& seq, double temp_c, double na_m, double mg_m,
                                  double k_m, const FoldOptions& options) const {
  const bool input_had_u =
      std::any_of(seq.begin(), seq.end(), [](char ch) { return ch == 'U' || ch == 'u'; });
  const std::string sequence = _validate_inputs(seq, temp_c, na_m, mg_m, k_m, options.ca_m);
  const IonConditions c{temp_c, na_m, mg_m, k_m, options.ca_m};
  const int n = static_cast<int>(sequence.size());

  Selection selection = _best_structure(sequence, c);

  std::vector<long long> positions;
  for (long long p : options.prefer_unpaired_positions)
    if (p >= 1 && p <= n) positions.push_back(p);
  const MotifBiasOutcome bias =
      _apply_motif_bias(sequence, c, selection, positions, options.prefer_unpaired_bonus_kcal,
                        options.prefer_unpaired_mode, options.hard_safety_threshold);

  std::vector<G4Motif> motifs = find_g4_motifs(sequence);

  std::vector<SuboptimalFold> subopts;
  std::optional<SuboptimalSearch> search;
  if (options.suboptimal_delta_kcal) {
    auto band = enumerate_suboptimals(sequence, temp_c, na_m, mg_m, k_m,
                                      {.ca_m = options.ca_m,
                                       .max_delta_kcal = *options.suboptimal_delta_kcal,
                                       .limit = options.suboptimal_limit});
    subopts = std::move(band.first);
    search = std::move(band.second);
  }

  std::string notes = build_notes(sequence, input_had_u, c, selection, bias, motifs.size(),
                                  options.suboptimal_delta_kcal, subopts.size());
  return FoldResult({.sequence = sequence,
                     .temp_c = temp_c,
                     .na_m = na_m,
                     .mg_m = mg_m,
                     .k_m = k_m,
                     .dg_kcal_mol = selection.energy,
                     .dot_bracket = selection.dot_bracket,
                     .engine_name = NAME,
                     .ca_m = options.ca_m,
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

std::string IonAwareDPEngine::build_notes(const std::string& sequence, bool input_had_u,
                                          const IonConditions& c, const Selection& selection,
                                          const MotifBiasOutcome& bias, std::size_t motif_count,
                                          const std::optional<double>& subopt_delta,
                                          std::size_t subopt_count) const {
  std::vector<std::string> notes;
  notes.emplace_back(
      "Watson-Crick topology and nearest-neighbour ΔG from the reference folder "
      "(SantaLucia nearest-neighbour DNA parameters).");
  notes.emplace_back(
      "Salt ΔΔG from ViennaRNA's monovalent salt model, with Mg2+ and Ca2+ entering through the "
      "Owczarzy 2008 effective monovalent concentration.");
  notes.push_back(fmt::format("Monovalent salt term from Na+K={:.4g} M.", c.na_m + c.k_m));
  if (nucleic_type_ == "rna") {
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
  if (_is_aptamer_scaffold(sequence)) {
    if (loose_scaffold_) {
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
