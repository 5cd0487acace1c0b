#include "coilwork/vienna/vienna_services.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <typeinfo>

#include <fmt/format.h>

#include "coilwork/atomic_file.hpp"
#include "coilwork/vienna/viennarna_engine.hpp"
#include "coilwork/vienna/viennarna_engine_corrections.hpp"
#include "thermo/dot_bracket.hpp"
#include "thermo/pf/partition_function.hpp"
#include "thermo/subopt.hpp"

namespace coilwork {
namespace {

// The readable (unqualified) class name of an engine, for messages.
std::string type_name(const FoldEngine& engine) {
  const char* mangled = typeid(engine).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  const std::size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Whether every pair is a base pair of the dot-bracket.
bool holds_all_pairs(const std::string& structure, const std::vector<std::pair<int, int>>& pairs) {
  const std::vector<int> partner =
      thermo::partners(thermo::read_brackets(structure), structure.size());
  return std::all_of(pairs.begin(), pairs.end(), [&](const std::pair<int, int>& p) {
    return p.first >= 1 && p.first < static_cast<int>(partner.size()) &&
           partner[p.first] == p.second;
  });
}

}  // namespace

ViennaFoldCompound build_vienna_fold_compound(const FoldEngine& engine, const std::string& sequence,
                                              const Buffer& buffer, bool compute_bpp) {
  const auto* vienna = dynamic_cast<const ViennaRNAEngineBase*>(&engine);
  if (vienna == nullptr)
    throw TypeError(
        fmt::format("engine {} does not back a ViennaRNA fold_compound", type_name(engine)));
  // Pair probabilities are computed on request from the compound's own partition function;
  // nothing has to be reserved for them when the compound is built.
  (void)compute_bpp;
  ViennaFoldSetup setup =
      vienna->setup(sequence, buffer.temp_c, buffer.na_m, buffer.mg_m, buffer.k_m);
  return {setup.make_fold_compound(), std::move(setup.working_sequence),
          std::move(setup.parameters)};
}

namespace {

constexpr const char* NO_JOINT_FOLD =
    "the requested forced pairs have no valid joint fold (they may cross each other or be too "
    "close together)";

// The compound of the forced-pair fold: the buffer's Na+ equivalent as salt, the channel-site
// cation term inside the quadruplex energies as in the engines' folds.
thermo::FoldCompound forced_pair_compound(const std::string& sequence, const Buffer& buffer,
                                          const std::string& nucleic_type, bool gquad) {
  NucleicParameters np = nucleic_parameters(nucleic_type, sequence);
  const auto parameters =
      gquad ? with_gquad_site_shift(np.parameters, gquad_site_shift_dcal(buffer)) : np.parameters;
  return thermo::FoldCompound(np.working_sequence, parameters,
                              vienna_model_details(buffer.temp_c, na_equivalent_m(buffer), gquad));
}

void add_forced_pairs(thermo::FoldCompound& fc, const std::vector<std::pair<int, int>>& pairs) {
  for (const auto& [i, j] : pairs) {
    try {
      fc.hc_add_bp(i, j);
    } catch (const std::exception& e) {
      throw std::runtime_error(
          fmt::format("forced pair ({},{}) rejected by the constraint engine: {}", i, j, e.what()));
    }
  }
}

// The MFE of a compound that holds the forced pairs. A later forced pair that crosses an earlier
// one displaces it in the library's hard constraints, so the fold must also be checked to hold
// every pair asked for.
thermo::MfeResult forced_mfe(thermo::FoldCompound& fc,
                             const std::vector<std::pair<int, int>>& pairs) {
  thermo::MfeResult mfe = fc.mfe();
  if (!pairs.empty() && (!mfe.feasible || mfe.structure.find('(') == std::string::npos ||
                         mfe.energy() > 10000.0 || !holds_all_pairs(mfe.structure, pairs)))
    throw std::runtime_error(NO_JOINT_FOLD);
  return mfe;
}

}  // namespace

ConstrainedFold constrained_vienna_fold(const std::string& sequence, const Buffer& buffer,
                                        const ConstrainedFoldOptions& options) {
  thermo::FoldCompound fc =
      forced_pair_compound(sequence, buffer, options.nucleic_type, options.gquad);
  add_forced_pairs(fc, options.forced_pairs);
  const thermo::MfeResult mfe = forced_mfe(fc, options.forced_pairs);
  return {fc.sequence(), mfe.structure, mfe.energy()};
}

}  // namespace coilwork

namespace coilwork {

namespace {

// The `limit` lowest structures of a band (energy, then structure text) while counting every
// structure offered; memory stays bounded by `limit` however wide the band. Each structure is
// offered once.
class BandSelection {
 public:
  explicit BandSelection(int limit) : limit_(static_cast<std::size_t>(std::max(limit, 1))) {}

  void add(const std::string& structure, double energy) {
    ++total_;
    if (kept_.size() < limit_) {
      kept_.push_back({energy, structure});
      std::push_heap(kept_.begin(), kept_.end(), below);
    } else if (energy < kept_.front().energy ||
               (energy == kept_.front().energy && structure < kept_.front().structure)) {
      std::pop_heap(kept_.begin(), kept_.end(), below);
      kept_.back() = {energy, structure};
      std::push_heap(kept_.begin(), kept_.end(), below);
    }
  }

  long long total() const { return total_; }

  SuboptimalBand finish(double mfe_total, double max_delta_kcal, int limit) && {
    std::sort_heap(kept_.begin(), kept_.end(), below);
    std::vector<SuboptimalFold> folds;
    folds.reserve(kept_.size());
    for (auto& [energy, structure] : kept_)
      folds.emplace_back(std::move(structure), energy, std::max(0.0, energy - mfe_total));
    return {std::move(folds), SuboptimalSearch({.method = "viennarna_wuchty",
                                                .max_delta_kcal_mol = max_delta_kcal,
                                                .requested_limit = limit,
                                                .exhaustive = total_ <= limit,
                                                .total_in_band = total_})};
  }

 private:
  struct Entry {
    double energy;
    std::string structure;
  };
  // Lower energy first; equal energies in the order of their texts.
  static bool below(const Entry& a, const Entry& b) {
    return std::tie(a.energy, a.structure) < std::tie(b.energy, b.structure);
  }

  std::size_t limit_;
  std::vector<Entry> kept_;  // a max-heap: the worst kept entry on top
  long long total_ = 0;
};

}  // namespace

SuboptimalBand rank_wuchty_band(const std::vector<SuboptimalSolution>& solutions, double mfe_total,
                                double max_delta_kcal, int limit) {
  std::map<std::string, double> lowest;
  for (const SuboptimalSolution& s : solutions) {
    if (s.structure.empty()) continue;
    const double e = s.energy;
    const auto [it, inserted] = lowest.emplace(s.structure, e);
    if (!inserted && e < it->second) it->second = e;
  }
  BandSelection selection(limit);
  for (const auto& [structure, energy] : lowest) selection.add(structure, energy);
  return std::move(selection).finish(mfe_total, max_delta_kcal, limit);
}

double mfe_frequency(double mfe_energy, double ensemble_energy, double temp_c) {
  const double rt = GAS_CONSTANT_KCAL * (temp_c + thermo::KELVIN_OFFSET);
  return std::clamp(std::exp(-(mfe_energy - ensemble_energy) / rt), 0.0, 1.0);
}

namespace {

struct ProbabilityCell {
  int i;
  int j;
  double p;
};

// Descending probability, then i, then j.
void sort_cells(std::vector<ProbabilityCell>& cells) {
  std::sort(cells.begin(), cells.end(), [](const ProbabilityCell& a, const ProbabilityCell& b) {
    if (a.p != b.p) return a.p > b.p;
    return std::tie(a.i, a.j) < std::tie(b.i, b.j);
  });
}

void write_dot_plot(const std::string& path, const EnsembleSummary& e,
                    const std::vector<ProbabilityCell>& cells) {
  std::string text = fmt::format("# i\tj\tprobability\t# sequence: {}\n", e.working_sequence);
  text += fmt::format("# mfe_dot_bracket\t{}\n", e.mfe_structure);
  text += fmt::format("# centroid_propensity\t{}\n", e.propensity);
  text += fmt::format("# ensemble_dg_kcal_mol\t{:.4f}\n", e.ensemble_energy);
  for (const ProbabilityCell& c : cells) text += fmt::format("{}\t{}\t{:.6f}\n", c.i, c.j, c.p);
  write_file_atomically(path, text);
}

}  // namespace

BasePairProbabilities summarize_pair_probabilities(
    const EnsembleSummary& ensemble, double threshold,
    const std::optional<std::string>& dot_plot_tsv_path) {
  const int n = static_cast<int>(ensemble.working_sequence.size());
  std::vector<ProbabilityCell> kept;
  std::vector<ProbabilityCell> plotted;
  for (int i = 1; i <= n; ++i) {
    for (int j = i + 1; j <= n; ++j) {
      const double p = ensemble.probability(i, j);
      if (p >= 1e-5) plotted.push_back({i, j, p});
      if (p >= threshold) kept.push_back({i, j, p});
    }
  }
  sort_cells(kept);
  std::vector<BasePair> pairs;
  pairs.reserve(kept.size());
  for (const ProbabilityCell& c : kept) pairs.emplace_back(c.i, c.j, c.p);
  if (dot_plot_tsv_path) {
    sort_cells(plotted);
    write_dot_plot(*dot_plot_tsv_path, ensemble, plotted);
  }
  return BasePairProbabilities({.ensemble_dg_kcal_mol = ensemble.ensemble_energy,
                                .frequency_of_mfe = mfe_frequency(
                                    ensemble.mfe_energy, ensemble.ensemble_energy, ensemble.temp_c),
                                .centroid_dot_bracket = ensemble.propensity,
                                .threshold = threshold,
                                .pairs = std::move(pairs)});
}

}  // namespace coilwork

namespace coilwork {
namespace {

SuboptimalSearch disabled_search(const char* method, double max_delta_kcal, int limit,
                                 long long total) {
  return SuboptimalSearch({.method = method,
                           .max_delta_kcal_mol = max_delta_kcal,
                           .requested_limit = limit,
                           .exhaustive = false,
                           .total_in_band = total});
}

// Band width in 0.01 kcal/mol: max_delta_kcal x 100 to the nearest integer, ties to even
// (the current rounding mode); widths past any reachable energy are clamped.
int band_width_dcal(double max_delta_kcal) {
  const double dcal = std::nearbyint(max_delta_kcal * 100.0);
  return dcal >= static_cast<double>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(dcal);
}

}  // namespace

SuboptimalBand vienna_wuchty_suboptimals(const FoldEngine& engine, const std::string& sequence,
                                         const Buffer& buffer, double max_delta_kcal, int limit) {
  const double na_m = buffer.na_m, mg_m = buffer.mg_m, k_m = buffer.k_m;
  if (!(max_delta_kcal >= 0.0)) throw std::invalid_argument("max_delta_kcal must be non-negative");
  // The enumeration is never combined with the generic soft-constraint callback, nor run when
  // the MFE holds a G-quadruplex: the reference library crashes or corrupts memory in both.
  if (engine.capabilities().band_without_mg && mg_m > 0)
    return {{}, disabled_search("disabled_for_viennarna+mg2", max_delta_kcal, limit, 0)};

  ViennaFoldCompound built = build_vienna_fold_compound(engine, sequence, buffer);
  // The channel-site cation term is inside the compound's quadruplex energies.
  const thermo::MfeResult mfe = built.fold_compound.mfe();
  const double mfe_total = mfe.energy();
  if (mfe.structure.find_first_of("+~") != std::string::npos) {
    std::vector<SuboptimalFold> alone;
    alone.emplace_back(mfe.structure, mfe_total, 0.0);
    return {std::move(alone),
            disabled_search("disabled_for_viennarna+gquad", max_delta_kcal, limit, 1)};
  }

  // The library lists every structure of the band exactly once (unique multibranch
  // decomposition), so structures need no merging here; only the best `limit` are kept.
  BandSelection selection(limit);
  thermo::subopt_visit(
      built.fold_compound, band_width_dcal(max_delta_kcal),
      [&](const std::string& structure, int energy_dcal) {
        if (structure.empty()) return;
        if (static_cast<std::size_t>(selection.total()) >= MAX_WUCHTY_BAND_STRUCTURES)
          throw std::runtime_error(
              fmt::format("more than {} structures lie in the energy band; narrow the band",
                          MAX_WUCHTY_BAND_STRUCTURES));
        selection.add(structure, energy_dcal / 100.0);
      });
  return std::move(selection).finish(mfe_total, max_delta_kcal, limit);
}

ForcedPairRun forced_pair_run(const std::function<thermo::FoldCompound(bool gquad)>& make,
                              bool gquad, const std::vector<std::pair<int, int>>& forced_pairs,
                              std::optional<double> band_delta_kcal, int band_limit) {
  if (band_delta_kcal && !(*band_delta_kcal >= 0.0))
    throw std::invalid_argument("max_delta_kcal must be non-negative");
  const auto attempt = [&](bool with_gquad) {
    thermo::FoldCompound fc = make(with_gquad);
    add_forced_pairs(fc, forced_pairs);
    thermo::MfeResult mfe = forced_mfe(fc, forced_pairs);
    return std::make_pair(std::move(fc), std::move(mfe));
  };
  std::optional<std::pair<thermo::FoldCompound, thermo::MfeResult>> folded;
  bool used_gquad = gquad;
  try {
    folded.emplace(attempt(gquad));
  } catch (const std::runtime_error&) {
    // Quadruplexes do not heed forced pairs: a quadruplex over a forced base wins and the pairs
    // look infeasible (the thrombin aptamer with a pair drawn on its hairpin card). Pairs that
    // do coexist are folded again without the quadruplex model, so the user's pairs hold.
    if (!gquad) throw;
    try {
      folded.emplace(attempt(false));
      used_gquad = false;
    } catch (const std::runtime_error&) {
      // Infeasible without the quadruplex model too: the first error stands.
    }
    if (!folded) throw;
  }
  auto& [fc, mfe] = *folded;
  ForcedPairRun out{.sequence = fc.sequence(),
                    .dot_bracket = mfe.structure,
                    .dg_kcal_mol = mfe.energy(),
                    .gquad = used_gquad,
                    .band = std::nullopt};
  if (!band_delta_kcal) return out;
  const double delta = *band_delta_kcal;
  if (mfe.structure.find_first_of("+~") != std::string::npos) {
    // As in the band without forced pairs: no enumeration around a quadruplex MFE.
    std::vector<SuboptimalFold> alone;
    alone.emplace_back(mfe.structure, mfe.energy(), 0.0);
    out.band = {std::move(alone),
                disabled_search("disabled_for_viennarna+gquad", delta, band_limit, 1)};
    return out;
  }
  // Every structure of the compound holds the forced pairs except where a quadruplex covers a
  // forced base; those are left out. The cap counts every structure the enumeration visits.
  BandSelection selection(band_limit);
  std::size_t visited = 0;
  thermo::subopt_visit(
      fc, band_width_dcal(delta), [&](const std::string& structure, int energy_dcal) {
        if (structure.empty()) return;
        if (++visited > MAX_WUCHTY_BAND_STRUCTURES)
          throw std::runtime_error(
              fmt::format("more than {} structures lie in the energy band; narrow the band",
                          MAX_WUCHTY_BAND_STRUCTURES));
        if (holds_all_pairs(structure, forced_pairs)) selection.add(structure, energy_dcal / 100.0);
      });
  out.band = std::move(selection).finish(mfe.energy(), delta, band_limit);
  return out;
}

ForcedPairRun constrained_vienna_run(const std::string& sequence, const Buffer& buffer,
                                     const ConstrainedFoldOptions& options,
                                     std::optional<double> band_delta_kcal, int band_limit) {
  return forced_pair_run(
      [&](bool gquad) {
        return forced_pair_compound(sequence, buffer, options.nucleic_type, gquad);
      },
      options.gquad, options.forced_pairs, band_delta_kcal, band_limit);
}

}  // namespace coilwork

namespace coilwork {
namespace {

// The partition function of a compound built with `set`: propensity string, ensemble energy
// and pair probabilities, filled into `summary`. The probability matrix is a G-quadruplex's
// span probability where no pair is possible, as the library's own matrix.
void library_ensemble(thermo::FoldCompound& fc, const thermo::ParameterSet& set,
                      EnsembleSummary& summary) {
  auto pf = std::make_shared<const thermo::PartitionFunction>(thermo::partition_function(fc, set));
  summary.propensity = pf->propensity();
  summary.ensemble_energy = pf->ensemble_energy();
  summary.probability = [pf](int i, int j) { return pf->probability(i, j); };
}

}  // namespace

std::optional<BasePairProbabilities> pairing_probabilities(const FoldEngine& engine,
                                                           const std::string& sequence,
                                                           const Buffer& buffer,
                                                           const PairingOptions& options) {
  const double temp_c = buffer.temp_c;
  if (!(options.threshold >= 0.0 && options.threshold <= 1.0))
    throw std::invalid_argument("threshold must be in [0, 1]");
  if (!engine.capabilities().pair_probabilities) return std::nullopt;
  ViennaFoldCompound built = build_vienna_fold_compound(engine, sequence, buffer, true);
  EnsembleSummary summary;
  summary.working_sequence = built.working_sequence;
  summary.temp_c = temp_c;
  const thermo::MfeResult mfe = built.fold_compound.mfe();
  summary.mfe_structure = mfe.structure;
  summary.mfe_energy = mfe.energy();
  library_ensemble(built.fold_compound, *built.parameters, summary);
  return summarize_pair_probabilities(summary, options.threshold, options.dot_plot_tsv_path);
}

}  // namespace coilwork
