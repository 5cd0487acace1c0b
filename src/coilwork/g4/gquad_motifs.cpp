/*
 * Finds G-quadruplex motifs in an upper-cased sequence in two tiers and merges them into one
 * sorted list. scan_tier tries a tier's look-ahead pattern at every start position, so the raw
 * matches may overlap; find_g4_motifs filters them, and make_motif turns each survivor into a
 * G4Motif with a topology from classify_topology. The strong tier is scanned first, and only its
 * motifs are used to test whether a permissive match lies inside one.
 */
#include "coilwork/g4/gquad_motifs.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>

#include "coilwork/g4/g4_regions.hpp"
#include "coilwork/pattern.hpp"

namespace coilwork {
namespace {

// Compiled once and never changed afterwards; matching is safe from several threads.
const Pattern& strong_pattern() {
  static const Pattern pattern(G4_STRONG_PATTERN, {.unicode = false, .what = "G4 motif pattern"});
  return pattern;
}
const Pattern& permissive_pattern() {
  static const Pattern pattern(G4_PERMISSIVE_PATTERN,
                               {.unicode = false, .what = "G4 motif pattern"});
  return pattern;
}

// One match of a tier's pattern, before tiers are combined.
struct RawMatch {
  int start = 0;
  int end = 0;
  std::array<int, 4> runs{};
  std::array<int, 3> loops{};
  bool all_loops_g = false;
};

// Every start position where the look-ahead succeeds, left to right, with the groups of the
// engine's first (greedy, backtracking) match there.
std::vector<RawMatch> scan_tier(const Pattern& pattern, const std::string& subject) {
  std::vector<RawMatch> out;
  std::size_t offset = 0;
  while (offset < subject.size()) {
    const std::optional<Pattern::Match> found = pattern.search(subject, offset);
    if (!found) break;
    // Group g spans [begin, end); group 0 is the empty look-ahead match itself.
    const auto span = [&found](int g) { return found->spans[static_cast<std::size_t>(g)].value(); };
    const auto group_len = [&span](int g) {
      return static_cast<int>(span(g).second - span(g).first);
    };
    RawMatch m;
    m.start = static_cast<int>(found->start);
    // Group 1 wraps the whole motif, so its length gives the end: a match at 4 whose group 1 is 15
    // long ends at 19.
    m.end = m.start + group_len(1);
    for (int i = 0; i < 4; ++i) m.runs[i] = group_len(2 + 2 * i);
    bool all_g = true;
    for (int i = 0; i < 3; ++i) {
      const int g = 3 + 2 * i;
      m.loops[i] = group_len(g);
      const std::string_view loop(subject.data() + span(g).first, span(g).second - span(g).first);
      // The flag stays true only if every one of the three loops consists of G alone.
      all_g = all_g && loop.find_first_not_of('G') == std::string_view::npos;
    }
    m.all_loops_g = all_g;
    out.push_back(m);
    // The match is zero-width: the next attempt starts one position further on.
    offset = found->start + 1;
  }
  return out;
}

G4Motif make_motif(const RawMatch& m, const std::string& subject, const char* tier) {
  G4Motif motif;
  motif.start = m.start;
  motif.end = m.end;
  motif.matched_sequence = subject.substr(m.start, m.end - m.start);
  motif.g_run_lengths = m.runs;
  motif.loop_lengths = m.loops;
  // The shortest run sets the quartet count: runs of 3, 4, 3 and 5 give 3.
  motif.quartet_count = *std::min_element(m.runs.begin(), m.runs.end());
  motif.tier = tier;
  const auto [topology, confidence] =
      classify_topology(m.loops, {.g_run_lengths = std::vector<int>(m.runs.begin(), m.runs.end())});
  motif.topology = topology;
  motif.topology_confidence = confidence;
  return motif;
}

}  // namespace

std::vector<G4Motif> find_g4_motifs(std::string_view sequence) {
  std::string subject(sequence);
  for (char& c : subject) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  std::vector<G4Motif> motifs;
  for (const RawMatch& m : scan_tier(strong_pattern(), subject)) {
    // On a stretch of nothing but G, such as fifteen G in a row, every match has all-G loops, so
    // none is kept.
    if (!m.all_loops_g) motifs.push_back(make_motif(m, subject, "strong"));
  }
  // Only the first strong_count entries are strong; permissive motifs appended below take no part
  // in the containment test.
  const std::size_t strong_count = motifs.size();
  for (const RawMatch& m : scan_tier(permissive_pattern(), subject)) {
    if (m.all_loops_g) continue;
    // A match whose runs are all at least three long is left to the strong tier.
    if (*std::min_element(m.runs.begin(), m.runs.end()) >= 3) continue;
    const bool inside_strong =
        std::any_of(motifs.begin(), motifs.begin() + static_cast<std::ptrdiff_t>(strong_count),
                    [&m](const G4Motif& s) { return s.start <= m.start && m.end <= s.end; });
    if (!inside_strong) motifs.push_back(make_motif(m, subject, "permissive"));
  }
  // stable_sort keeps strong motifs ahead of permissive ones at equal start and quartet count; at
  // start 5, a count-3 motif precedes a count-2 one.
  std::stable_sort(motifs.begin(), motifs.end(), [](const G4Motif& a, const G4Motif& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.quartet_count > b.quartet_count;
  });
  return motifs;
}

}  // namespace coilwork
