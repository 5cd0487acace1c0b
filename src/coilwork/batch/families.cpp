#include "coilwork/batch/families.hpp"

#include <string_view>
#include <unordered_map>

namespace coilwork::batch {

std::map<long long, std::string> assign_family_colors(const std::vector<long long>& family_ids) {
  std::map<long long, std::string> colors;
  std::size_t next = 0;
  for (const long long id : family_ids) {
    if (id == -1) {
      colors[id] = UNGROUPED_COLOR;
    } else {
      colors[id] = FAMILY_PALETTE[next % FAMILY_PALETTE.size()];
      ++next;
    }
  }
  return colors;
}

std::set<std::string> kmer_set(const std::string& sequence, int kmer) {
  std::set<std::string> out;
  if (kmer < 1 || sequence.size() < static_cast<std::size_t>(kmer)) return out;
  const auto k = static_cast<std::size_t>(kmer);
  for (std::size_t start = 0; start + k <= sequence.size(); ++start)
    out.insert(sequence.substr(start, k));
  return out;
}

std::set<std::string> conserved_kmers(const std::vector<std::string>& sequences, int kmer,
                                      double min_fraction) {
  std::set<std::string> out;
  if (sequences.empty()) return out;
  std::unordered_map<std::string, std::size_t> seen_in;
  for (const std::string& seq : sequences)
    for (const std::string& unit : kmer_set(seq, kmer)) ++seen_in[unit];
  const double needed = min_fraction * static_cast<double>(sequences.size());
  for (const auto& [unit, count] : seen_in)
    if (static_cast<double>(count) >= needed) out.insert(unit);
  return out;
}

std::set<int> conserved_positions(const std::string& sequence,
                                  const std::set<std::string>& kmer_units) {
  std::set<int> out;
  if (kmer_units.empty()) return out;
  const std::size_t k = kmer_units.begin()->size();
  if (k == 0 || sequence.size() < k) return out;
  const std::string_view seq(sequence);
  for (std::size_t start = 0; start + k <= seq.size(); ++start) {
    if (kmer_units.count(std::string(seq.substr(start, k))) == 0) continue;
    for (std::size_t p = start; p < start + k; ++p) out.insert(static_cast<int>(p));
  }
  return out;
}

std::pair<std::vector<std::set<int>>, std::vector<std::string>> family_conserved(
    const std::vector<std::string>& sequences, int kmer, double min_fraction) {
  const std::set<std::string> units = conserved_kmers(sequences, kmer, min_fraction);
  std::vector<std::set<int>> positions;
  positions.reserve(sequences.size());
  for (const std::string& seq : sequences) positions.push_back(conserved_positions(seq, units));
  return {std::move(positions), std::vector<std::string>(units.begin(), units.end())};
}

}  // namespace coilwork::batch
