// libFuzzer target for one reader: the input bytes become a file with the reader's extension
// and go through load_records. Any error the readers throw is an ordinary outcome; a crash,
// a sanitizer report, a leak or a runaway allocation is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "coilwork/batch/tarnlab_io.hpp"

#ifndef FUZZ_EXTENSION
#error "FUZZ_EXTENSION (such as \".csv\") must be defined"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path =
      "/tmp/tessarin-fuzz-" + std::to_string(::getpid()) + "-input" FUZZ_EXTENSION;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    (void)coilwork::batch::load_records(path);
  } catch (const std::exception&) {}
  std::remove(path.c_str());
  return 0;
}
