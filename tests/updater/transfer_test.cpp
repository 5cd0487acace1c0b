// HTTPS transfers against the loopback server: verification, retries, faults, progress.
#include <gtest/gtest.h>

#include "coilwork/updater/net.hpp"
#include "fixture.hpp"

namespace updater_test {
namespace {

using up::NetworkError;

class Transfer : public UpdateTest {};

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const NetworkError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST_F(Transfer, GetSendsTheUserAgentAndReadsJson) {
  write_file(server->root / "doc.json", R"({"a": 1})");
  EXPECT_EQ(up::get_json(server->url("/doc.json"))["a"], 1);
  const auto log = server->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["user_agent"], "Tessarin-Updater/1.0");

  write_file(server->root / "bad.json", "{oops");
  WaitLog waits;
  const auto msg = error_of([&] { up::get_json(server->url("/bad.json"), {.wait = waits.fn()}); });
  EXPECT_TRUE(msg.starts_with("bad JSON from " + server->url("/bad.json") + ": ")) << msg;
  EXPECT_TRUE(waits.seconds.empty());  // a decoding failure is not retried
  write_file(server->root / "list.json", "[1]");
  EXPECT_THROW(up::get_json(server->url("/list.json")), NetworkError);
}

TEST_F(Transfer, FailuresAreRetriedWithBackoff) {
  // A 404 is retried like a network failure: three tries, waits of 2 s and 4 s.
  WaitLog waits;
  const auto msg =
      error_of([&] { up::get_bytes(server->url("/missing"), {.tries = 3, .wait = waits.fn()}); });
  EXPECT_TRUE(msg.starts_with("GET " + server->url("/missing") + " failed after 3 tries: ")) << msg;
  EXPECT_NE(msg.find("404"), std::string::npos) << msg;
  EXPECT_EQ(waits.seconds, (std::vector<long long>{2, 4}));
  EXPECT_EQ(server->requested().size(), 3u);
  EXPECT_EQ(up::backoff(1).count(), 2);
  EXPECT_EQ(up::backoff(3).count(), 5);

  // A server error then a dropped body, then the server recovers.
  write_file(server->root / "flaky", std::string(100000, 'f'));
  server->fault("/flaky", "status", 1, "&code=503");
  WaitLog waits2;
  EXPECT_THROW(up::get_bytes(server->url("/flaky"), {.tries = 1, .wait = waits2.fn()}),
               NetworkError);
  server->fault("/flaky", "drop", 2);
  EXPECT_EQ(up::get_bytes(server->url("/flaky"), {.tries = 3, .wait = waits2.fn()}).size(),
            100000u);
  EXPECT_EQ(waits2.seconds, (std::vector<long long>{2, 4}));
}

TEST_F(Transfer, RefusesUntrustedPeersAndPlainHttp) {
  write_file(server->root / "x", "x");
  WaitLog waits;
  const up::RequestOptions once{.tries = 1, .wait = waits.fn()};
  // A certificate from an authority nobody trusts.
  const std::string rogue = "https://localhost:" + std::to_string(server->rogue_port) + "/x";
  EXPECT_THROW(up::get_bytes(rogue, once), NetworkError);
  // A trusted certificate for another host name.
  const std::string by_ip = "https://127.0.0.1:" + std::to_string(server->port) + "/x";
  EXPECT_THROW(up::get_bytes(by_ip, once), NetworkError);
  // Plain http, directly or through a redirect.
  const auto msg = error_of([&] { up::get_bytes("http://localhost:1/x", once); });
  EXPECT_NE(msg.find("refused"), std::string::npos) << msg;
  server->fault("/x", "redirect", 1, "&to=http://localhost:" + std::to_string(server->port) + "/x");
  EXPECT_THROW(up::get_bytes(server->url("/x"), once), NetworkError);
  EXPECT_THROW(up::download_to("http://localhost:1/x", tmp / "d"), NetworkError);
  EXPECT_FALSE(fs::exists(tmp / "d"));
  // Without the extra authority the loopback server is not trusted either.
  const std::string ca = server->ca.string();
  unsetenv(up::CA_FILE_ENV);
  EXPECT_THROW(up::get_bytes(server->url("/x"), once), NetworkError);
  setenv(up::CA_FILE_ENV, ca.c_str(), 1);
  EXPECT_EQ(up::get_bytes(server->url("/x"), once), "x");
  // An HTTPS redirect is followed.
  server->fault("/y", "redirect", 1, "&to=" + server->url("/x"));
  EXPECT_EQ(up::get_bytes(server->url("/y"), once), "x");
}

TEST_F(Transfer, DownloadStreamsInChunksWithProgress) {
  const std::string body(1000000, 'b');
  write_file(server->root / "big.bin", body);
  const auto sha = up::hash_file(server->root / "big.bin");
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  const auto dest = tmp / "out" / "big.bin";
  write_file(dest, "old content");  // replaced
  const auto got = up::download_to(
      server->url("/big.bin"), dest,
      {.expected_sha256 = up::to_lower(sha),
       .progress = [&](std::int64_t d, std::int64_t t) { reports.emplace_back(d, t); }});
  EXPECT_EQ(got, sha);
  EXPECT_EQ(read_file(dest), body);
  EXPECT_FALSE(fs::exists(tmp / "out" / "big.bin.part"));
  // (0, total), then one report per 262144-byte chunk, the last one partial.
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
      {0, 1000000}, {262144, 1000000}, {524288, 1000000}, {786432, 1000000}, {1000000, 1000000}};
  EXPECT_EQ(reports, expected);

  // Without Content-Length the total is 0; the expected hash is compared ignoring case.
  reports.clear();
  server->fault("/big.bin", "nolength");
  std::string upper = sha;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  up::download_to(server->url("/big.bin"), tmp / "nolen.bin",
                  {.expected_sha256 = upper,
                   .progress = [&](std::int64_t d, std::int64_t t) { reports.emplace_back(d, t); },
                   .chunk = 500000});
  ASSERT_FALSE(reports.empty());
  for (const auto& r : reports) EXPECT_EQ(r.second, 0);
  EXPECT_EQ(reports.back().first, 1000000);
  EXPECT_EQ(read_file(tmp / "nolen.bin"), body);
}

TEST_F(Transfer, DownloadNeverLeavesAnUnverifiedFile) {
  const std::string body(300000, 'c');
  write_file(server->root / "blob", body);
  const auto sha = up::hash_file(server->root / "blob");
  const auto dest = tmp / "dl" / "blob.exe";

  // A corrupted body on every try: three tries, waits of 2 s and 4 s, nothing left behind.
  server->fault("/blob", "corrupt", 3);
  WaitLog waits;
  auto msg = error_of([&] {
    up::download_to(server->url("/blob"), dest, {.expected_sha256 = sha, .wait = waits.fn()});
  });
  EXPECT_TRUE(msg.starts_with("download " + server->url("/blob") + " failed after 3 tries: " +
                              "sha256 mismatch for " + server->url("/blob") + ": got "))
      << msg;
  EXPECT_TRUE(msg.ends_with(", expected " + sha)) << msg;
  EXPECT_EQ(waits.seconds, (std::vector<long long>{2, 4}));
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(tmp / "dl" / "blob.exe.part"));

  // A connection dropped mid-body, then the server recovers: the retry starts over.
  server->fault("/blob", "drop", 1);
  EXPECT_EQ(
      up::download_to(server->url("/blob"), dest, {.expected_sha256 = sha, .wait = waits.fn()}),
      sha);
  EXPECT_EQ(read_file(dest), body);

  // A body that stalls longer than the timeout counts as a failure.
  server->fault("/blob", "slow", 1, "&delay=3");
  WaitLog waits3;
  msg = error_of([&] {
    up::download_to(server->url("/blob"), tmp / "slow",
                    {.timeout = std::chrono::seconds(1), .tries = 1, .wait = waits3.fn()});
  });
  EXPECT_TRUE(msg.starts_with("download ")) << msg;
  EXPECT_FALSE(fs::exists(tmp / "slow"));
}

}  // namespace
}  // namespace updater_test
