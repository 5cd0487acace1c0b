#include "coilwork/updater/manifest.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <unordered_map>

#include "coilwork/updater/config.hpp"
#include "coilwork/updater/util.hpp"

namespace coilwork::updater {

namespace {

std::string entry_text(const nlohmann::json& e, const char* key) {
  if (!e.is_object() || !e.contains(key) || e[key].is_null()) return "";
  const auto& v = e[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

long long entry_size(const nlohmann::json& e) {
  if (!e.is_object() || !e.contains("size")) return 0;
  const auto& v = e["size"];
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) return static_cast<long long>(v.get<double>());
  return 0;
}

const nlohmann::json& files_of(const Manifest& m) {
  static const nlohmann::json empty = nlohmann::json::array();
  if (m.is_object() && m.contains("files") && m["files"].is_array()) return m["files"];
  return empty;
}

bool within(const fs::path& base, const fs::path& p) {
  auto b = base.begin(), pe = p.begin();
  for (; b != base.end(); ++b, ++pe) {
    if (b->empty()) continue;  // a trailing separator
    if (pe == p.end() || *b != *pe) return false;
  }
  return true;
}

}  // namespace

long long UpdatePlan::download_bytes() const {
  long long total = 0;
  for (const auto& f : download) total += f.size;
  return total;
}

nlohmann::json to_json(const UpdatePlan& plan) {
  nlohmann::json download = nlohmann::json::array();
  for (const auto& f : plan.download)
    download.push_back({{"path", f.path}, {"sha256", f.sha256}, {"size", f.size}});
  return {{"target_version", plan.target_version},
          {"download", download},
          {"delete", plan.delete_},
          {"unchanged", plan.unchanged},
          {"download_bytes", plan.download_bytes()},
          {"is_empty", plan.is_empty()}};
}

bool is_ignored(const std::string& path) {
  static const char* names[] = {"latest.json", "edition.txt", "manifest.json", "update_prefs.json",
                                "update_config.json"};
  const auto first_end = path.find('/');
  if (path.substr(0, first_end) == "update-staging") return true;
  const auto slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return last == n; });
}

Manifest build_manifest(const fs::path& root, const std::string& version) {
  const fs::path base = fs::canonical(root);
  std::vector<std::pair<std::string, fs::path>> found;
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator();
       ++it) {
    if (!it->is_regular_file()) continue;
    found.emplace_back(it->path().lexically_relative(base).generic_string(), it->path());
  }
  std::sort(found.begin(), found.end());
  nlohmann::json files = nlohmann::json::array();
  for (const auto& [rel, full] : found) {
    if (is_ignored(rel)) continue;
    files.push_back({{"path", rel},
                     {"size", static_cast<long long>(fs::file_size(full))},
                     {"sha256", hash_file(full)}});
  }
  return {{"version", version}, {"files", files}};
}

std::optional<Manifest> load_local_manifest() {
  std::ifstream in(manifest_path(), std::ios::binary);
  if (!in) return std::nullopt;
  try {
    auto j = nlohmann::json::parse(in);
    if (j.is_object() && j.contains("files") && j["files"].is_array()) return j;
  } catch (const std::exception&) {}
  return std::nullopt;
}

UpdatePlan diff(const Manifest& local, const Manifest& remote) {
  std::unordered_map<std::string, std::string> local_hash;
  std::vector<std::string> local_order;
  for (const auto& e : files_of(local)) {
    const auto path = entry_text(e, "path");
    if (!local_hash.count(path)) local_order.push_back(path);
    local_hash[path] = entry_text(e, "sha256");
  }
  // A later duplicate replaces an earlier one but keeps the earlier position.
  std::vector<std::string> remote_order;
  std::unordered_map<std::string, FileEntry> remote_entry;
  for (const auto& e : files_of(remote)) {
    FileEntry f{entry_text(e, "path"), entry_text(e, "sha256"), entry_size(e)};
    if (!remote_entry.count(f.path)) remote_order.push_back(f.path);
    remote_entry[f.path] = f;
  }

  UpdatePlan plan;
  plan.target_version = entry_text(remote, "version");
  for (const auto& path : remote_order) {
    if (is_ignored(path)) continue;
    const auto& f = remote_entry[path];
    const auto it = local_hash.find(path);
    if (it == local_hash.end() || to_lower(it->second) != to_lower(f.sha256))
      plan.download.push_back(f);
    else
      ++plan.unchanged;
  }
  for (const auto& path : local_order)
    if (!remote_entry.count(path) && !is_ignored(path)) plan.delete_.push_back(path);
  return plan;
}

std::optional<fs::path> resolve_inside(const fs::path& root, const std::string& path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  if (path.find_first_of("\\:") != std::string::npos || path.find('\0') != std::string::npos)
    return std::nullopt;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    const auto part =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(fs::absolute(root), ec);
  if (ec) return std::nullopt;
  const fs::path target = base / fs::path(path);
  // Links inside the tree must not lead out of it either.
  const fs::path real = fs::weakly_canonical(target, ec);
  if (ec || !within(base, real)) return std::nullopt;
  return target;
}

bool manifest_stays_inside(const Manifest& manifest, const fs::path& root, bool require_hashes) {
  for (const auto& e : files_of(manifest)) {
    const auto path = entry_text(e, "path");
    if (is_ignored(path)) continue;
    if (!resolve_inside(root, path)) return false;
    if (require_hashes && !is_sha256_hex(entry_text(e, "sha256"))) return false;
  }
  return true;
}

}  // namespace coilwork::updater
