#pragma once
// Built-in table of well-characterised DNA aptamers with documented binding structures.
//
// Only whole, normalised sequences match (no substring or fuzzy search), so a similar
// sequence or a variant with primers is never labelled as a known aptamer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace coilwork {

struct ReferenceAptamer {
  std::string name;
  std::vector<std::string> sequences;  // canonical sequences, one or more
  std::string target;
  std::string known_motif;
  std::string binding_state;
  std::string note;
  std::vector<std::string> aliases = {};  // kept as data; not used for matching

  bool operator==(const ReferenceAptamer&) const = default;
};

// The table, in display order.
extern const std::vector<ReferenceAptamer> REFERENCE_APTAMERS;

// Upper case, U to T, then only A, C, G and T are kept.
std::string normalize_reference_sequence(std::string_view sequence);

// The entry whose canonical sequence equals the normalised input, or absent.
std::optional<ReferenceAptamer> lookup(std::string_view sequence);

// One-line chip text: "Known: {name} — {known_motif}".
std::string short_label(const ReferenceAptamer& entry);

// Five lines: the disclaimer, name, target, motif with binding state, and the note.
std::string detail_note(const ReferenceAptamer& entry);

// Keys are the field names.
nlohmann::ordered_json to_json(const ReferenceAptamer& entry);

}  // namespace coilwork
