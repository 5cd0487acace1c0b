#pragma once
// Test fixtures of the updater: a real loopback HTTPS server (tests/updater/loopback_server.py,
// a throw-away CA made with openssl), a throw-away install tree and per-user folder, and
// helpers that publish a version on the server the way release tooling would.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "coilwork/updater/config.hpp"
#include "coilwork/updater/manifest.hpp"
#include "coilwork/updater/net.hpp"
#include "coilwork/updater/util.hpp"

extern char** environ;

namespace updater_test {

namespace fs = std::filesystem;
namespace up = coilwork::updater;

inline fs::path make_temp_dir(const std::string& tag) {
  std::string templ = (fs::temp_directory_path() / ("tessarin-" + tag + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

inline void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_json(const fs::path& p, const nlohmann::json& j) { write_file(p, j.dump(2)); }

// One server per test process, started on first use and stopped when the process ends
// (the server exits when its standard input closes).
class LoopbackServer {
 public:
  static LoopbackServer& get() {
    static LoopbackServer server;
    return server;
  }

  std::string base() const { return "https://localhost:" + std::to_string(port); }
  std::string url(const std::string& path) const { return base() + path; }

  // Switches a fault on for the next `count` requests of a path.
  void fault(const std::string& path, const std::string& mode, int count = 1,
             const std::string& extra = "") {
    up::get_bytes(base() + "/_control?path=" + path + "&mode=" + mode +
                  "&count=" + std::to_string(count) + extra);
  }
  void reset() { up::get_bytes(base() + "/_reset"); }
  // Paths requested since the last reset, in order.
  std::vector<std::string> requested() {
    std::vector<std::string> out;
    for (const auto& e : nlohmann::json::parse(up::get_bytes(base() + "/_log")))
      out.push_back(e["path"].get<std::string>());
    return out;
  }
  nlohmann::json log() { return nlohmann::json::parse(up::get_bytes(base() + "/_log")); }

  fs::path dir;
  fs::path root;  // the served files
  fs::path ca;
  int port = 0;
  int rogue_port = 0;

 private:
  LoopbackServer() {
    dir = make_temp_dir("update-server");
    root = dir / "www";
    const std::string script =
        std::string(TESSARIN_SOURCE_DIR) + "/tests/updater/loopback_server.py";
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> args = {"python3", script,       "--workdir", (dir / "work").string(),
                                     "--root",  root.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start python3");
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    keep_alive_ = fds[1];
    fcntl(keep_alive_, F_SETFD, FD_CLOEXEC);
    const fs::path ready = dir / "work" / "ready.json";
    for (int i = 0; i < 600 && !fs::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(ready)) throw std::runtime_error("the loopback server did not start");
    const auto j = nlohmann::json::parse(read_file(ready));
    port = j["port"];
    rogue_port = j["rogue_port"];
    ca = j["ca"].get<std::string>();
    setenv(up::CA_FILE_ENV, ca.c_str(), 1);
  }
  ~LoopbackServer() {
    close(keep_alive_);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  pid_t pid_ = 0;
  int keep_alive_ = -1;
};

// A throw-away minisign key pair, made with the minisign command like a release key.
class MinisignKey {
 public:
  explicit MinisignKey(const std::string& tag) {
    dir_ = make_temp_dir("minisign-" + tag);
    run("minisign -G -W -f -p '" + (dir_ / "key.pub").string() + "' -s '" +
        (dir_ / "key.sec").string() + "' > /dev/null");
    std::istringstream lines(read_file(dir_ / "key.pub"));
    std::getline(lines, public_line);  // untrusted comment
    std::getline(lines, public_line);
  }
  ~MinisignKey() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Writes `file`.minisig, the default (prehashed) form.
  void sign(const fs::path& file) const {
    run("minisign -S -s '" + (dir_ / "key.sec").string() + "' -m '" + file.string() +
        "' > /dev/null");
  }
  std::string public_line;

 private:
  static void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  fs::path dir_;
};

// The key the tests publish with (trusted through the development override) and one nobody
// trusts.
inline const MinisignKey& release_key() {
  static MinisignKey key("release");
  return key;
}
inline const MinisignKey& stranger_key() {
  static MinisignKey key("stranger");
  return key;
}

// An ISO 8601 UTC time `seconds` from now.
inline std::string utc_from_now(long long seconds) {
  const auto t = static_cast<std::time_t>(std::time(nullptr) + seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A throw-away installation and per-user folder, pointed at the loopback server.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = &LoopbackServer::get();
    server->reset();
    fs::remove_all(server->root);
    fs::create_directories(server->root);
    tmp = make_temp_dir("update-test");
    install = tmp / "install";
    appdata = tmp / "appdata";
    fs::create_directories(install);
    fs::create_directories(appdata);
    setenv("TESSARIN_UPDATE_ROOT", install.c_str(), 1);
    setenv("LOCALAPPDATA", appdata.c_str(), 1);
    setenv("TESSARIN_UPDATE_BASE_URL", server->base().c_str(), 1);
    unsetenv("TESSARIN_UPDATE_CHANNEL");
    // Metadata is signed with the throw-away release key, trusted in development mode.
    setenv("TESSARIN_UPDATE_DEV", "1", 1);
    setenv("TESSARIN_UPDATE_PUBLIC_KEY", release_key().public_line.c_str(), 1);
  }
  void TearDown() override {
    // Later tests in the same process must not find an update server configured.
    for (const char* v :
         {"TESSARIN_UPDATE_ROOT", "LOCALAPPDATA", "TESSARIN_UPDATE_BASE_URL", "TESSARIN_UPDATE_DEV",
          "TESSARIN_UPDATE_CHANNEL", "TESSARIN_UPDATE_PUBLIC_KEY"})
      unsetenv(v);
    std::error_code ec;
    fs::remove_all(tmp, ec);
  }

  // Writes files into a tree: path -> content.
  static void fill(const fs::path& root, const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) write_file(root / path, content);
  }

  // Installs files as version `version`, with their manifest.
  void install_version(const std::map<std::string, std::string>& files,
                       const std::string& version) {
    fill(install, files);
    write_json(install / "manifest.json", up::build_manifest(install, version));
  }

  // Publishes a tree as `version` on channel "tessarin": manifest, blobs and the
  // latest-version document (with extra keys merged in). Returns the manifest.
  nlohmann::json publish(const std::map<std::string, std::string>& files,
                         const std::string& version, const nlohmann::json& extra = {}) {
    const fs::path tree = tmp / ("release-" + version);
    fill(tree, files);
    auto manifest = up::build_manifest(tree, version);
    put_signed(manifest_file(version), manifest);
    for (const auto& f : manifest["files"])
      write_file(server->root / "blobs" / f["sha256"].get<std::string>(),
                 read_file(tree / f["path"].get<std::string>()));
    nlohmann::json latest = {{"version", version}, {"notes", "* faster folding"}};
    if (extra.is_object()) latest.update(extra);
    put_latest(latest);
    return manifest;
  }

  fs::path latest_file() const { return server->root / "update" / "tessarin" / "latest.json"; }
  fs::path manifest_file(const std::string& version) const {
    return server->root / "update" / "tessarin" / "manifest" / (version + ".json");
  }
  // Publishes a latest-version document (valid for a day unless it says otherwise), signed.
  void put_latest(nlohmann::json latest) {
    if (latest.is_object() && !latest.contains("expires")) latest["expires"] = utc_from_now(86400);
    put_signed(latest_file(), latest);
  }
  // Writes metadata and its signature beside it (text as given, or JSON).
  void put_signed(const fs::path& file, const nlohmann::json& value,
                  const MinisignKey& key = release_key()) {
    write_file(file, value.is_string() ? value.get<std::string>() : value.dump(2));
    key.sign(file);
  }

  // Publishes an installer file; returns the "installer" object of the announcement.
  nlohmann::json publish_installer(const std::string& content) {
    write_file(server->root / "installers" / "setup.exe", content);
    return {{"url", server->url("/installers/setup.exe")},
            {"sha256", up::hash_file(server->root / "installers" / "setup.exe")},
            {"size", static_cast<long long>(content.size())}};
  }
  // Files of a tree as path -> sha256 (the updater's own files left out).
  static std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    const auto manifest = up::build_manifest(root, "x");
    for (const auto& f : manifest["files"]) out[f["path"]] = f["sha256"];
    return out;
  }
  static std::map<std::string, std::string> files_of(const nlohmann::json& manifest) {
    std::map<std::string, std::string> out;
    for (const auto& f : manifest["files"]) out[f["path"]] = f["sha256"];
    return out;
  }

  LoopbackServer* server = nullptr;
  fs::path tmp, install, appdata;
};

// Records the waits between tries instead of sleeping.
struct WaitLog {
  std::vector<long long> seconds;
  up::WaitFn fn() {
    return [this](std::chrono::seconds s) { seconds.push_back(s.count()); };
  }
};

}  // namespace updater_test
