/*
 * Holds a fixed table of known aptamers and answers whole-sequence lookups against it. Every
 * canonical sequence of every entry is normalised by normalize_reference_sequence and stored in a
 * hash index built on first use, mapping it to the entry's table position; lookup normalises its
 * input the same way and returns a copy of the matching entry. short_label, detail_note and
 * to_json only format an entry they are given and do not consult the table.
 */
#include "coilwork/g4/reference_library.hpp"

#include <cctype>
#include <unordered_map>

namespace coilwork {

// The order of entries is the display order; an entry with several sequences, such as HD22 with
// two, is found by either of them.
const std::vector<ReferenceAptamer> REFERENCE_APTAMERS = {
    {.name = "TBA (HD1 / Renn thrombin aptamer)",
     .sequences = {"GGTTGGTGTGGTTGG"},
     .target = "thrombin (exosite I)",
     .known_motif = "antiparallel (chair) G-quadruplex, 2 G-tetrads",
     .binding_state = "preformed in K+",
     .note = "Functional fold is an antiparallel two-tetrad G-quadruplex in K+. A low-K+ free-fold "
             "prediction can come out as a stem-loop instead of the binding-competent G4.",
     .aliases = {"TBA", "HD1", "Renn"}},
    {.name = "HD22 (thrombin aptamer)",
     .sequences = {"GTCCGTGGTAGGGCAGGTTGGGGTGAC", "AGTCCGTGGTAGGGCAGGTTGGGGTGACT"},
     .target = "thrombin (exosite II)",
     .known_motif = "mixed duplex + G-quadruplex",
     .binding_state = "protein-bound reference (duplex-quadruplex)",
     .note = "Binds thrombin exosite II as a duplex-quadruplex. The predicted free fold may split "
             "the duplex and G4 differently from the published bound structure.",
     .aliases = {"HD22", "HD-22"}},
    {.name = "NU172 (thrombin aptamer)",
     .sequences = {"CGCCTAGGTTGGGTAGGGTGGTGGCG"},
     .target = "thrombin (exosite I)",
     .known_motif = "duplex + G-quadruplex (TBA-class)",
     .binding_state = "preformed in K+",
     .note = "A TBA-class exosite-I binder: a short duplex stem closing a G-quadruplex. Free-fold "
             "register may differ from the reference.",
     .aliases = {"NU172"}},
    {.name = "AS1411 (AGRO100)",
     .sequences = {"GGTGGTGGTGGTTGTGGTGGTGGTGG"},
     .target = "nucleolin",
     .known_motif = "polymorphic parallel G-quadruplex",
     .binding_state = "polymorphic (multiple conformers)",
     .note =
         "Polymorphic G-quadruplex \u2014 it adopts several coexisting conformers/registers. Any "
         "single predicted fold is only ONE candidate register, not the unique structure.",
     .aliases = {"AS1411", "AGRO100", "AGRO-100"}},
    {.name = "ATP3 (ATP/AMP DNA aptamer)",
     .sequences = {"ACCTGGGGGAGTATTGCGGAGGAAGGT"},
     .target = "ATP / AMP / adenosine",
     .known_motif = "two-site internal binding pocket (structured loop/junction)",
     .binding_state = "ligand-induced",
     .note = "Marlow-Pike-family adenosine aptamer: the two-site binding pocket forms on ligand "
             "binding and is NOT a simple hairpin. The free-fold MFE will not show the bound "
             "pocket.",
     .aliases = {"ATP3", "ATP", "AMP"}},
    {.name = "MNS-4.1 (cocaine aptamer)",
     .sequences = {"GGGAGACAAGGAAAATCCTTCAATGAAGTGGGTCGACA"},
     .target = "cocaine / quinine",
     .known_motif = "three-way junction",
     .binding_state = "ligand-induced (junction completed on binding)",
     .note = "A three-way junction whose binding-competent form is stabilised/completed on ligand "
             "binding; the free fold may be partly open. (See: this target's MFE mismatch is "
             "binding-induced, not a bug.)",
     .aliases = {"MNS-4.1", "MNS4.1", "MN4"}},
    {.name = "PDGF 36t aptamer",
     .sequences = {"CACAGGCTACGGCACGTAGAGCATCACCATGATCCTGTGT"},
     .target = "PDGF-BB",
     .known_motif = "three-way helical junction with a stable loop",
     .binding_state = "preformed three-way junction",
     .note = "Binds PDGF through a three-way helical junction capped by a stable loop; the "
             "predicted secondary structure shows the stems but not the tertiary junction "
             "geometry.",
     .aliases = {"PDGF", "PDGF36t", "36t"}},
    {.name = "VEGF aptamer (VEa5 / anti-VEGF165)",
     .sequences = {"ATACCAGTCTATTCAATTGGGCCCGTCCGTATGGTGGGTGTGCTGGCCAG"},
     .target = "VEGF165",
     .known_motif = "structured multi-stem binding fold",
     .binding_state = "protein-bound reference",
     .note = "Anti-VEGF165 aptamer; the published binding fold may differ from the bare-sequence "
             "MFE shown here.",
     .aliases = {"VEGF", "VEa5", "VEGF165"}},
};

namespace {

// Normalised canonical sequence -> index into the table; built on first use and then only read.
const std::unordered_map<std::string, std::size_t>& reference_index() {
  // The lambda runs once, on the first call; the language makes that initialisation happen once
  // even when several threads call at the same time, and the map is only read afterwards.
  static const std::unordered_map<std::string, std::size_t> index = [] {
    std::unordered_map<std::string, std::size_t> map;
    for (std::size_t i = 0; i < REFERENCE_APTAMERS.size(); ++i) {
      for (const auto& seq : REFERENCE_APTAMERS[i].sequences) {
        // Keys are stored normalised, so a table sequence written in lower case or with U still
        // matches a normalised input.
        map[normalize_reference_sequence(seq)] = i;  // a later entry would win a collision
      }
    }
    return map;
  }();
  return index;
}

}  // namespace

// Upper-casing comes before the U test and the filter: "gg-uu gg" becomes "GGTTGG", since each u
// is upper-cased and turned into T, and the dash and space are dropped.
std::string normalize_reference_sequence(std::string_view sequence) {
  std::string out;
  out.reserve(sequence.size());
  for (const char raw : sequence) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    if (c == 'U') c = 'T';
    // Any other character, such as N, is dropped rather than kept, so "GGNTT" is looked up as
    // "GGTT".
    if (c == 'A' || c == 'C' || c == 'G' || c == 'T') out.push_back(c);
  }
  return out;
}

std::optional<ReferenceAptamer> lookup(std::string_view sequence) {
  const std::string key = normalize_reference_sequence(sequence);
  // An input with no A, C, G, T or U at all is never matched.
  if (key.empty()) return std::nullopt;
  const auto& index = reference_index();
  const auto it = index.find(key);
  if (it == index.end()) return std::nullopt;
  // The entry is returned by value, so the caller holds a copy independent of the table.
  return REFERENCE_APTAMERS[it->second];
}

std::string short_label(const ReferenceAptamer& entry) {
  // The separator is an em dash, U+2014, between name and motif.
  return "Known: " + entry.name + " \u2014 " + entry.known_motif;
}

std::string detail_note(const ReferenceAptamer& entry) {
  // The disclaimer comes first, then name, target, and motif with the binding state in
  // parentheses; the note is the last line, with no line feed after it.
  return "Predicted free fold shown \u2014 the reference/bound structure may differ.\n"
         "Known aptamer: " +
         entry.name +
         "\n"
         "Target: " +
         entry.target +
         "\n"
         "Known motif: " +
         entry.known_motif + "  (" + entry.binding_state + ")\n" + entry.note;
}

nlohmann::ordered_json to_json(const ReferenceAptamer& entry) {
  // ordered_json keeps the keys in this order; sequences and aliases become JSON arrays of
  // strings.
  return {{"name", entry.name},
          {"sequences", entry.sequences},
          {"target", entry.target},
          {"known_motif", entry.known_motif},
          {"binding_state", entry.binding_state},
          {"note", entry.note},
          {"aliases", entry.aliases}};
}

}  // namespace coilwork
