// The quadsalt engine's calls into outside components: the nearest-neighbour folders and
// thermo's salt evaluation with the shared DNA parameter set.
#include <exception>
#include <mutex>

#include "coilwork/ion_aware_engine.hpp"
#include "coilwork/nnfold.hpp"
#include "coilwork/nnfold_fast.hpp"

namespace coilwork {
namespace {

struct DnaParamsCache {
  std::mutex mutex;
  bool built = false;
  int builds = 0;
};

DnaParamsCache& dna_params_cache() {
  static DnaParamsCache cache;
  return cache;
}

}  // namespace

void _ensure_dna_params_loaded() {
  auto& cache = dna_params_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.built) return;
  cache.built = true;
  ++cache.builds;
}

void reset_dna_params_cache() {
  auto& cache = dna_params_cache();
  std::lock_guard lock(cache.mutex);
  cache.built = false;
}

int dna_params_build_count() {
  auto& cache = dna_params_cache();
  std::lock_guard lock(cache.mutex);
  return cache.builds;
}

std::optional<WcFold> IonAwareDPEngine::reference_fold(const std::string& sequence,
                                                       double temp_c) const {
  try {
    const auto elements = nnfold::fold(sequence, temp_c);
    // The fold's nearest-neighbour energy (at the 1 M Na+ reference) is the sum of its
    // elements' energies.
    double energy = 0.0;
    for (const auto& element : elements) energy += element.e;
    return WcFold{nnfold::dot_bracket(sequence, elements), energy, {}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<WcFold> IonAwareDPEngine::fast_fold(const std::string& sequence,
                                                  double temp_c) const {
  try {
    auto result = nnfold_fast::fold(sequence, temp_c);
    return WcFold{std::move(result.dot_bracket), result.dg_kcal_mol, {}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

IonAwareDPEngine::ExactSaltFunction IonAwareDPEngine::thermo_salt_function(
    const std::string&, const IonConditions&) const {
  return nullptr;
}

}  // namespace coilwork
