#include "coilwork/g4/g4_regions.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace coilwork {
namespace {

constexpr int MIN_TRACT = 2;
constexpr int MIN_LOOP = 1;
constexpr int MAX_LOOP = 7;

// Substring [a, b) clipped to the text, so a region never reads past its sequence.
std::string clipped(std::string_view text, int a, int b) {
  const auto n = static_cast<int>(text.size());
  a = std::clamp(a, 0, n);
  b = std::clamp(b, a, n);
  return std::string(text.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
}

// A maximal run of marks or of non-marks inside a stretch, in absolute positions.
struct Run {
  int start;
  int end;
  bool mark;
};

std::vector<Run> split_runs(std::string_view structure, int from, int to) {
  std::vector<Run> runs;
  for (int i = from; i < to;) {
    const bool mark = is_g4_mark(structure[static_cast<std::size_t>(i)]);
    int j = i + 1;
    while (j < to && is_g4_mark(structure[static_cast<std::size_t>(j)]) == mark) ++j;
    runs.push_back({i, j, mark});
    i = j;
  }
  return runs;
}

// Reads runs[first..last] (inclusive) as one quadruplex: mark, loop, mark, loop, mark, loop,
// mark, with tracts of at least two and loops of one to seven.
std::optional<G4Region> read_region(const std::vector<Run>& runs, std::size_t first,
                                    std::size_t last,
                                    const std::optional<std::string>& cation_context) {
  if (last - first + 1 != 7) return std::nullopt;
  G4Region region;
  for (std::size_t k = 0; k < 7; ++k) {
    const Run& run = runs[first + k];
    const int length = run.end - run.start;
    const bool want_mark = k % 2 == 0;
    if (run.mark != want_mark) return std::nullopt;
    if (want_mark) {
      if (length < MIN_TRACT) return std::nullopt;
      region.g_run_spans[k / 2] = {run.start, run.end};
    } else {
      if (length < MIN_LOOP || length > MAX_LOOP) return std::nullopt;
      region.loop_spans[k / 2] = {run.start, run.end};
    }
  }
  region.start = runs[first].start;
  region.end = runs[last].end;
  const auto tracts = region.g_run_lengths();
  region.tetrad_count = *std::min_element(tracts.begin(), tracts.end());
  std::tie(region.topology, region.topology_confidence) = classify_topology(
      region.loop_lengths(), {.g_run_lengths = std::vector<int>(tracts.begin(), tracts.end()),
                              .cation_context = cation_context});
  return region;
}

// Regions inside a stretch with more than four tracts (adjacent or polymorphic quadruplexes
// marked as one): every window of four consecutive tracts that reads as a region, then a greedy
// choice of non-overlapping ones by earliest end.
std::vector<G4Region> recover_regions(const std::vector<Run>& runs,
                                      const std::optional<std::string>& cation_context) {
  std::vector<std::size_t> mark_runs;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].mark) mark_runs.push_back(i);
  }
  if (mark_runs.size() <= 4) return {};
  std::vector<G4Region> candidates;
  for (std::size_t w = 0; w + 3 < mark_runs.size(); ++w) {
    if (auto region = read_region(runs, mark_runs[w], mark_runs[w + 3], cation_context)) {
      candidates.push_back(std::move(*region));
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const G4Region& a, const G4Region& b) {
    return a.end != b.end ? a.end < b.end : a.start < b.start;
  });
  std::vector<G4Region> taken;
  for (auto& candidate : candidates) {
    if (taken.empty() || candidate.start >= taken.back().end) taken.push_back(std::move(candidate));
  }
  std::stable_sort(taken.begin(), taken.end(),
                   [](const G4Region& a, const G4Region& b) { return a.start < b.start; });
  return taken;
}

std::string span_text(const std::string& text, const G4Span& span) {
  return fmt::format("{} @ {}-{}", text, span.first + 1, span.second);
}

// The plain-text report's ASCII names of the cations.
std::optional<std::string> cation_plain_text(const std::optional<std::string>& cation) {
  if (!cation) return std::nullopt;
  if (*cation == "Mg" || *cation == "Ca") return *cation + "2+";
  return *cation + "+";
}

nlohmann::ordered_json span_dict(const G4Span& span) {
  return {{"start", span.first + 1}, {"end", span.second}, {"length", span.second - span.first}};
}

}  // namespace

std::array<int, 4> G4Region::g_run_lengths() const {
  std::array<int, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) out[i] = g_run_spans[i].second - g_run_spans[i].first;
  return out;
}

std::array<int, 3> G4Region::loop_lengths() const {
  std::array<int, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = loop_spans[i].second - loop_spans[i].first;
  return out;
}

std::array<std::string, 4> G4Region::g_run_sequences(std::string_view sequence) const {
  std::array<std::string, 4> out;
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = clipped(sequence, g_run_spans[i].first, g_run_spans[i].second);
  }
  return out;
}

std::array<std::string, 3> G4Region::loop_sequences(std::string_view sequence) const {
  std::array<std::string, 3> out;
  for (std::size_t i = 0; i < 3; ++i) {
    out[i] = clipped(sequence, loop_spans[i].first, loop_spans[i].second);
  }
  return out;
}

std::string G4Region::matched_sequence(std::string_view sequence) const {
  return clipped(sequence, start, end);
}

nlohmann::ordered_json G4Region::to_dict(std::optional<std::string_view> sequence) const {
  if (sequence && static_cast<long long>(sequence->size()) < end) {
    throw std::invalid_argument("sequence is shorter than the G4 region it should describe");
  }
  nlohmann::ordered_json d;
  d["start_1based"] = start + 1;
  d["end_1based"] = end;
  d["topology"] = topology;
  d["topology_confidence"] = topology_confidence;
  d["cation"] = cation ? nlohmann::ordered_json(*cation) : nlohmann::ordered_json(nullptr);
  d["tetrad_count"] = tetrad_count;
  auto runs = nlohmann::ordered_json::array();
  for (const auto& span : g_run_spans) runs.push_back(span_dict(span));
  d["g_runs_1based"] = std::move(runs);
  auto loops = nlohmann::ordered_json::array();
  for (const auto& span : loop_spans) loops.push_back(span_dict(span));
  d["loops_1based"] = std::move(loops);
  if (sequence) {
    d["g_run_sequences"] = g_run_sequences(*sequence);
    d["loop_sequences"] = loop_sequences(*sequence);
    d["matched_sequence"] = matched_sequence(*sequence);
  }
  return d;
}

std::vector<G4Region> find_g4_regions(std::string_view structure,
                                      std::optional<std::string_view> sequence,
                                      const FindG4RegionsOptions& options) {
  if (sequence && sequence->size() != structure.size()) {
    throw std::invalid_argument("sequence and structure must have equal length");
  }
  const std::optional<std::string> context =
      options.buffer ? dominant_cation(*options.buffer) : options.cation_context;
  std::vector<G4Region> regions;
  const auto n = static_cast<int>(structure.size());
  int i = 0;
  while (i < n) {
    if (!is_g4_mark(structure[static_cast<std::size_t>(i)])) {
      ++i;
      continue;
    }
    int stretch_end = i + 1;
    while (stretch_end < n && (is_g4_mark(structure[static_cast<std::size_t>(stretch_end)]) ||
                               structure[static_cast<std::size_t>(stretch_end)] == '.')) {
      ++stretch_end;
    }
    int last = stretch_end;
    while (structure[static_cast<std::size_t>(last - 1)] == '.')
      --last;  // the stretch opens on a mark

    const std::vector<Run> runs = split_runs(structure, i, last);
    if (auto whole = read_region(runs, 0, runs.size() - 1, context)) {
      regions.push_back(std::move(*whole));
    } else {
      for (auto& region : recover_regions(runs, context)) {
        regions.push_back(std::move(region));
      }
    }
    i = stretch_end;
  }
  for (G4Region& region : regions)
    region.cation =
        options.buffer ? credited_cation(*options.buffer, region.topology) : options.cation_context;
  return regions;
}

std::pair<std::string, std::string> classify_topology(const std::array<int, 3>& loop_lengths,
                                                      const ClassifyTopologyOptions& options) {
  const auto [l1, l2, l3] = loop_lengths;
  const int hi = std::max({l1, l2, l3});
  const int lo = std::min({l1, l2, l3});
  const int g = options.g_run_lengths.empty()
                    ? 2
                    : *std::min_element(options.g_run_lengths.begin(), options.g_run_lengths.end());
  const std::string cation = options.cation_context.value_or("");

  // A single long middle loop flanked by short loops is a diagonal (antiparallel) loop.
  if (hi >= 6) {
    // Length rules alone: a guess, not a determination.
    if (l2 >= 6 && l1 <= 3 && l3 <= 3) return {"antiparallel", "medium"};
    return {"hybrid", "low"};
  }
  if (hi == 4 || hi == 5) {
    if (l2 == hi && l1 <= 2 && l3 <= 2) {
      // Promoter-like three-tetrad quadruplexes stay parallel; two tetrads fold as a chair.
      return g >= 3 ? std::pair<std::string, std::string>{"parallel", "medium"}
                    : std::pair<std::string, std::string>{"antiparallel", "medium"};
    }
    return {"hybrid", "medium"};
  }
  // Single-nucleotide loops can only be propellers; two-nucleotide ones usually are.
  if (hi <= 1) return {"parallel", "high"};
  if (hi == 2 && lo >= 1) return {"parallel", "medium"};
  // Telomere-like 3-3-3 loops: hybrid in K+, antiparallel in Na+.
  if (l1 == 3 && l2 == 3 && l3 == 3) {
    if (cation == "Na") return {"antiparallel", "medium"};
    if (cation == "K") return {"hybrid", "high"};
    return {"hybrid", "medium"};
  }
  if (l2 == 3 && l1 <= 2 && l3 <= 2) {
    if (g >= 3) return {"parallel", "medium"};
    // The thrombin-binding aptamer's antiparallel chair.
    return {"antiparallel", cation == "Na" ? "high" : "medium"};
  }
  if (l1 == 3 || l3 == 3) return {"hybrid", "low"};
  return {"parallel", "low"};
}

std::optional<std::string> dominant_cation(const Buffer& buffer, const G4CationSites& sites) {
  // The affinity, not the molarity, decides, so 0.1 M K+ outweighs 0.15 M Na+.
  return credited_cation(buffer, "parallel", sites);
}

std::optional<std::string> cation_symbol(const std::optional<std::string>& cation) {
  if (!cation) return std::nullopt;
  if (*cation == "K") return "K⁺";
  if (*cation == "Na") return "Na⁺";
  if (*cation == "Mg") return "Mg²⁺";
  if (*cation == "Ca") return "Ca²⁺";
  return std::nullopt;
}

std::array<int, 3> register_loop_lengths(const std::array<G4Span, 4>& tracts) {
  return {tracts[1].first - tracts[0].second, tracts[2].first - tracts[1].second,
          tracts[3].first - tracts[2].second};
}

std::array<G4Span, 4> g4_register_in_tracts(const std::array<G4Span, 4>& tracts, int q) {
  std::array<int, 4> room{};
  for (int t = 0; t < 4; ++t) room[t] = std::max(tracts[t].second - tracts[t].first - q, 0);
  std::array<G4Span, 4> best{};
  double best_cost = 0.0;
  bool found = false;
  std::array<int, 4> o{};
  for (o[0] = 0; o[0] <= room[0]; ++o[0])
    for (o[1] = 0; o[1] <= room[1]; ++o[1])
      for (o[2] = 0; o[2] <= room[2]; ++o[2])
        for (o[3] = 0; o[3] <= room[3]; ++o[3]) {
          std::array<G4Span, 4> windows{};
          for (int t = 0; t < 4; ++t)
            windows[t] = {tracts[t].first + o[t], tracts[t].first + o[t] + q};
          const double cost = g4_loop_log_sum(register_loop_lengths(windows));
          if (!found || cost < best_cost - 1e-12) {
            best = windows;
            best_cost = cost;
            found = true;
          }
        }
  return best;
}

std::optional<std::array<G4Span, 4>> g4_register(std::string_view sequence, int start, int end,
                                                 int q) {
  if (q < 1) return std::nullopt;
  end = std::min(end, static_cast<int>(sequence.size()));
  std::vector<G4Span> runs;
  for (int k = std::max(start, 0); k < end && runs.size() < 4;) {
    if (sequence[k] != 'G') {
      ++k;
      continue;
    }
    const int first = k;
    while (k < end && sequence[k] == 'G') ++k;
    if (k - first >= q) runs.emplace_back(first, k);
  }
  if (runs.size() < 4) return std::nullopt;
  return g4_register_in_tracts({runs[0], runs[1], runs[2], runs[3]}, q);
}

std::optional<G4Geometry> g4_geometry(const G4Region& region) {
  const auto loops = region.loop_lengths();
  const int q = region.tetrad_count;
  const auto types = g4_loop_types(region.topology, q, loops);
  if (!types) return std::nullopt;
  G4Geometry g;
  // Strand 1 runs up; a propeller keeps the direction, a lateral or diagonal loop reverses it.
  std::array<bool, 4> up{true, true, true, true};
  for (int l = 0; l < 3; ++l) {
    up[l + 1] = (*types)[l] == G4LoopType::Propeller ? up[l] : !up[l];
    g.loop_types[l] = std::string(g4_loop_type_name((*types)[l]));
  }
  const auto tracts = g4_register_in_tracts(region.g_run_spans, q);
  for (int t = 0; t < 4; ++t) g.strand_directions[t] = up[t] ? "up" : "down";
  for (int k = 0; k < q; ++k) {
    std::array<int, 4> tetrad{};
    for (int t = 0; t < 4; ++t)
      tetrad[t] = up[t] ? tracts[t].first + k : tracts[t].first + (q - 1 - k);
    g.tetrads.push_back(tetrad);
  }
  return g;
}

void add_g4_geometry(nlohmann::ordered_json& record, const G4Region& region) {
  const auto g = g4_geometry(region);
  if (!g) {
    record["tetrads_1based"] = nullptr;
    record["strand_directions"] = nullptr;
    record["loop_types"] = nullptr;
    return;
  }
  auto tetrads = nlohmann::ordered_json::array();
  for (const auto& t : g->tetrads) tetrads.push_back({t[0] + 1, t[1] + 1, t[2] + 1, t[3] + 1});
  record["tetrads_1based"] = std::move(tetrads);
  record["strand_directions"] = g->strand_directions;
  record["loop_types"] = g->loop_types;
}

std::string build_g4_text_report(std::string_view sequence, std::string_view structure,
                                 const std::optional<std::vector<G4Region>>& regions,
                                 const G4TextReportOptions& options) {
  const std::vector<G4Region> found =
      regions ? *regions : find_g4_regions(structure, sequence, {.buffer = options.buffer});
  if (found.empty()) return "";

  std::vector<std::string> lines;
  lines.push_back(fmt::format("G-quadruplex regions (n={}):", found.size()));
  for (std::size_t k = 0; k < found.size(); ++k) {
    const G4Region& r = found[k];
    const std::string tag =
        r.topology_confidence == "medium"
            ? r.topology
            : fmt::format("{} ({} confidence)", r.topology, r.topology_confidence);
    lines.push_back(fmt::format("  Region {}: positions {}-{}, {} tetrads, {}", k + 1, r.start + 1,
                                r.end, r.tetrad_count, tag));
    if (const auto text = cation_plain_text(r.cation))
      lines.push_back("    Cation:    " + *text + " (main channel ion)");
    const auto tracts = r.g_run_sequences(sequence);
    std::vector<std::string> tract_texts;
    for (std::size_t i = 0; i < 4; ++i)
      tract_texts.push_back(span_text(tracts[i], r.g_run_spans[i]));
    lines.push_back("    G-tracts:  " + fmt::format("{}", fmt::join(tract_texts, "   ")));
    const auto loops = r.loop_sequences(sequence);
    const auto loop_lengths = r.loop_lengths();
    std::vector<std::string> loop_texts;
    for (std::size_t i = 0; i < 3; ++i) {
      loop_texts.push_back(fmt::format("{} ({} nt)", loops[i], loop_lengths[i]));
    }
    lines.push_back("    Loops:     " + fmt::format("{}", fmt::join(loop_texts, "   ")));
    lines.push_back("    Sequence:  " + r.matched_sequence(sequence));
  }
  if (options.gquad_cation_dg_kcal_mol != 0.0) {
    lines.push_back(fmt::format("  K+/Na+ channel \u0394G (whole fold): {:+.2f} kcal/mol",
                                options.gquad_cation_dg_kcal_mol));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace coilwork
