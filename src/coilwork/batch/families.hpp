#pragma once
// Family colours and conserved regions: every family gets a display colour, and a base is
// conserved when a k-mer that occurs in at least a given fraction of the family's
// sequences covers it. Pure functions without state.
#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace coilwork::batch {

inline constexpr std::array<const char*, 12> FAMILY_PALETTE = {
    "#2563eb", "#dc2626", "#16a34a", "#9333ea", "#ea580c", "#0891b2",
    "#ca8a04", "#db2777", "#4f46e5", "#65a30d", "#0d9488", "#b45309",
};
inline constexpr const char* UNGROUPED_COLOR = "#94a3b8";

// Family id to colour; the ids come in display order. The ungrouped family (-1) never
// uses up a palette colour.
std::map<long long, std::string> assign_family_colors(const std::vector<long long>& family_ids);

// The distinct substrings of length `kmer`; empty when kmer < 1 or the sequence is shorter.
std::set<std::string> kmer_set(const std::string& sequence, int kmer);

// The k-mers found in at least min_fraction of the sequences (each sequence counted once).
std::set<std::string> conserved_kmers(const std::vector<std::string>& sequences, int kmer,
                                      double min_fraction);

// Positions covered by a window equal to one of the units (all units of one length).
std::set<int> conserved_positions(const std::string& sequence,
                                  const std::set<std::string>& kmer_units);

// One position set per sequence, in input order, and the conserved units sorted.
std::pair<std::vector<std::set<int>>, std::vector<std::string>> family_conserved(
    const std::vector<std::string>& sequences, int kmer = 5, double min_fraction = 0.8);

}  // namespace coilwork::batch
