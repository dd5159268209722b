// Debug dump files: created in the caller's folder at the first write,
// appended and flushed after, retried when they cannot be created, never
// written without a folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gl/compiler/dump_files.h"

namespace orv::SCL {
namespace {

namespace fs = std::filesystem;

// Drives DebugDumpFiles against real files and compares what reached the disk. The fixture gives
// each test its own empty folder; a test writes text by channel number and then reads the file
// back through ReadFile, often while the dump object is still open. Reading is binary and takes
// the whole file, so sizes and line ends compare exactly.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DumpFilesTest : public ::testing::Test {
 protected:
  DumpFilesTest() {
    // The process id and the test name keep runs side by side out of each other's folders. A
    // folder left under the same name is removed first, because several tests expect to start from
    // an empty one.
    folder_ = fs::temp_directory_path() / ("orv_dump_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ~DumpFilesTest() override { fs::remove_all(folder_); }

  fs::path folder_;
};

// The inner braces close the planted file before the dump object exists, so its old bytes are on
// disk and the first write has something to truncate.
TEST_F(DumpFilesTest, FirstWriteTruncatesLaterWritesAppend) {
  { std::ofstream(folder_ / "scl_generic.txt") << "old text of an earlier process"; }
  DebugDumpFiles files(folder_.string());
  files.Write(0, "first tree\n");
  // Flushed before the write returns.
  EXPECT_EQ(ReadFile(folder_ / "scl_generic.txt"), "first tree\n");
  files.Write(0, "second tree\n");
  files.Write(16, "il");
  files.FlushAll();
  EXPECT_EQ(ReadFile(folder_ / "scl_generic.txt"), "first tree\nsecond tree\n");
  EXPECT_EQ(ReadFile(folder_ / "ilfp.txt"), "il");
  EXPECT_TRUE(files.IsOpen(16));
  EXPECT_FALSE(files.IsOpen(1));
  files.CloseAll();
  EXPECT_FALSE(files.IsOpen(0));
}

TEST_F(DumpFilesTest, ChannelNames) {
  const std::pair<int, const char*> cases[] = {{0, "scl_generic.txt"},  {2, "glslvs.txt"},     {7, "scl_fetchshader_info.txt"},
                                               {12, "scl_ds_info.txt"}, {17, "glslcs.txt"},    {18, "scl_cs_info.txt"}};
  for (const auto& [index, name] : cases) EXPECT_STREQ(DebugDumpFiles::ChannelFileName(index), name);
  // 19 is one past the highest channel named above and -1 is below the first; both give a null
  // name, and writes to them are dropped without creating a file.
  EXPECT_EQ(DebugDumpFiles::ChannelFileName(19), nullptr);
  EXPECT_EQ(DebugDumpFiles::ChannelFileName(-1), nullptr);
  DebugDumpFiles files(folder_.string());
  files.Write(19, "ignored");
  files.Write(-1, "ignored");
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(DumpFilesTest, UncreatableFileIsSkippedAndTriedAgain) {
  const fs::path missing = folder_ / "not_yet";
  DebugDumpFiles files(missing.string());
  // The folder does not exist yet, so this text is dropped rather than queued: after the folder
  // appears, the file holds only the second write.
  files.Write(0, "lost\n");
  EXPECT_FALSE(files.IsOpen(0));
  fs::create_directories(missing);
  files.Write(0, "kept\n");
  EXPECT_EQ(ReadFile(missing / "scl_generic.txt"), "kept\n");
}

TEST_F(DumpFilesTest, NoFolderWritesNothingAnywhere) {
  const fs::path previous = fs::current_path();
  // The working directory becomes the empty test folder, so a file created under a bare relative
  // name would show up in the last check. The old directory is restored before the fixture deletes
  // this one.
  fs::current_path(folder_);
  {
    DebugDumpFiles files("");
    files.Write(0, "tree");
    files.FlushAll();
    EXPECT_FALSE(files.IsOpen(0));
  }
  fs::current_path(previous);
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(DumpFilesTest, ConcurrentFirstWritesOpenTheChannelOnce) {
  DebugDumpFiles files(folder_.string());
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&files, t] {
      for (int i = 0; i < 50; ++i) files.Write(3, std::string(1, static_cast<char>('a' + t)) + "\n");
    });
  for (std::thread& w : writers) w.join();
  const std::string text = ReadFile(folder_ / "glslgs.txt");
  // Eight threads each write fifty lines of two bytes, 800 in all. A second truncating open would
  // lose bytes, and the count for each letter shows whose lines are missing.
  EXPECT_EQ(text.size(), 8u * 50u * 2u);
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(std::count(text.begin(), text.end(), static_cast<char>('a' + t)), 50) << t;
}

}  // namespace
}  // namespace orv::SCL
