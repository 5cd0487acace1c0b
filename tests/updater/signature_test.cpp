// Signed update metadata against the loopback server, with throw-away minisign keys made by
// the minisign command: what is accepted, and every way a forged or stale update is refused.
#include <gtest/gtest.h>

#include "coilwork/updater/core.hpp"
#include "coilwork/updater/metadata.hpp"
#include "coilwork/updater/signature.hpp"
#include "fixture.hpp"

namespace updater_test {
namespace {

const std::map<std::string, std::string> V1 = {{"Tessarin.exe", "exe v1"}, {"a.dll", "a"}};
const std::map<std::string, std::string> V2 = {{"Tessarin.exe", "exe v2"}, {"a.dll", "a2"}};

class SignedMetadata : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    install_version(V1, "1.0");
  }
  // The message of the UntrustedMetadata a call throws, or "" when it throws none.
  template <class F>
  static std::string refusal(F&& f) {
    try {
      f();
    } catch (const up::UntrustedMetadata& e) {
      return e.what();
    }
    return "";
  }
  static void rewrite(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = read_file(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    write_file(file, text.replace(at, from.size(), to));
  }
};

TEST_F(SignedMetadata, ValidMetadataIsAcceptedAndPlanned) {
  publish(V2, "2.0");
  const auto info = up::check_for_update("1.0", true);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "2.0");
  EXPECT_EQ(up::plan_update(*info, "1.0").mode, "delta");
  // Both documents and both signatures were fetched.
  const auto log = server->requested();
  for (const char* p :
       {"/update/tessarin/latest.json.minisig", "/update/tessarin/manifest/2.0.json.minisig"})
    EXPECT_NE(std::find(log.begin(), log.end(), p), log.end()) << p;
}

TEST_F(SignedMetadata, ForgedOrStaleMetadataIsRefusedNamingTheSignature) {
  struct Case {
    const char* name;
    std::function<void()> tamper;
    bool at_plan;          // refused when planning (the manifest) rather than at the check
    const char* expected;  // part of the message
  };
  const Case cases[] = {
      {"unsigned latest", [&] { fs::remove(fs::path(latest_file()) += ".minisig"); }, false,
       "missing signature for latest.json"},
      {"latest signed by another key", [&] { stranger_key().sign(latest_file()); }, false,
       "which this program does not trust"},
      {"altered latest", [&] { rewrite(latest_file(), "\"2.0\"", "\"2.1\""); }, false,
       "signature verification failed for latest.json"},
      {"altered trusted comment",
       [&] { rewrite(fs::path(latest_file()) += ".minisig", "hashed", "hashes"); }, false,
       "trusted comment was altered"},
      {"garbage signature",
       [&] { write_file(fs::path(latest_file()) += ".minisig", "untrusted comment: x\nAAAA\n"); },
       false, "bad signature for latest.json"},
      {"unsigned manifest", [&] { fs::remove(fs::path(manifest_file("2.0")) += ".minisig"); }, true,
       "missing signature for manifest 2.0.json"},
      {"altered manifest", [&] { rewrite(manifest_file("2.0"), "\"a.dll\"", "\"b.dll\""); }, true,
       "signature verification failed for manifest 2.0.json"},
      {"manifest of another version",
       [&] {
         auto m = nlohmann::json::parse(read_file(manifest_file("2.0")));
         m["version"] = "1.5";
         put_signed(manifest_file("2.0"), m);
       },
       true, "describes version \"1.5\""},
      {"expired",
       [&] {
         put_latest({{"version", "2.0"}, {"expires", utc_from_now(-60)}});
       },
       false, "latest.json expired at"},
      {"no expiry",
       [&] {
         put_latest({{"version", "2.0"}, {"expires", nullptr}});
       },
       false, "carries no \"expires\""},
      {"unreadable expiry",
       [&] {
         put_latest({{"version", "2.0"}, {"expires", "next week"}});
       },
       false, "unreadable \"expires\""},
  };
  for (const auto& c : cases) {
    publish(V2, "2.0");
    c.tamper();
    std::string message;
    if (c.at_plan) {
      const auto info = up::check_for_update("1.0", true);
      ASSERT_TRUE(info) << c.name;
      message = refusal([&] { up::plan_update(*info, "1.0"); });
    } else {
      message = refusal([] { up::check_for_update("1.0", true); });
      // An automatic check hears of it too: a forged update is never "no update".
      EXPECT_NE(refusal([] { up::check_for_update("1.0"); }), "") << c.name;
    }
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
  }
}

TEST_F(SignedMetadata, OlderOrEqualVersionsAreNeverOffered) {
  // A validly signed announcement of an older release (a replayed one) is no update.
  publish(V1, "0.9");
  EXPECT_FALSE(up::check_for_update("1.0", true));
  publish(V1, "1.0");
  EXPECT_FALSE(up::check_for_update("1.0", true));
  publish(V2, "1.0.1");
  EXPECT_TRUE(up::check_for_update("1.0", true));
}

TEST_F(SignedMetadata, TheDevelopmentKeyCountsOnlyInDevelopmentMode) {
  publish(V2, "2.0");
  ASSERT_TRUE(up::check_for_update("1.0", true));
  // Outside development mode the override is ignored: the built-in keys decide, and they are
  // not the throw-away key.
  unsetenv("TESSARIN_UPDATE_DEV");
  EXPECT_EQ(up::trusted_keys().size(), up::builtin_keys().size());
  EXPECT_NE(refusal([] { up::check_for_update("1.0", true); }), "");
  setenv("TESSARIN_UPDATE_DEV", "0", 1);
  EXPECT_NE(refusal([] { up::check_for_update("1.0", true); }), "");
}

TEST_F(SignedMetadata, SeveralTrustedKeysAllowARotation) {
  const std::string both = stranger_key().public_line + "\n" + release_key().public_line;
  setenv("TESSARIN_UPDATE_PUBLIC_KEY", both.c_str(), 1);
  publish(V2, "2.0");
  EXPECT_TRUE(up::check_for_update("1.0", true));
  stranger_key().sign(latest_file());
  stranger_key().sign(manifest_file("2.0"));
  const auto info = up::check_for_update("1.0", true);
  ASSERT_TRUE(info);
  EXPECT_EQ(up::plan_update(*info, "1.0").mode, "delta");
  // A malformed key is an error, not an empty key list.
  setenv("TESSARIN_UPDATE_PUBLIC_KEY", "RWQnotakey", 1);
  EXPECT_NE(refusal([] { up::check_for_update("1.0", true); }), "");
}

TEST(MinisignFormats, KeysAndSignaturesParse) {
  const auto& key = release_key();
  const auto keys = up::parse_public_keys("untrusted comment: minisign public key X\n" +
                                          key.public_line + ";" + stranger_key().public_line);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0].key_id, keys[1].key_id);
  EXPECT_TRUE(up::parse_public_keys(" \n").empty());
  for (const char* bad :
       {"RWQ=", "not base64!", "RUQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="})
    EXPECT_THROW(up::parse_public_keys(bad), up::UntrustedMetadata) << bad;
  EXPECT_EQ(up::decode_base64("TWFu"), (std::vector<std::uint8_t>{'M', 'a', 'n'}));
  EXPECT_EQ(up::decode_base64("TWE="), (std::vector<std::uint8_t>{'M', 'a'}));
  for (const char* bad : {"TW=u", "TWE", "T===", "TWE=TWFu"})
    EXPECT_THROW(up::decode_base64(bad), up::UntrustedMetadata) << bad;
}

TEST(MinisignFormats, UtcTimes) {
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-16T04:29:03Z", 1797395343},
      {"2024-02-29T12:00:00.250Z", 1709208000},
      {"2026-12-16T06:29:03+02:00", 1797395343},
      {"2026-12-16T00:29:03-04:00", 1797395343},
      {"2026-12-16T04:29:03", std::nullopt},  // no zone
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-16 04:29:03Z", std::nullopt},
      {"2026-12-16T04:29:03Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(up::parse_utc_time(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace updater_test
