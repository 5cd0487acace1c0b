// The quadsalt engine's scoring: input checks, the pair rule, dot-bracket conversions, wobble
// zipping, the salt ΔΔG (thermo's salt model, or a closed-form per-pair model), the coarse
// per-pair energy, helix and loop penalties, the topology score of a pair set and the small
// fallback dynamic program.
#include "coilwork/quadsalt/scoring.hpp"

#include "coilwork/buffer.hpp"

#include "thermo/dot_bracket.hpp"
#include "thermo/physical_constants.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace coilwork::quadsalt {

namespace {

using thermo::KELVIN_OFFSET;

// Fixed reference concentration of the monovalent logarithm (not a coefficient).
constexpr double MONOVALENT_REF_M = 0.001;

int closed_form_pair_count(const std::string& dot) {
  if (auto pairs = pairs_from_dot_bracket(dot)) return static_cast<int>(pairs->size());
  const auto marks = std::count_if(dot.begin(), dot.end(), [](char ch) { return ch != '.'; });
  return static_cast<int>(marks / 2);
}

bool is_wobble(char a, char b) {
  return (a == 'G' && (b == 'T' || b == 'U')) || ((a == 'T' || a == 'U') && b == 'G');
}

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

std::string normalize_nucleic(const std::string& raw, const std::string& nucleic_type) {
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

std::string normalize_dna(const std::string& raw) { return normalize_nucleic(raw, "dna"); }

std::string validate_inputs(const IonAwareModel& m, const std::string& seq, double temp_c,
                            double na_m, double mg_m, double k_m, double ca_m) {
  std::string sequence = normalize_nucleic(seq, m.nucleic_type);
  for (double v : {temp_c, na_m, mg_m, k_m, ca_m})
    if (!std::isfinite(v))
      throw std::invalid_argument("temperature and salt concentrations must be finite");
  for (double v : {na_m, mg_m, k_m, ca_m})
    if (v < 0.0) throw std::invalid_argument("salt concentrations must be non-negative");
  if (temp_c < -20.0 || temp_c > 120.0)
    throw std::invalid_argument("temperature out of plausible range (-20 to 120 °C)");
  return sequence;
}

bool can_pair(const IonAwareParams& p, std::string_view sequence, int i, int j) {
  if (i < 0 || j >= static_cast<int>(sequence.size()) || i >= j) return false;
  if (j - i - 1 < p.min_hairpin_loop) return false;
  return pair_thermo(sequence[i], sequence[j]).has_value();
}

std::optional<PairList> pairs_from_dot_bracket(std::string_view dot) {
  if (dot.find_first_not_of("().") != std::string_view::npos) return std::nullopt;
  thermo::BracketPairs brackets = thermo::read_brackets(dot);
  if (!brackets.balanced()) return std::nullopt;
  PairList pairs = std::move(brackets.pairs);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

std::string dot_from_pairs(int length, const PairList& pairs) {
  std::string dot(static_cast<std::size_t>(std::max(length, 0)), '.');
  for (const auto& [i, j] : pairs) {
    if (i >= 0 && i < length) dot[i] = '(';
    if (j >= 0 && j < length) dot[j] = ')';
  }
  return dot;
}

std::pair<WcFold, int> zip_wobble_pairs(const IonAwareParams& p, std::string_view sequence,
                                        const std::string& dot, const PairList& pairs) {
  if (!p.wobble_pairs || pairs.empty()) return {WcFold{dot, 0.0, pairs}, 0};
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
      if (b - a - 1 < p.min_hairpin_loop) continue;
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
  return {WcFold{dot_from_pairs(n, current), 0.0, current}, added};
}

// ---- Closed-form salt model ----

double salt_ddg(const IonAwareParams& p, int n_pairs, double na_m, double mg_m, double k_m,
                double ca_m) {
  if (n_pairs <= 0) return 0.0;
  double per_pair = 0.0;
  const double mono = na_m + k_m;
  if (mono > 0.0) per_pair -= p.monovalent_pair_kcal * std::log10(1.0 + mono / MONOVALENT_REF_M);
  const double di = mg_m + CA_AS_MG * ca_m;
  if (di > 0.0) {
    const double saturation = di / (di + p.divalent_sat_m);
    const double logarithm = std::log10(1.0 + di / p.divalent_ref_m);
    per_pair -= p.divalent_pair_kcal * std::sqrt(saturation * logarithm);
  }
  return n_pairs * per_pair;
}

// ---- Salt function over thermo ----

SaltFunction salt_ddg_fn(const IonAwareParams& p, const std::string& sequence,
                         const IonConditions& c) {
  const auto exact = thermo_salt_function(sequence, c);
  return [p, exact, c](const std::string& dot) {
    if (exact) {
      if (auto value = exact(dot)) return *value;
    }
    return salt_ddg(p, closed_form_pair_count(dot), c.na_m, c.mg_m, c.k_m, c.ca_m);
  };
}

// ---- Per-pair energies and penalties ----

bool is_stack(std::string_view sequence, int i, int j) {
  const int n = static_cast<int>(sequence.size());
  return i > 0 && j + 1 < n && pair_thermo(sequence[i - 1], sequence[j + 1]).has_value();
}

double pair_energy(const IonAwareParams& p, std::string_view sequence, int i, int j,
                   const IonConditions& c, bool include_long_pair_penalty) {
  const auto thermo = pair_thermo(sequence[i], sequence[j]);
  if (!thermo) return std::numeric_limits<double>::infinity();
  double energy = thermo->enthalpy - (c.temp_c + KELVIN_OFFSET) * thermo->entropy;
  energy += salt_ddg(p, 1, c.na_m, c.mg_m, c.k_m, c.ca_m);
  if (include_long_pair_penalty) {
    const int span = j - i - 1;
    energy += std::max(0, span - p.long_pair_penalty_start_nt) * p.long_pair_penalty_kcal_per_nt;
  }
  if (is_stack(sequence, i, j)) energy -= p.stack_bonus_kcal;
  return energy;
}

double helix_start_penalty(const IonAwareParams& p, std::string_view sequence, int i, int j) {
  const int n = static_cast<int>(sequence.size());
  if (i > 0 && j + 1 < n && can_pair(p, sequence, i - 1, j + 1)) return 0.0;
  return p.helix_initiation_kcal;
}

int innermost_loop_size(int i, int j, const PairSet& pairs) {
  int left = i + 1;
  int right = j - 1;
  while (left < right && pairs.count({left, right})) {
    ++left;
    --right;
  }
  return std::max(0, right - left + 1);
}

double loop_entropy_penalty(int loop_nt) {
  if (loop_nt <= 0) return 0.0;
  return 0.12 * std::log(loop_nt + 1.0) + std::max(0, loop_nt - 12) * 0.04;
}

std::optional<double> score_pair_topology(const IonAwareParams& p, std::string_view sequence,
                                          const PairList& pairs, const IonConditions& c) {
  for (const auto& [i, j] : pairs)
    if (!can_pair(p, sequence, i, j)) return std::nullopt;
  const PairSet set(pairs.begin(), pairs.end());
  double energy = 0.0;
  for (const auto& [i, j] : pairs) energy += pair_energy(p, sequence, i, j, c, false);
  for (const auto& [i, j] : pairs) {
    if (set.count({i - 1, j + 1})) continue;
    energy += p.helix_initiation_kcal + loop_entropy_penalty(innermost_loop_size(i, j, set));
  }
  return energy;
}

// ---- Fallback dynamic program ----

WcFold solve(const IonAwareParams& p, std::string_view sequence, const IonConditions& c,
             const PairSet& forbidden) {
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
      if (!forbidden.count({i, j}) && can_pair(p, sequence, i, j)) {
        const double inner = i + 1 <= j - 1 ? energy[at(i + 1, j - 1)] : 0.0;
        const double paired = inner + pair_energy(p, sequence, i, j, c, true) +
                              helix_start_penalty(p, sequence, i, j);
        if (paired < best) {
          best = paired;
          best_move = PAIRED;
        }
      }
      for (int k = i; k < j; ++k) {
        const double split = energy[at(i, k)] + energy[at(k + 1, j)] + p.bifurcation_penalty_kcal;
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
  return {dot_from_pairs(n, pairs), energy[at(0, n - 1)], pairs};
}

}  // namespace coilwork::quadsalt
