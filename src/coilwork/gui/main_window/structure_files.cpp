#include "coilwork/gui/main_window/structure_files.hpp"

#include <QFile>
#include <QFileInfo>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "coilwork/atomic_file.hpp"
#include "coilwork/buffer.hpp"
#include "coilwork/engine.hpp"

namespace coilwork::gui {

std::vector<StructureRecord> structure_records_of(const std::vector<StructurePayload>& payloads) {
  std::vector<StructureRecord> out;
  for (const StructurePayload& p : payloads) {
    std::string sequence = p.sequence;
    for (char& c : sequence) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.push_back({p.title, sequence, p.dot_bracket, p.dg_kcal_mol});
  }
  return out;
}

std::vector<StructurePayload> structure_payloads_of(const std::vector<StructureRecord>& records,
                                                    const StructureEnergyModel& model,
                                                    bool* evaluated) {
  const bool evaluates = engine_capabilities(model.engine_key).evaluates_structures;
  if (evaluated) *evaluated = evaluates;
  const ConditionValues& c = model.conditions;
  std::vector<StructurePayload> out;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const StructureRecord& r = records[k];
    StructurePayload p;
    p.sequence = r.sequence;
    p.dot_bracket = r.dot_bracket;
    p.title = r.name.empty() ? "Structure " + std::to_string(k + 1) : r.name;
    p.category = r.dot_bracket.find_first_of("+~") != std::string::npos ? "g4" : "hairpin";
    if (evaluates) {
      // RNA letters fold with RNA parameters, everything else as DNA.
      const bool rna = r.sequence.find('U') != std::string::npos;
      EngineOptions options;
      options.gquad = model.gquad;
      options.nucleic_type = rna ? "rna" : "dna";
      const auto typed = get_engine(model.engine_key, options);
      // Quadruplex marks count as unpaired when the model has no quadruplexes. Energies near
      // the impossible one are sums with a structure the model cannot form.
      double dg = IMPOSSIBLE_KCAL;
      try {
        dg = typed->evaluate_structure(r.sequence, c, r.dot_bracket).value_or(IMPOSSIBLE_KCAL);
      } catch (const std::invalid_argument&) {}
      if (dg >= IMPOSSIBLE_KCAL / 2) {
        p.dg_kcal_mol = r.dg_kcal_mol.value_or(0.0);
        p.probability_note = "the model cannot evaluate this structure; ΔG as stated in the file";
      } else {
        p.dg_kcal_mol = std::round(dg * 100.0) / 100.0;
      }
      p.engine_name = typed->name();
      p.temp_c = c.temp_c;
      p.na_m = c.na_m;
      p.mg_m = c.mg_m;
      p.k_m = c.k_m;
    } else {
      p.dg_kcal_mol = r.dg_kcal_mol.value_or(0.0);
      p.probability_note = r.dg_kcal_mol ? "ΔG as stated in the file" : "no ΔG in the file";
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<StructurePayload> open_structure_file(const QString& path,
                                                  const StructureEnergyModel& model,
                                                  bool* evaluated) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                             file.errorString().toStdString());
  constexpr qint64 LIMIT = 64LL * 1024 * 1024;
  if (file.size() > LIMIT)
    throw std::runtime_error(path.toStdString() + " is too large for a structure file");
  const std::string text = file.readAll().toStdString();
  try {
    const StructureFormat format = detect_structure_format(path.toStdString(), text);
    const std::vector<StructureRecord> records =
        read_structures(text, format, QFileInfo(path).completeBaseName().toStdString());
    return structure_payloads_of(records, model, evaluated);
  } catch (const std::exception& e) {
    throw std::runtime_error(QFileInfo(path).fileName().toStdString() + ": " + e.what());
  }
}

void write_structure_file(const std::vector<StructurePayload>& payloads, const QString& path) {
  const StructureFormat format = detect_structure_format(path.toStdString(), ">x\n");
  const std::string text = write_structures(structure_records_of(payloads), format);
  write_file_atomically(path.toStdString(), text);
}

}  // namespace coilwork::gui
