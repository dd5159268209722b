/*
 * Tests the compiler client against a double of the code generator, which logs driver calls,
 * records compile calls and can be told to refuse or to produce a given number of variants. The
 * early tests check the client record and the processor mapping against tables of expected words,
 * then how caches take slots and how pipelines are torn down. The middle ones run compiles and
 * look at pipeline choice, exported entries and the cleanup after failures. The last ones cover a
 * missing generator, two threads on one compiler, a round trip through the container and the
 * memory callbacks.
 */
#include "driver/svpclient/svp_compiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/container/container_reader.h"
#include "analysis/container/container_writer.h"
#include "analysis/os/exec_memory.h"
#include "analysis/os/memory.h"
#include "driver/svpclient/tests/svp_library_double.h"

namespace orv::svpclient {
namespace {

using testing::DoubleVariant;
using testing::SvpLibraryDouble;

const uint32_t kIl[] = {0x00010002, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint32_t kIlCount = sizeof kIl / sizeof kIl[0];

// Tests declare this after the library double, so it is destroyed first and its destructor can
// still reach the double's destroyPipeline.
struct Compiler {
  svpCompiler* c = svpCreateCompiler();
  ~Compiler() { svpDestroyCompiler(c); }
};

// Clears the record before use and releases the exported copies at the end of the scope, also when
// an ASSERT leaves the test early.
struct Record {
  SoftVapIl r{};
  Record() { r.Clear(); }
  ~Record() { r.Release(); }
};

TEST(SvpCompilerTest, FourPipelinesGetTheirRecords) {
  SvpLibraryDouble lib;
  Compiler compiler;
  ASSERT_EQ(lib.pipelines.size(), 4u);
  struct Expected {
    uint32_t flags;
    uint32_t capability;
    int32_t floatConstants;
    int32_t inputArraySwitch;
  };
  // All four get 0x20 from switch 0x100. Kind word 18 contains bit 0x10, which adds the
  // constant-buffer flag to make 0x30 and leaves the two limits at 0. Features 7 have 0x4 as their
  // highest listed bit, hence capability 3; the x86-64 pipelines add 0x800000.
  const Expected expected[4] = {
      {0x20, 3, 256, 2}, {0x20, 0x800003, 256, 2}, {0x30, 3, 0, 0}, {0x30, 0x800003, 0, 0}};
  for (uint32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const SvpClientRecord& r = lib.pipelines[k]->record;
    EXPECT_EQ(r.flags, expected[k].flags);
    EXPECT_EQ(r.codegenFlags, 0u);
    EXPECT_EQ(r.capability, expected[k].capability);
    EXPECT_EQ(r.model, 1u);
    const int32_t limits[kSvpLimitCount] = {32, 32, 32, 4096, 1, expected[k].floatConstants, 32, 32, 16, 16, 4, 15,
                                            expected[k].inputArraySwitch};
    for (uint32_t l = 0; l < kSvpLimitCount; ++l) EXPECT_EQ(r.limits[l], limits[l]) << "limit " << l;
    EXPECT_EQ(r.device, compiler.c);
    EXPECT_EQ(r.allocExecutable, &SvpAllocExecutable);
    EXPECT_EQ(r.releaseExecutable, &SvpFreeExecutable);
    EXPECT_EQ(r.scCreate, &SvpScCreate);
    EXPECT_EQ(r.cacheLookup, &SvpCacheLookup);
    // Pipeline k's cache went to slot k.
    EXPECT_EQ(compiler.c->CacheSlot(k), lib.pipelines[k]->cache);
    const SvpPipeline* p = compiler.c->Pipeline(k);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->compile.clientDataSize, 800u);
    EXPECT_EQ(p->end.program, nullptr);
    EXPECT_EQ(p->thirdRequestParam, 404u);
    EXPECT_EQ(p->fourthRequestParam, 8u);
  }
}

TEST(SvpCompilerTest, ClientRecordOptions) {
  // Switch bit 6 drops the hardware compiler (and with it the optimise flag);
  // bit 7 or a processor without code generation interprets; the upper
  // switches pass through; the mode picks the code-generation flags.
  struct Case {
    uint32_t kindWord, switches, mode, features;
    uint32_t flags, codegen;
    bool hardwareCompiler;
  };
  // Switches 0x180 give 0x20 | 0x1 = 0x21, and features 3 reach the same value because bit 0x4 is
  // absent. Switches 0x30000 lack 0x100, so only the constant-buffer flag joins the upper bits:
  // 0x30010.
  const Case cases[] = {
      {2, 0x100, 0, 7, 0x20, 0, true},
      {2, 0x140, 0, 7, 0, 0, false},
      {2, 0x180, 0, 7, 0x21, 0, true},
      {2, 0x100, 0, 3, 0x21, 0, true},
      {18, 0x30000, 0, 7, 0x30010, 0, true},
      {2, 0, 4, 7, 0, 0x1000, true},
      {2, 0, 5, 7, 0, 0x6000, true},
      {2, 0, 6, 7, 0, 0x4000, true},
      {2, 0, 7, 7, 0, 0x8000, true},
      {2, 0, 8, 7, 0, 0x200, true},
      {2, 0, 0x43, 7, 0, 0x600, true},
      {2, 0, 0x84, 7, 0, 0x1A00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.switches << " mode " << c.mode);
    // A null device will do here, since the record merely stores it.
    const SvpClientRecord r = SvpMakeClientRecord({c.kindWord, c.switches}, c.mode, nullptr, 2, 26, c.features);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.codegenFlags, c.codegen);
    EXPECT_EQ(r.scCompile != nullptr, c.hardwareCompiler);
  }
}

TEST(SvpCompilerTest, MapProcessor) {
  struct Case {
    uint32_t processorClass, processorModel, features;
    uint32_t capability, model;
  };
  // Rows with several feature bits show that the highest wins: 0x204 gives 398. Model 33 lies past
  // the end of the table and gives code 0, while its feature bit 0x4 still gives capability 3.
  const Case cases[] = {
      {2, 26, 7, 3, 1},
      {2, 26, 0x80000007, 0x800003, 1},
      {0, 0, 0x80000207, 0, 0},  // class and model 0: no features at all
      {2, 0, 0x80000000, 0x800000, 0},
      {2, 0, 0x204, 398, 0},
      {2, 8, 0x100, 135, 7},
      {2, 13, 0x40, 111, 12},
      {2, 22, 0x20, 47, 2},
      {2, 25, 0x10, 15, 2},
      {2, 27, 0x8, 7, 2},
      {2, 29, 0x2, 1, 4},
      {2, 32, 0x81, 0, 6},  // bits 0 and 7 alone give nothing
      {2, 33, 0x4, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.processorModel << " " << c.features);
    SvpClientRecord r;
    EXPECT_EQ(SvpMapProcessor(&r, c.processorClass, c.processorModel, c.features), c.model);
    EXPECT_EQ(r.capability, c.capability);
    EXPECT_EQ(r.model, c.model);
    // Without a record the model code is still answered and nothing is stored.
    EXPECT_EQ(SvpMapProcessor(nullptr, c.processorClass, c.processorModel, c.features), c.model);
  }
}

TEST(SvpCompilerTest, CacheSlotsTakeKindOneHandlesOnly) {
  SvpLibraryDouble lib;
  lib.driverStatus[1] = 3;  // pipeline 1 refused: it made no cache
  Compiler compiler;
  svpCompiler& c = *compiler.c;
  EXPECT_EQ(c.Pipeline(1), nullptr);
  ASSERT_EQ(lib.pipelines.size(), 3u);
  // Each cache takes the first free slot.
  void* slots[4] = {lib.pipelines[0]->cache, lib.pipelines[1]->cache, lib.pipelines[2]->cache, nullptr};
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(c.CacheSlot(k), slots[k]) << k;
  // These serve only as distinct addresses. The client would read a handle as a cache only in a
  // compile, and this test runs none.
  int extra[3];
  EXPECT_EQ(c.RegisterHandle(&extra[0], 2), 1);  // another kind: ignored
  EXPECT_EQ(c.CacheSlot(3), nullptr);
  EXPECT_EQ(c.RegisterHandle(&extra[0], 1), 1);
  slots[3] = &extra[0];
  EXPECT_EQ(c.RegisterHandle(&extra[1], 1), 1);    // a fifth: ignored
  EXPECT_EQ(c.UnregisterHandle(&extra[2], 1), 1);  // unknown: nothing
  // The kind is checked before the search, so even a handle that is present stays in its slot.
  EXPECT_EQ(c.UnregisterHandle(slots[0], 2), 1);   // another kind: nothing
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(c.CacheSlot(k), slots[k]) << k;
  c.UnregisterHandle(&extra[0], 1);
  EXPECT_EQ(c.CacheSlot(3), nullptr);
}

TEST(SvpCompilerTest, PipelinesAndCachesGoWithTheCompiler) {
  SvpLibraryDouble lib;
  const int32_t before = svpDevice::LiveCount();
  {
    // The inner scope ends the compiler's life while the double is still there to log the destroy
    // calls.
    Compiler compiler;
    EXPECT_EQ(svpDevice::LiveCount(), before + 1);
  }
  EXPECT_EQ(svpDevice::LiveCount(), before);
  EXPECT_TRUE(lib.pipelines.empty());
  // Pipelines are destroyed in the order they were made, not in reverse.
  const std::vector<std::string> expected = {"driver 0", "driver 1", "driver 2", "driver 3",
                                             "destroy 0", "destroy 1", "destroy 2", "destroy 3"};
  EXPECT_EQ(lib.log, expected);
  svpDestroyCompiler(nullptr);
}

// The bytes of both groups of a record.
std::vector<uint8_t> Flatten(const SoftVapIl& r) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(r.count));
  out.push_back(static_cast<uint8_t>(r.keyBytes));
  for (const auto& group : r.groups)
    for (uint32_t i = 0; i < r.count; ++i) {
      out.insert(out.end(), group[i].key, group[i].key + r.keyBytes);
      out.insert(out.end(), group[i].code, group[i].code + group[i].codeBytes);
    }
  return out;
}

TEST(SvpCompilerTest, CompileRunsAPairAndExportsBothGroups) {
  SvpLibraryDouble lib;
  // Three variants are the most a group can hold, so this fills both groups completely.
  lib.variants[0] = lib.variants[1] = 3;
  Compiler compiler;
  Record first, second;
  ASSERT_EQ(svpCompile(compiler.c, kIl, kIlCount, &first.r, 0), 1);
  ASSERT_EQ(svpCompile(compiler.c, kIl, kIlCount, &second.r, 0), 1);
  EXPECT_EQ(first.r.count, 3u);
  EXPECT_EQ(first.r.keyBytes, 36u);
  EXPECT_EQ(Flatten(first.r), Flatten(second.r));  // the caches were empty again after each compile
  // Entries come in key order; group 1 is the x86-64 pipeline's code.
  for (uint32_t g = 0; g < 2; ++g)
    for (uint32_t i = 0; i < 3; ++i) {
      const SoftVapIlEntry& e = first.r.groups[g][i];
      uint32_t key[9];
      std::memcpy(key, e.key, 36);
      // The last of the nine key words numbers the variants, so its rising value shows the key
      // order.
      EXPECT_EQ(key[8], i);
      EXPECT_EQ(e.codeBytes, sizeof(DoubleVariant));
      // The sum includes the group number, which would expose groups that were swapped or both
      // taken from one pipeline.
      EXPECT_EQ(e.code[36], static_cast<uint8_t>(key[0] + i + g));
    }
  // The tokens and their count as given; flags 0; the client data size.
  ASSERT_EQ(lib.calls.size(), 4u);
  for (uint32_t n = 0; n < 4; ++n) {
    // Two compiles of kind 0 run pipelines 0, 1, 0, 1, hence the remainder.
    EXPECT_EQ(lib.calls[n].pipeline, n % 2);
    EXPECT_EQ(lib.calls[n].tokens, kIl);
    EXPECT_EQ(lib.calls[n].count, kIlCount);
    EXPECT_EQ(lib.calls[n].flags, 0u);
    EXPECT_EQ(lib.calls[n].clientDataSize, 800u);
  }
  // An entry left in a cache would be exported together with those of the next program.
  for (uint32_t k = 0; k < 4; ++k)
    EXPECT_TRUE(static_cast<SvpProgramCache*>(compiler.c->CacheSlot(k))->entries.empty());
}

TEST(SvpCompilerTest, KindsSelectPipelinesAndTheSecondRunsOnlyAfterTheFirst) {
  struct Case {
    uint32_t kind;
    int32_t status[4];
    int32_t answer;
    std::vector<uint32_t> pipelines;  // compiled, in order
  };
  // Kind 7 shows that every kind but 0 takes pipelines 2 and 3. A nonzero status on the first of a
  // pair ends the compile there, so the list has one pipeline; on the second, both have run.
  const Case cases[] = {
      {0, {0, 0, 0, 0}, 1, {0, 1}},
      {7, {0, 0, 0, 0}, 1, {2, 3}},
      {0, {2, 0, 0, 0}, 0, {0}},
      {1, {0, 0, 4, 0}, 0, {2}},
      {0, {0, 1, 0, 0}, 0, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " " << c.pipelines.size());
    SvpLibraryDouble lib;
    std::copy(std::begin(c.status), std::end(c.status), lib.compileStatus);
    Compiler compiler;
    Record record;
    EXPECT_EQ(svpCompile(compiler.c, kIl, kIlCount, &record.r, c.kind), c.answer);
    std::vector<uint32_t> ran;
    for (const auto& call : lib.calls) ran.push_back(call.pipeline);
    EXPECT_EQ(ran, c.pipelines);
    if (c.answer == 0) {
      // Nothing of a failed compile stays in the record.
      EXPECT_EQ(record.r.count, 0u);
    }
  }
}

TEST(SvpCompilerTest, APairThatDisagreesLeavesNothing) {
  // One count serves both groups: unequal counts, an export that fails
  // after a good one (more than three variants) or a second compile that
  // fails after the first exported all release both groups and fail.
  struct Case {
    uint32_t variants0, variants1;
    int32_t status1;
    int32_t answer;
    uint32_t count;
  };
  // Four variants exceed the three entries of a group, so that export fails while the compile
  // itself succeeds. In {2, 4} one side has exported and must be released again; in {4, 4} both
  // report no export and a count of 0, which counts as agreement.
  const Case cases[] = {
      {2, 2, 0, 1, 2}, {2, 3, 0, 0, 0}, {3, 1, 0, 0, 0}, {2, 4, 0, 0, 0},
      {4, 1, 0, 0, 0}, {2, 2, 3, 0, 0},
      {4, 4, 0, 1, 0},  // neither exports: the compile stands, the record is untouched
      {0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.variants0 << " " << c.variants1 << " " << c.status1);
    SvpLibraryDouble lib;
    lib.variants[0] = c.variants0;
    lib.variants[1] = c.variants1;
    lib.compileStatus[1] = c.status1;
    Compiler compiler;
    Record record;
    EXPECT_EQ(svpCompile(compiler.c, kIl, kIlCount, &record.r, 0), c.answer);
    EXPECT_EQ(record.r.count, c.count);
    // Looks at every entry slot rather than the first count ones, because count is 0 by now and
    // would hide a pointer left behind.
    if (c.answer == 0)
      for (const auto& group : record.r.groups)
        for (const SoftVapIlEntry& e : group) {
          EXPECT_EQ(e.key, nullptr);
          EXPECT_EQ(e.code, nullptr);
        }
  }
}

TEST(SvpCompilerTest, WithoutAGeneratorTheCompileFailsWithItsMessage) {
  // The product's table is empty: the compiler is made, compiles nothing.
  ASSERT_FALSE(SvpLibraryBound());
  Compiler compiler;
  ASSERT_NE(compiler.c, nullptr);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(compiler.c->Pipeline(k), nullptr);
  Record record;
  EXPECT_EQ(svpCompile(compiler.c, kIl, kIlCount, &record.r, 0), 0);
  ASSERT_NE(compiler.c->Message(), nullptr);
  EXPECT_STREQ(compiler.c->Message(), "the software-vertex code generator is not built yet");
  EXPECT_EQ(record.r.count, 0u);
  // svpCompile answers 0 for a null compiler or record before touching either.
  EXPECT_EQ(svpCompile(nullptr, kIl, kIlCount, &record.r, 0), 0);
  EXPECT_EQ(svpCompile(compiler.c, kIl, kIlCount, nullptr, 0), 0);

  // A refused pipeline, or a generator that answers 0 without a pipeline, compiles nothing.
  SvpLibraryDouble lib;
  lib.driverStatus[4] = 2;
  // The driver then answers 0 but leaves record.result null, which SvpCreatePipeline treats as a
  // refusal.
  lib.driverWritesResult = false;
  Compiler partial;
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(partial.c->Pipeline(k), nullptr);
  // All four entries are bound this time, so the compile gets past that check and fails on the
  // null pipeline instead.
  EXPECT_EQ(svpCompile(partial.c, kIl, kIlCount, &record.r, 0), 0);
  EXPECT_TRUE(lib.calls.empty());
  // The compiler never received these pipelines, so its destructor cannot destroy them.
  lib.DestroyUnhanded();
}

TEST(SvpCompilerTest, CompilesOfOneCompilerAreSerialised) {
  SvpLibraryDouble lib;
  lib.variants[0] = lib.variants[1] = 2;
  Compiler compiler;
  constexpr int kRounds = 200;
  auto run = [&] {
    for (int i = 0; i < kRounds; ++i) {
      Record record;
      // Each thread has its own record, so the compiler is what they share. A wrong answer is
      // added to the double's overlap counter, so one check after the joins covers both kinds of
      // failure.
      if (svpCompile(compiler.c, kIl, kIlCount, &record.r, 0) != 1 || record.r.count != 2) lib.overlaps.fetch_add(1);
    }
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  EXPECT_EQ(lib.overlaps.load(), 0);
  // Two threads, 200 rounds and two pipelines a round make 800 calls, which is 4 * kRounds.
  EXPECT_EQ(lib.calls.size(), 4u * kRounds);
}

TEST(SvpCompilerTest, RecordReadsBackFromTheContainer) {
  SvpLibraryDouble lib;
  lib.variants[0] = lib.variants[1] = 2;
  Compiler compiler;
  Record record;
  ASSERT_EQ(svpCompile(compiler.c, kIl, kIlCount, &record.r, 0), 1);
  ShaderContainerWriter writer;
  writer.Init(1);
  writer.AddSoftVapIl(record.r);
  writer.Finish(90, container::kStageVertex);
  ContainerImage image;
  writer.Serialize(image);
  HwShaderOutput first, second;
  // The reader also takes these two outputs and the input table; only the software-vertex record
  // is compared here.
  first.Init();
  second.Init();
  ContainerInputTable s2h;
  SoftVapIl read{};
  read.Clear();
  const char* reason = nullptr;
  EXPECT_TRUE(ContainerReadSoftVertexSections(image.data, image.size, first, second, s2h, read, &reason)) << reason;
  // Equal bytes show that count, key size, keys and code of both groups survive the round trip.
  EXPECT_EQ(Flatten(read), Flatten(record.r));
  first.Release();
  second.Release();
  os::MemFree(0, image.data);
  read.Release();
}

TEST(SvpCompilerTest, ExecutableBlocksAreNeverWritableAndExecutable) {
  auto* block = static_cast<uint8_t*>(SvpAllocExecutable(64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[63], 0);
  EXPECT_NE(os::ExecEntry(block), nullptr);
  // On Linux each line of this file starts with an address range and its permissions. The loop
  // goes through all mappings of the process, so it would also catch a writable and executable
  // page outside this block.
  std::ifstream maps("/proc/self/maps");
  std::string range, perms, rest;
  while (maps >> range >> perms && std::getline(maps, rest))
    EXPECT_FALSE(perms.find('w') != std::string::npos && perms.find('x') != std::string::npos) << range << rest;
  SvpFreeExecutable(block, 64);
  // Once the block is freed, its execute view can no longer be looked up.
  EXPECT_EQ(os::ExecEntry(block), nullptr);
  auto* zeroed = static_cast<uint8_t*>(SvpAllocZeroed(32));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(zeroed[i], 0);
  SvpFree(zeroed, 32);
  int other = 0;
  // Neither the user data nor the name changes the answer.
  EXPECT_EQ(SvpGetInterface(nullptr, "SIL_IF"), SvpGetInterface(&other, "other"));
}

}  // namespace
}  // namespace orv::svpclient
