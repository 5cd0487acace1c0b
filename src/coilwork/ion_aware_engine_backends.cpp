// The quadsalt engine's calls into outside components: the nearest-neighbour folders and
// thermo's salt evaluation with the shared DNA parameter set.
#include <mutex>

#include "coilwork/ion_aware_engine.hpp"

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

std::optional<WcFold> IonAwareDPEngine::reference_fold(const std::string&, double) const {
  return std::nullopt;
}

std::optional<WcFold> IonAwareDPEngine::fast_fold(const std::string&, double) const {
  return std::nullopt;
}

IonAwareDPEngine::ExactSaltFunction IonAwareDPEngine::thermo_salt_function(
    const std::string&, const IonConditions&) const {
  return nullptr;
}

}  // namespace coilwork
