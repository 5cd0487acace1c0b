#pragma once
// Structure files in the window: cards written as dot-bracket FASTA, connectivity tables or
// BPSEQ, and such files opened as cards drawn as the file gives them.
#include <QString>
#include <string>
#include <vector>

#include "coilwork/gui/main_window/fold_run.hpp"
#include "coilwork/gui/structure/structure_payload.hpp"
#include "coilwork/structure_formats.hpp"

namespace coilwork::gui {

// Name (the card's title), sequence, structure and energy of each payload.
std::vector<StructureRecord> structure_records_of(const std::vector<StructurePayload>& payloads);

// How an opened structure's energy is found.
struct StructureEnergyModel {
  std::string engine_key;  // the selected engine
  bool gquad = true;
  ConditionValues conditions;
};

// Cards for the records: the structure as given, the sequence upper-cased. With a ViennaRNA
// engine selected the energy is that model's evaluation of the structure under the window's
// conditions; otherwise it is the file's own figure (0 when the file states none) and the
// card's note says so. `evaluated` is set to whether the model gave the energies.
std::vector<StructurePayload> structure_payloads_of(const std::vector<StructureRecord>& records,
                                                    const StructureEnergyModel& model,
                                                    bool* evaluated = nullptr);

// The file read and turned into cards; std::runtime_error with the path and what is wrong.
std::vector<StructurePayload> open_structure_file(const QString& path,
                                                  const StructureEnergyModel& model,
                                                  bool* evaluated = nullptr);
// The records written to `path` in the format its extension names (".db"/".dbn"/".fa"/
// ".fasta"/".vienna", ".ct", ".bpseq"), atomically; std::runtime_error on failure.
void write_structure_file(const std::vector<StructurePayload>& payloads, const QString& path);

}  // namespace coilwork::gui
