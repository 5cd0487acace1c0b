#include "coilwork/updater/applier.hpp"

#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "coilwork/updater/manifest.hpp"
#include "coilwork/updater/process.hpp"
#include "coilwork/updater/util.hpp"

namespace coilwork::updater {

namespace {

namespace fs = std::filesystem;

class Log {
 public:
  explicit Log(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    const fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    out_.open(p, std::ios::app | std::ios::binary);
  }
  void operator()(const std::string& line) {
    const std::time_t now = std::time(nullptr);
    char stamp[32] = {0};
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    if (out_) out_ << stamp << ' ' << line << '\n' << std::flush;
  }

 private:
  std::ofstream out_;
};

std::string text(const nlohmann::json& plan, const char* key) {
  if (!plan.contains(key) || !plan[key].is_string())
    throw std::runtime_error(std::string("the plan has no \"") + key + "\"");
  return plan[key].get<std::string>();
}

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty()) continue;
    if (q == p.end() || *r != *q) return false;
  }
  return q != p.end();  // strictly below the root
}

// An operation's target: absolute, inside the root even after resolving links.
fs::path checked_target(const fs::path& root, const std::string& target) {
  const fs::path p(target);
  if (!p.is_absolute()) throw std::runtime_error("refusing a relative target: " + target);
  const fs::path normal = p.lexically_normal();
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(normal, ec);
  if (ec || !inside(root, normal) || !inside(root, real))
    throw std::runtime_error("refusing a target outside the update root: " + target);
  return normal;
}

void replace_file(const fs::path& src, const fs::path& dst) {
  fs::path tmp = dst;
  tmp += ".tessarin-new";
  fs::copy_file(src, tmp, fs::copy_options::overwrite_existing);
  std::error_code ec;
  fs::rename(tmp, dst, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("cannot replace " + dst.string());
  }
}

// What was done to one target, so that it can be undone.
struct Change {
  fs::path target;
  std::optional<fs::path> backup;  // absent: the file did not exist before
};

class Transaction {
 public:
  Transaction(fs::path root, fs::path backup_dir, Log& log)
      : root_(std::move(root)), backup_dir_(std::move(backup_dir)), log_(log) {}

  void replace(const fs::path& src, const fs::path& dst) {
    make_parents(dst);
    record(dst);
    replace_file(src, dst);
    log_("replaced " + dst.string());
  }

  void remove(const fs::path& target) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec))) {
      log_("already absent " + target.string());
      return;
    }
    record(target);
    if (!fs::remove(target, ec) || ec) throw std::runtime_error("cannot delete " + target.string());
    log_("deleted " + target.string());
  }

  // Puts every file back as it was; true when all of it worked.
  bool rollback() {
    bool complete = true;
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
      std::error_code ec;
      try {
        if (it->backup) {
          replace_file(*it->backup, it->target);
          log_("restored " + it->target.string());
        } else {
          fs::remove(it->target, ec);
          if (ec) throw std::runtime_error(ec.message());
          log_("removed new file " + it->target.string());
        }
      } catch (const std::exception& e) {
        complete = false;
        log_("could not restore " + it->target.string() + ": " + e.what());
      }
    }
    for (auto it = created_dirs_.rbegin(); it != created_dirs_.rend(); ++it) {
      std::error_code ec;
      fs::remove(*it, ec);  // only succeeds when empty
    }
    return complete;
  }

 private:
  void make_parents(const fs::path& target) {
    std::vector<fs::path> missing;
    for (fs::path d = target.parent_path(); !d.empty() && d != root_ && !fs::exists(d);
         d = d.parent_path())
      missing.push_back(d);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      fs::create_directory(*it);
      created_dirs_.push_back(*it);
    }
  }

  void record(const fs::path& target) {
    std::error_code ec;
    const auto st = fs::symlink_status(target, ec);
    if (!fs::exists(st)) {
      changes_.push_back({target, std::nullopt});
      return;
    }
    if (!fs::is_regular_file(st))
      throw std::runtime_error("not a regular file: " + target.string());
    const fs::path backup = backup_dir_ / target.lexically_relative(root_);
    fs::create_directories(backup.parent_path());
    fs::copy_file(target, backup, fs::copy_options::overwrite_existing);
    changes_.push_back({target, backup});
  }

  fs::path root_;
  fs::path backup_dir_;
  Log& log_;
  std::vector<Change> changes_;
  std::vector<fs::path> created_dirs_;
};

void wait_for_exit(long long pid, std::chrono::seconds limit, Log& log) {
  log(fmt::format("waiting for process {} to end", pid));
  const auto until = std::chrono::steady_clock::now() + limit;
  while (process_running(pid)) {
    if (std::chrono::steady_clock::now() > until)
      throw std::runtime_error(fmt::format("process {} did not end", pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A backup folder left by an earlier attempt is kept under another name, never overwritten.
void fresh_backup_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_empty(dir, ec)) {
    for (int n = 1;; ++n) {
      fs::path aside = dir;
      aside += "-" + std::to_string(n);
      if (!fs::exists(aside, ec)) {
        fs::rename(dir, aside);
        break;
      }
    }
  }
  fs::create_directories(dir);
}

void apply_delta(const nlohmann::json& plan, ApplyOutcome& out, Log& log) {
  std::error_code ec;
  const fs::path root_given(text(plan, "update_root"));
  if (!root_given.is_absolute() || !fs::is_directory(root_given, ec))
    throw std::runtime_error("the update root is not a folder: " + root_given.string());
  const fs::path root = fs::canonical(root_given);
  const fs::path staged_manifest(text(plan, "staged_manifest"));
  const fs::path manifest_dst = checked_target(root, text(plan, "manifest_dst"));
  const fs::path backup_dir(text(plan, "backup_dir"));
  if (inside(root, fs::weakly_canonical(backup_dir, ec)))
    throw std::runtime_error("the backup folder lies inside the update root");

  // Every operation is checked before the first file is touched.
  struct Copy {
    fs::path src, dst;
  };
  std::vector<Copy> copies;
  std::vector<fs::path> deletes;
  const auto& copy_list = plan.contains("copy") ? plan["copy"] : nlohmann::json::array();
  const auto& delete_list = plan.contains("delete") ? plan["delete"] : nlohmann::json::array();
  if (!copy_list.is_array() || !delete_list.is_array())
    throw std::runtime_error("the plan's copy and delete lists are not arrays");
  for (const auto& c : copy_list) {
    if (!c.is_object()) throw std::runtime_error("a copy operation is not an object");
    const fs::path src(text(c, "src"));
    const fs::path dst = checked_target(root, text(c, "dst"));
    if (!fs::is_regular_file(src, ec))
      throw std::runtime_error("staged file missing: " + src.string());
    // Blobs are named by their content's SHA-256: a damaged one is caught here.
    const std::string name = src.filename().string();
    if (is_sha256_hex(name) && hash_file(src) != to_lower(name))
      throw std::runtime_error("staged file damaged: " + src.string());
    copies.push_back({src, dst});
  }
  for (const auto& d : delete_list) {
    if (!d.is_string()) throw std::runtime_error("a delete operation is not a path");
    deletes.push_back(checked_target(root, d.get<std::string>()));
  }
  {
    std::ifstream in(staged_manifest, std::ios::binary);
    const auto m = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
    if (m.is_discarded() || !m.is_object() || !m.contains("files") || !m["files"].is_array())
      throw std::runtime_error("the staged manifest is missing or invalid");
  }

  fresh_backup_dir(backup_dir);
  log(fmt::format("applying {} copies and {} deletions under {}", copies.size(), deletes.size(),
                  root.string()));
  Transaction tx(root, backup_dir, log);
  try {
    for (const auto& c : copies) {
      tx.replace(c.src, c.dst);
      ++out.copied;
    }
    for (const auto& d : deletes) {
      tx.remove(d);
      ++out.deleted;
    }
    tx.replace(staged_manifest, manifest_dst);
  } catch (const std::exception& e) {
    log(std::string("failed: ") + e.what() + "; restoring from the backup");
    out.restored = tx.rollback();
    log(out.restored ? "installation restored" : "restoring was incomplete");
    out.copied = out.deleted = 0;
    throw;
  }
}

void apply_full(const nlohmann::json& plan, Log& log) {
  const fs::path installer(text(plan, "installer"));
  std::error_code ec;
  if (!fs::is_regular_file(installer, ec))
    throw std::runtime_error("installer missing: " + installer.string());
  log("running installer " + installer.string());
  const int code = run_and_wait(installer, {});
  log(fmt::format("installer exited with code {}", code));
  if (code != 0) throw std::runtime_error(fmt::format("the installer failed with code {}", code));
}

}  // namespace

nlohmann::json to_json(const ApplyOutcome& o) {
  nlohmann::json j = {{"ok", o.ok},
                      {"mode", o.mode},
                      {"target_version", o.target_version},
                      {"copied", o.copied},
                      {"deleted", o.deleted},
                      {"restarted", o.restarted},
                      {"log_path", o.log_path}};
  if (!o.ok) {
    j["error"] = o.error;
    j["restored"] = o.restored;
  }
  return j;
}

ApplyOutcome run_applier(const fs::path& plan_path, const ApplyOptions& options) {
  ApplyOutcome out;
  nlohmann::json plan;
  {
    std::ifstream in(plan_path, std::ios::binary);
    plan = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
  }
  if (plan.is_discarded() || !plan.is_object()) {
    out.error = "cannot read the plan " + plan_path.string();
    return out;
  }
  if (plan.contains("log_path") && plan["log_path"].is_string())
    out.log_path = plan["log_path"].get<std::string>();
  Log log(out.log_path);
  log("applier started for " + plan_path.string());
  bool may_restart = false;
  try {
    out.mode = text(plan, "mode");
    out.target_version = text(plan, "target_version");
    if (options.wait_pid) wait_for_exit(*options.wait_pid, options.wait_limit, log);
    may_restart = true;
    if (out.mode == "delta")
      apply_delta(plan, out, log);
    else if (out.mode == "full")
      apply_full(plan, log);
    else
      throw std::runtime_error("unknown mode \"" + out.mode + "\"");
    out.ok = true;
    log("update to " + out.target_version + " applied");
  } catch (const std::exception& e) {
    out.error = e.what();
    log(std::string("update not applied: ") + e.what());
  }
  // The program starts again either way: updated, or exactly as it was.
  if (options.restart && may_restart && plan.contains("exe_path") && plan["exe_path"].is_string()) {
    const fs::path exe(plan["exe_path"].get<std::string>());
    try {
      spawn_detached(exe, {}, exe.parent_path());
      out.restarted = true;
      log("started " + exe.string());
    } catch (const std::exception& e) {
      log(std::string("could not start the program: ") + e.what());
    }
  }
  return out;
}

}  // namespace coilwork::updater
