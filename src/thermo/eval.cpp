// Free energy of a given structure: the sum of its loop energies.
#include <stdexcept>

#include "thermo/fold_compound.hpp"
#include "thermo/loops/energies.hpp"

namespace thermo {

namespace {

int add_or_inf(int a, int b) { return (a >= INF || b >= INF) ? INF : a + b; }

// What a loop holds between its closing pair (or the chain ends): branches, quadruplexes
// and unpaired positions.
struct LoopContent {
  std::vector<std::pair<int, int>> pairs;
  std::vector<const GQuad*> quads;
  int unpaired = 0;
  int unpaired_energy = 0;
};

LoopContent scan_loop(const ParsedStructure& ps, const Constraints& constraints, int from, int to) {
  LoopContent content;
  for (int p = from; p <= to; ++p) {
    if (ps.pairs[p] > p) {
      content.pairs.emplace_back(p, ps.pairs[p]);
      p = ps.pairs[p];
    } else if (ps.quad_at[p]) {
      const GQuad& q = ps.quads[ps.quad_at[p] - 1];
      content.quads.push_back(&q);
      p = q.end();
    } else {
      ++content.unpaired;
      content.unpaired_energy += constraints.unpaired_energy(p, p);
    }
  }
  return content;
}

int quad_energy(const ScaledParameters& p, const GQuad& q) {
  return loops::gquad(p, q.layers, q.linkers[0] + q.linkers[1] + q.linkers[2]);
}

}  // namespace

double FoldCompound::eval_structure(std::string_view structure) const {
  return eval_structure_dcal(structure) / 100.0;
}

int FoldCompound::eval_structure_dcal(std::string_view structure) const {
  if (static_cast<int>(structure.size()) != n_)
    throw std::invalid_argument("structure length " + std::to_string(structure.size()) +
                                " differs from sequence length " + std::to_string(n_));
  // Without G-quadruplexes in the model their marks are unpaired nucleotides, as in RNAlib.
  std::string plain;
  if (!params_->model.gquad && structure.find_first_of("+~") != std::string_view::npos) {
    plain.assign(structure);
    for (char& ch : plain)
      if (ch == '+' || ch == '~') ch = '.';
    structure = plain;
  }
  const ParsedStructure ps = parse_structure(structure);
  const ScaledParameters& p = *params_;

  // exterior loop
  const LoopContent ext = scan_loop(ps, constraints_, 1, n_);
  int total = ext.unpaired_energy;
  for (const auto& [i, j] : ext.pairs) total = add_or_inf(total, exterior_stem_energy(i, j));
  for (const GQuad* q : ext.quads) total = add_or_inf(total, quad_energy(p, *q));

  // every loop closed by a pair
  for (int i = 1; i <= n_; ++i) {
    const int j = ps.pairs[i];
    if (j <= i) continue;
    const LoopContent in = scan_loop(ps, constraints_, i + 1, j - 1);
    int e = 0;
    if (in.pairs.empty() && in.quads.empty()) {
      e = hairpin_energy(i, j);
    } else if (in.pairs.size() == 1 && in.quads.empty()) {
      e = interior_energy(i, j, in.pairs[0].first, in.pairs[0].second);
    } else if (in.pairs.empty() && in.quads.size() == 1) {
      // a quadruplex alone inside a pair forms an interior-loop-like loop
      e = loops::gquad_interior(p, type_of(i, j), s_[i + 1], s_[j - 1], in.unpaired) +
          quad_energy(p, *in.quads[0]);
    } else {
      e = multibranch_closing_energy(i, j) + in.unpaired * p.ml_base + in.unpaired_energy;
      for (const auto& [k, l] : in.pairs) e += multibranch_stem_energy(k, l);
      for (const GQuad* q : in.quads)
        e = add_or_inf(e, loops::multibranch_stem(p, 0, -1, -1) + quad_energy(p, *q));
    }
    total = add_or_inf(total, e);
  }
  return total;
}

}  // namespace thermo
