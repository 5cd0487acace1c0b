#pragma once
// G-quadruplex regions carved out of dot-brackets, their topology and a plain-text report.
//
// Engines mark the guanines of a G-quadruplex with "+" (and "~", the anchor mark on the last
// guanine); both marks are treated alike. A region is four G-tracts (at least 2 long) separated
// by three loops (1 to 7 long).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "coilwork/buffer.hpp"
#include "coilwork/g4/g4_energy.hpp"

namespace coilwork {

// Half-open [first, second) span, 0-based.
using G4Span = std::pair<int, int>;

// One quadruplex of a dot-bracket; positions are 0-based and half-open.
struct G4Region {
  int start = 0;  // first G of the first tract
  int end = 0;    // one past the last G of the last tract
  std::array<G4Span, 4> g_run_spans{};
  std::array<G4Span, 3> loop_spans{};
  int tetrad_count = 0;  // length of the shortest tract
  std::string topology = "parallel";
  std::string topology_confidence = "medium";
  // The cation the quadruplex is credited to ("K", "Na", "Mg" or "Ca"): in a buffer the one
  // credited_cation gives for the topology, with only a cation context that cation; absent
  // without either.
  std::optional<std::string> cation = std::nullopt;

  bool operator==(const G4Region&) const = default;

  std::array<int, 4> g_run_lengths() const;
  std::array<int, 3> loop_lengths() const;

  // Substrings of the parent sequence (clipped to its length, never out of bounds).
  std::array<std::string, 4> g_run_sequences(std::string_view sequence) const;
  std::array<std::string, 3> loop_sequences(std::string_view sequence) const;
  std::string matched_sequence(std::string_view sequence) const;

  // Ordered record for JSON/CSV export, 1-based inclusive positions. With a sequence, the
  // tract, loop and matched texts are added; a sequence shorter than `end` is rejected.
  nlohmann::ordered_json to_dict(std::optional<std::string_view> sequence = std::nullopt) const;
};

// True for the two G-quadruplex marks.
constexpr bool is_g4_mark(char c) { return c == '+' || c == '~'; }

struct FindG4RegionsOptions {
  std::optional<std::string> cation_context = std::nullopt;  // "K", "Na", "Mg", "Ca" or absent
  // The buffer the structure is in; when given it replaces the cation context: the topology is
  // called as the energy model calls it (context: dominant_cation) and each region is credited
  // with credited_cation for its topology.
  std::optional<Buffer> buffer = std::nullopt;
};

// The regions of a dot-bracket, ordered by start. A stretch of marks and dots that does not
// read as one quadruplex gives the regions recoverable from windows of four consecutive tracts
// (non-overlapping, chosen greedily by end), or none. `sequence`, when given, must have the
// structure's length.
std::vector<G4Region> find_g4_regions(std::string_view structure,
                                      std::optional<std::string_view> sequence = std::nullopt,
                                      const FindG4RegionsOptions& options = {});

struct ClassifyTopologyOptions {
  std::vector<int> g_run_lengths = {};  // tract lengths; empty means not known (2 assumed)
  std::optional<std::string> cation_context = std::nullopt;  // "K", "Na", "Mg", "Ca" or absent
};

// (topology, confidence) from the three loop lengths, the shortest tract and the cation.
std::pair<std::string, std::string> classify_topology(const std::array<int, 3>& loop_lengths,
                                                      const ClassifyTopologyOptions& options = {});

// The cation context of a topology call in a buffer, as the energy model makes it: the cation
// credited to a K+-preferring (parallel or hybrid) fold, credited_cation(buffer, "parallel").
// A loop pattern whose topology follows the cation (telomere-like 3-3-3 loops) is antiparallel
// only where Na+ dominates even these sites; the region's own credited cation then follows from
// its topology.
std::optional<std::string> dominant_cation(const Buffer& buffer, const G4CationSites& sites = {});

// "K⁺", "Na⁺", "Mg²⁺" or "Ca²⁺" for a cation name, nothing for anything else.
std::optional<std::string> cation_symbol(const std::optional<std::string>& cation);

// The register of a quadruplex: one tract of exactly q guanines inside each of the first four
// G-runs of length >= q in [start, end) of the (upper-case) sequence, placed so that the loop
// cost (the sum of ln(loop length)) is least; ties go to the earliest placement. Both the energy
// and the label of a quadruplex use this register. Absent with fewer than four such runs.
std::optional<std::array<G4Span, 4>> g4_register(std::string_view sequence, int start, int end,
                                                 int q);
// The same inside four given tracts (each at least q long).
std::array<G4Span, 4> g4_register_in_tracts(const std::array<G4Span, 4>& tracts, int q);
std::array<int, 3> register_loop_lengths(const std::array<G4Span, 4>& tracts);

// Strand and loop geometry of a region from its topology: which four guanines form each tetrad
// (0-based positions, bottom tetrad first; strand 1 runs up from the bottom), the direction of
// each tract ("up" or "down", in sequence order) and the type of each loop ("propeller",
// "lateral" or "diagonal") as g4_loop_types fixes them: a propeller keeps the strand direction,
// a lateral or diagonal loop reverses it (parallel: up x4; antiparallel: up, down, up, down;
// hybrid: up, up, down, up or up, down, up, up). Absent for "ambiguous".
struct G4Geometry {
  std::vector<std::array<int, 4>> tetrads;
  std::array<std::string, 4> strand_directions;
  std::array<std::string, 3> loop_types;
};
std::optional<G4Geometry> g4_geometry(const G4Region& region);
// The geometry as JSON keys: "tetrads_1based", "strand_directions", "loop_types" (null values
// when the topology does not decide them).
void add_g4_geometry(nlohmann::ordered_json& record, const G4Region& region);

struct G4TextReportOptions {
  double gquad_cation_dg_kcal_mol = 0.0;
  std::optional<Buffer> buffer = std::nullopt;  // for regions computed here
};

// Multi-line report of the regions (computed from the structure and sequence, in the buffer when
// one is given, when not given); a region credited with a cation has a "Cation:" line. Empty
// when there is no region. No trailing line feed.
std::string build_g4_text_report(std::string_view sequence, std::string_view structure,
                                 const std::optional<std::vector<G4Region>>& regions = std::nullopt,
                                 const G4TextReportOptions& options = {});

}  // namespace coilwork
