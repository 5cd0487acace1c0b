#pragma once
// Pieces the thermodynamics benchmarks share: their random input and their memory figure.
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace thermo_bench {

// n random RNA nucleotides, the same for the same seed.
inline std::string random_rna(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGU"[rng() % 4];
  return s;
}

// Peak resident set of this program image in KiB (VmHWM starts afresh at exec, unlike
// ru_maxrss); 0 where /proc is not available.
inline long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace thermo_bench
