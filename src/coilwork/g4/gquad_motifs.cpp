#include "coilwork/g4/gquad_motifs.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>

#include "coilwork/g4/g4_regions.hpp"

namespace coilwork {
namespace {

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

CodePtr compile_pattern(std::string_view pattern) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                                   &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    std::array<PCRE2_UCHAR, 256> message{};
    pcre2_get_error_message(error_code, message.data(), message.size());
    throw std::runtime_error("cannot compile G4 motif pattern: " +
                             std::string(reinterpret_cast<const char*>(message.data())));
  }
  return CodePtr(code);
}

// Compiled once and never changed afterwards; matching with per-call match data is
// safe from several threads.
const pcre2_code& strong_code() {
  static const CodePtr code = compile_pattern(G4_STRONG_PATTERN);
  return *code;
}
const pcre2_code& permissive_code() {
  static const CodePtr code = compile_pattern(G4_PERMISSIVE_PATTERN);
  return *code;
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
std::vector<RawMatch> scan_tier(const pcre2_code& code, const std::string& subject) {
  std::vector<RawMatch> out;
  MatchDataPtr data(pcre2_match_data_create_from_pattern(&code, nullptr));
  if (!data) throw std::runtime_error("cannot allocate match data for the G4 motif scan");
  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  PCRE2_SIZE offset = 0;
  while (offset < subject.size()) {
    const int rc = pcre2_match(&code, text, subject.size(), offset, 0, data.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      std::array<PCRE2_UCHAR, 256> message{};
      pcre2_get_error_message(rc, message.data(), message.size());
      throw std::runtime_error("G4 motif scan failed: " +
                               std::string(reinterpret_cast<const char*>(message.data())));
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    // Group g spans [ov[2g], ov[2g+1]); group 0 is the empty look-ahead match itself.
    const auto group_len = [ov](int g) { return static_cast<int>(ov[2 * g + 1] - ov[2 * g]); };
    RawMatch m;
    m.start = static_cast<int>(ov[0]);
    m.end = m.start + group_len(1);
    for (int i = 0; i < 4; ++i) m.runs[i] = group_len(2 + 2 * i);
    bool all_g = true;
    for (int i = 0; i < 3; ++i) {
      const int g = 3 + 2 * i;
      m.loops[i] = group_len(g);
      const std::string_view loop(subject.data() + ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
      all_g = all_g && loop.find_first_not_of('G') == std::string_view::npos;
    }
    m.all_loops_g = all_g;
    out.push_back(m);
    // The match is zero-width: the next attempt starts one position further on.
    offset = ov[0] + 1;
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
  for (const RawMatch& m : scan_tier(strong_code(), subject)) {
    if (!m.all_loops_g) motifs.push_back(make_motif(m, subject, "strong"));
  }
  const std::size_t strong_count = motifs.size();
  for (const RawMatch& m : scan_tier(permissive_code(), subject)) {
    if (m.all_loops_g) continue;
    if (*std::min_element(m.runs.begin(), m.runs.end()) >= 3) continue;
    const bool inside_strong =
        std::any_of(motifs.begin(), motifs.begin() + static_cast<std::ptrdiff_t>(strong_count),
                    [&m](const G4Motif& s) { return s.start <= m.start && m.end <= s.end; });
    if (!inside_strong) motifs.push_back(make_motif(m, subject, "permissive"));
  }
  std::stable_sort(motifs.begin(), motifs.end(), [](const G4Motif& a, const G4Motif& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.quartet_count > b.quartet_count;
  });
  return motifs;
}

}  // namespace coilwork
