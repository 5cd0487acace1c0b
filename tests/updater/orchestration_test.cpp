// Check, plan and stage against the loopback server, from a throw-away install tree.
#include <gtest/gtest.h>

#include "coilwork/updater/config.hpp"
#include "coilwork/updater/core.hpp"
#include "fixture.hpp"

namespace updater_test {
namespace {

const std::map<std::string, std::string> OLD_TREE = {
    {"Tessarin.exe", "exe v1"},
    {"_internal/core.dll", std::string(5000, 'k')},
    {"_internal/gone.dll", "removed in v2"},
    {"README.txt", "same in both"},
};
const std::map<std::string, std::string> NEW_TREE = {
    {"Tessarin.exe", "exe v2"},
    {"_internal/core.dll", std::string(5000, 'k')},
    {"_internal/new_a.dll", std::string(20000, 'n')},
    {"_internal/new_b.dll", std::string(20000, 'n')},  // same content as new_a
    {"_internal/plugins/p.dll", std::string(30000, 'p')},
    {"README.txt", "same in both"},
};

class Orchestration : public UpdateTest {
 protected:
  // Installs 1.0 and publishes 2.0 as a delta (plus extra announcement keys).
  nlohmann::json setup_delta(const nlohmann::json& extra = {}) {
    install_version(OLD_TREE, "1.0");
    return publish(NEW_TREE, "2.0", extra);
  }
  up::PreparedUpdate prepared(const std::string& running = "1.0") {
    const auto info = up::check_for_update(running);
    if (!info) throw std::runtime_error("no update announced");
    return up::plan_update(*info, running);
  }
  std::vector<std::string> blob_requests() {
    std::vector<std::string> out;
    for (const auto& p : server->requested())
      if (p.starts_with("/blobs/")) out.push_back(p);
    return out;
  }
  WaitLog waits;
};

TEST_F(Orchestration, CheckReportsOnlyNewerVersions) {
  // Not configured: nothing, without asking the server.
  setenv("TESSARIN_UPDATE_BASE_URL", "https://EXAMPLE-CHANGE-ME.invalid", 1);
  EXPECT_FALSE(up::check_for_update("1.0"));
  setenv("TESSARIN_UPDATE_BASE_URL", server->base().c_str(), 1);
  // Unreachable (nothing published: 404 twice): nothing.
  EXPECT_FALSE(up::check_for_update("1.0"));
  EXPECT_EQ(server->requested().size(), 2u);
  // A check the user asked for learns why.
  EXPECT_THROW(up::check_for_update("1.0", true), up::NetworkError);

  publish(NEW_TREE, "2.0", {{"pub_date", "2026-12-01"}, {"mandatory", true}});
  const auto info = up::check_for_update("1.0");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "2.0");
  EXPECT_EQ(info->pub_date, "2026-12-01");
  EXPECT_TRUE(info->mandatory);
  EXPECT_EQ(info->notes, "* faster folding");
  EXPECT_FALSE(up::check_for_update("2.0"));
  EXPECT_FALSE(up::check_for_update("2.0.1"));
  // The request asks past any cache.
  const auto log = server->log();
  EXPECT_TRUE(log.back()["query"].get<std::string>().starts_with("_="));

  // A channel from edition.txt.
  write_file(install / "edition.txt", "lite\n");
  EXPECT_FALSE(up::check_for_update("1.0"));
  EXPECT_EQ(server->requested().back(), "/update/lite/latest.json");

  // An empty version or bad JSON: nothing; a malformed size goes to the caller.
  fs::remove(install / "edition.txt");
  put_latest({{"version", ""}});
  EXPECT_FALSE(up::check_for_update("1.0"));
  put_signed(latest_file(), "not json");
  EXPECT_FALSE(up::check_for_update("1.0"));
  put_latest({{"version", "3.0"}, {"installer", {{"size", "many"}}}});
  EXPECT_THROW(up::check_for_update("1.0"), std::runtime_error);
}

TEST_F(Orchestration, PlanChoosesDeltaOrFull) {
  const auto installer = publish_installer(std::string(100000, 'I'));
  setup_delta({{"installer", installer}});
  auto p = prepared();
  EXPECT_EQ(p.mode, "delta");
  ASSERT_TRUE(p.plan);
  std::vector<std::string> paths;
  for (const auto& f : p.plan->download) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Tessarin.exe", "_internal/new_a.dll",
                                             "_internal/new_b.dll", "_internal/plugins/p.dll"}));
  EXPECT_EQ(p.plan->delete_, (std::vector<std::string>{"_internal/gone.dll"}));
  EXPECT_EQ(p.total_download_bytes, 6 + 20000 + 20000 + 30000);
  EXPECT_EQ(p.staging_dir, up::staging_root() / "2.0");

  struct Case {
    const char* name;
    nlohmann::json extra;
    std::string running;
    std::string mode;
  };
  auto small = installer;
  small["size"] = 80000;  // the delta (70006 bytes) is at least 85 % of it
  auto big = installer;
  big["size"] = 82400;  // 70006 < 0.85 * 82400 = 70040
  const Case cases[] = {
      {"mandatory with installer", {{"installer", installer}, {"mandatory", true}}, "1.0", "full"},
      {"mandatory without installer", {{"mandatory", true}}, "1.0", "delta"},
      {"too old for a delta",
       {{"installer", installer}, {"min_delta_version", "1.5"}},
       "1.0",
       "full"},
      {"new enough", {{"installer", installer}, {"min_delta_version", "1.0"}}, "1.0", "delta"},
      {"delta near the installer size", {{"installer", small}}, "1.0", "full"},
      {"delta below 85 %", {{"installer", big}}, "1.0", "delta"},
      {"manifest unreachable",
       {{"installer", installer}, {"manifest_url", server->url("/nowhere.json")}},
       "1.0",
       "full"},
  };
  for (const auto& c : cases) {
    publish(NEW_TREE, "2.0", c.extra);
    EXPECT_EQ(prepared(c.running).mode, c.mode) << c.name;
  }
}

TEST_F(Orchestration, UnsafeManifestsTakeTheFullRoute) {
  const auto installer = publish_installer("installer bytes");
  setup_delta({{"installer", installer}});
  const auto manifest_file = this->manifest_file("2.0");
  auto manifest = nlohmann::json::parse(read_file(manifest_file));
  for (const std::string bad : {"../outside.dll", "/etc/evil", "_internal/../../x"}) {
    auto m = manifest;
    m["files"].push_back({{"path", bad}, {"size", 1}, {"sha256", std::string(64, 'a')}});
    put_signed(manifest_file, m);
    EXPECT_EQ(prepared().mode, "full") << bad;
  }
  // A hash that is not one could name any URL or file: full as well.
  auto m = manifest;
  m["files"][0]["sha256"] = "../../update/tessarin/latest.json";
  put_signed(manifest_file, m);
  EXPECT_EQ(prepared().mode, "full");
  // A local manifest that leaves the root.
  put_signed(manifest_file, manifest);
  auto local = nlohmann::json::parse(read_file(install / "manifest.json"));
  local["files"].push_back({{"path", "../../home.txt"}, {"sha256", "00"}});
  write_json(install / "manifest.json", local);
  EXPECT_EQ(prepared().mode, "full");
}

TEST_F(Orchestration, WithoutLocalManifestOneIsBuiltUnlessAnInstallerIsOffered) {
  fill(install, OLD_TREE);  // no manifest.json
  publish(NEW_TREE, "2.0");
  auto p = prepared();
  EXPECT_EQ(p.mode, "delta");
  EXPECT_EQ(p.plan->delete_, (std::vector<std::string>{"_internal/gone.dll"}));
  publish(NEW_TREE, "2.0", {{"installer", publish_installer("x")}});
  EXPECT_EQ(prepared().mode, "full");
  // A version that is not a plain name would place the staging folder elsewhere.
  up::UpdateInfo info;
  info.version = "../../evil";
  EXPECT_THROW(up::plan_update(info, "1.0"), std::runtime_error);
}

TEST_F(Orchestration, DeltaStagingDownloadsEachContentOnceAndWritesThePlan) {
  const auto remote = setup_delta();
  auto p = prepared();
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  const auto plan_path =
      up::stage(p, {.progress = [&](std::int64_t d, std::int64_t t) { reports.emplace_back(d, t); },
                    .exe_path = install / "Tessarin.exe",
                    .wait = waits.fn()});
  EXPECT_EQ(plan_path, up::staging_root() / "2.0" / "plan.json");
  EXPECT_EQ(p.plan_path, plan_path);
  EXPECT_EQ(blob_requests().size(), 3u);  // new_a and new_b share one blob

  // Progress never goes back and ends at the distinct total.
  const std::int64_t total = 6 + 20000 + 30000;
  ASSERT_FALSE(reports.empty());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second, total);
    if (i) EXPECT_GE(reports[i].first, reports[i - 1].first);
  }
  EXPECT_EQ(reports.back().first, total);

  const auto plan = nlohmann::json::parse(read_file(plan_path));
  const fs::path root = fs::canonical(install);
  const fs::path staging = up::staging_root() / "2.0";
  EXPECT_EQ(plan["mode"], "delta");
  EXPECT_EQ(plan["target_version"], "2.0");
  EXPECT_EQ(plan["exe_path"], (install / "Tessarin.exe").string());
  EXPECT_EQ(plan["log_path"], (up::log_dir() / "apply-2.0.log").string());
  EXPECT_EQ(plan["update_root"], root.string());
  EXPECT_EQ(plan["staged_manifest"], (staging / "manifest.json").string());
  EXPECT_EQ(plan["manifest_dst"], (root / "manifest.json").string());
  EXPECT_EQ(plan["backup_dir"], (staging / "backup").string());
  ASSERT_EQ(plan["copy"].size(), 4u);
  EXPECT_EQ(plan["copy"][1]["src"], plan["copy"][2]["src"]);
  EXPECT_EQ(plan["copy"][3]["dst"], (root / "_internal/plugins/p.dll").string());
  EXPECT_EQ(plan["delete"], nlohmann::json({(root / "_internal/gone.dll").string()}));
  EXPECT_EQ(nlohmann::json::parse(read_file(staging / "manifest.json")), remote);
  for (const auto& c : plan["copy"]) {
    const fs::path src = c["src"].get<std::string>();
    EXPECT_EQ(up::hash_file(src), src.filename().string());
  }
  // Two-space indentation.
  EXPECT_NE(read_file(plan_path).find("\n  \"mode\""), std::string::npos);

  // Staging again reuses every verified blob.
  server->reset();
  auto again = prepared();
  up::stage(again, {.wait = waits.fn()});
  EXPECT_TRUE(blob_requests().empty());
}

TEST_F(Orchestration, CancellingBetweenBlobsKeepsWhatWasVerified) {
  setup_delta();
  auto p = prepared();
  int asked = 0;
  EXPECT_THROW(up::stage(p, {.cancel = [&] { return ++asked == 2; }, .wait = waits.fn()}),
               up::UpdateCancelled);
  EXPECT_EQ(blob_requests().size(), 1u);
  EXPECT_FALSE(p.plan_path);
  EXPECT_FALSE(fs::exists(p.staging_dir / "plan.json"));
  try {
    up::stage(p, {.cancel = [] { return true; }});
  } catch (const up::UpdateCancelled& e) {
    EXPECT_STREQ(e.what(), "update cancelled by user");
  }
  // The next staging downloads only the two other blobs.
  server->reset();
  up::stage(p, {.wait = waits.fn()});
  EXPECT_EQ(blob_requests().size(), 2u);
}

TEST_F(Orchestration, ACorruptBlobFailsStagingAndLeavesNothingUnderItsName) {
  setup_delta();
  auto p = prepared();
  const auto& first = p.plan->download[0];
  server->fault("/blobs/" + first.sha256, "corrupt", 3);
  try {
    up::stage(p, {.wait = waits.fn()});
    FAIL() << "staging should fail";
  } catch (const up::NetworkError& e) {
    EXPECT_NE(std::string(e.what()).find("sha256 mismatch"), std::string::npos) << e.what();
  }
  const auto blobs = p.staging_dir / "blobs";
  EXPECT_FALSE(fs::exists(blobs / first.sha256));
  EXPECT_FALSE(fs::exists(blobs / (first.sha256 + ".part")));
  EXPECT_FALSE(fs::exists(p.staging_dir / "plan.json"));
  // A dropped connection that recovers on the next try does not fail staging.
  server->fault("/blobs/" + first.sha256, "drop", 1);
  EXPECT_NO_THROW(up::stage(p, {.wait = waits.fn()}));
  EXPECT_EQ(waits.seconds.back(), 2);
}

TEST_F(Orchestration, FullStagingVerifiesAndReusesTheInstaller) {
  auto installer = publish_installer(std::string(70000, 'S'));
  setup_delta({{"installer", installer}, {"mandatory", true}});
  auto p = prepared();
  ASSERT_EQ(p.mode, "full");
  EXPECT_EQ(p.total_download_bytes, 70000);
  std::int64_t last = -1;
  const auto plan_path = up::stage(p, {.progress = [&](std::int64_t d, std::int64_t) { last = d; },
                                       .exe_path = install / "Tessarin.exe",
                                       .wait = waits.fn()});
  EXPECT_EQ(last, 70000);
  const auto plan = nlohmann::json::parse(read_file(plan_path));
  EXPECT_EQ(plan["mode"], "full");
  EXPECT_EQ(plan["installer"], (p.staging_dir / "installer.exe").string());
  EXPECT_EQ(read_file(p.staging_dir / "installer.exe"), std::string(70000, 'S'));
  EXPECT_FALSE(plan.contains("copy"));

  server->reset();
  up::stage(p, {.wait = waits.fn()});
  EXPECT_TRUE(server->requested().empty());  // reused

  // A damaged staged installer is fetched again.
  write_file(p.staging_dir / "installer.exe", std::string(70000, 'X'));
  up::stage(p, {.wait = waits.fn()});
  EXPECT_EQ(server->requested().size(), 1u);

  // Without a published SHA-256 nothing is downloaded.
  installer.erase("sha256");
  publish(NEW_TREE, "3.0", {{"installer", installer}, {"mandatory", true}});
  server->reset();
  auto q = prepared();
  EXPECT_THROW(up::stage(q, {.wait = waits.fn()}), std::runtime_error);
  EXPECT_EQ(server->requested(),
            (std::vector<std::string>{"/update/tessarin/latest.json",
                                      "/update/tessarin/latest.json.minisig"}));
}

}  // namespace
}  // namespace updater_test
