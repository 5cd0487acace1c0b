#include "cli_common.hpp"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace cli {

void add_buffer_options(CLI::App& cmd, Buffer& b) {
  cmd.add_option("--temp", b.temp_c, "temperature, °C")->capture_default_str();
  cmd.add_option("--na", b.na_m, "Na+, M")->capture_default_str();
  cmd.add_option("--mg", b.mg_m, "Mg2+, M")->capture_default_str();
  cmd.add_option("--k", b.k_m, "K+, M")->capture_default_str();
  cmd.add_option("--ca", b.ca_m, "Ca2+, M")->capture_default_str();
  cmd.add_option("--type", b.nucleic_type, "nucleic type")
      ->check(CLI::IsMember({"dna", "rna"}))
      ->capture_default_str();
}

static std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::vector<NamedSequence> read_sequences(const std::vector<std::string>& args, std::istream& in) {
  std::vector<NamedSequence> out;
  for (const auto& a : args) {
    if (a != "-") {
      out.push_back({"", a});
      continue;
    }
    std::string line;
    bool fasta_record = false;
    while (std::getline(in, line)) {
      const std::string t = trim(line);
      if (t.empty()) continue;
      if (t[0] == '>') {
        out.push_back({trim(t.substr(1)), ""});
        fasta_record = true;
      } else if (fasta_record) {
        out.back().sequence += t;
      } else {
        out.push_back({"", t});
      }
    }
  }
  return out;
}

void print_json(const nlohmann::json& value) {
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace cli
