#pragma once
// Display orders of a finished report: families and their items by abundance (reads in the
// last round of a selection, else the file's counts) or by fold enrichment. Items keep their
// running numbers; the ungrouped family stays last.
#include <string>

#include "coilwork/batch/batch.hpp"

namespace coilwork::batch {

// `key` is "abundance" or "enrichment"; anything else is an invalid-argument error.
void sort_report(BatchReport& report, const std::string& key);

}  // namespace coilwork::batch
