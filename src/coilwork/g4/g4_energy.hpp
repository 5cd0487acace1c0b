#pragma once
// Free energy of an intramolecular DNA G-quadruplex in a buffer, valid from 0 to 100 °C.
//
// Folding free energy of a quadruplex of q tetrads (q - 1 stacked tetrad pairs, each holding one
// channel site) with loops l1, l2, l3 and a topology:
//
//   ΔG(T) = (q - 1) ΔH_stack + Σ ΔG_loop type - T ΔS(buffer)
//   ΔS(buffer) = (q - 1) ΔS_stack - s_loop Σ ln(l_i) + (q - 1) R ln P(buffer, topology)
//
// P is the binding polynomial of one channel site, one ion per site, every cation competing for
// it: P = 1 + [K+]/Kd_K + [Na+]/Kd_Na + [Mg2+]/Kd_Mg + [Ca2+]/Kd_Ca. The unfolded strand has no
// such sites, so the ions pay for folding only through P: mixed buffers do not add (a second
// cation competes for the same sites), and a buffer without K+ earns no K+ term. Every Kd is at
// least Kd_K, so K+ binds each site best whatever the topology; the Na+/K+ selectivity has one
// value for antiparallel folds and one for parallel and hybrid folds. ΔH_stack is fixed from
// calorimetry; the entropies, the topology offsets and the dissociation constants are fitted to
// published melting temperatures (data/g4/g4_melting.tsv, bench/g4_fit.cpp). Kd are treated as
// temperature independent.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coilwork/buffer.hpp"

namespace coilwork {

// Name of the quadruplex model in notes and model versions.
inline constexpr std::string_view G4_MODEL_NAME = "g4-stack-loop-site v1";

// Competitive occupancy of one channel site (dissociation constants, mol/L). Defaults: the fit
// of bench/g4_fit.cpp to data/g4/g4_melting.tsv.
struct G4CationSites {
  double k_kd_m = 2.65112e-05;
  // Kd_Na / Kd_K for parallel and hybrid folds, and for antiparallel ones.
  double na_over_k_k_preferring = 3.2176;
  double na_over_k_antiparallel = 157.36;
  double mg_over_k = 94.991;
  double ca_over_k = 2.3443;

  bool operator==(const G4CationSites&) const = default;
};

struct G4EnergyParams {
  // Per stacked tetrad pair, fixed: Tran et al. 2011 (Nucleic Acids Res. 39:3282) measured
  // ΔH of -48 to -77 kcal/mol for three-tetrad (two-stack) telomeric quadruplexes.
  double stack_dh_kcal = -30.0;
  double stack_ds_kcal_k = -0.0964215;  // per stacked tetrad pair, without cations
  double loop_ds_kcal_k = 0.00531112;   // entropy cost per ln(loop nt), each loop
  // Free energy of a lateral and of a diagonal loop against a propeller loop; the topology
  // fixes the loop types, so these are the relative energies of the topologies.
  double lateral_loop_dg_kcal = -0.1797;
  double diagonal_loop_dg_kcal = -4.371;
  G4CationSites sites;

  bool operator==(const G4EnergyParams&) const = default;
};

// Loop types a topology fixes, in sequence order. Parallel: three propellers. Antiparallel: a
// basket (lateral, diagonal, lateral) with three or more tetrads and a middle loop of at least
// 3 nt, otherwise a chair (three lateral loops). Hybrid (3+1): the propeller takes the shorter
// outer loop, (propeller, lateral, lateral) or (lateral, lateral, propeller). Absent for any
// other label.
enum class G4LoopType { Propeller, Lateral, Diagonal };
std::optional<std::array<G4LoopType, 3>> g4_loop_types(std::string_view topology, int tetrads,
                                                       const std::array<int, 3>& loop_lengths);
std::string_view g4_loop_type_name(G4LoopType type);

// The parameters the engines use (the defaults: the fit of bench/g4_fit.cpp).
const G4EnergyParams& default_g4_energy_params();

// ln P of one channel site for a topology ("antiparallel" uses the antiparallel Na+ ratio,
// anything else the K+-preferring one). 0 in a buffer without any of the four cations.
double g4_site_log_polynomial(const Buffer& buffer, std::string_view topology,
                              const G4CationSites& sites = {});

// Fraction of one channel site held by each cation in a buffer (the terms of the binding
// polynomial over P, Na+ at the K+-preferring ratio as for the dominant cation); all zero in a
// buffer without any of the four.
struct G4SiteOccupancy {
  double k = 0.0;
  double na = 0.0;
  double mg = 0.0;
  double ca = 0.0;
};
G4SiteOccupancy g4_site_occupancy(const Buffer& buffer, const G4CationSites& sites = {});

// Energy of one quadruplex at buffer.temp_c (all kcal/mol, entropies kcal/(mol K)).
struct G4Energy {
  double dh = 0.0;             // enthalpy of folding, topology offset included
  double ds = 0.0;             // entropy of folding in this buffer, cation sites included
  double dg = 0.0;             // dh - T ds at the buffer's temperature
  double cation_dg = 0.0;      // the channel-site part of dg: -(q - 1) R T ln P (0 or negative)
  std::optional<double> tm_c;  // where dg crosses 0 (absent when it never does)
};
G4Energy g4_energy(int tetrads, const std::array<int, 3>& loop_lengths, std::string_view topology,
                   const Buffer& buffer, const G4EnergyParams& params = default_g4_energy_params());

// Loop cost that picks a register: the sum of ln(loop length).
double g4_loop_log_sum(const std::array<int, 3>& loop_lengths);

// One quadruplex a sequence can form, with its register (tracts of exactly `tetrads` guanines,
// 0-based half-open), loops, topology and energy in a buffer.
struct G4Prediction {
  int tetrads = 0;
  std::array<std::pair<int, int>, 4> tracts{};
  std::array<int, 3> loop_lengths{};
  std::string topology;
  std::string topology_confidence;
  G4Energy energy;
};

// The quadruplexes a sequence can form (one per motif of either tier, in its register), without
// topology or energy.
std::vector<G4Prediction> g4_shapes(std::string_view sequence);
// The most stable of those shapes in a buffer (lowest dg at buffer.temp_c; the highest Tm on
// ties), topology and energy filled in; absent without shapes.
std::optional<G4Prediction> most_stable_g4(
    const std::vector<G4Prediction>& shapes, const Buffer& buffer,
    const G4EnergyParams& params = default_g4_energy_params());
// Both steps at once.
std::optional<G4Prediction> predict_g4(std::string_view sequence, const Buffer& buffer,
                                       const G4EnergyParams& params = default_g4_energy_params());

}  // namespace coilwork
