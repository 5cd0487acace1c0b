// The quadsalt engine's calls into outside components: the nearest-neighbour folders and
// thermo's salt evaluation with the shared DNA parameter set.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "coilwork/buffer.hpp"
#include "coilwork/nn/nnfold.hpp"
#include "coilwork/nn/nnfold_fast.hpp"
#include "coilwork/nn/seqfold_engine.hpp"
#include "coilwork/quadsalt/scoring.hpp"
#include "coilwork/vienna/viennarna_engine_corrections.hpp"
#include "thermo/fold_compound.hpp"
#include "thermo/params/parameter_set.hpp"
#include "thermo/physical_constants.hpp"

namespace coilwork::quadsalt {

namespace {

// The salt term always evaluates with the DNA Mathews 2004 set, whatever other engines
// fold with: parameter sets are values, so nothing here depends on earlier folds.
struct DnaParamsCache {
  std::mutex mutex;
  std::shared_ptr<const thermo::ParameterSet> params;
  int builds = 0;
};

DnaParamsCache& dna_params_cache() {
  static DnaParamsCache cache;
  return cache;
}

std::shared_ptr<const thermo::ParameterSet> shared_dna_params() {
  auto& cache = dna_params_cache();
  std::lock_guard lock(cache.mutex);
  if (!cache.params) {
    cache.params = thermo::dna_mathews2004();
    ++cache.builds;
  }
  return cache.params;
}

constexpr double MIN_BUFFER_SALT_M = 0.0001;

// The SantaLucia nearest-neighbour energies the salt term is added to hold at 1 M Na+.
constexpr double REFERENCE_SALT_M = 1.0;

}  // namespace

void ensure_dna_params_loaded() { (void)shared_dna_params(); }

void reset_dna_params_cache() {
  auto& cache = dna_params_cache();
  std::lock_guard lock(cache.mutex);
  cache.params.reset();
}

int dna_params_build_count() {
  auto& cache = dna_params_cache();
  std::lock_guard lock(cache.mutex);
  return cache.builds;
}

std::optional<WcFold> reference_fold(const std::string& sequence, double temp_c,
                                     const std::string& nucleic_type) {
  try {
    // Through this thread's refolder: the fold, its band and the selection's repeated folds
    // of one sequence share one fill.
    const auto elements = reference_elements(sequence, temp_c + thermo::KELVIN_OFFSET,
                                             nnfold::table_of_type(nucleic_type), {}, false);
    // The fold's nearest-neighbour energy (at the 1 M Na+ reference) is the sum of its
    // elements' energies.
    double energy = 0.0;
    for (const auto& element : elements) energy += element.e;
    return WcFold{nnfold::dot_bracket(sequence, elements), energy, {}};
  } catch (const nnfold::FoldMemoryError&) {
    throw;  // a fold too large for memory fails with its reason, not with another folder
  } catch (const std::exception& e) {
    // No quiet switch to another folder: the notes name the reference folder, so a fold it
    // cannot do fails with its reason.
    throw std::runtime_error(std::string("the reference folder could not fold this sequence: ") +
                             e.what());
  }
}

std::optional<WcFold> fast_fold(const std::string& sequence, double temp_c) {
  try {
    auto result = nnfold_fast::fold(sequence, temp_c);
    return WcFold{std::move(result.dot_bracket), result.dg_kcal_mol, {}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// Sequences up to this length keep their salt function's fold compounds for the next call.
constexpr std::size_t SALT_COMPOUNDS_MAX_LENGTH = 1000;

// The two fold compounds of this thread's last salt function: a fold asks for the salt term
// of one sequence in one buffer several times, and building a compound scales the whole
// parameter set.
struct SaltCompounds {
  std::string sequence;
  IonConditions conditions;
  std::shared_ptr<const thermo::FoldCompound> buffer;
  std::shared_ptr<const thermo::FoldCompound> reference;

  bool holds(const std::string& seq, const IonConditions& c,
             const std::shared_ptr<const thermo::ParameterSet>& params) const {
    const IonConditions& k = conditions;
    return buffer && buffer->parameter_set() == params && sequence == seq && k.temp_c == c.temp_c &&
           k.na_m == c.na_m && k.mg_m == c.mg_m && k.k_m == c.k_m && k.ca_m == c.ca_m;
  }
};

}  // namespace

ExactSaltFunction thermo_salt_function(const std::string& sequence, const IonConditions& c) {
  thread_local SaltCompounds last;
  std::shared_ptr<const thermo::FoldCompound> buffer;
  std::shared_ptr<const thermo::FoldCompound> reference;
  try {
    const auto params = shared_dna_params();
    if (last.holds(sequence, c, params)) {
      buffer = last.buffer;
      reference = last.reference;
    } else {
      // Divalents (Ca2+ as 0.65 Mg2+) enter the monovalent salt through the von Ahsen et al.
      // 2001 Na+ equivalent, in its own millimolar units.
      const double salt = na_equivalent_m({.temp_c = c.temp_c,
                                           .na_m = std::max(c.na_m, 0.0),
                                           .mg_m = std::max(c.mg_m, 0.0),
                                           .k_m = std::max(c.k_m, 0.0),
                                           .ca_m = std::max(c.ca_m, 0.0)});
      thermo::ModelDetails buffer_model;
      buffer_model.temperature = c.temp_c;
      buffer_model.salt = std::max(salt, MIN_BUFFER_SALT_M);
      thermo::ModelDetails reference_model;
      reference_model.temperature = c.temp_c;
      reference_model.salt = REFERENCE_SALT_M;
      buffer = std::make_shared<const thermo::FoldCompound>(sequence, params, buffer_model);
      reference = std::make_shared<const thermo::FoldCompound>(sequence, params, reference_model);
      if (sequence.size() <= SALT_COMPOUNDS_MAX_LENGTH) {
        last = {sequence, c, buffer, reference};
      } else {
        last = {};
      }
    }
  } catch (const std::exception&) {
    return nullptr;
  }
  // The difference cancels the nearest-neighbour part and keeps the salt dependence.
  return [buffer, reference](const std::string& dot) -> std::optional<double> {
    if (dot.find('(') == std::string::npos) return 0.0;
    try {
      const double in_buffer = buffer->eval_structure(dot);
      const double at_reference = reference->eval_structure(dot);
      if (!std::isfinite(in_buffer) || !std::isfinite(at_reference)) return std::nullopt;
      if (in_buffer >= IMPOSSIBLE_KCAL || at_reference >= IMPOSSIBLE_KCAL) return std::nullopt;
      return in_buffer - at_reference;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
}

}  // namespace coilwork::quadsalt
