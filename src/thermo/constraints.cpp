#include "thermo/constraints.hpp"

namespace thermo {

Constraints::Constraints(int length)
    : n_(length),
      no_pair_(length + 2, 0),
      partner_(length + 2, 0),
      unpaired_run_(length + 2, 0),
      up_energy_(length + 2, 0),
      up_prefix_(length + 2, 0) {
  update_runs();
}

void Constraints::forbid_pairing(int i) {
  no_pair_[i] = 1;
  has_hard_ = true;
}

void Constraints::force_pair(int i, int j) {
  has_hard_ = true;
  if (partner_[i] == j && partner_[j] == i) return;
  forced_.emplace_back(i, j);
  // An end already bound to another partner can satisfy neither constraint.
  partner_[i] = partner_[i] == 0 ? j : -1;
  partner_[j] = partner_[j] == 0 ? i : -1;
  update_runs();
}

bool Constraints::pair_permitted(int i, int j) const {
  if (!has_hard_) return true;
  if (no_pair_[i] || no_pair_[j]) return false;
  if (partner_[i] != 0 || partner_[j] != 0) return pair_forced(i, j);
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
      bool excluded = no_pair_[i] || no_pair_[j] || open > 0;
      if (partner_[i] != 0 || partner_[j] != 0) excluded = !pair_forced(i, j);
      if (excluded) visit(i, j);
      // position j joins the interior for the next j
      const int p = partner_[j];
      if (p == -1) {
        ++open;  // a conflicting end can never be enclosed consistently
      } else if (p != 0) {
        if (p > i && p < j)
          --open;  // closes a forced pair opened inside (i, j)
        else
          ++open;  // partner before i (never closes) or after j (closes later)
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
    unpaired_run_[k] = partner_[k] != 0 ? 0 : unpaired_run_[k + 1] + 1;
}

}  // namespace thermo
