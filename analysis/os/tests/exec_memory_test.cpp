/*
 * Checks the double mapping of code blocks from outside and inside. The helpers parse
 * /proc/self/maps to see the permissions the kernel really applies, while the tests compare the
 * two views, run small machine-code stubs and probe addresses at block edges. Each test allocates
 * its own block and frees it at the end.
 */
#include "analysis/os/exec_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orv::os {
namespace {

// Every mapping of the process whose permissions hold both w and x.
std::vector<std::string> WritableExecutableMappings() {
  std::vector<std::string> found;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    // The permission field looks like "rw-s" or "r-xs", so both letters in one field mean a single
    // mapping allows both.
    if (perms.find('w') != std::string::npos && perms.find('x') != std::string::npos) found.push_back(line);
  }
  return found;
}

bool Mapped(const void* at, char perm) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto a = reinterpret_cast<std::uintptr_t>(at);
  while (std::getline(maps, line)) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::string perms;
    std::istringstream fields(line);
    fields >> std::hex >> lo >> dash >> hi >> perms;
    // Ranges in the maps file exclude their upper end, hence the strict comparison with hi. An
    // address in no range falls through to false.
    if (a >= lo && a < hi) return perms.find(perm) != std::string::npos;
  }
  return false;
}

TEST(ExecMemoryTest, TwoViewsAndNoPageWritableAndExecutable) {
  auto* data = static_cast<std::uint8_t*>(ExecAlloc(100));
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(data[i], 0) << i;  // zeroed, whole page
  auto* code = static_cast<std::uint8_t*>(ExecEntry(data));
  ASSERT_NE(code, nullptr);
  EXPECT_NE(code, data);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 4096, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(code) % 4096, 0u);
  EXPECT_TRUE(Mapped(data, 'w'));
  EXPECT_FALSE(Mapped(data, 'x'));
  EXPECT_TRUE(Mapped(code, 'x'));
  EXPECT_FALSE(Mapped(code, 'w'));
  // This looks at the whole process, so a writable and executable mapping made by anything else in
  // the test binary would fail it too.
  EXPECT_EQ(WritableExecutableMappings(), std::vector<std::string>{});

  // Writes through one view show in the other.
  data[17] = 0x5A;
  // The offset must carry over unchanged, because callers compute entry points as positions within
  // the write view.
  EXPECT_EQ(ExecEntry(data + 17), code + 17);
  EXPECT_EQ(code[17], 0x5A);
  ExecFree(data);
  // The lookup only compares addresses and reads nothing through the pointer, so asking about a
  // freed block is a valid question.
  EXPECT_EQ(ExecEntry(data), nullptr);
}

#if defined(__x86_64__) || defined(__i386__)
TEST(ExecMemoryTest, ReturnWrittenThroughWriteViewRuns) {
  auto* data = static_cast<std::uint8_t*>(ExecAlloc(16));
  ASSERT_NE(data, nullptr);
  // mov eax, 42; ret
  const std::uint8_t bytes[] = {0xB8, 42, 0, 0, 0, 0xC3};
  // The stub sits at offset 8, so running it also proves that ExecEntry translates an address
  // inside a block and not just its start. Offset 0 holds a lone return.
  for (std::size_t i = 0; i < sizeof bytes; ++i) data[8 + i] = bytes[i];
  data[0] = 0xC3;
  auto* ret = reinterpret_cast<void (*)()>(ExecEntry(data));
  auto* answer = reinterpret_cast<int (*)()>(ExecEntry(data + 8));
  ASSERT_NE(ret, nullptr);
  ret();
  EXPECT_EQ(answer(), 42);
  ExecFree(data);
}
#endif

TEST(ExecMemoryTest, PointersOutsideBlocksAndRefusedSizes) {
  auto* data = static_cast<std::uint8_t*>(ExecAlloc(5000));  // two pages
  ASSERT_NE(data, nullptr);
  int onStack = 0;
  // 5000 bytes round up to 8192 with 4096-byte pages, so 8191 is the last offset inside and 8192
  // the first outside.
  EXPECT_NE(ExecEntry(data + 8191), nullptr);
  EXPECT_EQ(ExecEntry(data + 8192), nullptr);
  EXPECT_EQ(ExecEntry(data - 1), nullptr);
  EXPECT_EQ(ExecEntry(&onStack), nullptr);
  EXPECT_EQ(ExecEntry(nullptr), nullptr);
  ExecFree(&onStack);   // no block: nothing happens
  ExecFree(data + 16);  // not a block's start: nothing happens
  // The block must have survived the two ignored frees above.
  EXPECT_NE(ExecEntry(data), nullptr);
  ExecFree(data);
  ExecFree(nullptr);

  EXPECT_EQ(ExecAlloc(0), nullptr);
  // This size fails the wrap check in PageRound, so no file is created for it.
  EXPECT_EQ(ExecAlloc(SIZE_MAX), nullptr);
  EXPECT_EQ(ExecAlloc(std::size_t{1} << 60), nullptr);  // the file or the mapping is refused
}

}  // namespace
}  // namespace orv::os
