// The portable applier on staged updates: the tree ends up as the new manifest says, or, when
// anything fails, exactly as it was.
#include <gtest/gtest.h>

#include "coilwork/updater/applier.hpp"
#include "coilwork/updater/config.hpp"
#include "coilwork/updater/core.hpp"
#include "coilwork/updater/process.hpp"
#include "fixture.hpp"

namespace updater_test {
namespace {

const std::map<std::string, std::string> V1 = {
    {"Tessarin.exe", "exe v1"},
    {"_internal/core.dll", "core v1"},
    {"_internal/gone.dll", "removed in v2"},
    {"_internal/keep.dll", "kept"},
    {"edition.txt", "tessarin"},
};
const std::map<std::string, std::string> V2 = {
    {"Tessarin.exe", "exe v2"},      {"_internal/core.dll", "core v2"},
    {"_internal/keep.dll", "kept"},  {"_internal/new/a.dll", "twin"},
    {"_internal/new/b.dll", "twin"}, {"_internal/zz_last.dll", "added last"},
};

class Applier : public UpdateTest {
 protected:
  // Installs V1, publishes V2 and stages it; returns the plan path.
  fs::path stage_v2() {
    install_version(V1, "1.0");
    remote = publish(V2, "2.0");
    const auto info = up::check_for_update("1.0");
    if (!info) throw std::runtime_error("no update");
    prepared = up::plan_update(*info, "1.0");
    EXPECT_EQ(prepared.mode, "delta");
    return up::stage(prepared, {.exe_path = install / "Tessarin.exe"});
  }
  nlohmann::json remote;
  up::PreparedUpdate prepared;
};

TEST_F(Applier, AppliesAStagedDeltaAfterTheProgramEnded) {
  const auto plan_path = stage_v2();
  const auto before_edition = read_file(install / "edition.txt");
  // The applier waits for the application's process to end first.
  pid_t child = fork();
  if (child == 0) {
    usleep(300000);
    _exit(0);
  }
  const auto outcome = up::run_applier(plan_path, {.wait_pid = child, .restart = false});
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.copied, 5);
  EXPECT_EQ(outcome.deleted, 1);
  EXPECT_EQ(tree_of(install), files_of(remote));
  EXPECT_EQ(nlohmann::json::parse(read_file(install / "manifest.json")), remote);
  EXPECT_EQ(read_file(install / "edition.txt"), before_edition);  // the updater's own file
  // What was replaced or deleted is kept in the backup folder.
  const auto backup = prepared.staging_dir / "backup";
  EXPECT_EQ(read_file(backup / "Tessarin.exe"), "exe v1");
  EXPECT_EQ(read_file(backup / "_internal/gone.dll"), "removed in v2");
  const auto log = read_file(up::log_dir() / "apply-2.0.log");
  EXPECT_NE(log.find("update to 2.0 applied"), std::string::npos) << log;
  EXPECT_NE(log.find("waiting for process"), std::string::npos) << log;
}

TEST_F(Applier, AFailureHalfwayRestoresTheTreeExactly) {
  const auto plan_path = stage_v2();
  const auto before = tree_of(install);
  const auto manifest_before = read_file(install / "manifest.json");
  // The last copy's target is a folder: the earlier copies are done by then.
  fs::create_directories(install / "_internal" / "zz_last.dll" / "inside");
  const auto outcome = up::run_applier(plan_path, {.restart = false});
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.restored);
  EXPECT_NE(outcome.error.find("zz_last.dll"), std::string::npos) << outcome.error;
  fs::remove_all(install / "_internal" / "zz_last.dll");
  EXPECT_EQ(tree_of(install), before);
  EXPECT_EQ(read_file(install / "manifest.json"), manifest_before);
  EXPECT_FALSE(fs::exists(install / "_internal" / "new"));  // created folders removed again
  const auto log = read_file(up::log_dir() / "apply-2.0.log");
  EXPECT_NE(log.find("replaced"), std::string::npos);
  EXPECT_NE(log.find("installation restored"), std::string::npos) << log;

  // With the obstacle gone the same plan applies.
  const auto second = up::run_applier(plan_path, {.restart = false});
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(tree_of(install), files_of(remote));
}

TEST_F(Applier, RefusesTargetsOutsideTheRootAndDamagedBlobs) {
  const auto plan_path = stage_v2();
  const auto before = tree_of(install);
  const auto original = nlohmann::json::parse(read_file(plan_path));
  const fs::path outside = tmp / "outside.txt";
  write_file(outside, "precious");

  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
    const char* error;
  };
  const Case cases[] = {
      {"copy with ..",
       [&](nlohmann::json& p) {
         p["copy"].push_back(
             {{"src", p["copy"][0]["src"]}, {"dst", (install / ".." / "outside.txt").string()}});
       },
       "outside the update root"},
      {"delete outside", [&](nlohmann::json& p) { p["delete"].push_back(outside.string()); },
       "outside the update root"},
      {"relative target", [&](nlohmann::json& p) { p["delete"].push_back("_internal/keep.dll"); },
       "relative"},
      {"root itself", [&](nlohmann::json& p) { p["delete"].push_back(install.string()); },
       "outside the update root"},
      {"unknown mode", [&](nlohmann::json& p) { p["mode"] = "magic"; }, "unknown mode"},
  };
  for (const auto& c : cases) {
    auto plan = original;
    c.edit(plan);
    write_json(plan_path, plan);
    const auto outcome = up::run_applier(plan_path, {.restart = false});
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_NE(outcome.error.find(c.error), std::string::npos) << c.name << ": " << outcome.error;
    EXPECT_EQ(tree_of(install), before) << c.name;
    EXPECT_EQ(read_file(outside), "precious");
  }
  // A staged blob damaged after staging is caught before anything is touched.
  write_json(plan_path, original);
  write_file(original["copy"][3]["src"].get<std::string>(), "tampered");
  const auto outcome = up::run_applier(plan_path, {.restart = false});
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find("damaged"), std::string::npos) << outcome.error;
  EXPECT_EQ(tree_of(install), before);
}

TEST_F(Applier, TheProgramAppliesAndStartsTheExecutableAgain) {
  const auto plan_path = stage_v2();
  // The "executable" to start again records that it ran.
  const auto marker = tmp / "restarted";
  auto plan = nlohmann::json::parse(read_file(plan_path));
  const auto exe = tmp / "fake-app.sh";
  write_file(exe, "#!/bin/sh\necho ok > '" + marker.string() + "'\n");
  fs::permissions(exe, fs::perms::owner_all);
  plan["exe_path"] = exe.string();
  write_json(plan_path, plan);

  // The application: a process that ends shortly after the applier started.
  pid_t app = fork();
  if (app == 0) {
    usleep(300000);
    _exit(0);
  }
  const fs::path program = fs::path(TESSARIN_CLI).parent_path() / "tessarin-apply-update";
  const int code =
      up::run_and_wait(program, {"--plan", plan_path.string(), "--wait-pid", std::to_string(app)});
  int status = 0;
  waitpid(app, &status, 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(tree_of(install), files_of(remote));
  for (int i = 0; i < 100 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(Applier, TheHandOverNeedsAStagedUpdateAndAnApplier) {
  up::PreparedUpdate p;
  EXPECT_THROW(up::apply_and_exit(p), std::logic_error);
  // The test binary has no applier beside it: an error for the caller, nothing started.
  p.plan_path = tmp / "plan.json";
  try {
    up::apply_and_exit(p);
    FAIL() << "the hand-over should fail";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("tessarin-apply-update"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace updater_test
