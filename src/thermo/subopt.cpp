// Wuchty's suboptimal enumeration. A partial structure carries a stack of intervals still to
// be decomposed, each bounded below by the minimum free energy matrices; a decomposition is
// followed only while the energy found so far plus the bounds of all pending intervals stays
// within the band. Every structure has exactly one decomposition:
//   exterior 1..j   = j unpaired | exterior 1..k-1, branch (k, j)
//   pair (i, j)     = hairpin | interior loop around one pair | quadruplex alone inside |
//                     multibranch: segment (i+1, u-1) with a branch, then branch at u
//   segment (i, j)  = j unpaired | [segment (i, k) or unpaired i..k or nothing], branch ending at j
//   segment1 (i, j) = j unpaired | branch (i, j)
// where a branch is a pair or a G-quadruplex.
#include "thermo/subopt.hpp"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include "thermo/gquad_enclosed.hpp"
#include "thermo/gquad_patterns.hpp"
#include "thermo/loops/energies.hpp"
#include "thermo/sequence.hpp"

namespace thermo {

namespace {

constexpr int BAND = GQUAD_MAX_BOX + 1;

enum class Kind : unsigned char { Exterior, Pair, Segment, Segment1, Quad };

struct Interval {
  int i;
  int j;
  Kind kind;
};

class Enumerator {
 public:
  using Visit = std::function<void(const std::string&, int)>;

  Enumerator(const FoldCompound& fc, int threshold, const Visit& visit);
  void run();

 private:
  int c(int i, int j) const {
    return (j <= i || !fc_.allowed_type(i, j)) ? INF : c_[fc_.index(i, j)];
  }
  int fml(int i, int j) const { return j <= i ? INF : fml_[fc_.index(i, j)]; }
  int fm1(int i, int j) const { return j <= i ? INF : fm1_[fc_.index(i, j)]; }
  int gq(int i, int j) const {
    return (gq_.empty() || j < i || j - i >= BAND)
               ? INF
               : gq_[static_cast<std::size_t>(i) * BAND + (j - i)];
  }
  int minimum(const Interval& t) const;

  void prepare_quadruplexes();
  void prepare_segment1();

  // Decomposes the top pending interval; `rest` is the sum of the bounds of all pending
  // intervals, `partial` the energy of the loops fixed so far.
  void step(int partial, int rest);
  // Follows one decomposition: loop energy `e` and the intervals it leaves.
  void branch(int partial, int others, int e, std::initializer_list<Interval> add);

  void exterior(int j, int partial, int others);
  void pair(int i, int j, int partial, int others);
  void segment(int i, int j, int partial, int others);
  void segment1(int i, int j, int partial, int others);
  void quadruplex(int i, int j, int partial, int others);

  const FoldCompound& fc_;
  const ScaledParameters& p_;
  const Constraints& cons_;
  const std::vector<std::int8_t>& s_;
  const std::vector<int>& c_;
  const std::vector<int>& fml_;
  const std::vector<int>& f5_;
  const int n_;
  const int threshold_;
  const Visit& visit_;
  const int quad_branch_;  // multibranch term of a quadruplex branch

  std::vector<int> fm1_;
  std::vector<int> gq_;
  std::vector<int> g_run_;
  std::string structure_;
  std::vector<Interval> pending_;
};

Enumerator::Enumerator(const FoldCompound& fc, int threshold, const Visit& visit)
    : fc_(fc),
      p_(fc.parameters()),
      cons_(fc.constraints()),
      s_(fc.encoding()),
      c_(fc.c_matrix()),
      fml_(fc.fml_matrix()),
      f5_(fc.f5()),
      n_(fc.length()),
      threshold_(threshold),
      visit_(visit),
      quad_branch_(loops::multibranch_stem(fc.parameters(), 0, -1, -1)),
      structure_(fc.length(), '.') {
  prepare_quadruplexes();
  prepare_segment1();
}

void Enumerator::prepare_quadruplexes() {
  if (!p_.model.gquad) return;
  g_run_ = gquads::g_runs(s_, n_);
  gq_.assign(static_cast<std::size_t>(n_ + 2) * BAND, INF);
  gquads::for_each_quadruplex(g_run_, n_, [&](int i, int j, int layers, int linkers) {
    int& cell = gq_[static_cast<std::size_t>(i) * BAND + (j - i)];
    cell = std::min(cell, loops::gquad(p_, layers, linkers));
  });
}

// Best segment of a multibranch loop whose only branch starts at i, followed by unpaired
// nucleotides up to j.
void Enumerator::prepare_segment1() {
  fm1_.assign(fc_.index(n_, n_) + 1, INF);
  for (int i = 1; i <= n_; ++i) {
    int previous = INF;
    for (int j = i + 1; j <= n_; ++j) {
      int e = INF;
      if (previous < INF && cons_.unpaired_permitted(j))
        e = previous + p_.ml_base + cons_.unpaired_energy(j, j);
      const int cij = c(i, j);
      if (cij < INF) e = std::min(e, cij + fc_.multibranch_stem_energy(i, j));
      const int g = gq(i, j);
      if (g < INF) e = std::min(e, g + quad_branch_);
      fm1_[fc_.index(i, j)] = e;
      previous = e;
    }
  }
}

int Enumerator::minimum(const Interval& t) const {
  switch (t.kind) {
    case Kind::Exterior:
      return f5_[t.j];
    case Kind::Pair:
      return c(t.i, t.j);
    case Kind::Segment:
      return fml(t.i, t.j);
    case Kind::Segment1:
      return fm1(t.i, t.j);
    case Kind::Quad:
      return gq(t.i, t.j);
  }
  return INF;
}

void Enumerator::run() {
  if (n_ < 1 || f5_[n_] >= INF) return;
  pending_.push_back({1, n_, Kind::Exterior});
  step(0, f5_[n_]);
}

void Enumerator::branch(int partial, int others, int e, std::initializer_list<Interval> add) {
  if (e >= INF) return;
  int rest = others;
  for (const Interval& t : add) {
    const int m = minimum(t);
    if (m >= INF) return;
    rest += m;
  }
  if (partial + e + rest > threshold_) return;
  std::size_t pushed = 0;
  for (const Interval& t : add) {
    if (t.kind == Kind::Exterior && t.j == 0) continue;  // nothing left of the chain
    pending_.push_back(t);
    ++pushed;
  }
  step(partial + e, rest);
  pending_.resize(pending_.size() - pushed);
}

void Enumerator::step(int partial, int rest) {
  if (pending_.empty()) {
    visit_(structure_, partial);
    return;
  }
  const Interval t = pending_.back();
  pending_.pop_back();
  const int others = rest - minimum(t);
  switch (t.kind) {
    case Kind::Exterior:
      exterior(t.j, partial, others);
      break;
    case Kind::Pair:
      pair(t.i, t.j, partial, others);
      break;
    case Kind::Segment:
      segment(t.i, t.j, partial, others);
      break;
    case Kind::Segment1:
      segment1(t.i, t.j, partial, others);
      break;
    case Kind::Quad:
      quadruplex(t.i, t.j, partial, others);
      break;
  }
  pending_.push_back(t);
}

void Enumerator::exterior(int j, int partial, int others) {
  if (cons_.unpaired_permitted(j))
    branch(partial, others, cons_.unpaired_energy(j, j), {{1, j - 1, Kind::Exterior}});
  for (int k = j - 1; k >= 1; --k) {
    if (f5_[k - 1] >= INF) continue;
    if (c(k, j) < INF)
      branch(partial, others, fc_.exterior_stem_energy(k, j),
             {{1, k - 1, Kind::Exterior}, {k, j, Kind::Pair}});
    if (gq(k, j) < INF)
      branch(partial, others, 0, {{1, k - 1, Kind::Exterior}, {k, j, Kind::Quad}});
  }
}

void Enumerator::pair(int i, int j, int partial, int others) {
  structure_[i - 1] = '(';
  structure_[j - 1] = ')';

  if (cons_.stretch_unpaired_permitted(i + 1, j - 1))
    branch(partial, others, fc_.hairpin_energy(i, j), {});

  // stacks, bulges and interior loops
  const int up5 = cons_.unpaired_run(i + 1);
  for (int k = i + 1; k <= i + MAXLOOP + 1 && k + MIN_HAIRPIN + 1 < j; ++k) {
    const int u1 = k - i - 1;
    if (u1 > up5) break;
    for (int l = j - 1; l > k + MIN_HAIRPIN; --l) {
      const int u2 = j - 1 - l;
      if (u1 + u2 > MAXLOOP) break;
      if (u2 > 0 && cons_.unpaired_run(l + 1) < u2) break;
      if (c(k, l) < INF)
        branch(partial, others, fc_.interior_energy(i, j, k, l), {{k, l, Kind::Pair}});
    }
  }

  // a G-quadruplex alone inside the pair, in the geometry the minimum free energy fold uses
  if (!gq_.empty() && i + GQUAD_MIN_BOX < j) {
    const int closing =
        loops::gquad_interior_closing(p_, pair_type_for_eval(s_[i], s_[j]), s_[i + 1], s_[j - 1]);
    auto consider = [&](int a, int b, int unpaired) {
      if (gq(a, b) >= INF) return;
      if (!cons_.stretch_unpaired_permitted(i + 1, a - 1) ||
          !cons_.stretch_unpaired_permitted(b + 1, j - 1))
        return;
      branch(partial, others, closing + loops::interior_length(p_, unpaired), {{a, b, Kind::Quad}});
    };
    for_each_enclosed_gquad(s_, i, j, consider);
  }

  // multibranch loops: first branches in (i+1, u-1), the last one starting at u
  if (j - i - 1 >= 2 * (MIN_HAIRPIN + 2)) {
    const int closing = fc_.multibranch_closing_energy(i, j);
    for (int u = i + 2; u <= j - 1; ++u) {
      if (fml(i + 1, u - 1) >= INF || fm1(u, j - 1) >= INF) continue;
      branch(partial, others, closing, {{i + 1, u - 1, Kind::Segment}, {u, j - 1, Kind::Segment1}});
    }
  }

  structure_[i - 1] = '.';
  structure_[j - 1] = '.';
}

void Enumerator::segment(int i, int j, int partial, int others) {
  if (cons_.unpaired_permitted(j))
    branch(partial, others, p_.ml_base + cons_.unpaired_energy(j, j), {{i, j - 1, Kind::Segment}});
  for (int b = i; b < j; ++b) {
    // the last branch: (b, j)
    for (int quad = 0; quad < 2; ++quad) {
      int eb = INF;
      Interval last{b, j, Kind::Pair};
      if (quad == 0) {
        if (c(b, j) < INF) eb = fc_.multibranch_stem_energy(b, j);
      } else {
        if (gq(b, j) < INF) eb = quad_branch_;
        last.kind = Kind::Quad;
      }
      if (eb >= INF) continue;
      if (b == i) {
        branch(partial, others, eb, {last});
        continue;
      }
      if (cons_.stretch_unpaired_permitted(i, b - 1))
        branch(partial, others, eb + p_.ml_base * (b - i) + cons_.unpaired_energy(i, b - 1),
               {last});
      if (fml(i, b - 1) < INF) branch(partial, others, eb, {{i, b - 1, Kind::Segment}, last});
    }
  }
}

void Enumerator::segment1(int i, int j, int partial, int others) {
  if (cons_.unpaired_permitted(j))
    branch(partial, others, p_.ml_base + cons_.unpaired_energy(j, j), {{i, j - 1, Kind::Segment1}});
  if (c(i, j) < INF)
    branch(partial, others, fc_.multibranch_stem_energy(i, j), {{i, j, Kind::Pair}});
  if (gq(i, j) < INF) branch(partial, others, quad_branch_, {{i, j, Kind::Quad}});
}

void Enumerator::quadruplex(int i, int j, int partial, int others) {
  gquads::for_each_pattern(g_run_, i, j, [&](int layers, int l0, int l1, int l2) {
    const int e = loops::gquad(p_, layers, l0 + l1 + l2);
    if (partial + e + others > threshold_) return;
    GQuad q;
    q.start = i;
    q.layers = layers;
    q.linkers[0] = l0;
    q.linkers[1] = l1;
    q.linkers[2] = l2;
    write_gquad(structure_, q);
    step(partial + e, others);
    for (int k = i; k <= j; ++k) structure_[k - 1] = '.';
  });
}

int band_threshold(const FoldCompound& fc, int delta_dcal) {
  if (delta_dcal < 0) throw std::invalid_argument("the energy band must not be negative");
  const int mfe = fc.f5()[fc.length()];
  // keep the sum far below the "impossible" mark however wide the band
  return mfe + std::min(delta_dcal, INF / 2);
}

}  // namespace

void subopt_visit(FoldCompound& fc, int delta_dcal,
                  const std::function<void(const std::string&, int)>& visit) {
  if (delta_dcal < 0) throw std::invalid_argument("the energy band must not be negative");
  fc.mfe();
  if (fc.f5()[fc.length()] >= INF) return;
  Enumerator enumerator(fc, band_threshold(fc, delta_dcal), visit);
  enumerator.run();
}

std::vector<SuboptimalStructure> subopt(FoldCompound& fc, int delta_dcal,
                                        const SuboptOptions& options) {
  std::vector<SuboptimalStructure> out;
  subopt_visit(fc, delta_dcal, [&](const std::string& structure, int energy) {
    if (options.max_structures && out.size() >= options.max_structures)
      throw std::runtime_error("more than " + std::to_string(options.max_structures) +
                               " structures lie in the energy band; narrow the band");
    out.push_back({structure, energy});
  });
  std::sort(out.begin(), out.end(), [](const SuboptimalStructure& a, const SuboptimalStructure& b) {
    return a.energy_dcal != b.energy_dcal ? a.energy_dcal < b.energy_dcal
                                          : a.structure < b.structure;
  });
  return out;
}

}  // namespace thermo
