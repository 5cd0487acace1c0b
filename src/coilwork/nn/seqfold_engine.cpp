#include "coilwork/nn/seqfold_engine.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "coilwork/g4/gquad_motifs.hpp"
#include "coilwork/rounding.hpp"
#include "thermo/dot_bracket.hpp"
#include "thermo/physical_constants.hpp"

namespace coilwork {
namespace {

using nnfold::ForbiddenPairs;
using nnfold::NNTable;
using Pair = std::pair<int, int>;

// ---- the refold cache ----

struct CacheKey {
  std::string sequence;
  double kelvin = 0.0;  // rounded to 4 decimals
  NNTable table = NNTable::DNA;
  ForbiddenPairs forbidden;  // sorted, without duplicates

  bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
  std::size_t operator()(const CacheKey& k) const {
    std::size_t h = std::hash<std::string>{}(k.sequence);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<double>{}(k.kelvin));
    mix(static_cast<std::size_t>(k.table));
    for (const auto& [i, j] : k.forbidden)
      mix((static_cast<std::size_t>(i) << 32) ^ static_cast<std::size_t>(j));
    return h;
  }
};

// Least-recently-used map from refold inputs to their result; one per process, shared by
// every enumeration and guarded by its mutex.
class RefoldCache {
 public:
  std::optional<Refold> get(const CacheKey& key) {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(key);
    if (it == index_.end()) {
      ++misses_;
      return std::nullopt;
    }
    ++hits_;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void put(const CacheKey& key, const Refold& value) {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(key);
    if (it != index_.end()) {
      it->second->second = value;
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.emplace_front(key, value);
    index_.emplace(key, order_.begin());
    if (order_.size() > REFOLD_CACHE_SIZE) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

  RefoldCacheStats stats() {
    std::lock_guard lock(mutex_);
    return {order_.size(), hits_, misses_};
  }

 private:
  using Entry = std::pair<CacheKey, Refold>;
  std::mutex mutex_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<CacheKey, std::list<Entry>::iterator, CacheKeyHash> index_;
  long long hits_ = 0;
  long long misses_ = 0;
};

RefoldCache& refold_cache() {
  static RefoldCache cache;
  return cache;
}

// ---- helpers ----

std::string upper_without_whitespace(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isspace(u)) continue;
    out.push_back(static_cast<char>(std::toupper(u)));
  }
  return out;
}

std::string upper(const std::string& raw) {
  std::string out = raw;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Pairs of a dot-bracket in the order a left-to-right scan closes them.
std::vector<Pair> pairs_in_closing_order(const std::string& dot_bracket) {
  return thermo::read_brackets(dot_bracket).pairs;
}

}  // namespace

// ---- engine ----

SeqfoldEngine::SeqfoldEngine(std::string nucleic_type) : nucleic_type_(std::move(nucleic_type)) {
  if (nucleic_type_ != "dna" && nucleic_type_ != "rna")
    throw std::invalid_argument("nucleic_type must be 'dna' or 'rna'");
}

FoldResult SeqfoldEngine::fold(const std::string& seq, const Buffer& buffer,
                               const FoldOptions& options) const {
  const auto [temp_c, na_m, mg_m, k_m, ca_m] = buffer;
  std::string working = upper(seq);
  const char from = nucleic_type_ == "dna" ? 'U' : 'T';
  const char to = nucleic_type_ == "dna" ? 'T' : 'U';
  std::replace(working.begin(), working.end(), from, to);

  const std::vector<nnfold::NNElement> elements =
      nnfold::fold(working, temp_c, nnfold::table_of_type(nucleic_type_));
  double dg = nnfold::total_energy(elements);
  std::string structure = nnfold::dot_bracket(working, elements);

  std::string notes =
      "seqfold uses 1 M Na+ reference parameters and ignores Na+/Mg2+/K+. No G-quadruplex "
      "support. Use viennarna+mg2 for salt + G4.";
  if (!options.prefer_unpaired_positions.empty()) {
    notes += fmt::format(
        " prefer_unpaired_positions ({} given, mode='{}') ignored: seqfold has no constraint "
        "API. Use viennarna / quadsalt for motif-aware folding.",
        options.prefer_unpaired_positions.size(), options.prefer_unpaired_mode);
  }
  if (!std::isfinite(dg)) {
    dg = 0.0;
    structure.assign(working.size(), '.');
    notes =
        "seqfold returned a non-finite energy (no stable structure at this temperature); "
        "reporting 0 kcal/mol. " +
        notes;
  } else if (dg > 0.0) {
    // A structure above the open chain is no fold: the open chain at 0.
    notes = fmt::format(
                "seqfold's best structure lies above the open chain ({:+.2f} kcal/mol); "
                "reporting the open chain at 0 kcal/mol. ",
                dg) +
            notes;
    dg = 0.0;
    structure.assign(working.size(), '.');
  }

  // A band asked for in the fold: the MFE reported is the lowest structure found, since a
  // refold with forbidden pairs can go below the unconstrained fill.
  std::vector<SuboptimalFold> band;
  std::optional<SuboptimalSearch> search;
  if (options.suboptimal_delta_kcal) {
    auto [folds, found] =
        enumerate_seqfold_suboptimals(working, temp_c,
                                      {.max_delta_kcal = *options.suboptimal_delta_kcal,
                                       .limit = options.suboptimal_limit,
                                       .on_progress = options.on_progress,
                                       .table = nnfold::table_of_type(nucleic_type_)});
    search = SuboptimalSearch({.method = "seqfold_constrained_refold",
                               .max_delta_kcal_mol = *options.suboptimal_delta_kcal,
                               .requested_limit = options.suboptimal_limit,
                               .exhaustive = false,
                               .total_in_band = found});
    band = std::move(folds);
    if (!band.empty() && band.front().dg_kcal_mol < dg - 1e-9) {
      notes += fmt::format(
          " The fold's suboptimal band held a structure {:.2f} kcal/mol below seqfold's MFE "
          "({:.2f} kcal/mol); it is reported as the MFE.",
          dg - band.front().dg_kcal_mol, dg);
      dg = band.front().dg_kcal_mol;
      structure = band.front().structure;
    }
  }

  dg += 0.0;  // a rounded -0.0 reads as 0.0
  return FoldResult({.sequence = working,
                     .temp_c = temp_c,
                     .na_m = na_m,
                     .mg_m = mg_m,
                     .k_m = k_m,
                     .dg_kcal_mol = dg,
                     .dot_bracket = structure,
                     .engine_name = "seqfold",
                     .has_gquad = false,
                     .gquad_cation_dg_kcal_mol = 0.0,
                     .backend = "seqfold",
                     .model_version = "coilwork_v0_2_viennarna",
                     .pseudoknots = false,
                     .g4_motifs = find_g4_motifs(working),
                     .suboptimal_folds = std::move(band),
                     .suboptimal_search = std::move(search),
                     .bpp = std::nullopt,
                     .notes = notes});
}

SuboptimalBand SeqfoldEngine::enumerate_own_suboptimals(const std::string& sequence,
                                                        const Buffer& buffer, double max_delta_kcal,
                                                        int limit,
                                                        const ProgressCallback& on_progress) const {
  auto [folds, found] =
      enumerate_seqfold_suboptimals(sequence, buffer.temp_c,
                                    {.max_delta_kcal = max_delta_kcal,
                                     .limit = limit,
                                     .on_progress = on_progress,
                                     .table = nnfold::table_of_type(nucleic_type_)});
  return {std::move(folds), SuboptimalSearch({.method = "seqfold_constrained_refold",
                                              .max_delta_kcal_mol = max_delta_kcal,
                                              .requested_limit = limit,
                                              .exhaustive = false,
                                              .total_in_band = found})};
}

// ---- refolds ----

nnfold::NNTable energy_map(const std::string& sequence) {
  return nnfold::choose_table(upper(sequence));
}

namespace {

// Refolders are kept for sequences up to this fill size (about 500 nt); longer ones fold
// afresh, so that no thread holds a large fill after its fold.
constexpr std::size_t SHARED_REFOLDER_MAX_BYTES = std::size_t{16} << 20;

struct SharedRefolder {
  std::string sequence;
  double kelvin = 0.0;
  NNTable table = NNTable::DNA;
  std::unique_ptr<nnfold::Refolder> refolder;
};

}  // namespace

std::vector<nnfold::NNElement> reference_elements(const std::string& sequence, double kelvin,
                                                  NNTable table, const ForbiddenPairs& forbidden,
                                                  bool labels) {
  const std::string seq = upper(sequence);
  if (nnfold::reference_fold_bytes(static_cast<int>(seq.size())) > SHARED_REFOLDER_MAX_BYTES)
    return nnfold::fold_kelvin(seq, kelvin, table, forbidden);
  thread_local SharedRefolder shared;
  if (!shared.refolder || shared.sequence != seq || shared.kelvin != kelvin ||
      shared.table != table) {
    shared.refolder.reset();
    try {
      shared.refolder = std::make_unique<nnfold::Refolder>(seq, kelvin, table);
    } catch (const std::runtime_error&) {
      // The unconstrained fill failed (a missing entry on its way); a fold with forbidden
      // pairs may not meet it, so it folds on its own and fails, or not, as it would.
      if (forbidden.empty()) throw;
      return nnfold::fold_kelvin(seq, kelvin, table, forbidden);
    }
    shared.sequence = seq;
    shared.kelvin = kelvin;
    shared.table = table;
  }
  return shared.refolder->fold(forbidden, labels);
}

Refold cached_refold(const std::string& sequence, double kelvin, NNTable table,
                     const ForbiddenPairs& forbidden) {
  CacheKey key{sequence, round_decimals_half_even(kelvin, 4), table, forbidden};
  std::sort(key.forbidden.begin(), key.forbidden.end());
  key.forbidden.erase(std::unique(key.forbidden.begin(), key.forbidden.end()), key.forbidden.end());

  RefoldCache& cache = refold_cache();
  if (std::optional<Refold> hit = cache.get(key)) return *hit;

  const std::vector<nnfold::NNElement> elements =
      reference_elements(sequence, kelvin, table, key.forbidden, false);
  Refold result;
  result.dg_kcal_mol = nnfold::total_energy(elements);
  if (std::isfinite(result.dg_kcal_mol)) {
    result.dot_bracket = nnfold::dot_bracket(sequence, elements);
  } else {
    result.dg_kcal_mol = std::numeric_limits<double>::infinity();
    result.dot_bracket.assign(sequence.size(), '.');
  }
  cache.put(key, result);
  return result;
}

RefoldCacheStats refold_cache_stats() { return refold_cache().stats(); }

// ---- enumeration ----

std::pair<std::vector<SuboptimalFold>, long long> enumerate_seqfold_suboptimals(
    const std::string& sequence, double temp_c, const SeqfoldSuboptimalSettings& settings) {
  if (settings.max_delta_kcal < 0)
    throw std::invalid_argument("max_delta_kcal must be non-negative");
  if (settings.limit < 1) throw std::invalid_argument("limit must be at least 1");
  std::string seq = upper_without_whitespace(sequence);
  if (seq.size() < 4) throw std::invalid_argument("sequence too short to fold (need >= 4 nt)");
  if (settings.table) {
    // A known type reads U and T as the one base of its alphabet, as the engines do.
    const bool dna = *settings.table == NNTable::DNA;
    std::replace(seq.begin(), seq.end(), dna ? 'U' : 'T', dna ? 'T' : 'U');
  }
  const NNTable table = settings.table ? *settings.table : energy_map(seq);
  const double kelvin = temp_c + thermo::KELVIN_OFFSET;
  const auto report = [&settings](long long done) {
    if (settings.on_progress) settings.on_progress(done, settings.fold_budget);
  };

  const Refold mfe = cached_refold(seq, kelvin, table);
  if (!std::isfinite(mfe.dg_kcal_mol)) {
    return {{SuboptimalFold(std::string(seq.size(), '.'), 0.0, 0.0)}, 1};
  }

  std::map<std::string, double> found{{mfe.dot_bracket, mfe.dg_kcal_mol}};
  const double ceiling = mfe.dg_kcal_mol + settings.max_delta_kcal;

  std::deque<ForbiddenPairs> queue;
  std::set<ForbiddenPairs> seen{ForbiddenPairs{}};
  for (const Pair& p : pairs_in_closing_order(mfe.dot_bracket)) {
    ForbiddenPairs one{p};
    seen.insert(one);
    queue.push_back(std::move(one));
  }

  long long folds_done = 1;
  while (!queue.empty() && folds_done < settings.fold_budget) {
    ForbiddenPairs forbidden = std::move(queue.front());
    queue.pop_front();
    const Refold r = cached_refold(seq, kelvin, table, forbidden);
    ++folds_done;
    report(folds_done);
    if (!std::isfinite(r.dg_kcal_mol)) continue;
    if (!found.count(r.dot_bracket) && r.dg_kcal_mol <= ceiling + 1e-9)
      found.emplace(r.dot_bracket, r.dg_kcal_mol);
    if (static_cast<int>(forbidden.size()) < settings.max_forbidden) {
      for (const Pair& p : pairs_in_closing_order(r.dot_bracket)) {
        ForbiddenPairs next = forbidden;
        next.insert(std::lower_bound(next.begin(), next.end(), p), p);  // sets compare sorted
        if (seen.insert(next).second) queue.push_back(std::move(next));
      }
    }
  }
  report(settings.fold_budget);

  // A best structure above the open chain is no fold: the engine reports the open chain at
  // 0 kcal/mol then, and the band starts from it.
  if (mfe.dg_kcal_mol > 0.0) found.emplace(std::string(seq.size(), '.'), 0.0);

  std::vector<std::pair<double, std::string>> ranked;
  ranked.reserve(found.size());
  for (const auto& [structure, e] : found) ranked.emplace_back(e, structure);
  std::sort(ranked.begin(), ranked.end());

  // A refold with forbidden pairs can go below the unconstrained fill, so the band is measured
  // from the lowest structure found: it comes first, its delta is 0, and only the structures
  // within the width of it stay in.
  const double lowest = ranked.front().first;
  std::erase_if(ranked, [&](const std::pair<double, std::string>& r) {
    return r.first - lowest > settings.max_delta_kcal + 1e-9;
  });
  std::vector<SuboptimalFold> out;
  const std::size_t keep = std::min(ranked.size(), static_cast<std::size_t>(settings.limit));
  for (std::size_t k = 0; k < keep; ++k) {
    const double delta = std::max(0.0, round_decimals_half_even(ranked[k].first - lowest, 2));
    out.emplace_back(ranked[k].second, ranked[k].first, delta);
  }
  return {std::move(out), static_cast<long long>(ranked.size())};
}

}  // namespace coilwork
