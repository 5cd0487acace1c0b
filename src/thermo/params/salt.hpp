#pragma once
// Monovalent-salt correction of loop and helix free energies (Lu, Einert and Chen's
// counter-ion model as adopted in ViennaRNA 2.6): a Debye-Hückel screened polyelectrolyte
// term for each loop's single-stranded backbone and for each stacked pair, relative to the
// standard salt of the tabulated figures. All results are in 0.01 kcal/mol.
namespace thermo::salt {

// Rounds half away from zero, the rounding the salt terms use.
int round_half_away(double x);

// Correction of a loop whose backbone has `backbones` links (unpaired nucleotides + 1 for a
// hairpin, + 2 for an interior loop); unrounded.
double loop_correction(int backbones, double salt_m, double temperature_k, double backbone_length);

// Correction of one stacked pair, rounded.
int stack_correction(double salt_m, double temperature_k, double helical_rise);

// Least-squares line through the loop corrections of `backbones` lower..upper, rounded:
// the per-nucleotide (slope) and per-loop (intercept) multibranch terms.
void multiloop_fit(const double* loop_corrections, int lower, int upper, int& slope,
                   int& intercept);

// Correction of the duplex initiation term.
int duplex_init_correction(double salt_m, double factor);

}  // namespace thermo::salt
