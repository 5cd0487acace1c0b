#include "coilwork/batch/selex.hpp"

#include "coilwork/batch/fastq_records.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

namespace coilwork::batch {
namespace {

bool same_base(char a, char b) {
  const auto norm = [](char c) { return c == 'U' ? 'T' : c; };
  return norm(a) == norm(b);
}

bool equal_at(std::string_view read, std::size_t pos, std::string_view primer) {
  for (std::size_t i = 0; i < primer.size(); ++i)
    if (!same_base(read[pos + i], primer[i])) return false;
  return true;
}

int mismatches_at(std::string_view read, std::size_t pos, std::string_view primer) {
  int n = 0;
  for (std::size_t i = 0; i < primer.size(); ++i) n += !same_base(read[pos + i], primer[i]);
  return n;
}

// First exact occurrence of the primer at or after `from`, T matching U.
std::size_t find_primer(std::string_view read, std::string_view primer, std::size_t from) {
  if (primer.size() > read.size()) return std::string_view::npos;
  for (std::size_t pos = from; pos + primer.size() <= read.size(); ++pos)
    if (equal_at(read, pos, primer)) return pos;
  return std::string_view::npos;
}

int allowed_mismatches(std::string_view primer) { return static_cast<int>(primer.size() / 10); }

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Lines of a plain or gzip file, streamed; zlib reads plain files as they are.
class GzLines {
 public:
  explicit GzLines(const std::string& path) : name_(file_name_of(path)) {
    gz_ = open_gzip_checked(path, name_, ends_with(lower(name_), ".gz"));
  }
  ~GzLines() { gzclose(gz_); }
  GzLines(const GzLines&) = delete;
  GzLines& operator=(const GzLines&) = delete;

  // The next line without its ending; false at the end of the input.
  bool next(std::string& line, long long line_number) {
    line.clear();
    bool any = false;
    for (;;) {
      if (pos_ == len_ && !fill()) return any;
      const char* start = buffer_.data() + pos_;
      const char* stop = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      const std::size_t n = stop ? static_cast<std::size_t>(stop - start) : len_ - pos_;
      line.append(start, n);
      any = true;
      pos_ += n;
      if (line.size() > MAX_LINE_BYTES)
        throw TarnLabReadError(name_ + " has a line longer than " +
                               std::to_string(MAX_LINE_BYTES >> 20) + " MiB near line " +
                               std::to_string(line_number));
      if (stop) {
        ++pos_;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
    }
  }

 private:
  bool fill() {
    pos_ = 0;
    const int got = gzread(gz_, buffer_.data(), static_cast<unsigned>(buffer_.size()));
    if (got < 0) {
      int code = Z_OK;
      const char* message = gzerror(gz_, &code);
      throw std::runtime_error(name_ + " could not be read: " + message);
    }
    len_ = static_cast<std::size_t>(got);
    return len_ > 0;
  }

  std::string name_;
  gzFile gz_ = nullptr;
  std::array<char, 1 << 16> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

std::string clean_read(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string clean_primer(std::string_view raw) { return clean_read(raw); }

// ---- Edit distance ----

// Myers' bit-vector algorithm in Hyyrö's form for the distance of whole strings; the
// pattern is at most 64 long. Stops once the bottom row cannot come back under max.
// The pattern's match masks: bit i of peq[c] is set when pattern[i] is c (T and U alike).
struct Pattern {
  explicit Pattern(std::string_view pattern) : m(pattern.size()) {
    for (std::size_t i = 0; i < m; ++i) {
      const auto c = static_cast<unsigned char>(pattern[i]);
      peq[c] |= std::uint64_t{1} << i;
      if (c == 'T' || c == 'U') peq[c == 'T' ? 'U' : 'T'] |= std::uint64_t{1} << i;
    }
  }
  std::array<std::uint64_t, 256> peq{};
  std::size_t m;
};

int myers_distance(const Pattern& pattern, std::string_view text, int max) {
  const std::size_t m = pattern.m;
  const auto& peq = pattern.peq;
  const std::uint64_t high = std::uint64_t{1} << (m - 1);
  std::uint64_t pv = ~std::uint64_t{0};
  std::uint64_t mv = 0;
  long long score = static_cast<long long>(m);
  const long long n = static_cast<long long>(text.size());
  for (long long j = 0; j < n; ++j) {
    const std::uint64_t eq = peq[static_cast<unsigned char>(text[static_cast<std::size_t>(j)])];
    const std::uint64_t xv = eq | mv;
    const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
    std::uint64_t ph = mv | ~(xh | pv);
    std::uint64_t mh = pv & xh;
    if (ph & high) {
      ++score;
    } else if (mh & high) {
      --score;
    }
    // The top row of a whole-string distance grows by one per column.
    ph = (ph << 1) | 1;
    mh <<= 1;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
    if (score - (n - 1 - j) > max) return max + 1;
  }
  return score > max ? max + 1 : static_cast<int>(score);
}

// Ukkonen's band: only cells within max of the diagonal, stopping when a row exceeds max.
int banded_distance(std::string_view a, std::string_view b, int max) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  const int inf = max + 1;
  std::vector<int> prev(static_cast<std::size_t>(m) + 1, inf);
  std::vector<int> cur(static_cast<std::size_t>(m) + 1, inf);
  for (int j = 0; j <= std::min(m, max); ++j) prev[static_cast<std::size_t>(j)] = j;
  for (int i = 1; i <= n; ++i) {
    const int lo = std::max(0, i - max);
    const int hi = std::min(m, i + max);
    std::fill(cur.begin(), cur.end(), inf);
    if (lo == 0) cur[0] = i <= max ? i : inf;
    int row_min = lo == 0 ? cur[0] : inf;
    for (int j = std::max(1, lo); j <= hi; ++j) {
      const auto J = static_cast<std::size_t>(j);
      int v = prev[J - 1] + (same_base(a[static_cast<std::size_t>(i - 1)], b[J - 1]) ? 0 : 1);
      v = std::min(v, prev[J] + 1);
      v = std::min(v, cur[J - 1] + 1);
      cur[J] = std::min(v, inf);
      row_min = std::min(row_min, cur[J]);
    }
    if (row_min > max) return inf;
    std::swap(prev, cur);
  }
  return std::min(prev[static_cast<std::size_t>(m)], inf);
}

int base_code(char c) {
  switch (c) {
    case 'A':
      return 0;
    case 'C':
      return 1;
    case 'G':
      return 2;
    case 'T':
    case 'U':
      return 3;
    default:
      return -1;
  }
}

// T and U are one letter for the distance.
std::string distance_form(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), 'U', 'T');
  return out;
}

constexpr int MIN_PIECE = 4;   // shorter pieces would match nearly everything
constexpr int MAX_PIECE = 12;  // a piece's code fits 24 bits

// 2-bit code of s[pos, pos + w), or -1 when a letter is not a base.
long long piece_code(std::string_view s, std::size_t pos, int w) {
  long long code = 0;
  for (int k = 0; k < w; ++k) {
    const int b = base_code(s[pos + static_cast<std::size_t>(k)]);
    if (b < 0) return -1;
    code = (code << 2) | b;
  }
  return code;
}

struct Posting {
  std::uint32_t id;
  std::uint32_t start;
};

// The pigeonhole index: every sequence of length L is cut into max + 1 pieces, and the first
// w = L / (max + 1) letters of each piece are indexed. Within max edits of a seed, at least one
// piece survives unchanged and lies in the seed at most max positions from its own start.
class PieceIndex {
 public:
  PieceIndex(const std::vector<std::string>& seqs, int max) {
    const int pieces = max + 1;
    std::vector<std::pair<std::uint32_t, Posting>> entries;
    for (std::size_t id = 0; id < seqs.size(); ++id) {
      const std::string& s = seqs[id];
      const int w = std::min<int>(MAX_PIECE, static_cast<int>(s.size()) / pieces);
      bool ok = w >= MIN_PIECE;
      std::vector<std::pair<std::uint32_t, Posting>> own;
      for (int j = 0; ok && j < pieces; ++j) {
        const std::size_t start = s.size() * static_cast<std::size_t>(j) / pieces;
        const long long code = piece_code(s, start, w);
        if (code < 0) {
          ok = false;
          break;
        }
        own.push_back({key(w, code),
                       Posting{static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(start)}});
      }
      if (!ok) {
        unindexed_.push_back(static_cast<std::uint32_t>(id));
        continue;
      }
      widths_[static_cast<std::size_t>(w)] = true;
      entries.insert(entries.end(), own.begin(), own.end());
    }
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
      return x.first != y.first ? x.first < y.first : x.second.id < y.second.id;
    });
    postings_.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i == 0 || entries[i].first != entries[i - 1].first)
        ranges_[entries[i].first] = {static_cast<std::uint32_t>(i), 0};
      ranges_[entries[i].first].second = static_cast<std::uint32_t>(i + 1);
      postings_.push_back(entries[i].second);
    }
  }

  // Calls visit(id) for every indexed sequence with a piece in `seed` within max of its
  // place, and for every sequence too short or unusual to index.
  template <typename Visit>
  void candidates(std::string_view seed, int max, Visit&& visit) const {
    for (const std::uint32_t id : unindexed_) visit(id);
    for (int w = MIN_PIECE; w <= MAX_PIECE; ++w) {
      if (!widths_[static_cast<std::size_t>(w)] || seed.size() < static_cast<std::size_t>(w))
        continue;
      for (std::size_t p = 0; p + static_cast<std::size_t>(w) <= seed.size(); ++p) {
        const long long code = piece_code(seed, p, w);
        if (code < 0) continue;
        const auto it = ranges_.find(key(w, code));
        if (it == ranges_.end()) continue;
        for (std::uint32_t k = it->second.first; k < it->second.second; ++k) {
          const Posting& post = postings_[k];
          const long long shift = static_cast<long long>(p) - static_cast<long long>(post.start);
          if (shift <= max && shift >= -max) visit(post.id);
        }
      }
    }
  }

 private:
  static std::uint32_t key(int w, long long code) {
    return (static_cast<std::uint32_t>(w) << 24) | static_cast<std::uint32_t>(code);
  }

  std::array<bool, MAX_PIECE + 1> widths_{};
  std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> ranges_;
  std::vector<Posting> postings_;
  std::vector<std::uint32_t> unindexed_;
};

long long saturating_add(long long a, long long b) {
  long long out = 0;
  if (__builtin_add_overflow(a, b, &out)) return LLONG_MAX;
  return out;
}

void add_read(SelexRound& round, std::string_view read, const SelexSettings& settings,
              long long count, const TarnLabRecord* record) {
  round.summary.reads = saturating_add(round.summary.reads, count);
  const std::optional<std::string_view> insert =
      trim_primers(read, clean_primer(settings.trim_5), clean_primer(settings.trim_3));
  if (!insert) {
    round.summary.without_primer = saturating_add(round.summary.without_primer, count);
    return;
  }
  if (insert->empty()) {
    round.summary.empty = saturating_add(round.summary.empty, count);
    return;
  }
  round.summary.kept = saturating_add(round.summary.kept, count);
  auto [it, fresh] = round.counts.try_emplace(std::string(*insert), 0);
  it->second = saturating_add(it->second, count);
  if (record) {
    // A name given to one of several identical records names none of them.
    TarnLabRecord kept = *record;
    kept.sequence = it->first;
    if (!fresh) kept.name.clear();
    round.annotated[it->first] = std::move(kept);
  }
}

}  // namespace

// ---- Counting ----

double mean_quality(std::string_view quality) {
  if (quality.empty()) return 0.0;
  long long sum = 0;
  for (const char c : quality) sum += static_cast<unsigned char>(c) - 33;
  return static_cast<double>(sum) / static_cast<double>(quality.size());
}

std::optional<std::string_view> trim_primers(std::string_view read, std::string_view primer_5,
                                             std::string_view primer_3) {
  std::size_t begin = 0;
  if (!primer_5.empty()) {
    const std::size_t at = find_primer(read, primer_5, 0);
    if (at != std::string_view::npos) {
      begin = at + primer_5.size();
    } else if (read.size() >= primer_5.size() &&
               mismatches_at(read, 0, primer_5) <= allowed_mismatches(primer_5)) {
      begin = primer_5.size();
    } else {
      return std::nullopt;
    }
  }
  std::size_t end = read.size();
  if (!primer_3.empty()) {
    const std::size_t at = find_primer(read, primer_3, begin);
    if (at != std::string_view::npos) {
      end = at;
    } else if (read.size() >= begin + primer_3.size() &&
               mismatches_at(read, read.size() - primer_3.size(), primer_3) <=
                   allowed_mismatches(primer_3)) {
      end = read.size() - primer_3.size();
    } else {
      return std::nullopt;
    }
  }
  return read.substr(begin, end - begin);
}

SelexRound count_fastq(const std::string& path, const SelexSettings& settings) {
  const std::string name = file_name_of(path);
  SelexRound round;
  round.summary.label = name;
  GzLines source(path);
  long long line_number = 0;
  FastqRecord record;
  while (next_fastq_record(source, record, line_number, name)) {
    const std::string read = clean_read(record.sequence);
    if (read.empty()) continue;
    if (settings.min_quality && mean_quality(record.quality) < *settings.min_quality) {
      ++round.summary.reads;
      ++round.summary.low_quality;
      continue;
    }
    add_read(round, read, settings, 1, nullptr);
  }
  round.summary.unique = static_cast<long long>(round.counts.size());
  return round;
}

SelexRound count_records(const std::vector<TarnLabRecord>& records, const std::string& label,
                         const SelexSettings& settings) {
  SelexRound round;
  round.summary.label = label;
  for (const TarnLabRecord& r : records) {
    if (r.sequence.empty() || r.count <= 0) continue;
    add_read(round, r.sequence, settings, r.count, &r);
  }
  round.summary.unique = static_cast<long long>(round.counts.size());
  return round;
}

SelexRound read_round(const std::string& path, const SelexSettings& settings,
                      const RecordLoader& load) {
  const std::string name = lower(file_name_of(path));
  for (const char* ext : {".fastq", ".fq", ".fastq.gz", ".fq.gz"})
    if (ends_with(name, ext)) return count_fastq(path, settings);
  return count_records(load(path), path == "-" ? "stdin" : file_name_of(path), settings);
}

// ---- Clustering ----

int bounded_edit_distance(std::string_view a, std::string_view b, int max) {
  if (max < 0) return 0;
  const long long diff = static_cast<long long>(a.size()) - static_cast<long long>(b.size());
  if (diff > max || -diff > max) return max + 1;
  if (a.size() > b.size()) std::swap(a, b);
  if (a.empty()) return static_cast<int>(b.size());
  if (a.size() <= 64) return myers_distance(Pattern(a), b, max);
  return banded_distance(a, b, max);
}

std::vector<int> cluster_by_seeds(const std::vector<std::string>& sequences, int max_distance,
                                  int max_families) {
  std::vector<int> cluster(sequences.size(), -1);
  if (sequences.empty() || max_families <= 0) return cluster;
  const int max = std::max(0, max_distance);
  std::vector<std::string> forms;
  forms.reserve(sequences.size());
  for (const std::string& s : sequences) forms.push_back(distance_form(s));
  const PieceIndex index(forms, max);

  std::vector<std::uint32_t> stamp(sequences.size(), 0);
  int made = 0;
  for (std::size_t seed = 0; seed < sequences.size() && made < max_families; ++seed) {
    if (cluster[seed] >= 0) continue;
    const int id = made++;
    const auto mark = static_cast<std::uint32_t>(id + 1);
    cluster[seed] = id;
    const std::string_view s = forms[seed];
    // The seed's masks are made once for all its candidates.
    const std::optional<Pattern> pattern =
        s.size() <= 64 && !s.empty() ? std::optional<Pattern>(Pattern(s)) : std::nullopt;
    index.candidates(s, max, [&](std::uint32_t other) {
      if (cluster[other] >= 0 || stamp[other] == mark) return;
      stamp[other] = mark;
      const std::string_view t = forms[other];
      const long long diff = static_cast<long long>(s.size()) - static_cast<long long>(t.size());
      if (diff > max || -diff > max) return;
      const int d = pattern && !t.empty() ? myers_distance(*pattern, t, max)
                                          : bounded_edit_distance(s, t, max);
      if (d <= max) cluster[other] = id;
    });
  }
  return cluster;
}

// ---- Enrichment and the plan ----

ReadCounts read_counts(std::vector<long long> counts, const std::vector<long long>& totals) {
  ReadCounts out;
  out.counts = std::move(counts);
  out.rpm.resize(out.counts.size(), 0.0);
  for (std::size_t r = 0; r < out.counts.size() && r < totals.size(); ++r)
    if (totals[r] > 0)
      out.rpm[r] = static_cast<double>(out.counts[r]) * 1e6 / static_cast<double>(totals[r]);
  if (out.counts.size() >= 2 && totals.size() >= out.counts.size()) {
    const std::size_t last = out.counts.size() - 1;
    const double first_share =
        (static_cast<double>(out.counts[0]) + 1.0) / static_cast<double>(totals[0] + 1);
    const double last_share =
        (static_cast<double>(out.counts[last]) + 1.0) / static_cast<double>(totals[last] + 1);
    out.enrichment = last_share / first_share;
  }
  return out;
}

namespace {

long long last_count(const ReadCounts& r) { return r.counts.empty() ? 0 : r.counts.back(); }
long long all_counts(const ReadCounts& r) {
  long long total = 0;
  for (const long long c : r.counts) total = saturating_add(total, c);
  return total;
}

double enrichment_of(const ReadCounts& r) { return r.enrichment.value_or(0.0); }

}  // namespace

SelexPlan plan_selection(std::vector<SelexRound> rounds, const SelexSettings& settings) {
  if (settings.sort != "abundance" && settings.sort != "enrichment")
    throw std::invalid_argument("sort must be 'abundance' or 'enrichment'; got '" + settings.sort +
                                "'");
  if (settings.max_distance < 0) throw std::invalid_argument("max_distance must be non-negative");
  if (settings.top < 0) throw std::invalid_argument("top must be non-negative");
  SelexPlan plan;
  const std::size_t n_rounds = rounds.size();
  std::vector<long long> totals;
  for (const SelexRound& r : rounds) {
    plan.rounds.push_back(r.summary);
    totals.push_back(r.summary.kept);
  }

  // Pool the rounds: one entry per distinct sequence, counts per round; what a lab file says
  // about a sequence comes from the last round that has it.
  // Abundance is the reads in the last round, then in every round, then the sequence.
  std::vector<SelexSequence> pool;
  std::size_t most = 0;
  for (const SelexRound& round : rounds) most += round.counts.size();
  pool.reserve(most);  // never reallocated: the index below views the pooled sequences
  std::unordered_map<std::string_view, std::size_t> where;
  where.reserve(most);
  std::vector<std::vector<long long>> counts;
  std::vector<std::size_t> last_round;
  for (std::size_t r = 0; r < n_rounds; ++r) {
    SelexRound& round = rounds[r];
    while (!round.counts.empty()) {
      auto node = round.counts.extract(round.counts.begin());
      std::size_t k = 0;
      if (const auto it = where.find(node.key()); it != where.end()) {
        k = it->second;
      } else {
        k = pool.size();
        SelexSequence s;
        s.sequence = std::move(node.key());
        pool.push_back(std::move(s));
        where.emplace(pool.back().sequence, k);
        counts.emplace_back(n_rounds, 0);
        last_round.push_back(r);
      }
      counts[k][r] = node.mapped();
      last_round[k] = r;
      if (auto a = round.annotated.find(pool[k].sequence); a != round.annotated.end()) {
        pool[k].record = std::move(a->second);
        pool[k].family = pool[k].record.family;
      }
    }
    round.annotated.clear();
  }
  where.clear();
  {
    // Families named in words are numbered over all rounds, so one name is one family even
    // where the rounds' files number it differently.
    std::vector<TarnLabRecord> named;
    std::vector<std::size_t> at;
    for (std::size_t k = 0; k < pool.size(); ++k)
      if (!pool[k].record.family_name.empty() || pool[k].family >= 0) {
        named.push_back(
            TarnLabRecord{.family = pool[k].family, .family_name = pool[k].record.family_name});
        at.push_back(k);
      }
    number_named_families(named);
    for (std::size_t i = 0; i < at.size(); ++i)
      pool[at[i]].family = pool[at[i]].record.family = named[i].family;
  }
  for (std::size_t k = 0; k < pool.size(); ++k) {
    SelexSequence& s = pool[k];
    s.reads = read_counts(std::move(counts[k]), totals);
    if (s.record.sequence.empty()) {
      // A counted read: its record's sequence is filled in only if it is folded.
      s.record.nucleic_type = infer_nucleic_type(s.sequence, "");
      s.record.source_format = "fastq";
      s.record.family = -1;
    }
    s.record.file_label = plan.rounds[last_round[k]].label;
    s.record.count = last_count(s.reads);
  }
  counts.clear();
  plan.unique_sequences = static_cast<long long>(pool.size());
  {
    // Sorted through indices with the keys at hand: the entries themselves are heavy to move.
    struct Key {
      long long last, all;
      std::size_t at;
    };
    std::vector<Key> keys(pool.size());
    for (std::size_t k = 0; k < pool.size(); ++k)
      keys[k] = {last_count(pool[k].reads), all_counts(pool[k].reads), k};
    std::sort(keys.begin(), keys.end(), [&pool](const Key& a, const Key& b) {
      if (a.last != b.last) return a.last > b.last;
      if (a.all != b.all) return a.all > b.all;
      return pool[a.at].sequence < pool[b.at].sequence;
    });
    std::vector<SelexSequence> sorted;
    sorted.reserve(pool.size());
    for (const Key& key : keys) sorted.push_back(std::move(pool[key.at]));
    pool = std::move(sorted);
  }

  // Clusters take the sequences no file has placed; their ids follow the files' own.
  long long next_id = 0;
  for (const SelexSequence& s : pool) next_id = std::max(next_id, s.family + 1);
  if (settings.cluster) {
    std::vector<std::string> free;
    std::vector<std::size_t> at;
    for (std::size_t k = 0; k < pool.size(); ++k)
      if (pool[k].family < 0) {
        free.push_back(pool[k].sequence);
        at.push_back(k);
      }
    const std::vector<int> cluster =
        cluster_by_seeds(free, settings.max_distance, settings.max_families);
    int made = 0;
    for (std::size_t i = 0; i < free.size(); ++i) {
      if (cluster[i] < 0) continue;
      pool[at[i]].family = next_id + cluster[i];
      made = std::max(made, cluster[i] + 1);
    }
    plan.clusters = made;
  }

  // Family reads, over every member.
  std::map<long long, std::vector<long long>> family_counts;
  std::map<long long, long long> family_sizes;
  for (const SelexSequence& s : pool) {
    auto& c = family_counts[s.family];
    c.resize(n_rounds, 0);
    for (std::size_t r = 0; r < n_rounds; ++r) c[r] = saturating_add(c[r], s.reads.counts[r]);
    ++family_sizes[s.family];
  }
  for (auto& [id, c] : family_counts)
    plan.family_reads[id] = FamilyReads{family_sizes[id], read_counts(std::move(c), totals)};

  // Members by family, most abundant first (the pool's order), cut to the top N.
  std::map<long long, std::vector<const SelexSequence*>> members;
  for (const SelexSequence& s : pool) {
    auto& list = members[s.family];
    if (settings.top == 0 || static_cast<int>(list.size()) < settings.top) list.push_back(&s);
  }
  const bool by_enrichment = settings.sort == "enrichment";
  if (by_enrichment)
    for (auto& [id, list] : members)
      std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) {
        return enrichment_of(a->reads) > enrichment_of(b->reads);
      });

  // Clusters are renumbered in display order: the driver shows families by ascending id.
  std::vector<long long> cluster_ids;
  for (const auto& [id, list] : members)
    if (id >= next_id) cluster_ids.push_back(id);
  // Families by their reads in the last round (ties keep the seeds' order), or by enrichment.
  std::stable_sort(cluster_ids.begin(), cluster_ids.end(), [&](long long a, long long b) {
    const ReadCounts& x = plan.family_reads[a].reads;
    const ReadCounts& y = plan.family_reads[b].reads;
    return by_enrichment ? enrichment_of(x) > enrichment_of(y) : last_count(x) > last_count(y);
  });
  std::map<long long, long long> renumber;
  for (std::size_t i = 0; i < cluster_ids.size(); ++i)
    renumber[cluster_ids[i]] = next_id + static_cast<long long>(i);
  std::map<long long, FamilyReads> family_reads;
  for (auto& [id, reads] : plan.family_reads)
    family_reads[renumber.count(id) ? renumber[id] : id] = std::move(reads);
  plan.family_reads = std::move(family_reads);

  // Display numbers as the driver will show them, for the members' names.
  std::map<long long, std::vector<const SelexSequence*>> ordered;
  for (auto& [id, list] : members) ordered[renumber.count(id) ? renumber[id] : id] = list;
  long long number = 0;
  for (auto& [id, list] : ordered) {
    // Numbered as the driver numbers its families: those without a name of their own.
    if (id >= 0 && (list.empty() || list.front()->record.family_name.empty())) ++number;
    long long rank = 0;
    for (const SelexSequence* s : list) {
      TarnLabRecord record = s->record;
      if (record.sequence.empty()) record.sequence = s->sequence;
      record.family = id;
      ++rank;
      if (record.name.empty() || record.source_format == "fastq" || record.name == s->sequence)
        record.name = !record.family_name.empty() ? record.family_name + "-" + std::to_string(rank)
                      : id >= 0 ? "F" + std::to_string(number) + "-" + std::to_string(rank)
                                : "U-" + std::to_string(rank);
      plan.records.push_back(std::move(record));
      plan.record_reads.push_back(s->reads);
    }
  }
  return plan;
}

}  // namespace coilwork::batch
