/*
 * Builds nearest-neighbour parameter sets from figures compiled into the program or from the text
 * of a parameter file, and hands them out as shared, immutable sets. Both paths feed a SetBuilder:
 * builtin sets start from empty_set(), and file sets start from a copy of the RNA Turner 2004 set.
 * Each section goes to numeric_section or special_section. numeric_section looks up the target
 * table with placement_for, checks the figure count, and writes the figures in row-major order,
 * expanding 'x' by logarithmic extrapolation. parse_parameter_text splits the text at '#' header
 * lines, flushes each section to the builder when the next header, END or end of text arrives, and
 * take() finally names the set and moves it out.
 */
#include "thermo/params/parameter_set.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace thermo {

namespace {

// Tokens of a table that are not plain numbers.
constexpr int TOKEN_KEEP = INT_MIN;             // "*": keep the value already there
// Both markers lie below INT_MIN / 2, the lowest number parse_token accepts, so no figure read
// from a file can be mistaken for one.
constexpr int TOKEN_EXTRAPOLATE = INT_MIN + 1;  // "x": extend a loop table logarithmically

// Where the figures of one section go: a row-major table and, per dimension, how many
// leading (shift) and trailing (post) indices the file leaves out.
struct Placement {
  // Points at the first int of the target array inside set.dg or set.dh; null means the section
  // name is unknown.
  int* table = nullptr;
  std::vector<int> dims;
  // Index d is filled from shift[d] up to dims[d] - post[d] - 1. For stack, shift 1 skips pair
  // type 0 in both dimensions, so the file gives NBPAIRS x NBPAIRS figures.
  std::vector<int> shift;
  std::vector<int> post;
  bool loop_table = false;  // one-dimensional loop-length table; "x" allowed
};

template <typename T>
int* flat(T& array) {
  // Views a multidimensional int array as one flat run, so place() can address it with row-major
  // offsets computed from the full dims.
  return reinterpret_cast<int*>(&array);
}

std::size_t expected_count(const Placement& p) {
  // Product of the filled extents. For int22 this is (NBPAIRS - 1)^2 * 4^4, because both pairs
  // drop index 0 and NBPAIRS, and all four bases drop index 0.
  std::size_t count = 1;
  for (std::size_t d = 0; d < p.dims.size(); ++d)
    count *= static_cast<std::size_t>(p.dims[d] - p.shift[d] - p.post[d]);
  return count;
}

// Which table a section name fills; nullopt-like empty placement when the name is unknown.
Placement placement_for(const std::string& name, ParameterSet& set) {
  // The size test leaves at least two characters before the 11-character suffix. For example,
  // "stack_enthalpies" becomes base "stack" and targets set.dh; any other name targets set.dg.
  const bool enthalpy = name.size() > 12 && name.ends_with("_enthalpies");
  const std::string base = enthalpy ? name.substr(0, name.size() - 11) : name;
  EnergyTables& t = enthalpy ? set.dh : set.dg;
  // Mismatch tables skip pair type 0 but take all five base codes, giving NBPAIRS * 25 figures
  // each.
  const std::vector<int> mismatch_dims{NBPAIRS + 1, 5, 5}, mismatch_shift{1, 0, 0};
  Placement p;
  if (base == "stack") {
    // Aggregate order is table, dims, shift, post, loop_table; loop_table stays false except for
    // the three loop-length tables.
    p = {flat(t.stack), {NBPAIRS + 1, NBPAIRS + 1}, {1, 1}, {0, 0}};
  } else if (base == "mismatch_hairpin") {
    p = {flat(t.mismatch_hairpin), mismatch_dims, mismatch_shift, {0, 0, 0}};
  } else if (base == "mismatch_interior" || base == "mismatch_internal") {
    p = {flat(t.mismatch_interior), mismatch_dims, mismatch_shift, {0, 0, 0}};
  } else if (base == "mismatch_interior_1n" || base == "mismatch_internal_1n") {
    p = {flat(t.mismatch_interior_1n), mismatch_dims, mismatch_shift, {0, 0, 0}};
  } else if (base == "mismatch_interior_23" || base == "mismatch_internal_23") {
    p = {flat(t.mismatch_interior_23), mismatch_dims, mismatch_shift, {0, 0, 0}};
  } else if (base == "mismatch_multi") {
    p = {flat(t.mismatch_multi), mismatch_dims, mismatch_shift, {0, 0, 0}};
  } else if (base == "mismatch_exterior") {
    p = {flat(t.mismatch_exterior), mismatch_dims, mismatch_shift, {0, 0, 0}};
  } else if (base == "dangle5") {
    p = {flat(t.dangle5), {NBPAIRS + 1, 5}, {1, 0}, {0, 0}};
  } else if (base == "dangle3") {
    p = {flat(t.dangle3), {NBPAIRS + 1, 5}, {1, 0}, {0, 0}};
  } else if (base == "int11") {
    p = {flat(t.int11), {NBPAIRS + 1, NBPAIRS + 1, 5, 5}, {1, 1, 0, 0}, {0, 0, 0, 0}};
  } else if (base == "int21") {
    p = {flat(t.int21), {NBPAIRS + 1, NBPAIRS + 1, 5, 5, 5}, {1, 1, 0, 0, 0}, {0, 0, 0, 0, 0}};
  } else if (base == "int22") {
    // Canonical pairs and bases only; the rest is derived (see fill_nonstandard_int22).
    p = {flat(t.int22),
         {NBPAIRS + 1, NBPAIRS + 1, 5, 5, 5, 5},
         {1, 1, 1, 1, 1, 1},
         {1, 1, 0, 0, 0, 0}};
  } else if (base == "hairpin") {
    // Loop-length tables are filled from length 0 through MAXLOOP, and they are the only tables
    // where 'x' is accepted.
    p = {flat(t.hairpin), {MAXLOOP + 1}, {0}, {0}, true};
  } else if (base == "bulge") {
    p = {flat(t.bulge), {MAXLOOP + 1}, {0}, {0}, true};
  } else if (base == "interior" || base == "internal") {
    p = {flat(t.interior), {MAXLOOP + 1}, {0}, {0}, true};
  }
  // When no name matched, p.table is still null, which numeric_section treats as a section to
  // skip.
  return p;
}

// Entries of the 2x2 interior-loop table that involve an unknown base or a non-canonical
// pair are not tabulated; they take the most destabilising value of the tabulated ones they
// could stand for, in the order the reference implementation fills them.
void fill_nonstandard_int22(int (&a)[NBPAIRS + 1][NBPAIRS + 1][5][5][5][5]) {
  // Phase one: with both pairs canonical, each entry with exactly one unknown base takes the
  // maximum over the four bases at that position; for example, a[i][j][k][l][m][0] = max over n of
  // a[i][j][k][l][m][n].
  for (int i = 1; i < NBPAIRS; ++i)
    for (int j = 1; j < NBPAIRS; ++j)
      for (int k = 1; k < 5; ++k)
        for (int l = 1; l < 5; ++l)
          for (int m = 1; m < 5; ++m) {
            // Starting at -INF makes the first comparison take the table value.
            int m1 = -INF, m2 = -INF, m3 = -INF, m4 = -INF;
            for (int n = 1; n < 5; ++n) {
              m1 = std::max(m1, a[i][j][k][l][m][n]);
              m2 = std::max(m2, a[i][j][k][l][n][m]);
              m3 = std::max(m3, a[i][j][k][n][l][m]);
              m4 = std::max(m4, a[i][j][n][k][l][m]);
            }
            a[i][j][k][l][m][0] = m1;
            a[i][j][k][l][0][m] = m2;
            a[i][j][k][0][l][m] = m3;
            a[i][j][0][k][l][m] = m4;
          }
  // Phase two: entries with two unknown bases are maxima over phase-one entries, so this loop must
  // run after the first one.
  for (int i = 1; i < NBPAIRS; ++i)
    for (int j = 1; j < NBPAIRS; ++j)
      for (int k = 1; k < 5; ++k)
        for (int l = 1; l < 5; ++l) {
          int m1 = -INF, m2 = -INF, m3 = -INF, m4 = -INF, m5 = -INF, m6 = -INF;
          for (int m = 1; m < 5; ++m) {
            m1 = std::max(m1, a[i][j][k][l][m][0]);
            m2 = std::max(m2, a[i][j][k][m][0][l]);
            m3 = std::max(m3, a[i][j][m][0][k][l]);
            m4 = std::max(m4, a[i][j][0][k][l][m]);
            m5 = std::max(m5, a[i][j][0][k][m][l]);
            m6 = std::max(m6, a[i][j][k][0][l][m]);
          }
          a[i][j][k][l][0][0] = m1;
          a[i][j][k][0][0][l] = m2;
          a[i][j][0][0][k][l] = m3;
          a[i][j][k][0][l][0] = m6;
          a[i][j][0][k][0][l] = m5;
          a[i][j][0][k][l][0] = m4;
        }
  // Phase three builds three unknown bases from the two-unknown entries written just above.
  for (int i = 1; i < NBPAIRS; ++i)
    for (int j = 1; j < NBPAIRS; ++j)
      for (int k = 1; k < 5; ++k) {
        int m1 = -INF, m2 = -INF, m3 = -INF, m4 = -INF;
        for (int l = 1; l < 5; ++l) {
          m1 = std::max(m1, a[i][j][k][l][0][0]);
          m2 = std::max(m2, a[i][j][0][k][l][0]);
          m3 = std::max(m3, a[i][j][0][0][k][l]);
          m4 = std::max(m4, a[i][j][0][0][l][k]);
        }
        a[i][j][k][0][0][0] = m1;
        a[i][j][0][k][0][0] = m2;
        a[i][j][0][0][k][0] = m3;
        a[i][j][0][0][0][k] = m4;
      }
  // All four bases unknown: the maximum over the three-unknown entries.
  for (int i = 1; i < NBPAIRS; ++i)
    for (int j = 1; j < NBPAIRS; ++j) {
      int m1 = -INF;
      for (int k = 1; k < 5; ++k) m1 = std::max(m1, a[i][j][k][0][0][0]);
      a[i][j][0][0][0][0] = m1;
    }
  // one non-canonical pair, then two
  for (int i = 1; i < NBPAIRS; ++i)
    for (int k = 0; k < 5; ++k)
      for (int l = 0; l < 5; ++l)
        for (int m = 0; m < 5; ++m)
          for (int n = 0; n < 5; ++n) {
            // Non-canonical pair slot NBPAIRS: k to n now start at 0, so the maxima also cover the
            // unknown-base entries derived above. Those phases must therefore come first.
            int m1 = -INF, m2 = -INF;
            for (int j = 1; j < NBPAIRS; ++j) {
              m1 = std::max(m1, a[i][j][k][l][m][n]);
              m2 = std::max(m2, a[j][i][k][l][m][n]);
            }
            a[i][NBPAIRS][k][l][m][n] = m1;
            a[NBPAIRS][i][k][l][m][n] = m2;
          }
  // Both pairs non-canonical: reads the a[NBPAIRS][j] rows that the previous loop has just
  // written.
  for (int k = 0; k < 5; ++k)
    for (int l = 0; l < 5; ++l)
      for (int m = 0; m < 5; ++m)
        for (int n = 0; n < 5; ++n) {
          int m1 = -INF;
          for (int j = 1; j < NBPAIRS; ++j) m1 = std::max(m1, a[NBPAIRS][j][k][l][m][n]);
          a[NBPAIRS][NBPAIRS][k][l][m][n] = m1;
        }
}

// Builds a parameter set section by section, starting from a copy of `base`.
class SetBuilder {
 public:
  explicit SetBuilder(ParameterSet base) : set_(std::move(base)) {}

  void numeric_section(const std::string& name, const std::vector<int>& values,
                       const std::string& where) {
    // The three scalar sections are read by position, each in dG/dH pairs; for example, ML_params
    // gives base, closing and intern in that order.
    if (name == "ML_params") {
      // need only demands at least this many figures; any surplus is ignored.
      need(name, values, 6, where);
      set_.dg.ml_base = pick(values[0], set_.dg.ml_base);
      set_.dh.ml_base = pick(values[1], set_.dh.ml_base);
      set_.dg.ml_closing = pick(values[2], set_.dg.ml_closing);
      set_.dh.ml_closing = pick(values[3], set_.dh.ml_closing);
      set_.dg.ml_intern = pick(values[4], set_.dg.ml_intern);
      set_.dh.ml_intern = pick(values[5], set_.dh.ml_intern);
      return;
    }
    if (name == "NINIO") {
      need(name, values, 3, where);
      set_.dg.ninio = pick(values[0], set_.dg.ninio);
      set_.dh.ninio = pick(values[1], set_.dh.ninio);
      // max_ninio belongs to the set as a whole, not to either table.
      set_.max_ninio = pick(values[2], set_.max_ninio);
      return;
    }
    if (name == "Misc") {
      need(name, values, 4, where);
      set_.dg.duplex_init = pick(values[0], set_.dg.duplex_init);
      set_.dh.duplex_init = pick(values[1], set_.dh.duplex_init);
      set_.dg.terminal_au = pick(values[2], set_.dg.terminal_au);
      set_.dh.terminal_au = pick(values[3], set_.dh.terminal_au);
      return;
    }
    Placement p = placement_for(name, set_);
    if (!p.table) return;  // unknown sections are skipped, as other readers of the format do
    const std::size_t count = expected_count(p);
    need(name, values, count, where);
    place(p, values, name, where);
    // Derivation runs after place() because it reads the canonical entries just written; the
    // enthalpy table gets its own pass.
    if (name == "int22") fill_nonstandard_int22(set_.dg.int22);
    if (name == "int22_enthalpies") fill_nonstandard_int22(set_.dh.int22);
  }

  // The named list replaces the previous one as a whole; unknown names are ignored.
  void special_section(const std::string& name, std::vector<SpecialHairpin> loops) {
    if (name == "Triloops") set_.triloops = std::move(loops);
    if (name == "Tetraloops") set_.tetraloops = std::move(loops);
    if (name == "Hexaloops") set_.hexaloops = std::move(loops);
  }

  // Leaves set_ moved-from, so take is the last call made on a builder.
  ParameterSet take(std::string name) {
    set_.name = std::move(name);
    return std::move(set_);
  }

 private:
  static int pick(int token, int current) { return token == TOKEN_KEEP ? current : token; }

  static void need(const std::string& name, const std::vector<int>& values, std::size_t count,
                   const std::string& where) {
    // Too few figures throw with the section and its header location; more than count are
    // accepted.
    if (values.size() < count)
      throw std::invalid_argument(where + ": section '" + name + "' has " +
                                  std::to_string(values.size()) + " values, expected " +
                                  std::to_string(count));
  }

  // Walks the multi-index from shift to dims - post, one figure per step. Offsets use the full
  // dims; for example, stack's first figure lands at row 1, column 1, offset NBPAIRS + 2.
  void place(const Placement& p, const std::vector<int>& values, const std::string& name,
             const std::string& where) {
    const std::size_t rank = p.dims.size();
    std::vector<int> index(rank);
    for (std::size_t d = 0; d < rank; ++d) index[d] = p.shift[d];
    // Index of the last loop length given as a number; -1 until one is seen, so an 'x' before any
    // number is rejected.
    int last_number = -1;
    for (std::size_t v = 0;; ++v) {
      std::size_t offset = 0;
      for (std::size_t d = 0; d < rank; ++d) offset = offset * p.dims[d] + index[d];
      int value = values[v];
      if (value == TOKEN_EXTRAPOLATE) {
        if (!p.loop_table || last_number < 0)
          throw std::invalid_argument(where + ": 'x' cannot be used in section '" + name + "'");
        const int i = index[0];
        // Extrapolates from the last given length, not from the previous entry, so consecutive 'x'
        // entries share one anchor. For example, with last_number 30 and i 31: 107.856 * ln(31/30)
        // ≈ 3.54, plus 0.5 is 4.04, which truncates to 4 above table[30].
        value = p.table[last_number] +
                static_cast<int>(0.5 + set_.lxc37 * std::log(static_cast<double>(i) /
                                                             static_cast<double>(last_number)));
        p.table[offset] = value;
      } else if (value != TOKEN_KEEP) {
        p.table[offset] = value;
        if (p.loop_table) last_number = index[0];
      }
      // advance the multi-index in row-major order
      std::size_t d = rank;
      // Odometer step: the last dimension advances fastest, and wrapping dimension 0 ends the walk
      // after exactly expected_count figures, which need() has guaranteed exist.
      while (d > 0) {
        --d;
        if (++index[d] < p.dims[d] - p.post[d]) break;
        index[d] = p.shift[d];
        if (d == 0) return;
      }
    }
  }

  ParameterSet set_;
};

ParameterSet empty_set() {
  ParameterSet set;
  // Zeroing gives every table entry and scalar a defined value; the other ParameterSet fields keep
  // their member initialisers.
  std::memset(&set.dg, 0, sizeof(EnergyTables));
  std::memset(&set.dh, 0, sizeof(EnergyTables));
  // Entries no file fills (pair type 0) mark configurations that cannot occur.
  for (EnergyTables* t : {&set.dg, &set.dh}) {
    for (int a = 0; a <= NBPAIRS; ++a) {
      t->stack[0][a] = t->stack[a][0] = INF;
    }
  }
  return set;
}

// Returns an empty string for a line of only whitespace; trimming "\r" also handles files with
// CRLF line ends.
std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Removes C-style comments of one line.
std::string strip_comments(const std::string& line, const std::string& where) {
  std::string out = line;
  for (;;) {
    const auto open = out.find("/*");
    if (open == std::string::npos) return out;
    const auto close = out.find("*/", open + 2);
    if (close == std::string::npos) throw std::invalid_argument(where + ": unclosed comment");
    out.erase(open, close + 2 - open);
  }
}

// Named tokens come first; any other token must be an integer that uses every character, so "12a"
// is rejected, and it must lie within INT_MIN / 2 to INT_MAX / 2.
int parse_token(const std::string& token, const std::string& where) {
  if (token == "INF") return INF;
  if (token == "DEF") return -50;
  if (token == "NST") return 0;
  if (token == "*") return TOKEN_KEEP;
  if (token == "x") return TOKEN_EXTRAPOLATE;
  std::size_t used = 0;
  long value = 0;
  try {
    value = std::stol(token, &used);
  } catch (const std::exception&) {
    // stol throws on text that is not a number or is out of range; resetting used to 0 turns that
    // into the error below.
    used = 0;
  }
  if (used != token.size() || value < INT_MIN / 2 || value > INT_MAX / 2)
    throw std::invalid_argument(where + ": cannot read '" + token + "' as an energy");
  return static_cast<int>(value);
}

}  // namespace

namespace detail {

ParameterSet build_parameter_set(const BuiltinFigures& figures) {
  // Builtin figures start from empty_set(), so any section they leave out keeps zeros, with INF
  // for stack pair type 0.
  SetBuilder builder(empty_set());
  for (std::size_t s = 0; s < figures.section_count; ++s) {
    const SectionFigures& sec = figures.sections[s];
    builder.numeric_section(sec.name, std::vector<int>(sec.values, sec.values + sec.count),
                            figures.name);
  }
  auto loops = [](const SpecialHairpinFigure* f, std::size_t n) {
    std::vector<SpecialHairpin> out;
    for (std::size_t k = 0; k < n; ++k) out.push_back({f[k].loop, f[k].dg37, f[k].dh});
    return out;
  };
  builder.special_section("Triloops", loops(figures.triloops, figures.triloop_count));
  builder.special_section("Tetraloops", loops(figures.tetraloops, figures.tetraloop_count));
  builder.special_section("Hexaloops", loops(figures.hexaloops, figures.hexaloop_count));
  return builder.take(figures.name);
}

}  // namespace detail

std::shared_ptr<const ParameterSet> dna_mathews2004() {
  // Built once; the set is immutable afterwards, so sharing it between threads is safe.
  static const std::shared_ptr<const ParameterSet> set = [] {
    auto p = std::make_shared<ParameterSet>(
        detail::build_parameter_set(detail::dna_mathews2004_figures()));
    // DNA helix geometry for the salt correction (B-form rise, phosphate spacing).
    p->salt_geometry = {static_cast<double>(3.4f), static_cast<double>(6.76f),
                        static_cast<double>(-58.389f)};
    return std::shared_ptr<const ParameterSet>(std::move(p));
  }();
  return set;
}

std::shared_ptr<const ParameterSet> rna_turner2004() {
  static const std::shared_ptr<const ParameterSet> set = std::make_shared<const ParameterSet>(
      detail::build_parameter_set(detail::rna_turner2004_figures()));
  return set;
}

std::shared_ptr<const ParameterSet> parse_parameter_text(std::string_view text,
                                                         const std::string& name) {
  std::istringstream in{std::string(text)};
  std::string line;
  std::size_t line_no = 0;
  // rfind with position 0 tests whether the trimmed first line starts with the header text.
  if (!std::getline(in, line) || trim(line).rfind("## RNAfold parameter file v2.0", 0) != 0)
    throw std::invalid_argument(name +
                                ": not a parameter file (the first line must be "
                                "'## RNAfold parameter file v2.0')");
  ++line_no;

  // A mutable copy of the shared Turner set is the starting point, so sections the file omits keep
  // the Turner figures.
  ParameterSet base = *rna_turner2004();
  SetBuilder builder(std::move(base));

  std::string section;
  std::string section_where;
  std::vector<int> values;
  std::vector<SpecialHairpin> loops;
  // True from a special-loop header until the first line that does not read as "SEQUENCE dG dH";
  // later lines of that section are skipped.
  bool loops_open = false;
  const auto is_special = [](const std::string& s) {
    return s == "Triloops" || s == "Tetraloops" || s == "Hexaloops";
  };
  // Sends the collected section to the builder and resets the buffers. Lines before the first
  // header leave section empty, and nothing is sent for them.
  const auto flush = [&] {
    if (section.empty()) return;
    if (is_special(section))
      builder.special_section(section, std::move(loops));
    else
      builder.numeric_section(section, values, section_where);
    values.clear();
    loops.clear();
  };

  while (std::getline(in, line)) {
    ++line_no;
    const std::string where = name + ", line " + std::to_string(line_no);
    const std::string t = trim(line);
    // A section header is a '#' followed by a character other than '#'; a lone "#" is not one.
    if (t.size() >= 2 && t[0] == '#' && t[1] != '#') {
      flush();
      std::istringstream header(t.substr(1));
      header >> section;
      // END stops reading. Clearing section makes the final flush a no-op, and any later text is
      // not read.
      if (section == "END") {
        section.clear();
        break;
      }
      section_where = where;
      loops_open = is_special(section);
      continue;
    }
    if (section.empty()) continue;
    if (is_special(section)) {
      // one loop per line ("SEQUENCE dG dH"); the list ends at the first other line
      if (!loops_open) continue;
      std::istringstream fields(strip_comments(line, where));
      std::string seq, extra;
      int dg = 0, dh = 0;
      if (!(fields >> seq >> dg >> dh)) {
        loops_open = false;
        continue;
      }
      // Loop sequences are upper-cased before storing.
      for (char& c : seq) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // At most 40 loops are kept per section; further lines are read but dropped.
      if (loops.size() < 40) loops.push_back({seq, dg, dh});
      continue;
    }
    // Figures of a numeric section accumulate across lines until the next header.
    std::istringstream tokens(strip_comments(line, where));
    std::string token;
    while (tokens >> token) values.push_back(parse_token(token, where));
  }
  // Sends the last section when the text ends without END.
  flush();
  return std::make_shared<const ParameterSet>(builder.take(name));
}

std::shared_ptr<const ParameterSet> load_parameter_file(const std::string& path) {
  // Binary mode passes the bytes through unchanged, and trim() removes any "\r".
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read parameter file '" + path + "'");
  std::ostringstream content;
  content << file.rdbuf();
  // bad() catches a read error that occurred while the file was being copied into memory.
  if (file.bad()) throw std::runtime_error("cannot read parameter file '" + path + "'");
  return parse_parameter_text(content.str(), path);
}

std::shared_ptr<const ParameterSet> parameter_set_by_name_or_file(const std::string& key) {
  // Builtin names are checked first, so a file whose path is exactly one of these names is never
  // loaded.
  if (key == "dna_mathews2004") return dna_mathews2004();
  if (key == "rna_turner2004") return rna_turner2004();
  return load_parameter_file(key);
}

}  // namespace thermo
