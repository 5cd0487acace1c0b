#include "coilwork/batch/batch.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "coilwork/batch/families.hpp"
#include "coilwork/fold/fold_road.hpp"
#include "coilwork/models.hpp"

namespace coilwork::batch {
namespace {

// Characters, not bytes: a stray non-ASCII letter counts once.
long long code_points(const std::string& s) {
  return static_cast<long long>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

long long saturating_add(long long a, long long b) {
  long long out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? LLONG_MAX : LLONG_MIN;
  return out;
}

// One item as planned before folding: everything but the structures.
struct PlannedItem {
  BatchItem item;
  std::size_t family_slot = 0;
  std::string engine_key;
  std::vector<long long> motif_positions;  // 1-based
  bool done = false;                       // folded and handed over
};

using EngineKey = std::pair<std::string, std::string>;  // (effective key, nucleic type)
using EngineCache = std::map<EngineKey, std::unique_ptr<FoldEngine>>;

const FoldEngine& engine_for(EngineCache& cache, const EngineFactory& factory, const EngineKey& key,
                             bool fast_backend) {
  auto it = cache.find(key);
  if (it == cache.end()) {
    EngineOptions options;
    options.nucleic_type = key.second;
    options.fast_backend = fast_backend;
    std::unique_ptr<FoldEngine> engine = factory(key.first, options);
    if (!engine) throw std::runtime_error("no engine was made for '" + key.first + "'");
    it = cache.emplace(key, std::move(engine)).first;
  }
  return *it->second;
}

}  // namespace

std::string error_kind_name(const std::exception& error) {
  if (dynamic_cast<const std::invalid_argument*>(&error)) return "invalid_argument";
  if (dynamic_cast<const TarnLabReadError*>(&error)) return "TarnLabReadError";
  if (dynamic_cast<const std::range_error*>(&error)) return "range_error";
  if (dynamic_cast<const std::overflow_error*>(&error)) return "overflow_error";
  if (dynamic_cast<const std::runtime_error*>(&error)) return "runtime_error";
  if (dynamic_cast<const std::out_of_range*>(&error)) return "out_of_range";
  if (dynamic_cast<const std::logic_error*>(&error)) return "logic_error";
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "bad_alloc";
  return "exception";
}

std::vector<BatchItem> BatchReport::items() const {
  std::vector<BatchItem> out;
  for (const FamilyGroup& f : families) out.insert(out.end(), f.items.begin(), f.items.end());
  return out;
}

FoldOutcome fold_item(const FoldEngine& engine, const std::string& sequence,
                      const std::string& nucleic_type, const BatchConditions& c,
                      const std::vector<long long>& motif_positions, const std::string& mode,
                      double bonus_kcal, double max_delta_kcal, int suboptimal_limit) {
  FoldOutcome out;
  const long long length = code_points(sequence);
  if (length < MIN_FOLDABLE_LENGTH) {
    out.error = "sequence too short for batch folding (" + std::to_string(length) + " nt < " +
                std::to_string(MIN_FOLDABLE_LENGTH) + " nt minimum)";
    return out;
  }
  if (length > MAX_FOLDABLE_LENGTH) {
    out.error = "sequence too long for batch folding (" + std::to_string(length) + " nt > " +
                std::to_string(MAX_FOLDABLE_LENGTH) + " nt limit)";
    return out;
  }
  try {
    // The engines trust their input, so letters are checked here, with the same message.
    FoldRequestFields fields;
    fields.sequence = normalize_sequence(sequence, nucleic_type.empty() ? "dna" : nucleic_type);
    fields.temp_c = c.temp_c;
    fields.na_m = c.na_m;
    fields.mg_m = c.mg_m;
    fields.k_m = c.k_m;
    fields.ca_m = c.ca_m;
    fields.nucleic_type = nucleic_type.empty() ? "dna" : nucleic_type;
    for (const long long p : motif_positions)
      if (p >= 1 && p <= static_cast<long long>(fields.sequence.size()))
        fields.prefer_unpaired_positions.push_back(p);
    if (!fields.prefer_unpaired_positions.empty()) {
      fields.prefer_unpaired_mode = mode;
      fields.prefer_unpaired_bonus_kcal = bonus_kcal;
    }
    FoldRoadRequest road{.request = FoldRequest(std::move(fields))};
    road.engine_key = engine.name();
    road.band = BandRequest{max_delta_kcal, suboptimal_limit};
    // The band is a bonus: a failing one leaves the headline structure alone.
    for (const FoldCard& card : run_fold_road(road, engine).cards)
      out.structures.push_back({card.dot_bracket, card.dg_kcal_mol, card.delta_from_mfe_kcal_mol});
  } catch (const std::exception& e) {
    out.structures.clear();
    out.error = error_kind_name(e) + ": " + e.what();
  } catch (...) {
    out.structures.clear();
    out.error = "exception: unknown failure";
  }
  return out;
}

BatchReport run_batch(const std::vector<TarnLabRecord>& records, const BatchOptions& opts) {
  if (opts.suboptimal_limit < 1) throw std::invalid_argument("suboptimal_limit must be at least 1");
  const std::string& constraint = opts.motif_constraint;
  if (constraint != "off" && constraint != "soft" && constraint != "hard")
    throw std::invalid_argument("motif_constraint must be 'off', 'soft' or 'hard'; got '" +
                                constraint + "'");
  if (opts.motif_bonus_kcal < 0)
    throw std::invalid_argument("motif_bonus_kcal must be non-negative");
  if (opts.shard_count < 1 || opts.shard_index < 1 || opts.shard_index > opts.shard_count)
    throw std::invalid_argument("shard must be K/N with 1 <= K <= N");

  const EngineFactory factory =
      opts.engine_factory ? opts.engine_factory
                          : EngineFactory([](const std::string& key, const EngineOptions& o) {
                              return get_engine(key, o);
                            });
  BatchReport report;
  report.engine_name = opts.engine_name;
  report.conditions = opts.conditions.value_or(BatchConditions{});
  report.source_path = opts.source_path;

  // Family order: real ids ascending, then the ungrouped family.
  std::map<long long, std::vector<const TarnLabRecord*>> by_family;  // file order within
  for (const TarnLabRecord& r : records) by_family[r.family].push_back(&r);
  std::vector<long long> order;
  for (const auto& [id, members] : by_family)
    if (id != -1) order.push_back(id);
  if (by_family.count(-1)) order.push_back(-1);
  const std::map<long long, std::string> colors = assign_family_colors(order);

  // Plan every item: family, colour, conserved positions, engine and motif positions.
  std::vector<PlannedItem> plan;
  plan.reserve(records.size());
  long long real_number = 0;
  for (std::size_t slot = 0; slot < order.size(); ++slot) {
    const long long id = order[slot];
    FamilyGroup group;
    group.family_id = id;
    group.color = colors.at(id);
    const std::vector<const TarnLabRecord*>& members = by_family.at(id);
    // A family the file names in words is shown by that name; numbered ones are counted.
    const auto named = std::find_if(members.begin(), members.end(),
                                    [](const TarnLabRecord* r) { return !r->family_name.empty(); });
    if (id == -1) {
      group.label = "Ungrouped";
    } else if (named != members.end()) {
      group.label = (*named)->family_name;
    } else {
      group.label = "Family " + std::to_string(++real_number);
    }
    if (const auto it = opts.family_reads.find(id); it != opts.family_reads.end())
      group.reads = it->second;

    const std::size_t marked = static_cast<std::size_t>(
        std::count_if(members.begin(), members.end(),
                      [](const TarnLabRecord* r) { return r->conserved_positions.has_value(); }));
    std::vector<std::set<int>> conserved(members.size());
    if (marked == members.size()) {
      for (std::size_t i = 0; i < members.size(); ++i)
        conserved[i] = *members[i]->conserved_positions;
    } else {
      std::vector<std::string> sequences;
      for (const TarnLabRecord* r : members) sequences.push_back(r->sequence);
      const std::set<std::string> units = conserved_kmers(sequences, opts.kmer, opts.min_fraction);
      for (std::size_t i = 0; i < members.size(); ++i)
        conserved[i] = members[i]->conserved_positions ? *members[i]->conserved_positions
                                                       : conserved_positions(sequences[i], units);
      group.conserved_kmers.assign(units.begin(), units.end());
    }

    for (std::size_t i = 0; i < members.size(); ++i) {
      const TarnLabRecord& r = *members[i];
      PlannedItem p;
      p.family_slot = slot;
      p.item.index = static_cast<long long>(plan.size());
      p.item.sequence = r.sequence;
      p.item.count = r.count;
      p.item.family = id;
      p.item.file_label = r.file_label;
      p.item.color = group.color;
      p.item.conserved_positions = conserved[i];
      p.item.name = r.name;
      if (const auto at = static_cast<std::size_t>(&r - records.data());
          at < opts.record_reads.size())
        p.item.reads = opts.record_reads[at];
      p.item.nucleic_type = r.nucleic_type.empty() ? "dna" : r.nucleic_type;
      p.engine_key = engine_key_for(opts.engine_name, p.item.nucleic_type);
      p.item.engine_used = p.engine_key;
      if (constraint != "off")
        for (const int pos : p.item.conserved_positions) p.motif_positions.push_back(pos + 1);
      plan.push_back(std::move(p));
    }
    report.families.push_back(std::move(group));
  }

  // A family's total counts every member, also those folded by another shard.
  for (const PlannedItem& p : plan) {
    FamilyGroup& group = report.families[p.family_slot];
    group.total_count = saturating_add(group.total_count, p.item.count);
  }
  if (opts.shard_count > 1) {
    const std::size_t items = plan.size();
    const auto bound = [&](int k) {
      return static_cast<std::ptrdiff_t>(items * static_cast<std::size_t>(k) /
                                         static_cast<std::size_t>(opts.shard_count));
    };
    const std::ptrdiff_t first = bound(opts.shard_index - 1);
    const std::ptrdiff_t last = bound(opts.shard_index);
    plan.erase(plan.begin() + last, plan.end());
    plan.erase(plan.begin(), plan.begin() + first);
  }

  // Engines are made once per (key, nucleic type) before any folding, so a key the registry
  // does not know stops the run at once.
  EngineCache engines;
  for (const PlannedItem& p : plan)
    engine_for(engines, factory, {p.engine_key, p.item.nucleic_type}, opts.fast_backend);

  if (opts.on_planned) {
    BatchReport planned = report;
    for (const PlannedItem& p : plan) planned.families[p.family_slot].items.push_back(p.item);
    opts.on_planned(planned);
  }

  const std::string mode = constraint == "off" ? "soft" : constraint;
  const BatchConditions& cond = report.conditions;
  const auto fold_planned = [&](EngineCache& cache, const PlannedItem& p) {
    const FoldEngine& engine =
        engine_for(cache, factory, {p.engine_key, p.item.nucleic_type}, opts.fast_backend);
    return fold_item(engine, p.item.sequence, p.item.nucleic_type, cond, p.motif_positions, mode,
                     opts.motif_bonus_kcal, opts.max_delta_kcal, opts.suboptimal_limit);
  };

  const long long total = static_cast<long long>(plan.size());
  const auto finish = [&](PlannedItem& p, FoldOutcome outcome, long long done) {
    p.item.structures = std::move(outcome.structures);
    p.item.error = std::move(outcome.error);
    p.done = true;
    if (p.item.ok()) {
      ++report.ok_count;
    } else {
      ++report.failed_count;
    }
    if (opts.on_item) opts.on_item(p.item, p.family_slot);
    if (opts.on_progress) opts.on_progress(done, total);
  };
  const auto cancelled = [&] { return opts.cancel && opts.cancel->load(); };

  const std::size_t workers =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(opts.jobs, 1)), plan.size());
  if (workers <= 1) {
    for (std::size_t i = 0; i < plan.size() && !cancelled(); ++i)
      finish(plan[i], fold_planned(engines, plan[i]), static_cast<long long>(i) + 1);
  } else {
    // Workers take items in order from a shared counter, each with its own engines; this
    // thread hands the outcomes over in report order and reports progress as it goes.
    std::vector<std::optional<FoldOutcome>> outcomes(plan.size());
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr worker_error;
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        EngineCache own;
        try {
          for (;;) {
            if (stop.load() || cancelled()) return;
            const std::size_t i = next.fetch_add(1);
            if (i >= plan.size()) return;
            FoldOutcome outcome = fold_planned(own, plan[i]);
            std::lock_guard<std::mutex> lock(mutex);
            outcomes[i] = std::move(outcome);
            ready.notify_all();
          }
        } catch (...) {
          std::lock_guard<std::mutex> lock(mutex);
          if (!worker_error) worker_error = std::current_exception();
          stop = true;
          ready.notify_all();
        }
      });
    }
    const auto join_all = [&] {
      stop = true;
      for (std::thread& t : threads) t.join();
    };
    try {
      for (std::size_t i = 0; i < plan.size() && !cancelled(); ++i) {
        FoldOutcome outcome;
        {
          std::unique_lock<std::mutex> lock(mutex);
          // A cancel is a plain flag, so the wait looks at it now and then.
          while (!ready.wait_for(lock, std::chrono::milliseconds(50),
                                 [&] { return outcomes[i].has_value() || worker_error; }))
            if (cancelled()) break;
          if (!outcomes[i] && !worker_error) break;  // cancelled before this item finished
          if (!outcomes[i]) std::rethrow_exception(worker_error);
          outcome = std::move(*outcomes[i]);
          outcomes[i].reset();
        }
        finish(plan[i], std::move(outcome), static_cast<long long>(i) + 1);
      }
    } catch (...) {
      join_all();
      throw;
    }
    join_all();
  }

  report.cancelled = cancelled() && std::any_of(plan.begin(), plan.end(),
                                                [](const PlannedItem& p) { return !p.done; });
  for (PlannedItem& p : plan) {
    if (!p.done) continue;
    report.families[p.family_slot].items.push_back(std::move(p.item));
  }
  return report;
}

}  // namespace coilwork::batch
