#include "thermo/constraints.hpp"

#include <algorithm>

namespace thermo {

Constraints::Constraints(int length)
    : n_(length),
      no_pair_(length + 2, 0),
      partners_(length + 2),
      unpaired_run_(length + 2, 0),
      up_energy_(length + 2, 0),
      up_prefix_(length + 2, 0) {
  update_runs();
}

void Constraints::forbid_pairing(int i) {
  no_pair_[i] = 1;
  has_hard_ = true;
}

namespace {

// Whether applying forced pair g excludes pair f: f shares an end with g or crosses it.
bool excludes(const std::pair<int, int>& g, const std::pair<int, int>& f) {
  if (f == g) return false;
  const auto [i, j] = g;
  const auto [a, b] = f;
  if (a == i || a == j || b == i || b == j) return true;
  const bool a_inside = a > i && a < j;
  const bool b_inside = b > i && b < j;
  return a_inside != b_inside;
}

}  // namespace

void Constraints::force_pair(int i, int j) {
  has_hard_ = true;
  for (const auto& f : forced_)
    if (f == std::make_pair(i, j)) return;
  forced_.emplace_back(i, j);
  partners_[i].push_back(j);
  partners_[j].push_back(i);
  // Apply in order of the 5' end (ties in the order given); a pair survives unless a pair
  // applied later excludes it.
  std::vector<std::pair<int, int>> order = forced_;
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  active_.clear();
  for (std::size_t k = 0; k < order.size(); ++k) {
    bool survives = true;
    for (std::size_t later = k + 1; later < order.size() && survives; ++later)
      survives = !excludes(order[later], order[k]);
    if (survives) active_.push_back(order[k]);
  }
  update_runs();
}

bool Constraints::pair_forced(int i, int j) const {
  for (const auto& f : active_)
    if (f.first == i && f.second == j) return true;
  return false;
}

bool Constraints::pair_permitted(int i, int j) const {
  if (!has_hard_) return true;
  if (pair_forced(i, j)) return true;  // a forced pair overrides "x" at its ends
  if (no_pair_[i] || no_pair_[j]) return false;
  if (!partners_[i].empty() || !partners_[j].empty()) return false;  // incl. excluded forced pairs
  for (const auto& [a, b] : forced_) {
    const bool a_inside = a > i && a < j;
    const bool b_inside = b > i && b < j;
    if (a_inside != b_inside) return false;  // crosses a forced pair
  }
  return true;
}

void Constraints::for_each_excluded_pair(const std::function<void(int, int)>& visit) const {
  if (!has_hard_) return;
  for (int i = 1; i <= n_; ++i) {
    // Forced-pair ends seen between i and j whose partner lies outside [i, j].
    int open = 0;
    for (int j = i + 1; j <= n_; ++j) {
      const bool excluded = !pair_forced(i, j) && (no_pair_[i] || no_pair_[j] || open > 0 ||
                                                   !partners_[i].empty() || !partners_[j].empty());
      if (excluded) visit(i, j);
      // position j joins the interior for the next j
      for (int p : partners_[j]) {
        if (p > i && p < j)
          --open;  // closes a forced pair opened inside (i, j)
        else
          ++open;  // partner at or before i (never closes) or after j (closes later)
      }
    }
  }
}

void Constraints::add_unpaired_energy(int i, int dcal) {
  has_up_ = true;
  up_energy_[i] += dcal;
  for (int k = 1; k <= n_; ++k) up_prefix_[k] = up_prefix_[k - 1] + up_energy_[k];
}

void Constraints::update_runs() {
  unpaired_run_[n_ + 1] = 0;
  for (int k = n_; k >= 1; --k)
    unpaired_run_[k] = partners_[k].empty() ? unpaired_run_[k + 1] + 1 : 0;
}

}  // namespace thermo
