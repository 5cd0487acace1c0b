// The quadsalt engine's non-G4 energy terms: the salt ΔΔG (thermo's salt model, or a
// closed-form per-pair model), the coarse per-pair energy, helix and loop penalties, the
// topology score of a pair set and the small fallback dynamic program.
#include <algorithm>
#include <cmath>
#include <limits>

#include "coilwork/quadsalt/ion_aware_engine.hpp"
#include "thermo/physical_constants.hpp"

namespace coilwork {
namespace {

using thermo::KELVIN_OFFSET;
// Fixed reference concentration of the monovalent logarithm (not a coefficient).
constexpr double MONOVALENT_REF_M = 0.001;
// Ca2+ screens like 0.65 times as much Mg2+.
constexpr double CA_AS_MG = 0.65;

int closed_form_pair_count(const std::string& dot) {
  if (auto pairs = IonAwareDPEngine::_pairs_from_dot_bracket(dot))
    return static_cast<int>(pairs->size());
  const auto marks = std::count_if(dot.begin(), dot.end(), [](char ch) { return ch != '.'; });
  return static_cast<int>(marks / 2);
}

}  // namespace

// ---- Closed-form salt model ----

double IonAwareDPEngine::_salt_ddg(int n_pairs, double na_m, double mg_m, double k_m,
                                   double ca_m) const {
  if (n_pairs <= 0) return 0.0;
  double per_pair = 0.0;
  const double mono = na_m + k_m;
  if (mono > 0.0)
    per_pair -= params_.monovalent_pair_kcal * std::log10(1.0 + mono / MONOVALENT_REF_M);
  const double di = mg_m + CA_AS_MG * ca_m;
  if (di > 0.0) {
    const double saturation = di / (di + params_.divalent_sat_m);
    const double logarithm = std::log10(1.0 + di / params_.divalent_ref_m);
    per_pair -= params_.divalent_pair_kcal * std::sqrt(saturation * logarithm);
  }
  return n_pairs * per_pair;
}

// ---- Salt function over thermo ----

SaltFunction IonAwareDPEngine::_salt_ddg_fn(const std::string& sequence,
                                            const IonConditions& c) const {
  const auto exact = thermo_salt_function(sequence, c);
  return [this, exact, c](const std::string& dot) {
    if (exact) {
      if (auto value = exact(dot)) return *value;
    }
    return _salt_ddg(closed_form_pair_count(dot), c.na_m, c.mg_m, c.k_m, c.ca_m);
  };
}

// ---- Per-pair energies and penalties ----

bool IonAwareDPEngine::_is_stack(std::string_view sequence, int i, int j) const {
  const int n = static_cast<int>(sequence.size());
  return i > 0 && j + 1 < n && pair_thermo(sequence[i - 1], sequence[j + 1]).has_value();
}

double IonAwareDPEngine::_pair_energy(std::string_view sequence, int i, int j,
                                      const IonConditions& c,
                                      bool include_long_pair_penalty) const {
  const auto thermo = pair_thermo(sequence[i], sequence[j]);
  if (!thermo) return std::numeric_limits<double>::infinity();
  double energy = thermo->enthalpy - (c.temp_c + KELVIN_OFFSET) * thermo->entropy;
  energy += _salt_ddg(1, c.na_m, c.mg_m, c.k_m, c.ca_m);
  if (include_long_pair_penalty) {
    const int span = j - i - 1;
    energy += std::max(0, span - params_.long_pair_penalty_start_nt) *
              params_.long_pair_penalty_kcal_per_nt;
  }
  if (_is_stack(sequence, i, j)) energy -= params_.stack_bonus_kcal;
  return energy;
}

double IonAwareDPEngine::_helix_start_penalty(std::string_view sequence, int i, int j) const {
  const int n = static_cast<int>(sequence.size());
  if (i > 0 && j + 1 < n && _can_pair(sequence, i - 1, j + 1)) return 0.0;
  return params_.helix_initiation_kcal;
}

int IonAwareDPEngine::_innermost_loop_size(int i, int j, const PairSet& pairs) {
  int left = i + 1;
  int right = j - 1;
  while (left < right && pairs.count({left, right})) {
    ++left;
    --right;
  }
  return std::max(0, right - left + 1);
}

double IonAwareDPEngine::_loop_entropy_penalty(int loop_nt) {
  if (loop_nt <= 0) return 0.0;
  return 0.12 * std::log(loop_nt + 1.0) + std::max(0, loop_nt - 12) * 0.04;
}

std::optional<double> IonAwareDPEngine::_score_pair_topology(std::string_view sequence,
                                                             const PairList& pairs,
                                                             const IonConditions& c) const {
  for (const auto& [i, j] : pairs)
    if (!_can_pair(sequence, i, j)) return std::nullopt;
  const PairSet set(pairs.begin(), pairs.end());
  double energy = 0.0;
  for (const auto& [i, j] : pairs) energy += _pair_energy(sequence, i, j, c, false);
  for (const auto& [i, j] : pairs) {
    if (set.count({i - 1, j + 1})) continue;
    energy +=
        params_.helix_initiation_kcal + _loop_entropy_penalty(_innermost_loop_size(i, j, set));
  }
  return energy;
}

// ---- Fallback dynamic program ----

WcFold IonAwareDPEngine::_solve(std::string_view sequence, const IonConditions& c,
                                const PairSet& forbidden) const {
  enum Move : int { NONE = -4, LEFT_UNPAIRED = -3, RIGHT_UNPAIRED = -2, PAIRED = -1 };
  // A move >= 0 is a split at that k.
  const int n = static_cast<int>(sequence.size());
  if (n == 0) return {"", 0.0, {}};
  std::vector<double> energy(static_cast<std::size_t>(n) * n, 0.0);
  std::vector<int> move(static_cast<std::size_t>(n) * n, NONE);
  auto at = [n](int i, int j) { return static_cast<std::size_t>(i) * n + j; };

  for (int span = 1; span < n; ++span) {
    for (int i = 0; i + span < n; ++i) {
      const int j = i + span;
      double best = energy[at(i + 1, j)];
      int best_move = LEFT_UNPAIRED;
      if (energy[at(i, j - 1)] < best) {
        best = energy[at(i, j - 1)];
        best_move = RIGHT_UNPAIRED;
      }
      if (!forbidden.count({i, j}) && _can_pair(sequence, i, j)) {
        const double inner = i + 1 <= j - 1 ? energy[at(i + 1, j - 1)] : 0.0;
        const double paired =
            inner + _pair_energy(sequence, i, j, c, true) + _helix_start_penalty(sequence, i, j);
        if (paired < best) {
          best = paired;
          best_move = PAIRED;
        }
      }
      for (int k = i; k < j; ++k) {
        const double split =
            energy[at(i, k)] + energy[at(k + 1, j)] + params_.bifurcation_penalty_kcal;
        if (split < best) {
          best = split;
          best_move = k;
        }
      }
      energy[at(i, j)] = best;
      move[at(i, j)] = best_move;
    }
  }

  PairList pairs;
  std::vector<IndexPair> stack{{0, n - 1}};
  while (!stack.empty()) {
    const auto [i, j] = stack.back();
    stack.pop_back();
    if (i >= j) continue;
    const int m = move[at(i, j)];
    if (m == LEFT_UNPAIRED) {
      stack.emplace_back(i + 1, j);
    } else if (m == RIGHT_UNPAIRED) {
      stack.emplace_back(i, j - 1);
    } else if (m == PAIRED) {
      pairs.emplace_back(i, j);
      stack.emplace_back(i + 1, j - 1);
    } else if (m >= 0) {
      stack.emplace_back(i, m);
      stack.emplace_back(m + 1, j);
    }
  }
  std::sort(pairs.begin(), pairs.end());
  return {_dot_from_pairs(n, pairs), energy[at(0, n - 1)], pairs};
}

}  // namespace coilwork
