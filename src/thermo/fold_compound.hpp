#pragma once
// A fold compound: one sequence under one parameter set and one set of model details, with
// its constraints and, after mfe(), its dynamic-programming matrices. Value-based and
// independent of any other fold compound; use one per thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "thermo/constraints.hpp"
#include "thermo/model.hpp"
#include "thermo/params/parameter_set.hpp"
#include "thermo/params/scaled_parameters.hpp"
#include "thermo/sequence.hpp"

namespace thermo {

struct MfeResult {
  std::string structure;  // dot-bracket; G-quadruplex guanines as '+', the last one '~'
  int energy_dcal = INF;  // 0.01 kcal/mol; INF when no structure satisfies the constraints
  bool feasible = false;
  double energy() const { return energy_dcal / 100.0; }
};

// A G-quadruplex: 1-based first position, tetrad count and the three linker lengths.
struct GQuad {
  int start = 0;
  int layers = 0;
  int linkers[3] = {0, 0, 0};
  int end() const { return start + 4 * layers + linkers[0] + linkers[1] + linkers[2] - 1; }
};

class FoldCompound {
 public:
  // std::invalid_argument for a sequence outside the alphabet or invalid model details.
  FoldCompound(std::string_view sequence, std::shared_ptr<const ParameterSet> parameters,
               const ModelDetails& model = {});

  const std::string& sequence() const { return sequence_; }
  int length() const { return n_; }
  const ScaledParameters& parameters() const { return *params_; }
  // The raw parameter set given to the constructor.
  std::shared_ptr<const ParameterSet> parameter_set() const { return set_; }
  const ModelDetails& model() const { return params_->model; }
  const Constraints& constraints() const { return constraints_; }

  // ---- hard constraints (1-based positions) ----
  // A string of the sequence's length: 'x' keeps a position unpaired, '.' leaves it free.
  void hc_add_from_db(std::string_view constraint);
  void hc_add_up(int i);
  // Forces (i, j) in every loop context. std::invalid_argument with a message for a pair
  // out of range or enclosing fewer than 3 nucleotides. Pairs that cannot coexist show as
  // an infeasible mfe().
  void hc_add_bp(int i, int j);

  // ---- soft constraints ----
  // Adds `kcal` (kcal/mol) whenever position i is unpaired.
  void sc_add_up(int i, double kcal);
  void sc_set_generic_callback(LoopCallback callback);

  // Free energy of a structure in kcal/mol (100000.0 for an impossible one), with soft
  // constraints applied and hard constraints ignored. G-quadruplex marks ('+', '~') count
  // as unpaired when the model has no G-quadruplexes. std::invalid_argument for a structure
  // of another length, unbalanced brackets or a malformed G-quadruplex.
  double eval_structure(std::string_view structure) const;
  int eval_structure_dcal(std::string_view structure) const;

  // Minimum free energy structure under all constraints.
  MfeResult mfe();
  // The same, read again from the matrices the last mfe() filled (std::logic_error before).
  MfeResult mfe_structure_of_matrices() const;

  // ---- loop energies with soft constraints, as every algorithm uses them ----
  int hairpin_energy(int i, int j) const;
  int interior_energy(int i, int j, int k, int l) const;
  int multibranch_closing_energy(int i, int j) const;  // closing pair's own terms
  int multibranch_stem_energy(int i, int j) const;
  int exterior_stem_energy(int i, int j) const;
  // Pair (i, j) enclosing only the G-quadruplex [p, q], the quadruplex included.
  int gquad_interior_energy(int i, int j, int p, int q) const;
  // Most stable G-quadruplex spanning exactly [i, j]; INF if none.
  int gquad_energy(int i, int j) const;

  // Computes the permitted pair types and the quadruplex energies for the current
  // constraints; mfe() calls it. Call it again after adding constraints.
  void prepare();

  // ---- dynamic-programming matrices, filled by mfe() ----
  // c(i, j): pair (i, j) closing the best substructure; fml(i, j): part of a multibranch
  // loop with at least one branch; f5(j): exterior loop of 1..j.
  std::size_t index(int i, int j) const { return jindx_[j] + i; }
  const std::vector<int>& c_matrix() const { return c_; }
  const std::vector<int>& fml_matrix() const { return fml_; }
  const std::vector<int>& f5() const { return f5_; }
  // Pair type permitted at (i, j), i < j, after prepare(): 0 when (i, j) may not pair.
  int allowed_type(int i, int j) const {
    if (!ptype_.empty()) return ptype_[index(i, j)];
    return j - i > MIN_HAIRPIN ? pair_type(s_[i], s_[j]) : 0;
  }
  const std::vector<std::int8_t>& encoding() const { return s_; }

 private:
  int type_of(int i, int j) const;  // pair type for energies (non-canonical: 7)
  void prepare_pair_types();
  void prepare_gquads();
  void fill();
  int fill_pair(int i, int j, const int* dml_next);
  int interior_loops(int i, int j) const;
  template <bool Soft, bool Matrix>
  int interior_loops_impl(int i, int j) const;
  int gquad_interior_loops(int i, int j) const;
  int gquad_band(int a, int b) const;  // best quadruplex on [a, b] after prepare()
  int gquad_pattern(int i, int j, GQuad& out) const;

  struct Backtrack {
    enum Kind { Exterior, Multi, Pair, Quad };
    struct Item {
      int i;
      int j;
      Kind kind;
    };
    std::vector<Item> stack;
    std::string structure;
  };
  std::string backtrack(std::vector<GQuad>& quads) const;
  void backtrack_exterior(int j, Backtrack& bt) const;
  void backtrack_multi(int i, int j, Backtrack& bt) const;
  void backtrack_pair(int i, int j, Backtrack& bt) const;

  std::string sequence_;        // upper case as given
  std::string letters_;         // upper case, T written as U (special hairpins)
  std::vector<std::int8_t> s_;  // codes, 1-based
  int n_ = 0;
  std::shared_ptr<const ParameterSet> set_;
  std::shared_ptr<const ScaledParameters> params_;
  Constraints constraints_;

  std::vector<std::size_t> jindx_;
  std::vector<std::int8_t> ptype_;  // only under hard constraints; else from the sequence
  std::vector<int> c_;
  std::vector<int> fml_;
  std::vector<int> f5_;
  std::vector<int> gq_;     // band: gq_[i * (GQUAD_MAX_BOX + 1) + (j - i)]
  std::vector<int> g_run_;  // consecutive G's from each position
};

// The pair table of a dot-bracket (0 for unpaired) and its G-quadruplexes.
struct ParsedStructure {
  std::vector<int> pairs;  // 1-based, size n + 1
  std::vector<GQuad> quads;
  std::vector<int> quad_at;  // index + 1 of the quadruplex covering a position, else 0
};
ParsedStructure parse_structure(std::string_view structure);

// Writes G-quadruplexes into a dot-bracket the way ViennaRNA does: '+' on every guanine of
// a tetrad, '~' on the last one.
void write_gquad(std::string& structure, const GQuad& quad);

}  // namespace thermo
