#include "coilwork/vienna/viennarna_engine.hpp"

#include "coilwork/vienna/vienna_services.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>
#include <vector>

#include "coilwork/g4/gquad_motifs.hpp"
#include "thermo/params/parameter_set.hpp"

namespace coilwork {

NucleicParameters nucleic_parameters(const std::string& nucleic_type, const std::string& seq) {
  NucleicParameters out;
  const bool dna = nucleic_type == "dna";
  if (!dna && nucleic_type != "rna")
    throw std::invalid_argument("nucleic_type must be 'dna' or 'rna'");
  out.parameters = dna ? thermo::dna_mathews2004() : thermo::rna_turner2004();
  out.name = dna ? "DNA_Mathews2004" : "RNA_Turner2004";
  out.working_sequence.reserve(seq.size());
  for (unsigned char c : seq) {
    char u = static_cast<char>(std::toupper(c));
    if (dna && u == 'U') u = 'T';
    if (!dna && u == 'T') u = 'U';
    out.working_sequence += u;
  }
  return out;
}

thermo::ModelDetails vienna_model_details(double temp_c, double salt_input_m, bool gquad) {
  thermo::ModelDetails md;
  md.temperature = temp_c;
  md.salt = std::max(salt_input_m, 0.0001);
  md.gquad = gquad;
  return md;
}

thermo::FoldCompound ViennaFoldSetup::make_fold_compound() const {
  thermo::FoldCompound fc(working_sequence, parameters, model);
  if (mg2_callback) fc.sc_set_generic_callback(*mg2_callback);
  return fc;
}

thermo::LoopCallback make_mg2_callback(double mg_m, const Mg2BiasParams& params) {
  const Mg2LoopBonus bonus = make_mg2_loop_bonus(mg_m, params);
  return [bonus](int, int, int, int, thermo::Decomposition kind) {
    switch (kind) {
      case thermo::Decomposition::Hairpin:
        return bonus(LoopKind::Hairpin);
      case thermo::Decomposition::Interior:
        return bonus(LoopKind::Interior);
      case thermo::Decomposition::Multibranch:
        return bonus(LoopKind::Multibranch);
    }
    return bonus(LoopKind::Other);
  };
}

// ---- common pipeline ----

ViennaRNAEngineBase::ViennaRNAEngineBase(
    std::string nucleic_type, bool gquad,
    const std::optional<GQuadCationBiasParams>& gquad_cation_params,
    const std::optional<GQuadCationBiasParams>& gquad_k_params)
    : nucleic_type_(std::move(nucleic_type)),
      gquad_(gquad),
      gquad_cation_params_(gquad_cation_params ? *gquad_cation_params
                           : gquad_k_params    ? *gquad_k_params
                                               : GQuadCationBiasParams{}) {
  if (nucleic_type_ != "dna" && nucleic_type_ != "rna")
    throw std::invalid_argument("nucleic_type must be 'dna' or 'rna'");
}

ViennaFoldSetup ViennaRNAEngineBase::setup(const std::string& seq, double temp_c, double na_m,
                                           double mg_m, double k_m) const {
  NucleicParameters np = nucleic_parameters(nucleic_type_, seq);
  ViennaFoldSetup s;
  s.working_sequence = std::move(np.working_sequence);
  // The channel-site cation term lives inside the quadruplex energy, so it takes part in the
  // structure choice, the suboptimal band and the pair probabilities alike.
  const Buffer buffer{.temp_c = temp_c, .na_m = na_m, .mg_m = mg_m, .k_m = k_m, .ca_m = 0.0};
  s.parameters = gquad_ ? with_gquad_site_shift(std::move(np.parameters),
                                                gquad_site_shift_dcal(buffer, gquad_cation_params_))
                        : std::move(np.parameters);
  s.parameter_set_name = std::move(np.name);
  s.salt_input_m = salt_input(na_m + k_m, mg_m);
  s.model = vienna_model_details(temp_c, s.salt_input_m, gquad_);
  s.mg2_callback = loop_callback(mg_m);
  return s;
}

FoldResult ViennaRNAEngineBase::fold(const std::string& seq, const Buffer& buffer,
                                     const FoldOptions& options) const {
  const double temp_c = buffer.temp_c, na_m = buffer.na_m, mg_m = buffer.mg_m, k_m = buffer.k_m;
  const ViennaFoldSetup s = setup(seq, temp_c, na_m, mg_m, k_m);
  const long long n = static_cast<long long>(s.working_sequence.size());

  std::vector<long long> valid;
  for (long long p : options.prefer_unpaired_positions)
    if (p >= 1 && p <= n) valid.push_back(p);

  // Safety check: a motif that pairs with itself in the unbiased fold is more likely a binding
  // stem than a binding loop, and forbidding it to pair would fold a different molecule.
  std::string effective_mode = options.prefer_unpaired_mode;
  bool downgraded = false;
  double fraction = 0.0;
  if (!valid.empty() && options.prefer_unpaired_mode == "hard" &&
      options.hard_safety_threshold <= 1.0) {
    thermo::FoldCompound unbiased = s.make_fold_compound();
    fraction = intra_motif_paired_fraction(unbiased.mfe().structure, valid);
    if (fraction >= options.hard_safety_threshold) {
      effective_mode = "soft";
      downgraded = true;
    }
  }

  thermo::FoldCompound fc = s.make_fold_compound();
  if (!valid.empty() && effective_mode == "hard") {
    std::string constraint(s.working_sequence.size(), '.');
    for (long long p : valid) constraint[p - 1] = 'x';
    fc.hc_add_from_db(constraint);
  } else if (!valid.empty() && options.prefer_unpaired_bonus_kcal > 0) {
    for (long long p : valid)
      fc.sc_add_up(static_cast<int>(p), -options.prefer_unpaired_bonus_kcal);
  }

  const thermo::MfeResult mfe = fc.mfe();
  const bool has_gquad = mfe.structure.find('+') != std::string::npos;
  // These engines take no Ca2+. The term is already inside the MFE energy; reported for the notes
  // and the result.
  const Buffer without_calcium{.temp_c = temp_c, .na_m = na_m, .mg_m = mg_m, .k_m = k_m};
  const double correction =
      gquad_ ? gquad_cation_correction(mfe.structure, without_calcium, gquad_cation_params_) : 0.0;

  ViennaNoteFacts facts;
  facts.parameter_set = s.parameter_set_name;
  facts.gquad = gquad_;
  facts.monovalent_m = na_m + k_m;
  facts.mg_m = mg_m;
  facts.salt_input_m = s.salt_input_m;
  facts.positions_passed = options.prefer_unpaired_positions.size();
  facts.downgraded = downgraded;
  facts.intra_fraction = fraction;
  facts.safety_threshold = options.hard_safety_threshold;
  facts.effective_hard = effective_mode == "hard";
  facts.bonus_kcal = options.prefer_unpaired_bonus_kcal;
  facts.has_gquad = has_gquad;
  facts.correction_kcal = correction;
  facts.cation_params = gquad_cation_params_;
  describe(facts);

  FoldResultFields r;
  r.sequence = s.working_sequence;
  r.temp_c = temp_c;
  r.na_m = na_m;
  r.mg_m = mg_m;
  r.k_m = k_m;
  r.dg_kcal_mol = mfe.energy();
  r.dot_bracket = mfe.structure;
  r.engine_name = name();
  r.has_gquad = has_gquad;
  r.gquad_cation_dg_kcal_mol = correction;
  r.backend = "viennarna";
  r.model_version = "coilwork_v0_3_viennarna";
  r.pseudoknots = false;
  r.g4_motifs = find_g4_motifs(s.working_sequence);
  r.notes = compose_viennarna_notes(facts);
  return FoldResult(std::move(r));
}

SuboptimalBand ViennaRNAEngineBase::enumerate_own_suboptimals(const std::string& sequence,
                                                              const Buffer& b,
                                                              double max_delta_kcal, int limit,
                                                              const ProgressCallback&) const {
  return vienna_wuchty_suboptimals(*this, sequence, b, max_delta_kcal, limit);
}

ForcedPairRun ViennaRNAEngineBase::fold_with_forced_pairs(
    const std::string& sequence, const Buffer& b,
    const std::vector<std::pair<int, int>>& forced_pairs, std::optional<double> band_delta_kcal,
    int band_limit) const {
  const ViennaFoldSetup s = setup(sequence, b.temp_c, b.na_m, b.mg_m, b.k_m);
  const bool no_band = capabilities().band_without_mg && b.mg_m > 0;
  ForcedPairRun run = forced_pair_run(
      [&s](bool gquad) {
        ViennaFoldSetup chosen = s;
        chosen.model.gquad = gquad;
        return chosen.make_fold_compound();
      },
      gquad_, forced_pairs, no_band ? std::nullopt : band_delta_kcal, band_limit);
  if (no_band && band_delta_kcal)
    run.band = {{},
                SuboptimalSearch({.method = "disabled_for_viennarna+mg2",
                                  .max_delta_kcal_mol = *band_delta_kcal,
                                  .requested_limit = band_limit,
                                  .exhaustive = false,
                                  .total_in_band = 0})};
  return run;
}

std::optional<double> ViennaRNAEngineBase::evaluate_structure(
    const std::string& sequence, const Buffer& b, const std::string& dot_bracket) const {
  return setup(sequence, b.temp_c, b.na_m, b.mg_m, b.k_m)
      .make_fold_compound()
      .eval_structure(dot_bracket);
}

// ---- "viennarna" ----

ViennaRNAEngine::ViennaRNAEngine(std::string nucleic_type, bool gquad,
                                 const std::optional<GQuadCationBiasParams>& gquad_cation_params,
                                 const std::optional<GQuadCationBiasParams>& gquad_k_params)
    : ViennaRNAEngineBase(std::move(nucleic_type), gquad, gquad_cation_params, gquad_k_params) {}

double ViennaRNAEngine::salt_input(double monovalent_m, double mg_m) const {
  return mg_m > 0 ? na_equivalent_m({.na_m = monovalent_m, .mg_m = mg_m, .k_m = 0.0, .ca_m = 0.0})
                  : monovalent_m;
}

std::optional<thermo::LoopCallback> ViennaRNAEngine::loop_callback(double) const {
  return std::nullopt;
}

void ViennaRNAEngine::describe(ViennaNoteFacts& facts) const { facts.mg2_engine = false; }

// ---- "viennarna+mg2" ----

ViennaRNAMg2Engine::ViennaRNAMg2Engine(
    std::string nucleic_type, bool gquad, const std::optional<Mg2BiasParams>& mg2_params,
    const std::optional<GQuadCationBiasParams>& gquad_cation_params,
    const std::optional<GQuadCationBiasParams>& gquad_k_params)
    : ViennaRNAEngineBase(std::move(nucleic_type), gquad, gquad_cation_params, gquad_k_params),
      mg2_params_(mg2_params.value_or(Mg2BiasParams{})) {}

double ViennaRNAMg2Engine::salt_input(double monovalent_m, double) const { return monovalent_m; }

std::optional<thermo::LoopCallback> ViennaRNAMg2Engine::loop_callback(double mg_m) const {
  if (mg_m > 0) return make_mg2_callback(mg_m, mg2_params_);
  return std::nullopt;
}

void ViennaRNAMg2Engine::describe(ViennaNoteFacts& facts) const {
  facts.mg2_engine = true;
  facts.mg2_params = mg2_params_;
}

}  // namespace coilwork
