#pragma once
// Nearest-neighbour parameter sets: the tabulated free energies at 37 °C and the enthalpies
// from which they are rescaled to other temperatures. Sets are immutable values shared by
// std::shared_ptr<const ParameterSet>.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "thermo/constants.hpp"

namespace thermo {

// One complete set of tables in units of 0.01 kcal/mol: either the free energies at 37 °C or
// the enthalpies. Pair indices are pair types (see sequence.hpp), base indices nucleotide
// codes with 0 standing for "no neighbour / unknown".
struct EnergyTables {
  int stack[NBPAIRS + 1][NBPAIRS + 1];
  int mismatch_hairpin[NBPAIRS + 1][5][5];
  int mismatch_interior[NBPAIRS + 1][5][5];
  int mismatch_interior_1n[NBPAIRS + 1][5][5];
  int mismatch_interior_23[NBPAIRS + 1][5][5];
  int mismatch_multi[NBPAIRS + 1][5][5];
  int mismatch_exterior[NBPAIRS + 1][5][5];
  int dangle5[NBPAIRS + 1][5];
  int dangle3[NBPAIRS + 1][5];
  int int11[NBPAIRS + 1][NBPAIRS + 1][5][5];
  int int21[NBPAIRS + 1][NBPAIRS + 1][5][5][5];
  int int22[NBPAIRS + 1][NBPAIRS + 1][5][5][5][5];
  int hairpin[MAXLOOP + 1];
  int bulge[MAXLOOP + 1];
  int interior[MAXLOOP + 1];
  int ml_base;
  int ml_closing;
  int ml_intern;
  int ninio;
  int duplex_init;
  int terminal_au;
};

// A hairpin loop with its own tabulated energy, written closing pair included
// ("CUUCGG" for a tetraloop), free energy at 37 °C and enthalpy.
struct SpecialHairpin {
  std::string loop;
  int dg37;
  int dh;
};

// G-quadruplex stability: alpha * (tetrads - 1) + beta * ln(linker total - 2).
struct GQuadFigures {
  int alpha_dg37 = -1800;
  int alpha_dh = -11934;
  int beta_dg37 = 1200;
  int beta_dh = 0;
  int layer_mismatch_dg37 = 300;
  int layer_mismatch_dh = 0;
  int layer_mismatch_max = 1;
};

// Geometry entering the monovalent-salt correction. The values are single-precision, as
// the reference implementation stores them, so that salt terms agree to the last digit.
struct SaltGeometry {
  double helical_rise = static_cast<double>(2.8f);     // Å per base pair of a helix
  double backbone_length = static_cast<double>(6.0f);  // Å between phosphates of a single strand
  double duplex_init_factor = static_cast<double>(-45.324f);
};

struct ParameterSet {
  std::string name;
  EnergyTables dg;  // free energies at 37 °C
  EnergyTables dh;  // enthalpies
  int max_ninio = 300;
  std::vector<SpecialHairpin> triloops;
  std::vector<SpecialHairpin> tetraloops;
  std::vector<SpecialHairpin> hexaloops;
  double lxc37 = 107.856;  // coefficient of the logarithmic loop-length extrapolation
  GQuadFigures gquad;
  SaltGeometry salt_geometry;
};

// DNA parameters of Mathews et al. (2004), with SantaLucia & Hicks (2004) figures.
std::shared_ptr<const ParameterSet> dna_mathews2004();

// RNA parameters of Turner 2004 (Mathews et al. 2004; Turner & Mathews 2010).
std::shared_ptr<const ParameterSet> rna_turner2004();

// A parameter set from a file in the ViennaRNA parameter-file format (v2.0). Sections the
// file leaves out keep the RNA Turner 2004 figures. std::runtime_error when the file cannot
// be read, std::invalid_argument when its content is malformed.
std::shared_ptr<const ParameterSet> load_parameter_file(const std::string& path);

// The same from the text of such a file; `name` names the set in messages.
std::shared_ptr<const ParameterSet> parse_parameter_text(std::string_view text,
                                                         const std::string& name);

// Resolves the names "dna_mathews2004" and "rna_turner2004", else loads the file.
std::shared_ptr<const ParameterSet> parameter_set_by_name_or_file(const std::string& key);

namespace detail {

// The figures of one section of a parameter file, in the order the file lists them.
struct SectionFigures {
  const char* name;
  const int* values;
  std::size_t count;
};

struct SpecialHairpinFigure {
  const char* loop;
  int dg37;
  int dh;
};

// A parameter set written into the program: its sections in file order.
struct BuiltinFigures {
  const char* name;
  const SectionFigures* sections;
  std::size_t section_count;
  const SpecialHairpinFigure* triloops;
  std::size_t triloop_count;
  const SpecialHairpinFigure* tetraloops;
  std::size_t tetraloop_count;
  const SpecialHairpinFigure* hexaloops;
  std::size_t hexaloop_count;
};

const BuiltinFigures& dna_mathews2004_figures();
const BuiltinFigures& rna_turner2004_figures();

ParameterSet build_parameter_set(const BuiltinFigures& figures);

}  // namespace detail

}  // namespace thermo
