// Versions, sizes, manifests and their diff, configuration and preferences: no network.
#include <gtest/gtest.h>

#include "coilwork/updater/config.hpp"
#include "coilwork/updater/core.hpp"
#include "coilwork/updater/manifest.hpp"
#include "coilwork/updater/util.hpp"
#include "fixture.hpp"

namespace updater_test {
namespace {

TEST(UpdaterVersion, ComparesLikeTheRunningProgram) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"0.6.10", "0.6.7", true},    {"0.6.7", "0.6.7", false},  {"0.6.7.0", "0.6.7", true},
      {"1.0-rc1", "1.0", false},    {"1.0-rc1", "0.9.9", true}, {"v2.0", "0.0.1", false},
      {" 0.7.0 \n", "0.6.7", true}, {"0.6", "0.6.7", false},    {"", "0.0.0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(up::is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  EXPECT_EQ(up::parse_version("1.0-rc1"), (std::vector<long long>{1, 0}));
  EXPECT_EQ(up::parse_version("beta"), (std::vector<long long>{0}));
  EXPECT_EQ(up::parse_version("3.x.5"), (std::vector<long long>{3}));
}

TEST(UpdaterSize, UsesTheLargestFittingUnit) {
  EXPECT_EQ(up::human_size(0), "0 B");
  EXPECT_EQ(up::human_size(512), "512 B");
  EXPECT_EQ(up::human_size(1023), "1023 B");
  EXPECT_EQ(up::human_size(1536), "1.5 KB");
  EXPECT_EQ(up::human_size(1048576), "1.0 MB");
  EXPECT_EQ(up::human_size(5000000000000LL), "4656.6 GB");
}

TEST(UpdaterManifest, DiffOfManifests) {
  const nlohmann::json local = {
      {"version", "1.0"},
      {"files",
       {{{"path", "Tessarin.exe"}, {"size", 10}, {"sha256", "aa"}},
        {{"path", "_internal/a.dll"}, {"size", 5}, {"sha256", "bb"}},
        {{"path", "_internal/old.dll"}, {"size", 5}, {"sha256", "cc"}},
        {{"path", "edition.txt"}, {"size", 4}, {"sha256", "dd"}},
        {{"path", "update-staging/1.1/x"}, {"size", 4}, {"sha256", "ee"}}}}};
  const nlohmann::json remote = {
      {"version", "1.1"},
      {"files",
       {{{"path", "Tessarin.exe"}, {"size", 11}, {"sha256", "a1"}},
        {{"path", "_internal/a.dll"}, {"size", 999}, {"sha256", "bb"}},  // only the hash counts
        {{"path", "_internal/new.dll"}, {"sha256", "ff"}},               // size absent: 0
        {{"path", "_internal/twin.dll"}, {"size", 11}, {"sha256", "a1"}},
        {{"path", "sub/manifest.json"}, {"size", 3}, {"sha256", "00"}}}}};
  const auto plan = up::diff(local, remote);
  EXPECT_EQ(plan.target_version, "1.1");
  ASSERT_EQ(plan.download.size(), 3u);
  EXPECT_EQ(plan.download[0].path, "Tessarin.exe");
  EXPECT_EQ(plan.download[1].path, "_internal/new.dll");
  EXPECT_EQ(plan.download[1].size, 0);
  EXPECT_EQ(plan.download[2].path, "_internal/twin.dll");
  EXPECT_EQ(plan.delete_, (std::vector<std::string>{"_internal/old.dll"}));
  EXPECT_EQ(plan.unchanged, 1);
  EXPECT_EQ(plan.download_bytes(), 22);
  EXPECT_FALSE(plan.is_empty());

  // Differences only in the updater's own files give an empty plan; no version, no target.
  nlohmann::json a = {{"files",
                       {{{"path", "x"}, {"sha256", "11"}},
                        {{"path", "edition.txt"}, {"sha256", "22"}},
                        {{"path", "update-staging/p"}, {"sha256", "33"}}}}};
  nlohmann::json b = {{"files",
                       {{{"path", "x"}, {"sha256", "11"}},
                        {{"path", "edition.txt"}, {"sha256", "99"}},
                        {{"path", "update-staging/q"}, {"sha256", "44"}}}}};
  const auto empty = up::diff(a, b);
  EXPECT_TRUE(empty.is_empty());
  EXPECT_EQ(empty.target_version, "");

  // A later duplicate path replaces the earlier entry.
  nlohmann::json dup = {
      {"files", {{{"path", "x"}, {"sha256", "99"}}, {{"path", "x"}, {"sha256", "11"}}}}};
  EXPECT_TRUE(up::diff(a, dup).download.empty());
}

TEST(UpdaterManifest, IgnoredNames) {
  for (const char* p :
       {"latest.json", "edition.txt", "manifest.json", "update_prefs.json", "update_config.json",
        "a/b/manifest.json", "update-staging", "update-staging/1.0/plan.json"})
    EXPECT_TRUE(up::is_ignored(p)) << p;
  for (const char* p : {"Tessarin.exe", "_internal/update-staging/x", "manifest.json.bak"})
    EXPECT_FALSE(up::is_ignored(p)) << p;
}

TEST(UpdaterManifest, BuildsFromATreeSortedAndWithoutOwnFiles) {
  const auto root = make_temp_dir("manifest");
  write_file(root / "b.txt", "bee");
  write_file(root / "_internal" / "a.bin", std::string(3 * 1048576 + 7, 'x'));
  write_file(root / "manifest.json", "{}");
  write_file(root / "update-staging" / "1.0" / "plan.json", "{}");
  write_file(root / "edition.txt", "lite");
  const auto m = up::build_manifest(root, "2.0");
  EXPECT_EQ(m["version"], "2.0");
  ASSERT_EQ(m["files"].size(), 2u);
  EXPECT_EQ(m["files"][0]["path"], "_internal/a.bin");
  EXPECT_EQ(m["files"][0]["size"], 3 * 1048576 + 7);
  EXPECT_EQ(m["files"][1]["path"], "b.txt");
  EXPECT_EQ(
      m["files"][1]["sha256"],
      "62cb81b5904a262ffaeed02abef36bfc540b09f964b8b0b636662f77ffce6714");  // SHA-256 of "bee"
  EXPECT_EQ(up::hash_file(root / "b.txt", 1), up::hash_file(root / "b.txt"));
  fs::remove_all(root);
}

TEST(UpdaterManifest, HashIsSha256) {
  const auto root = make_temp_dir("hash");
  write_file(root / "abc", "abc");
  write_file(root / "empty", "");
  EXPECT_EQ(up::hash_file(root / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(up::hash_file(root / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_THROW(up::hash_file(root / "missing"), std::runtime_error);
  fs::remove_all(root);
}

TEST(UpdaterManifest, PathsMustStayInsideTheRoot) {
  const auto root = make_temp_dir("inside");
  fs::create_directories(root / "sub");
  fs::create_symlink("/etc", root / "sub" / "out");
  EXPECT_EQ(up::resolve_inside(root, "sub/a.dll"), fs::canonical(root) / "sub" / "a.dll");
  for (const char* bad : {"", "/etc/passwd", "../x", "sub/../../x", "a/./b", "a//b", "C:/x",
                          "a\\..\\..\\x", "sub/out/passwd"})
    EXPECT_FALSE(up::resolve_inside(root, bad).has_value()) << bad;
  nlohmann::json ok = {{"files", {{{"path", "sub/a"}, {"sha256", std::string(64, 'a')}}}}};
  nlohmann::json bad = {{"files", {{{"path", "../a"}, {"sha256", std::string(64, 'a')}}}}};
  nlohmann::json badhash = {{"files", {{{"path", "a"}, {"sha256", "../../etc"}}}}};
  EXPECT_TRUE(up::manifest_stays_inside(ok, root, true));
  EXPECT_FALSE(up::manifest_stays_inside(bad, root));
  EXPECT_FALSE(up::manifest_stays_inside(badhash, root, true));
  fs::remove_all(root);
}

class UpdaterConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = make_temp_dir("config");
    setenv("TESSARIN_UPDATE_ROOT", (tmp / "root").c_str(), 1);
    setenv("LOCALAPPDATA", (tmp / "data").c_str(), 1);
    for (const char* v :
         {"TESSARIN_UPDATE_BASE_URL", "TESSARIN_UPDATE_CHANNEL", "TESSARIN_UPDATE_DEV"})
      unsetenv(v);
    fs::create_directories(tmp / "root");
  }
  void TearDown() override { fs::remove_all(tmp); }
  fs::path tmp;
};

TEST_F(UpdaterConfig, FoldersAndServerLayout) {
  EXPECT_EQ(up::update_root(), tmp / "root");
  EXPECT_EQ(up::app_data_dir(), tmp / "data" / "Tessarin");
  EXPECT_TRUE(fs::is_directory(up::staging_root()));
  EXPECT_EQ(up::staging_root(), tmp / "data" / "Tessarin" / "update-staging");
  EXPECT_TRUE(fs::is_directory(up::log_dir()));
  EXPECT_EQ(up::prefs_path(), tmp / "data" / "Tessarin" / "update_prefs.json");
  EXPECT_EQ(up::manifest_path(), tmp / "root" / "manifest.json");

  // The build's default still holds the placeholder: dormant.
  EXPECT_FALSE(up::is_configured());
  setenv("TESSARIN_UPDATE_BASE_URL", "https://up.example.org/x//", 1);
  EXPECT_TRUE(up::is_configured());
  EXPECT_EQ(up::base_url(), "https://up.example.org/x");
  EXPECT_EQ(up::latest_url(), "https://up.example.org/x/update/tessarin/latest.json");
  EXPECT_EQ(up::manifest_url("1.2.3"),
            "https://up.example.org/x/update/tessarin/manifest/1.2.3.json");
  EXPECT_EQ(up::blob_url("ab"), "https://up.example.org/x/blobs/ab");
  EXPECT_FALSE(up::dev_enabled());
  setenv("TESSARIN_UPDATE_DEV", "1", 1);
  EXPECT_TRUE(up::dev_enabled());
}

TEST_F(UpdaterConfig, ADevelopmentBuildFindsItsTreeAtRunTime) {
  // Nothing of the build machine is compiled in: the tree is found above the executable.
  unsetenv("TESSARIN_UPDATE_ROOT");
  const auto tree = fs::canonical(TESSARIN_SOURCE_DIR);
  EXPECT_EQ(fs::canonical(up::development_tree()), tree);
  EXPECT_EQ(fs::canonical(up::update_root()), tree);
  EXPECT_FALSE(up::is_frozen());
  EXPECT_FALSE(up::package_managed());
}

TEST_F(UpdaterConfig, ChannelAndOverridesInOrder) {
  write_file(tmp / "root" / "edition.txt", "lite\n");
  EXPECT_EQ(up::channel(), "lite");
  setenv("TESSARIN_UPDATE_BASE_URL", "https://a.example.org", 1);
  EXPECT_TRUE(up::latest_url().ends_with("/update/lite/latest.json"));
  unsetenv("TESSARIN_UPDATE_BASE_URL");

  write_json(tmp / "root" / "update_config.json",
             {{"base_url", "https://b.example.org/"}, {"channel", "beta"}});
  EXPECT_EQ(up::channel(), "beta");
  EXPECT_EQ(up::base_url(), "https://b.example.org");
  setenv("TESSARIN_UPDATE_CHANNEL", "nightly", 1);
  setenv("TESSARIN_UPDATE_BASE_URL", "https://c.example.org", 1);
  EXPECT_EQ(up::channel(), "nightly");
  EXPECT_EQ(up::base_url(), "https://c.example.org");

  // An invalid overrides file counts as none; an empty edition gives the default channel.
  unsetenv("TESSARIN_UPDATE_CHANNEL");
  write_file(tmp / "root" / "update_config.json", "{not json");
  write_file(tmp / "root" / "edition.txt", "  \n");
  EXPECT_EQ(up::channel(), "tessarin");
}

TEST_F(UpdaterConfig, SkippedVersionsPersistSorted) {
  EXPECT_FALSE(up::is_skipped("1.0"));
  up::skip_version("1.2");
  up::skip_version("1.0");
  up::skip_version("1.2");
  EXPECT_TRUE(up::is_skipped("1.0"));
  EXPECT_TRUE(up::is_skipped("1.2"));
  EXPECT_FALSE(up::is_skipped("1.1"));
  const auto prefs = nlohmann::json::parse(read_file(up::prefs_path()));
  EXPECT_EQ(prefs["skip_versions"], nlohmann::json({"1.0", "1.2"}));
  // A damaged preferences file reads as empty and is replaced on the next write.
  write_file(up::prefs_path(), "[1,2");
  EXPECT_FALSE(up::is_skipped("1.0"));
  up::skip_version("2.0");
  EXPECT_TRUE(up::is_skipped("2.0"));
}

TEST(UpdaterInfo, ReadsTheAnnouncementLeniently) {
  setenv("TESSARIN_UPDATE_BASE_URL", "https://u.example.org", 1);
  unsetenv("TESSARIN_UPDATE_CHANNEL");
  const auto tmp = make_temp_dir("info");
  setenv("TESSARIN_UPDATE_ROOT", tmp.c_str(), 1);
  auto info = up::update_info_from_json(nlohmann::json::parse(R"({"version": " 1.2.0 "})"));
  EXPECT_EQ(info.version, "1.2.0");
  EXPECT_FALSE(info.mandatory);
  EXPECT_EQ(info.min_delta_version, "0.0.0");
  EXPECT_EQ(info.installer_size, 0);
  EXPECT_EQ(info.manifest_url, "https://u.example.org/update/tessarin/manifest/1.2.0.json");

  info = up::update_info_from_json(nlohmann::json::parse(
      R"({"version": 2, "mandatory": "yes", "installer": {"url": "https://x/s.exe",
          "sha256": "AB", "size": "123"}, "manifest_url": "https://m/1.json", "notes": null})"));
  EXPECT_EQ(info.version, "2");
  EXPECT_TRUE(info.mandatory);
  EXPECT_EQ(info.installer_size, 123);
  EXPECT_EQ(info.manifest_url, "https://m/1.json");
  EXPECT_EQ(info.notes, "");
  EXPECT_FALSE(up::update_info_from_json(nlohmann::json::parse(R"({"mandatory": 0})")).mandatory);
  EXPECT_THROW(up::update_info_from_json(
                   nlohmann::json::parse(R"({"version": "1", "installer": {"size": "big"}})")),
               std::runtime_error);
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace updater_test
