/*
 * Exercises write_file_safely inside a fresh temporary directory per test: SetUp makes it with
 * mkdtemp and TearDown removes it recursively, so the entry count each test checks sees only that
 * test's files. The cases are replacing through a symlink while keeping the permission bits, a
 * producer that fails after writing partial bytes, and refused paths, each also checking that no
 * extra entry is left behind.
 */
#include "graph/io_operations/safe_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mavel::io_operations {
namespace {

namespace fs = std::filesystem;

class SafeWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "safe_write_XXXXXX").string();
    // mkdtemp rewrites the XXXXXX suffix inside templ's own buffer, which is why dir_ is taken
    // from templ afterwards; a null return stops the test before dir_ is set.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  // Counts the direct entries of dir_; a leftover temporary file shows up as one more than the
  // files the test made.
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

Producer text_producer(std::string text) {
  return [text](util::ByteSink& sink) { return sink.write(text.data(), text.size()); };
}

TEST_F(SafeWrite, ReplacesKeepingModeAndFollowingLinks) {
  const fs::path real = dir_ / "real.txt";
  write(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink("real.txt", dir_ / "link.txt");
  ASSERT_TRUE(write_file_safely((dir_ / "link.txt").string(), text_producer("new")).ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(read(real), "new");
  struct stat st;
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Two entries, the target and the link: the new bytes went to the link's target and nothing else
  // was left.
  EXPECT_EQ(entries(), 2u);
}

TEST_F(SafeWrite, FailedProducerKeepsTheOldFileAndLeavesNoTemporary) {
  const fs::path target = dir_ / "out.txt";
  write(target, "previous");
  const util::Status status =
      write_file_safely(target.string(), [](util::ByteSink& sink) -> util::Status {
        MG_RETURN_IF_ERROR(sink.write("partial", 7));
        return util::Status(util::io_error("producer failed"));
      });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "producer failed");
  EXPECT_EQ(read(target), "previous");
  // Only the original file remains, so the partial output was discarded.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(SafeWrite, RefusedPaths) {
  const auto refused = [](const std::string& path) {
    util::Status s = write_file_safely(path, text_producer("x"));
    return s.ok() ? std::string("ok") : s.error().message;
  };
  EXPECT_EQ(refused(""), "No such file or directory (os error 2)");
  EXPECT_EQ(refused(dir_.string()), "Is a directory (os error 21)");
  EXPECT_EQ(refused((dir_ / "missing" / "f").string()), "No such file or directory (os error 2)");
  EXPECT_EQ(refused(std::string("a\0b", 3)), "file name contained an unexpected NUL byte");
  // No refused path created anything in the directory.
  EXPECT_EQ(entries(), 0u);
}

}  // namespace
}  // namespace mavel::io_operations
