#include "coilwork/g4/g4_energy.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <tuple>

#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/g4/gquad_motifs.hpp"

namespace coilwork {

namespace {

constexpr double GAS_CONSTANT_KCAL = 0.0019872;  // kcal/(mol K)
constexpr double KELVIN = 273.15;

}  // namespace

const G4EnergyParams& default_g4_energy_params() {
  static const G4EnergyParams params{};
  return params;
}

std::optional<std::array<G4LoopType, 3>> g4_loop_types(std::string_view topology, int tetrads,
                                                       const std::array<int, 3>& loop_lengths) {
  using enum G4LoopType;
  if (topology == "parallel") return std::array{Propeller, Propeller, Propeller};
  if (topology == "antiparallel") {
    const bool basket = tetrads >= 3 && loop_lengths[1] >= 3;
    return std::array{Lateral, basket ? Diagonal : Lateral, Lateral};
  }
  if (topology == "hybrid") {
    if (loop_lengths[0] <= loop_lengths[2]) return std::array{Propeller, Lateral, Lateral};
    return std::array{Lateral, Lateral, Propeller};
  }
  return std::nullopt;
}

std::string_view g4_loop_type_name(G4LoopType type) {
  switch (type) {
    case G4LoopType::Lateral:
      return "lateral";
    case G4LoopType::Diagonal:
      return "diagonal";
    default:
      return "propeller";
  }
}

double g4_site_log_polynomial(const Buffer& buffer, std::string_view topology,
                              const G4CationSites& sites) {
  const double na_ratio =
      topology == "antiparallel" ? sites.na_over_k_antiparallel : sites.na_over_k_k_preferring;
  const double kd = sites.k_kd_m;
  const double p = 1.0 + std::max(buffer.k_m, 0.0) / kd +
                   std::max(buffer.na_m, 0.0) / (kd * na_ratio) +
                   std::max(buffer.mg_m, 0.0) / (kd * sites.mg_over_k) +
                   std::max(buffer.ca_m, 0.0) / (kd * sites.ca_over_k);
  return std::log(p);
}

G4SiteOccupancy g4_site_occupancy(const Buffer& buffer, const G4CationSites& sites) {
  const double kd = sites.k_kd_m;
  G4SiteOccupancy o{std::max(buffer.k_m, 0.0) / kd,
                    std::max(buffer.na_m, 0.0) / (kd * sites.na_over_k_k_preferring),
                    std::max(buffer.mg_m, 0.0) / (kd * sites.mg_over_k),
                    std::max(buffer.ca_m, 0.0) / (kd * sites.ca_over_k)};
  const double p = 1.0 + o.k + o.na + o.mg + o.ca;
  return {o.k / p, o.na / p, o.mg / p, o.ca / p};
}

double g4_loop_log_sum(const std::array<int, 3>& loop_lengths) {
  double sum = 0.0;
  for (int l : loop_lengths) sum += std::log(static_cast<double>(std::max(l, 1)));
  return sum;
}

G4Energy g4_energy(int tetrads, const std::array<int, 3>& loop_lengths, std::string_view topology,
                   const Buffer& buffer, const G4EnergyParams& params) {
  const int stacks = std::max(tetrads - 1, 0);
  double offset = 0.0;
  if (const auto types = g4_loop_types(topology, tetrads, loop_lengths)) {
    for (G4LoopType t : *types) {
      if (t == G4LoopType::Lateral) offset += params.lateral_loop_dg_kcal;
      if (t == G4LoopType::Diagonal) offset += params.diagonal_loop_dg_kcal;
    }
  }
  const double site_entropy =
      stacks * GAS_CONSTANT_KCAL * g4_site_log_polynomial(buffer, topology, params.sites);
  G4Energy e;
  e.dh = stacks * params.stack_dh_kcal + offset;
  e.ds = stacks * params.stack_ds_kcal_k - params.loop_ds_kcal_k * g4_loop_log_sum(loop_lengths) +
         site_entropy;
  const double t = buffer.temp_c + KELVIN;
  e.dg = e.dh - t * e.ds;
  e.cation_dg = -t * site_entropy;
  // dg = dh - T ds is zero at T = dh / ds; a fold exists below it only when both are negative.
  if (e.dh < 0.0 && e.ds < 0.0) e.tm_c = e.dh / e.ds - KELVIN;
  return e;
}

std::vector<G4Prediction> g4_shapes(std::string_view sequence) {
  std::string upper(sequence);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<G4Prediction> shapes;
  for (const G4Motif& motif : find_g4_motifs(upper)) {
    const int q = motif.quartet_count;
    const auto tracts = g4_register(upper, motif.start, motif.end, q);
    if (!tracts) continue;
    G4Prediction p;
    p.tetrads = q;
    p.tracts = *tracts;
    p.loop_lengths = register_loop_lengths(*tracts);
    shapes.push_back(std::move(p));
  }
  return shapes;
}

std::optional<G4Prediction> most_stable_g4(const std::vector<G4Prediction>& shapes,
                                           const Buffer& buffer, const G4EnergyParams& params) {
  const auto context = dominant_cation(buffer, params.sites);
  std::optional<G4Prediction> best;
  for (G4Prediction p : shapes) {
    const int q = p.tetrads;
    std::tie(p.topology, p.topology_confidence) = classify_topology(
        p.loop_lengths, {.g_run_lengths = {q, q, q, q}, .cation_context = context});
    p.energy = g4_energy(q, p.loop_lengths, p.topology, buffer, params);
    const double tm = p.energy.tm_c.value_or(-1e9);
    const bool better = !best || p.energy.dg < best->energy.dg ||
                        (p.energy.dg == best->energy.dg && tm > best->energy.tm_c.value_or(-1e9));
    if (better) best = std::move(p);
  }
  return best;
}

std::optional<G4Prediction> predict_g4(std::string_view sequence, const Buffer& buffer,
                                       const G4EnergyParams& params) {
  return most_stable_g4(g4_shapes(sequence), buffer, params);
}

}  // namespace coilwork
