#include "coilwork/batch/report_order.hpp"

#include <algorithm>
#include <stdexcept>

namespace coilwork::batch {
namespace {

long long last_reads(const std::optional<ReadCounts>& reads, long long fallback) {
  return reads && !reads->counts.empty() ? reads->counts.back() : fallback;
}

// Without rounds there is no enrichment: such entries keep their order after the others.
double enrichment(const std::optional<ReadCounts>& reads) {
  return reads && reads->enrichment ? *reads->enrichment : -1.0;
}

std::optional<ReadCounts> family_counts(const FamilyGroup& f) {
  if (!f.reads) return std::nullopt;
  return f.reads->reads;
}

}  // namespace

void sort_report(BatchReport& report, const std::string& key) {
  if (key != "abundance" && key != "enrichment")
    throw std::invalid_argument("sort must be 'abundance' or 'enrichment'; got '" + key + "'");
  const bool by_enrichment = key == "enrichment";
  const auto ungrouped_last =
      std::stable_partition(report.families.begin(), report.families.end(),
                            [](const FamilyGroup& f) { return f.family_id != -1; });
  std::stable_sort(report.families.begin(), ungrouped_last,
                   [&](const FamilyGroup& a, const FamilyGroup& b) {
                     const auto ra = family_counts(a);
                     const auto rb = family_counts(b);
                     if (by_enrichment) return enrichment(ra) > enrichment(rb);
                     return last_reads(ra, a.total_count) > last_reads(rb, b.total_count);
                   });
  for (FamilyGroup& f : report.families)
    std::stable_sort(f.items.begin(), f.items.end(), [&](const BatchItem& a, const BatchItem& b) {
      if (by_enrichment) return enrichment(a.reads) > enrichment(b.reads);
      return last_reads(a.reads, a.count) > last_reads(b.reads, b.count);
    });
}

}  // namespace coilwork::batch
