#pragma once
// The field's plain-text structure formats, both ways: dot-bracket FASTA as ViennaRNA's
// programs write it (">name", the sequence, the structure followed by " (-12.30)"),
// connectivity tables (.ct) and .bpseq. G-quadruplex marks ("+", "~") live only in
// dot-bracket; the pair-list formats hold Watson-Crick pairs and write quadruplex guanines
// as unpaired.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace coilwork {

struct StructureRecord {
  std::string name;
  std::string sequence;
  std::string dot_bracket;
  std::optional<double> dg_kcal_mol;

  bool operator==(const StructureRecord&) const = default;
};

enum class StructureFormat { Vienna, Ct, Bpseq };

// "vienna" (also "db", "dbn", "fa", "fasta"), "ct" or "bpseq"; std::invalid_argument otherwise.
StructureFormat structure_format_named(const std::string& name);
// The format of a file by its extension (.db, .dbn, .fa, .fasta, .vienna, .ct, .bpseq), or by
// its content when the extension says nothing.
StructureFormat detect_structure_format(const std::string& path, const std::string& text);

// Writers. Every record must have a sequence and a dot-bracket of the same length whose
// brackets balance (std::invalid_argument otherwise). Energies print with two decimals.
std::string write_vienna(const std::vector<StructureRecord>& records);
std::string write_ct(const std::vector<StructureRecord>& records);
std::string write_bpseq(const std::vector<StructureRecord>& records);
std::string write_structures(const std::vector<StructureRecord>& records, StructureFormat format);

// Readers: std::invalid_argument with the line number and what is wrong for a malformed
// file (unbalanced brackets, a pair out of range or not mutual, positions with gaps).
std::vector<StructureRecord> read_vienna(const std::string& text);
std::vector<StructureRecord> read_ct(const std::string& text);
std::vector<StructureRecord> read_bpseq(const std::string& text, const std::string& name = "");
std::vector<StructureRecord> read_structures(const std::string& text, StructureFormat format,
                                             const std::string& name = "");

}  // namespace coilwork
