/*
 * Checks the dump writer by producing records, switching dumping off so the file is closed, and
 * parsing the numbered files back. The fixture gives each of its tests a fresh temporary
 * directory, and the reader joins the files into one byte stream, so a record split across two
 * files parses like any other. The tests cover record layout, sequence numbers, rolling to the
 * next file at capacity, which surface types write which records, and what happens when the file
 * cannot be opened or dumping is off.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "driver/iol/dump.h"
#include "driver/iol/surfaces.h"
#include "driver/iol/tests/surface_fixture.h"

namespace orv::iol {
namespace {

namespace fs = std::filesystem;

// A parsed record: header fields and payload bytes.
struct DumpRecord {
  std::uint32_t kind;
  std::uint32_t size;
  std::uint64_t sequence;
  std::vector<std::uint8_t> payload;

  std::uint32_t U32(std::size_t at) const {
    std::uint32_t v;
    // Copying the bytes avoids a misaligned read; the caller must keep at + 4 within the payload.
    std::memcpy(&v, payload.data() + at, 4);
    return v;
  }
  std::uint64_t U64(std::size_t at) const {
    std::uint64_t v;
    std::memcpy(&v, payload.data() + at, 8);
    return v;
  }
};

// Reads the numbered files in order, joins them and splits the records by
// the record table: a 16-byte header {kind, payload size, sequence}.
struct DumpReader {
  std::vector<std::uintmax_t> fileSizes;
  std::vector<DumpRecord> records;
  bool clean = true;

  DumpReader(const fs::path& dir, const std::string& stem) {
    std::vector<std::uint8_t> all;
    for (std::uint32_t n = 0;; ++n) {
      const fs::path file = dir / (stem + ".pm4_ms." + std::to_string(n));
      // The first missing number ends the search, so files after a gap would not be read.
      if (!fs::exists(file)) break;
      std::ifstream in(file, std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      fileSizes.push_back(bytes.size());
      all.insert(all.end(), bytes.begin(), bytes.end());
    }
    std::size_t at = 0;
    while (at + 16 <= all.size()) {
      DumpRecord r;
      std::memcpy(&r.kind, &all[at], 4);
      std::memcpy(&r.size, &all[at + 4], 4);
      std::memcpy(&r.sequence, &all[at + 8], 8);
      at += 16;
      // An unexpected kind or a payload running past the end stops the parse, since the start of
      // the next record can no longer be found. Records read so far are kept.
      if (r.kind != kDumpHeaderKind || at + r.size > all.size()) {
        clean = false;
        return;
      }
      r.payload.assign(all.begin() + at, all.begin() + at + r.size);
      at += r.size;
      records.push_back(std::move(r));
    }
    // Fewer than 16 bytes left over cannot form a header, so any remainder marks the dump as not
    // clean.
    clean = at == all.size();
  }
};

class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/orv_dump_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    DumpConfigure(1, dir_.c_str(), "app", 0x1f);
  }
  void TearDown() override {
    // Dumping is switched off first, so no file is open in the directory when it is removed.
    DumpConfigure(0, "", "", 0);
    fs::remove_all(dir_);
  }
  // Switching off closes the open file, so everything written is on disk.
  DumpReader Read() {
    DumpConfigure(0, "", "", 0);
    // The number 0x1f given to DumpConfigure appears in the file name in hex, hence the stem
    // app.1f.
    return DumpReader(dir_, "app.1f");
  }

  fs::path dir_;
};

TEST_F(DumpTest, FirstRecordOpensFileZeroWithSequenceTwo) {
  DumpAllocation(0x1234, 0x5000, 4096, 256, kSurfaceLocal, 0);
  EXPECT_TRUE(fs::exists(dir_ / "app.1f.pm4_ms.0"));
  const DumpReader reader = Read();
  ASSERT_TRUE(reader.clean);
  ASSERT_EQ(reader.records.size(), 1u);
  const DumpRecord& r = reader.records[0];
  EXPECT_EQ(r.size, kDumpAllocationSize);
  // Numbering starts at 2 after DumpConfigure, which the other tests rely on when they expect i +
  // 2.
  EXPECT_EQ(r.sequence, 2u);
  EXPECT_EQ(r.U32(0), 1u);
  EXPECT_EQ(r.U64(8), 0x1234u);
  EXPECT_EQ(r.U64(16), 0x5000u);
  EXPECT_EQ(r.U64(24), 4096u);
  EXPECT_EQ(r.U32(32), 256u);
  EXPECT_EQ(r.U32(36), 1u);
  EXPECT_EQ(r.U32(40), 0u);
  EXPECT_EQ(r.payload[44], 2);  // kind code of type 5
  EXPECT_EQ(r.U32(76), 1u);     // flag of f = 0
}

TEST_F(DumpTest, KindCodesAndFlags) {
  const std::pair<std::uint32_t, std::uint32_t> kinds[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 1},
                                                           {5, 2}, {6, 3}, {7, 0}, {9, 0}};
  for (auto [type, code] : kinds) EXPECT_EQ(DumpKindCode(type), code) << type;
  EXPECT_EQ(DumpFlag(0), 1u);
  EXPECT_EQ(DumpFlag(1), 2u);
  EXPECT_EQ(DumpFlag(2), 0u);
  // The two values above 4 GB show that words 4 and 5 keep only the low 32 bits, 0x4000 and 0x100,
  // while the count is divided at full width: 0x100000100 / 64 = 0x4000004.
  DumpRange(6, 0x77, 0x1'0000'4000ull, 0x1'0000'0100ull, 0x1'0000'0100ull / 64, 64, 1);
  DumpRangeRelease(6, 0x77);
  const DumpReader reader = Read();
  ASSERT_EQ(reader.records.size(), 2u);
  const DumpRecord& range = reader.records[0];
  const std::uint32_t words[] = {4, 3, 0x77, 0, 0x4000, 0x100, 0x4000004, 64, 2, 0};
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(range.U32(4 * i), words[i]) << i;
  EXPECT_EQ(reader.records[1].U32(0), 5u);
  EXPECT_EQ(reader.records[1].U32(4), 3u);
  EXPECT_EQ(reader.records[1].sequence, 3u);
}

TEST_F(DumpTest, PayloadCrossingTheCapacityContinuesInTheNextFile) {
  DumpRange(5, 1, 0, 64, 1, 64, 0);  // 56 bytes
  // Fill up to 40 bytes before the end.
  const std::uint32_t fill = (kDumpFileCapacity - 56 - 40) / 32;
  for (std::uint32_t i = 0; i < fill; ++i) DumpRelease(i);
  DumpAllocation(0xabc, 0, 8, 0, kSurfaceSystem, 1);
  EXPECT_EQ(DumpFileNumber(), 1u);
  const DumpReader reader = Read();
  ASSERT_TRUE(reader.clean);
  EXPECT_EQ(reader.fileSizes, (std::vector<std::uintmax_t>{kDumpFileCapacity, 80 - 24}));
  ASSERT_EQ(reader.records.size(), fill + 2u);
  // The sequence runs on across the file change without a gap or restart.
  for (std::size_t i = 0; i < reader.records.size(); ++i) EXPECT_EQ(reader.records[i].sequence, i + 2);
  EXPECT_EQ(reader.records.back().U64(8), 0xabcu);
  EXPECT_EQ(reader.records.back().U32(76), 2u);
}

TEST_F(DumpTest, ExactlyFullFileRollsBeforeTheNextBlock) {
  DumpAllocation(1, 0, 8, 0, kSurfaceSystem, 0);  // 96 bytes
  // 96 bytes plus the 32-byte releases end exactly at the capacity. The file number stays 0 until
  // another block arrives, so a full file does not leave an empty one behind.
  const std::uint32_t fill = (kDumpFileCapacity - 96) / 32;
  for (std::uint32_t i = 0; i < fill; ++i) DumpRelease(i);
  EXPECT_EQ(DumpFileNumber(), 0u);
  DumpRelease(99);
  EXPECT_EQ(DumpFileNumber(), 1u);
  const DumpReader reader = Read();
  EXPECT_EQ(reader.fileSizes, (std::vector<std::uintmax_t>{kDumpFileCapacity, 32}));
  ASSERT_TRUE(reader.clean);
  EXPECT_EQ(reader.records.back().U64(8), 99u);
}

TEST_F(DumpTest, SurfaceTriggersByType) {
  // The record lives on the stack and is never given to the kernel; the triggers only need its
  // fields, and its address serves as the handle.
  KmdAllocation record;
  record.gpuAddress = 0x9000;
  record.secondAddress = 0x7000;
  record.size = 4096;
  const auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&record));
  // Type 1 writes two records on allocation, kinds 1 and 4, and two on release, kinds 5 and 2.
  // Type 6 writes one each time, which makes the six expected below.
  DumpOnSurfaceAllocate(nullptr, &record, 4096, 512, 1);
  DumpOnSurfaceRelease(nullptr, &record, 1);
  DumpOnSurfaceAllocate(nullptr, &record, 4096, 512, 6);
  DumpOnSurfaceRelease(nullptr, &record, 6);
  DumpOnSurfaceAllocate(nullptr, &record, 4096, 512, kSurfaceSub);  // nothing
  DumpOnSurfaceRelease(nullptr, &record, kSurfaceSub);
  // A null record, as passed when the budget refuses an allocation, writes nothing.
  DumpOnSurfaceAllocate(nullptr, nullptr, 4096, 512, 6);
  const DumpReader reader = Read();
  ASSERT_EQ(reader.records.size(), 6u);
  const DumpRecord& alloc = reader.records[0];
  EXPECT_EQ(alloc.U32(0), 1u);
  EXPECT_EQ(alloc.U64(8), handle);
  EXPECT_EQ(alloc.U64(16), 0x7000u);  // second address
  // For type 1 the size field holds 1, not the 4096 passed in; the range record that follows
  // carries the extent as 4096 / 64 = 64 units.
  EXPECT_EQ(alloc.U64(24), 1u);
  EXPECT_EQ(alloc.payload[44], 1);
  const DumpRecord& range = reader.records[1];
  EXPECT_EQ(range.U32(0), 4u);
  EXPECT_EQ(range.U32(4), 1u);
  EXPECT_EQ(range.U32(16), 0x9000u);
  EXPECT_EQ(range.U32(24), 4096u / 64);
  EXPECT_EQ(range.U32(32), 0u);
  EXPECT_EQ(reader.records[2].U32(0), 5u);
  EXPECT_EQ(reader.records[3].U32(0), 2u);
  EXPECT_EQ(reader.records[4].U32(0), 1u);
  EXPECT_EQ(reader.records[4].U64(16), 0x9000u);
  EXPECT_EQ(reader.records[4].payload[44], 3);
  EXPECT_EQ(reader.records[5].U32(0), 2u);
}

TEST_F(DumpTest, SurfaceAllocationsAreDumped) {
  testing::SurfaceDevice d;
  testing::KernelDouble kernel;
  const std::uint32_t heaps[] = {0};
  SurfaceNode* n = SurfaceAllocate(&d.context, 4096, 16, 0, 0, heaps, 1, nullptr, 0, 5, 0);
  ASSERT_NE(n, nullptr);
  // The sub-allocation is made and released between the parent's two records and adds none, so
  // four calls leave two records.
  SurfaceNode* sub = SurfaceSubAllocate(&d.context, n, 0, 64, 0, 0, 0);
  ASSERT_NE(sub, nullptr);
  SurfaceRelease(&d.context, sub, 0);
  SurfaceRelease(&d.context, n, 0);
  const DumpReader reader = Read();
  ASSERT_EQ(reader.records.size(), 2u);
  EXPECT_EQ(reader.records[0].U32(32), 2048u);  // dumping raises the alignment
  EXPECT_EQ(reader.records[0].payload[44], 2);
  EXPECT_EQ(reader.records[1].U32(0), 2u);
}

TEST_F(DumpTest, UnopenableFileDropsBlocks) {
  DumpConfigure(1, (dir_ / "missing").c_str(), "app", 0x1f);
  DumpRelease(1);
  DumpRelease(2);
  EXPECT_EQ(DumpFileNumber(), 0u);
  // Dropped blocks still use up sequence numbers: two releases move the next one from 2 to 4,
  // while the file number stays 0.
  EXPECT_EQ(DumpNextSequence(), 4u);
  // Long names are cut, not overrun.
  const std::string longName(400, 'n');
  DumpConfigure(1, dir_.c_str(), longName.c_str(), 0x1f);
  DumpRelease(3);
}

// Uses no fixture, because the fixture's SetUp would switch dumping on.
TEST(DumpOffTest, NothingIsWrittenWhileOff) {
  DumpConfigure(0, "/tmp", "never", 0);
  EXPECT_EQ(DumpEnabled(), 0u);
  DumpRelease(1);
  EXPECT_FALSE(fs::exists("/tmp/never.0.pm4_ms.0"));
}

}  // namespace
}  // namespace orv::iol
