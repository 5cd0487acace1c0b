#include "thermo/fold_compound.hpp"

#include <cmath>
#include <stdexcept>

#include "thermo/dot_bracket.hpp"
#include "thermo/gquad_patterns.hpp"
#include "thermo/loops/energies.hpp"
#include "thermo/sequence.hpp"

namespace thermo {

FoldCompound::FoldCompound(std::string_view sequence,
                           std::shared_ptr<const ParameterSet> parameters,
                           const ModelDetails& model)
    : sequence_(normalize_sequence(sequence)), set_(std::move(parameters)) {
  if (!set_) throw std::invalid_argument("no parameter set given");
  n_ = static_cast<int>(sequence_.size());
  letters_ = sequence_;
  for (char& ch : letters_)
    if (ch == 'T') ch = 'U';
  s_ = encode_sequence(sequence_);
  // Neighbours past the ends wrap around, as the reference encoding does; loops of a linear
  // molecule never read them except in table entries no result depends on.
  s_[0] = s_[n_];
  s_[n_ + 1] = s_[1];
  params_ = ScaledParameters::create(*set_, model, n_);
  constraints_ = Constraints(n_);
}

// ---------------------------------------------------------------- constraints

void FoldCompound::hc_add_from_db(std::string_view constraint) {
  if (static_cast<int>(constraint.size()) != n_)
    throw std::invalid_argument("constraint length " + std::to_string(constraint.size()) +
                                " differs from sequence length " + std::to_string(n_));
  for (int k = 0; k < n_; ++k) {
    const char ch = constraint[k];
    if (ch == 'x')
      constraints_.forbid_pairing(k + 1);
    else if (ch != '.')
      throw std::invalid_argument(std::string("invalid character '") + ch +
                                  "' in constraint at position " + std::to_string(k + 1) +
                                  " (expected '.' or 'x')");
  }
}

void FoldCompound::hc_add_up(int i) {
  if (i < 1 || i > n_)
    throw std::invalid_argument("position " + std::to_string(i) + " is out of range 1.." +
                                std::to_string(n_));
  constraints_.forbid_pairing(i);
}

void FoldCompound::hc_add_bp(int i, int j) {
  std::string pair(1, '(');
  pair.append(std::to_string(i)).append(1, ',').append(std::to_string(j)).append(1, ')');
  if (i < 1 || j <= i || j > n_)
    throw std::invalid_argument("forced pair " + pair + " is out of range for a sequence of " +
                                std::to_string(n_) + " nucleotides");
  if (j - i - 1 < MIN_HAIRPIN)
    throw std::invalid_argument("forced pair " + pair + " encloses fewer than " +
                                std::to_string(MIN_HAIRPIN) + " nucleotides");
  constraints_.force_pair(i, j);
}

void FoldCompound::sc_add_up(int i, double kcal) {
  if (i < 1 || i > n_)
    throw std::invalid_argument("position " + std::to_string(i) + " is out of range 1.." +
                                std::to_string(n_));
  if (!std::isfinite(kcal)) throw std::invalid_argument("unpaired energy must be finite");
  // single-precision rounding, half away from zero, as the reference stores these values
  constraints_.add_unpaired_energy(i,
                                   static_cast<int>(std::roundf(static_cast<float>(kcal * 100.))));
}

void FoldCompound::sc_set_generic_callback(LoopCallback callback) {
  constraints_.set_callback(std::move(callback));
}

// ---------------------------------------------------------------- loop energies

int FoldCompound::type_of(int i, int j) const { return pair_type_for_eval(s_[i], s_[j]); }

int FoldCompound::hairpin_energy(int i, int j) const {
  const int e = loops::hairpin(*params_, j - i - 1, type_of(i, j), s_[i + 1], s_[j - 1],
                               letters_.data() + i - 1);
  if (e >= INF) return INF;
  return e + constraints_.unpaired_energy(i + 1, j - 1) +
         constraints_.callback(i, j, i, j, Decomposition::Hairpin);
}

int FoldCompound::interior_energy(int i, int j, int k, int l) const {
  const int e = loops::interior(*params_, k - i - 1, j - l - 1, type_of(i, j), type_of(l, k),
                                s_[i + 1], s_[j - 1], s_[k - 1], s_[l + 1]);
  return e + constraints_.unpaired_energy(i + 1, k - 1) +
         constraints_.unpaired_energy(l + 1, j - 1) +
         constraints_.callback(i, j, k, l, Decomposition::Interior);
}

int FoldCompound::multibranch_closing_energy(int i, int j) const {
  return loops::multibranch_stem(*params_, type_of(j, i), s_[j - 1], s_[i + 1]) +
         params_->ml_closing +
         constraints_.callback(i, j, i + 1, j - 1, Decomposition::Multibranch);
}

int FoldCompound::multibranch_stem_energy(int i, int j) const {
  return loops::multibranch_stem(*params_, type_of(i, j), s_[i - 1], s_[j + 1]);
}

int FoldCompound::exterior_stem_energy(int i, int j) const {
  return loops::exterior_stem(*params_, type_of(i, j), i > 1 ? s_[i - 1] : -1,
                              j < n_ ? s_[j + 1] : -1);
}

int FoldCompound::gquad_interior_energy(int i, int j, int p, int q) const {
  const int g = gquad_energy(p, q);
  if (g >= INF) return INF;
  const int unpaired = (p - i - 1) + (j - q - 1);
  return loops::gquad_interior(*params_, type_of(i, j), s_[i + 1], s_[j - 1], unpaired) + g;
}

int FoldCompound::gquad_energy(int i, int j) const {
  if (!gq_.empty() && i >= 1 && j <= n_) return gquad_band(i, j);
  GQuad ignored;
  return gquad_pattern(i, j, ignored);
}

// Enumerates the quadruplexes spanning [i, j] in the reference order (most tetrads first,
// then shortest first and second linkers) and returns the lowest energy; `out` receives the
// first quadruplex reaching it.
int FoldCompound::gquad_pattern(int i, int j, GQuad& out) const {
  const int span = j - i + 1;
  if (i < 1 || j > n_ || span < GQUAD_MIN_BOX || span > GQUAD_MAX_BOX) return INF;
  // The runs of guanines: prepared with the quadruplex band, else counted on demand.
  struct Runs {
    const std::vector<std::int8_t>& s;
    int n;
    int operator[](int k) const {
      int r = 0;
      while (k + r <= n && s[k + r] == NUC_G) ++r;
      return r;
    }
  };
  int best = INF;
  const auto visit = [&](int layers, int l0, int l1, int l2) {
    const int e = loops::gquad(*params_, layers, l0 + l1 + l2);
    if (e < best) {
      best = e;
      out.start = i;
      out.layers = layers;
      out.linkers[0] = l0;
      out.linkers[1] = l1;
      out.linkers[2] = l2;
    }
  };
  if (static_cast<int>(g_run_.size()) == n_ + 2)
    gquads::for_each_pattern(g_run_, i, j, visit);
  else
    gquads::for_each_pattern(Runs{s_, n_}, i, j, visit);
  return best;
}

// ---------------------------------------------------------------- dot-brackets

ParsedStructure parse_structure(std::string_view structure) {
  const int n = static_cast<int>(structure.size());
  ParsedStructure out;
  out.pairs.assign(n + 1, 0);
  out.quad_at.assign(n + 1, 0);
  const BracketPairs brackets = read_brackets(structure);
  for (const auto& [i, j] : brackets.pairs) {
    out.pairs[i + 1] = j + 1;
    out.pairs[j + 1] = i + 1;
  }
  // The first unbalanced ')' is reported where the scan meets it, before later faults.
  const int stray_close = brackets.unmatched_close.empty() ? -1 : brackets.unmatched_close[0] + 1;
  auto is_mark = [&](int k) {  // 1-based
    return k <= n && (structure[k - 1] == '+' || structure[k - 1] == '~');
  };
  for (int k = 1; k <= n; ++k) {
    const char ch = structure[k - 1];
    if (ch == '(') {
      continue;
    } else if (ch == ')') {
      if (k == stray_close)
        throw std::invalid_argument("unbalanced brackets in structure: ')' at position " +
                                    std::to_string(k) + " has no partner");
    } else if (ch == '+' || ch == '~') {
      if (out.quad_at[k]) continue;
      // four runs of equally many marks separated by unpaired linkers
      GQuad q;
      q.start = k;
      int pos = k;
      int layers = 0;
      while (is_mark(pos + layers)) ++layers;
      const std::string where = "malformed G-quadruplex at position " + std::to_string(k);
      for (int run = 0; run < 4; ++run) {
        int len = 0;
        while (is_mark(pos + len) && len < layers) ++len;
        if (len != layers) throw std::invalid_argument(where);
        for (int x = pos; x < pos + len; ++x)
          out.quad_at[x] = static_cast<int>(out.quads.size()) + 1;
        pos += len;
        if (run == 3) break;
        int linker = 0;
        while (pos + linker <= n && structure[pos + linker - 1] == '.') ++linker;
        if (linker < GQUAD_MIN_LINKER || linker > GQUAD_MAX_LINKER || !is_mark(pos + linker))
          throw std::invalid_argument(where);
        q.linkers[run] = linker;
        pos += linker;
      }
      if (layers < GQUAD_MIN_STACK || layers > GQUAD_MAX_STACK) throw std::invalid_argument(where);
      q.layers = layers;
      out.quads.push_back(q);
    } else if (ch != '.') {
      throw std::invalid_argument(std::string("invalid character '") + ch +
                                  "' in structure at position " + std::to_string(k));
    }
  }
  if (!brackets.unmatched_open.empty())
    throw std::invalid_argument("unbalanced brackets in structure: '(' at position " +
                                std::to_string(brackets.unmatched_open.back() + 1) +
                                " has no partner");
  return out;
}

void write_gquad(std::string& structure, const GQuad& quad) {
  int pos = quad.start;
  for (int run = 0; run < 4; ++run) {
    for (int k = 0; k < quad.layers; ++k) structure[pos - 1 + k] = '+';
    pos += quad.layers + (run < 3 ? quad.linkers[run] : 0);
  }
  structure[quad.end() - 1] = '~';
}

}  // namespace thermo
