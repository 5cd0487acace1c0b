#include "coilwork/nn/nn_energy.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "thermo/physical_constants.hpp"

namespace coilwork::nnfold {
namespace {

constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

template <std::size_t N>
void to_free_energy(std::array<double, N>& out, const std::array<NNValue, N>& in, double kelvin) {
  for (std::size_t k = 0; k < N; ++k)
    out[k] = in[k].present() ? free_energy(in[k], kelvin) : NAN_VALUE;
}

// Loop-length term: the table entry, or the Jacobson-Stockmayer extrapolation from 30.
std::vector<double> loop_terms(const std::array<NNValue, MAX_TABLE_LOOP + 1>& table, int max_len,
                               double kelvin) {
  std::vector<double> out(static_cast<std::size_t>(std::max(max_len, MAX_TABLE_LOOP) + 1),
                          NAN_VALUE);
  const double at30 = free_energy(table[MAX_TABLE_LOOP], kelvin);
  for (int len = 1; len < static_cast<int>(out.size()); ++len) {
    if (len <= MAX_TABLE_LOOP && table[static_cast<std::size_t>(len)].present()) {
      out[static_cast<std::size_t>(len)] =
          free_energy(table[static_cast<std::size_t>(len)], kelvin);
    } else {
      out[static_cast<std::size_t>(len)] =
          at30 + JACOBSON_STOCKMAYER * thermo::GAS_CONSTANT_KCAL_5 * kelvin *
                     std::log(static_cast<double>(len) / static_cast<double>(MAX_TABLE_LOOP));
    }
  }
  return out;
}

}  // namespace

Terms make_terms(const NNParams& p, double kelvin, int max_loop) {
  Terms t;
  to_free_energy(t.stack, p.stack, kelvin);
  to_free_energy(t.internal_mm, p.internal_mm, kelvin);
  to_free_energy(t.terminal_mm, p.terminal_mm, kelvin);
  to_free_energy(t.dangling_end, p.dangling_end, kelvin);
  to_free_energy(t.triloop, p.triloop, kelvin);
  to_free_energy(t.tetraloop, p.tetraloop, kelvin);
  t.has_tri_tetra = std::any_of(p.triloop.begin(), p.triloop.end(),
                                [](const NNValue& v) { return v.present(); }) ||
                    std::any_of(p.tetraloop.begin(), p.tetraloop.end(),
                                [](const NNValue& v) { return v.present(); });
  t.hairpin_loop = loop_terms(p.hairpin_loop, max_loop, kelvin);
  t.bulge_loop = loop_terms(p.bulge_loop, max_loop, kelvin);
  t.internal_loop = loop_terms(p.internal_loop, max_loop, kelvin);
  t.multibranch = p.multibranch;
  return t;
}

Energy::Energy(const NNParams& params, double kelvin, std::vector<int> codes, MissingEntry missing)
    : codes_(std::move(codes)),
      n_(static_cast<int>(codes_.size())),
      t_(make_terms(params, kelvin, n_)),
      missing_(missing),
      letters_(params.pair_letters) {}

void Energy::throw_missing(const char* table, int i, int i1, int j, int j1, bool or_stack) const {
  const auto ch = [this](int k) {
    return k < 0 ? '.' : letters_[static_cast<std::size_t>(code(k))];
  };
  throw std::runtime_error(fmt::format("nearest-neighbour set has no {}{} entry for {}{}/{}{}",
                                       or_stack ? "stack or " : "", table, ch(i), ch(i1), ch(j),
                                       ch(j1)));
}

}  // namespace coilwork::nnfold
