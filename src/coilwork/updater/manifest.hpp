#pragma once
// Manifests (every file of an installed version with its size and SHA-256) and the diff that
// turns two of them into an update plan.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace coilwork::updater {

namespace fs = std::filesystem;
using Manifest = nlohmann::json;

struct FileEntry {
  std::string path;
  std::string sha256;
  long long size = 0;
};

struct UpdatePlan {
  std::string target_version;
  std::vector<FileEntry> download;
  std::vector<std::string> delete_;  // "delete" in JSON
  long long unchanged = 0;

  long long download_bytes() const;
  bool is_empty() const { return download.empty() && delete_.empty(); }
};

nlohmann::json to_json(const UpdatePlan& plan);

// The updater's own files and folders, which differ per installation.
bool is_ignored(const std::string& path);

Manifest build_manifest(const fs::path& root, const std::string& version);

// The manifest at the update root; absent when missing, unreadable or not of the right shape.
std::optional<Manifest> load_local_manifest();

UpdatePlan diff(const Manifest& local, const Manifest& remote);

// The absolute target of a manifest path inside the root, or nothing when the path is
// absolute, empty, carries "." or ".." components, a backslash or a drive colon, or reaches
// outside the root through a link.
std::optional<fs::path> resolve_inside(const fs::path& root, const std::string& path);

// True when every file path of the manifest resolves inside the root (and every remote hash,
// when asked, is a SHA-256 in hexadecimal).
bool manifest_stays_inside(const Manifest& manifest, const fs::path& root,
                           bool require_hashes = false);

}  // namespace coilwork::updater
