#include "coilwork/updater/core.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <unordered_set>

#include "coilwork/updater/config.hpp"
#include "coilwork/updater/process.hpp"
#include "coilwork/updater/util.hpp"

namespace coilwork::updater {

namespace {

// Transfer settings of the orchestration.
const RequestOptions LATEST_REQUEST{.timeout = std::chrono::seconds(20), .tries = 2, .wait = {}};
const RequestOptions MANIFEST_REQUEST{.timeout = std::chrono::seconds(30), .tries = 2, .wait = {}};
constexpr std::chrono::seconds BLOB_TIMEOUT{300};
constexpr std::chrono::seconds INSTALLER_TIMEOUT{600};
constexpr int DOWNLOAD_TRIES = 3;

// The signature file beside a metadata URL (before any query).
std::string signature_url(const std::string& url) {
  const auto q = url.find('?');
  if (q == std::string::npos) return url + SIGNATURE_SUFFIX;
  return url.substr(0, q) + SIGNATURE_SUFFIX + url.substr(q);
}

// The signature of the metadata at `url`.
std::string fetch_signature(const std::string& url, const RequestOptions& options,
                            const std::string& what) {
  try {
    return get_bytes(signature_url(url), options);
  } catch (const NetworkError& e) {
    throw UntrustedMetadata("missing signature for " + what + " (" + signature_url(url) +
                            "): " + e.what());
  }
}

std::vector<PublicKey> keys_or_refuse() {
  auto keys = trusted_keys();
  if (keys.empty())
    throw UntrustedMetadata(
        "this build carries no update signing key, so no update metadata can be trusted");
  return keys;
}

// A version becomes a folder and file name: it must be one plain path component.
void check_version_name(const std::string& version) {
  const bool bad =
      version.empty() || version == "." || version == ".." ||
      version.find_first_of("/\\:\"<>|?*") != std::string::npos ||
      std::any_of(version.begin(), version.end(), [](unsigned char c) { return c < 0x20; });
  if (bad) throw std::runtime_error("unusable version name in the update announcement: " + version);
}

void write_json_file(const fs::path& path, const nlohmann::json& value) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << value.dump(2) << '\n';
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  fs::rename(tmp, path);
}

// Turns per-file reports into reports over the whole staging run.
class ProgressAggregate {
 public:
  ProgressAggregate(const ProgressFn& sink, long long total) : sink_(sink), total_(total) {}
  ProgressFn file_progress() const {
    if (!sink_) return {};
    return [this](std::int64_t done, std::int64_t) {
      sink_(std::min<std::int64_t>(base_ + done, total_), total_);
    };
  }
  void advance(long long size) {
    base_ += size;
    if (sink_) sink_(std::min<std::int64_t>(base_, total_), total_);
  }

 private:
  const ProgressFn& sink_;
  std::int64_t total_;
  std::int64_t base_ = 0;
};

void ask_cancel(const StageOptions& o) {
  if (o.cancel && o.cancel()) throw UpdateCancelled();
}

fs::path resolved_root() {
  std::error_code ec;
  auto root = fs::weakly_canonical(fs::absolute(update_root()), ec);
  return ec ? fs::absolute(update_root()) : root;
}

nlohmann::json common_plan(const PreparedUpdate& p, const StageOptions& o) {
  const fs::path exe = o.exe_path.empty() ? executable_path() : fs::absolute(o.exe_path);
  return {{"mode", p.mode},
          {"target_version", p.info.version},
          {"exe_path", exe.string()},
          {"log_path", (log_dir() / ("apply-" + p.info.version + ".log")).string()}};
}

fs::path stage_full(PreparedUpdate& p, const StageOptions& o, ProgressAggregate& agg) {
  const fs::path target = p.staging_dir / "installer.exe";
  ask_cancel(o);
  if (!is_sha256_hex(p.info.installer_sha256))
    throw std::runtime_error("the announced installer has no SHA-256; refusing to download it");
  const std::string expected = to_lower(p.info.installer_sha256);
  std::error_code ec;
  const bool size_ok = fs::is_regular_file(target, ec) &&
                       (p.info.installer_size == 0 ||
                        static_cast<long long>(fs::file_size(target, ec)) == p.info.installer_size);
  if (!(size_ok && hash_file(target) == expected)) {
    download_to(p.info.installer_url, target,
                {.expected_sha256 = expected,
                 .progress = agg.file_progress(),
                 .timeout = INSTALLER_TIMEOUT,
                 .tries = DOWNLOAD_TRIES,
                 .wait = o.wait});
  }
  agg.advance(p.info.installer_size);
  auto plan = common_plan(p, o);
  plan["installer"] = target.string();
  const fs::path plan_path = p.staging_dir / "plan.json";
  write_json_file(plan_path, plan);
  return plan_path;
}

fs::path stage_delta(PreparedUpdate& p, const StageOptions& o, ProgressAggregate& agg) {
  if (!p.plan || !p.remote_manifest) throw std::logic_error("a delta update needs its plan");
  const UpdatePlan& plan = *p.plan;
  const fs::path root = resolved_root();
  // The plan is re-checked here: nothing may be written or deleted outside the root.
  nlohmann::json copies = nlohmann::json::array(), deletes = nlohmann::json::array();
  const fs::path blobs = p.staging_dir / "blobs";
  for (const auto& f : plan.download) {
    const auto dst = resolve_inside(root, f.path);
    if (!dst || !is_sha256_hex(f.sha256))
      throw std::runtime_error("unsafe entry in the update manifest: " + f.path);
    copies.push_back({{"src", (blobs / to_lower(f.sha256)).string()}, {"dst", dst->string()}});
  }
  for (const auto& path : plan.delete_) {
    const auto dst = resolve_inside(root, path);
    if (!dst) throw std::runtime_error("unsafe entry in the local manifest: " + path);
    deletes.push_back(dst->string());
  }

  fs::create_directories(blobs);
  // One download per distinct content.
  std::vector<const FileEntry*> distinct;
  std::unordered_set<std::string> seen;
  for (const auto& f : plan.download)
    if (seen.insert(to_lower(f.sha256)).second) distinct.push_back(&f);
  for (const FileEntry* f : distinct) {
    ask_cancel(o);
    const std::string hash = to_lower(f->sha256);
    const fs::path blob = blobs / hash;
    std::error_code ec;
    if (!(fs::is_regular_file(blob, ec) && hash_file(blob) == hash)) {
      download_to(blob_url(hash), blob,
                  {.expected_sha256 = hash,
                   .progress = agg.file_progress(),
                   .timeout = BLOB_TIMEOUT,
                   .tries = DOWNLOAD_TRIES,
                   .wait = o.wait});
    }
    agg.advance(f->size);
  }

  const fs::path staged_manifest = p.staging_dir / "manifest.json";
  write_json_file(staged_manifest, *p.remote_manifest);
  auto out = common_plan(p, o);
  out["update_root"] = root.string();
  out["staged_manifest"] = staged_manifest.string();
  out["manifest_dst"] = (root / "manifest.json").string();
  out["backup_dir"] = (p.staging_dir / "backup").string();
  out["copy"] = copies;
  out["delete"] = deletes;
  const fs::path plan_path = p.staging_dir / "plan.json";
  write_json_file(plan_path, out);
  return plan_path;
}

}  // namespace

nlohmann::json to_json(const PreparedUpdate& p) {
  return {{"info", to_json(p.info)},
          {"mode", p.mode},
          {"plan", p.plan ? to_json(*p.plan) : nlohmann::json(nullptr)},
          {"total_download_bytes", p.total_download_bytes},
          {"staging_dir", p.staging_dir.string()},
          {"plan_path", p.plan_path ? nlohmann::json(p.plan_path->string()) : nullptr}};
}

std::optional<UpdateInfo> check_for_update(const std::string& running_version,
                                           bool report_network_errors) {
  if (!is_configured()) return std::nullopt;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto keys = keys_or_refuse();
  const std::string url = latest_url() + "?_=" + std::to_string(now);
  std::string body;
  try {
    body = get_bytes(url, LATEST_REQUEST);
  } catch (const NetworkError&) {
    if (report_network_errors) throw;
    return std::nullopt;
  }
  // Nothing in the document is read before its signature is checked.
  const auto signature = fetch_signature(url, LATEST_REQUEST, "latest.json");
  UpdateInfo info;
  try {
    info = read_signed_announcement(body, signature, keys, now, url);
  } catch (const NetworkError&) {
    if (report_network_errors) throw;
    return std::nullopt;
  }
  // Never an older version than the running one (rollback), nor the same one.
  if (info.version.empty() || !is_newer(info.version, running_version)) return std::nullopt;
  return info;
}

PreparedUpdate plan_update(const UpdateInfo& info, const std::string& running_version) {
  check_version_name(info.version);
  PreparedUpdate full;
  full.info = info;
  full.mode = "full";
  full.total_download_bytes = info.installer_size;
  full.staging_dir = staging_root() / info.version;

  const bool has_installer = !info.installer_url.empty();
  const bool too_old = parse_version(running_version) < parse_version(info.min_delta_version);
  std::optional<Manifest> local = load_local_manifest();
  if ((has_installer && info.mandatory) || too_old || (!local && has_installer)) return full;

  const fs::path root = resolved_root();
  if (!local) {
    try {
      local = build_manifest(root, running_version);
    } catch (const std::exception&) {
      return full;
    }
  }
  std::string body;
  try {
    body = get_bytes(info.manifest_url, MANIFEST_REQUEST);
  } catch (const NetworkError&) {
    return full;
  }
  // A manifest that is there but not signed by a trusted key is an attack, not a reason to
  // fall back to the installer: the caller hears of it.
  const std::string what = "manifest " + info.version + ".json";
  const auto signature = fetch_signature(info.manifest_url, MANIFEST_REQUEST, what);
  Manifest remote;
  try {
    remote =
        read_signed_manifest(body, signature, keys_or_refuse(), info.version, info.manifest_url);
  } catch (const NetworkError&) {
    return full;
  }
  if (!manifest_stays_inside(remote, root, true) || !manifest_stays_inside(*local, root))
    return full;

  UpdatePlan plan = diff(*local, remote);
  if (has_installer && info.installer_size > 0 &&
      static_cast<double>(plan.download_bytes()) >=
          FULL_FALLBACK_FRACTION * static_cast<double>(info.installer_size))
    return full;

  PreparedUpdate delta = full;
  delta.mode = "delta";
  delta.total_download_bytes = plan.download_bytes();
  delta.plan = std::move(plan);
  delta.remote_manifest = std::move(remote);
  return delta;
}

fs::path stage(PreparedUpdate& prepared, const StageOptions& options) {
  fs::create_directories(prepared.staging_dir);
  fs::path plan_path;
  if (prepared.mode == "full") {
    ProgressAggregate agg(options.progress, prepared.info.installer_size);
    plan_path = stage_full(prepared, options, agg);
  } else {
    long long total = 0;
    std::unordered_set<std::string> seen;
    if (prepared.plan)
      for (const auto& f : prepared.plan->download)
        if (seen.insert(to_lower(f.sha256)).second) total += f.size;
    ProgressAggregate agg(options.progress, total);
    plan_path = stage_delta(prepared, options, agg);
  }
  prepared.plan_path = plan_path;
  return plan_path;
}

void apply_and_exit(const PreparedUpdate& prepared) {
  if (!prepared.plan_path) throw std::logic_error("apply_and_exit needs a staged update");
  const fs::path exe_dir = executable_path().parent_path();
  const std::string pid = std::to_string(current_pid());
#ifdef _WIN32
  const fs::path script = exe_dir / "apply_update.ps1";
  if (!fs::is_regular_file(script))
    throw std::runtime_error("the update script is missing: " + script.string());
  const fs::path tmp = fs::temp_directory_path();
  const fs::path copy = tmp / ("tessarin_apply_" + prepared.info.version + "_" + pid + ".ps1");
  fs::copy_file(script, copy, fs::copy_options::overwrite_existing);
  fs::last_write_time(copy, fs::last_write_time(script));
  spawn_detached("powershell.exe",
                 {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
                  copy.string(), "-PlanPath", prepared.plan_path->string(), "-AppPid", pid},
                 tmp);
#else
  const fs::path program = exe_dir / "tessarin-apply-update";
  if (!fs::is_regular_file(program))
    throw std::runtime_error("the update applier is missing: " + program.string());
  spawn_detached(program, {"--plan", prepared.plan_path->string(), "--wait-pid", pid},
                 fs::temp_directory_path());
#endif
}

nlohmann::json load_prefs() {
  std::ifstream in(prefs_path(), std::ios::binary);
  if (!in) return nlohmann::json::object();
  try {
    auto j = nlohmann::json::parse(in);
    if (j.is_object()) return j;
  } catch (const std::exception&) {}
  return nlohmann::json::object();
}

void save_prefs(const nlohmann::json& prefs) {
  try {
    write_json_file(prefs_path(), prefs);
  } catch (const std::exception&) {
    // Preferences are a convenience; a failed write is ignored.
  }
}

void skip_version(const std::string& version) {
  auto prefs = load_prefs();
  std::set<std::string> skipped;
  if (prefs.contains("skip_versions") && prefs["skip_versions"].is_array())
    for (const auto& v : prefs["skip_versions"])
      if (v.is_string()) skipped.insert(v.get<std::string>());
  skipped.insert(version);
  prefs["skip_versions"] = std::vector<std::string>(skipped.begin(), skipped.end());
  save_prefs(prefs);
}

bool is_skipped(const std::string& version) {
  const auto prefs = load_prefs();
  if (!prefs.contains("skip_versions") || !prefs["skip_versions"].is_array()) return false;
  for (const auto& v : prefs["skip_versions"])
    if (v.is_string() && v.get<std::string>() == version) return true;
  return false;
}

}  // namespace coilwork::updater
