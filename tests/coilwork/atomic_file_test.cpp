// Files written whole or not at all: the temporary file beside the target, its removal on
// failure, the permissions of a replaced file and the all-or-none group write.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "coilwork/atomic_file.hpp"

using namespace coilwork;
namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("atomic_file_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  fs::path dir_;
};

TEST_F(AtomicFileTest, TargetAppearsOnlyAtCommitAndKeepsItsPermissions) {
  const std::string target = path("out.txt");
  put(target, "old");
  ::chmod(target.c_str(), 0640);
  {
    AtomicFile file(target);
    file.write("new ");
    file.write("text");
    EXPECT_EQ(read(target), "old");  // untouched until the rename
    EXPECT_EQ(names().size(), 2u);   // the target and the temporary file beside it
    file.commit();
  }
  EXPECT_EQ(read(target), "new text");
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(AtomicFileTest, AFileDroppedBeforeCommitLeavesNothingBehind) {
  const std::string target = path("out.txt");
  put(target, "old");
  { AtomicFile(target).write("half"); }
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

TEST_F(AtomicFileTest, FailuresNameTheTargetAndTheSystemsReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {path("no/such/folder/out.txt"), "No such file or directory"},
      {dir_.string(), "Is a directory"},
  };
  for (const auto& [target, reason] : cases) {
    try {
      write_file_atomically(target, "x");
      ADD_FAILURE() << target;
    } catch (const WriteError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write " + target + ": " + reason);
    }
  }
  // A device takes the bytes itself, with the same checks: a full one is the system's error.
  if (fs::exists("/dev/full")) {
    EXPECT_THROW(
        {
          try {
            write_file_atomically("/dev/full", std::string(1 << 16, 'x'));
          } catch (const WriteError& e) {
            EXPECT_STREQ(e.what(), "cannot write /dev/full: No space left on device");
            throw;
          }
        },
        WriteError);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
  }
}

TEST_F(AtomicFileTest, AGroupIsRenamedOnlyWhenEveryFileIsWritten) {
  put(path("a.png"), "old a");
  EXPECT_THROW(write_files_atomically({{path("a.png"), "new a"}, {path("no/dir/b.png"), "b"}}),
               WriteError);
  EXPECT_EQ(read(path("a.png")), "old a");
  EXPECT_EQ(names(), std::vector<std::string>{"a.png"});

  write_files_atomically({{path("a.png"), "new a"}, {path("b.png"), "b"}});
  EXPECT_EQ(read(path("a.png")), "new a");
  EXPECT_EQ(read(path("b.png")), "b");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "b.png"}));
}

}  // namespace
