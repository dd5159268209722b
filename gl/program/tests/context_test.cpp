/*
 * Checks how SCLContext objects are shared and what they derive from their chip. GetOrCreate
 * returns the cached context for an equal key and adds a reference, and Release gives one back
 * until the context goes away. The cache is common to all tests, so live contexts are counted
 * against a number taken at the start of a test. The rest covers values that follow from the chip
 * index or the options: generation, extensions, preamble texts, memory pool and remap table.
 */
#include "gl/program/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/os/global_locks.h"
#include "gl/program/compile_entries.h"
#include "gl/program/tests/link_driver_double.h"
#include "glsl/parse/extensions.h"

namespace orv::SCL {
namespace {

using testing::ContextScope;

// The capability and option blocks are new on each call, so two calls share a context because the
// contents match, not the addresses. The caller owns one reference and must release it.
SCLContext* Get(int32_t index, int32_t revision = 1, const SCLOptionBlock* given = nullptr) {
  SCLCapabilityBlock capabilities;
  capabilities.Init();
  SCLOptionBlock options;
  InitOptionBlock(options);
  return SCLContext::GetOrCreate(capabilities, given ? *given : options, SCLChipKey{index, revision, 1});
}

std::string Name(int k) { return std::string(glsl::ExtensionName(k)); }

TEST(ContextTest, CacheHandsOutOneContextPerKeyWithReferences) {
  const int live = LiveContextCount();
  SCLContext* first = Get(0);
  SCLContext* second = Get(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(CachedReferenceCount(first), 2);
  // Still one build after two requests: the second was answered from the cache without making the
  // preambles again.
  EXPECT_EQ(first->PreambleBuildCount(), 1);
  EXPECT_EQ(LiveContextCount(), live + 1);
  SCLContext::Release(first);
  EXPECT_EQ(CachedReferenceCount(first), 1);
  EXPECT_EQ(LiveContextCount(), live + 1);
  SCLContext::Release(first);
  EXPECT_EQ(LiveContextCount(), live);
  // Gone and never handed out: both ignored.
  SCLContext::Release(first);
  // Neither this address nor the released one belongs to a live context, so Release can only
  // compare them with those it knows and must not read through them.
  int stranger = 0;
  SCLContext::Release(reinterpret_cast<SCLContext*>(&stranger));
  EXPECT_EQ(LiveContextCount(), live);
}

TEST(ContextTest, FullCacheHandsOutUncachedContexts) {
  const int live = LiveContextCount();
  std::vector<SCLContext*> contexts;
  // Each index makes a different key, so two more contexts are asked for than the cache has
  // entries.
  for (int i = 0; i < kContextCacheEntries + 2; ++i) contexts.push_back(Get(i));
  for (SCLContext* c : contexts) ASSERT_NE(c, nullptr);
  EXPECT_EQ(LiveContextCount(), live + kContextCacheEntries + 2);
  // A context outside the cache has a reference count of 0 although it is alive, so 0 does not
  // mean gone. Release still destroys it, as the final live count shows.
  EXPECT_EQ(CachedReferenceCount(contexts.back()), 0);
  EXPECT_EQ(contexts.back()->ChipIndex(), kContextCacheEntries + 1);
  for (SCLContext* c : contexts) SCLContext::Release(c);
  EXPECT_EQ(LiveContextCount(), live);
}

TEST(ContextTest, GlobalLocksOutliveContexts) {
  os::GlobalLocks* locks = os::GetGlobalLocks();
  // Compared by address after a context has come and gone, since the compile entries rely on this
  // lock staying in place.
  os::LockObject* entryLock = locks->locks[1];
  SCLContext::Release(Get(3));
  EXPECT_EQ(os::GetGlobalLocks(), locks);
  EXPECT_EQ(os::GetGlobalLocks()->locks[1], entryLock);
}

TEST(ContextTest, ChipGenerations) {
  struct Case {
    int32_t index;
    int32_t family;
    int generation;
  };
  // The generation follows the family code, not the index: 22 is family 110 and generation 2,
  // while 26 is family 105 and generation 1. These three generations are coarser than those of the
  // fetch shader builder, where chip 17 counts as 4 and not 1.
  const Case cases[] = {{0, 70, 0}, {4, 81, 0}, {8, 85, 0}, {9, 90, 1}, {14, 95, 1}, {17, 100, 1},
                        {26, 105, 1}, {22, 110, 2}, {28, 120, 2}, {30, 125, 2}, {33, 0, 0}, {90, 0, 0}};
  for (const Case& c : cases) {
    ContextScope context(c.index);
    EXPECT_EQ(context->FamilyCode(), c.family) << c.index;
    for (int g = 0; g < 3; ++g) EXPECT_EQ(context->IsChipGeneration(g), g == c.generation) << c.index << " " << g;
    EXPECT_EQ(context->OutputSlotCount(), c.generation == 2 ? 32 : 8);
  }
  // Indexes beyond the table count as no chip.
  ContextScope beyond(90);
  EXPECT_EQ(beyond->ChipIndex(), kNoChipIndex);
}

TEST(ContextTest, ExtensionTableFollowsTheChip) {
  struct Case {
    int32_t index;
    int32_t revision;
    std::vector<int> enabled;
    std::vector<int> disabled;
  };
  // The numbers are the extension indexes that ExtensionName takes. Support differs chip by chip:
  // 16 is off on chip 0 and on from chip 1, while 36 is off on 17 and on for 22.
  const Case cases[] = {
      {0, 1, {0, 7, 9, 15, 31, 35, 44, 45}, {8, 13, 16, 27, 36, 37, 42, 43}},
      {1, 1, {16}, {13, 27, 36}},
      {22, 1, {13, 16, 27, 36, 37, 42, 43}, {}},
      {17, 1, {8, 13, 14, 20, 26, 28, 29}, {36, 37, 43}},
  };
  for (const Case& c : cases) {
    ContextScope context(c.index, c.revision);
    for (int k : c.enabled) EXPECT_TRUE(context->Extensions().Supports(k)) << c.index << " ext " << k;
    for (int k : c.disabled) EXPECT_FALSE(context->Extensions().Supports(k)) << c.index << " ext " << k;
  }
}

TEST(ContextTest, PreambleTexts) {
  ContextScope newest(22);
  const std::string& desktop = newest->DesktopPreamble();
  // Extension 33 gets a define but no #extension line, 27 gets the behaviour __none__ and 0 gets
  // warn. Extension 44 appears only in the ES text.
  EXPECT_NE(desktop.find("#define " + Name(33) + " 1\n"), std::string::npos);
  EXPECT_EQ(desktop.find("#extension " + Name(33) + " "), std::string::npos);
  EXPECT_NE(desktop.find("#extension " + Name(27) + " : __none__\n"), std::string::npos);
  EXPECT_NE(desktop.find("#extension " + Name(0) + " : warn\n"), std::string::npos);
  EXPECT_EQ(desktop.find(Name(44)), std::string::npos);
  EXPECT_EQ(desktop.back(), '\n');
  EXPECT_EQ(desktop.substr(desktop.size() - 2), "\n\n");

  ContextScope oldest(0);
  EXPECT_EQ(oldest->DesktopPreamble().find(Name(16)), std::string::npos);
  const std::string& es = oldest->EsPreamble();
  // Compared as a whole because the order counts: the defines, then the enable lines, then GL_ES,
  // with blank lines between.
  EXPECT_EQ(es, "#define " + Name(44) + " 1\n#define " + Name(45) + " 1\n#extension " + Name(44) +
                    " : enable\n#extension " + Name(45) + " : enable\n\n#define GL_ES 1\n\n");
  // Each context keeps its own texts.
  EXPECT_NE(oldest->DesktopPreamble(), newest->DesktopPreamble());
}

TEST(ContextTest, ThreadingSwitchesChooseThePool) {
  {
    ContextScope context(0);
    EXPECT_TRUE(UsesGlobalPool());
    EXPECT_FALSE(HasThreadPoolSlot());
    EXPECT_FALSE(context->UsesPerThreadPools());
    EXPECT_EQ(CurrentCompilePool(), &glsl::GetGlobalPool());
  }
  {
    ContextScope context(1, 1, /*frontEndThreads=*/true);
    EXPECT_FALSE(UsesGlobalPool());
    EXPECT_TRUE(HasThreadPoolSlot());
    // The slot alone holds no pool yet; this call makes one for the current thread before it is
    // asked for.
    EnsureThreadPool();
    EXPECT_NE(CurrentCompilePool(), &glsl::GetGlobalPool());
    context->DisableThreading();
    EXPECT_TRUE(UsesGlobalPool());
    EXPECT_FALSE(HasThreadPoolSlot());
    EXPECT_FALSE(SwitchOn(context->Options(), Switch::kFrontEndThreads));
  }
  EXPECT_TRUE(UsesGlobalPool());
  EXPECT_FALSE(HasThreadPoolSlot());
}

TEST(ContextTest, RemapTable) {
  SCLCapabilityBlock capabilities;
  capabilities.Init();
  SCLOptionBlock options;
  InitOptionBlock(options);
  int32_t values[kRemapTableEntries];
  for (int i = 0; i < kRemapTableEntries; ++i) values[i] = 20 + i;
  SCLContext* given = SCLContext::GetOrCreate(capabilities, options, SCLChipKey{5, 1, 1}, values);
  // Entries are stored one lower than given: values[0] is 20 and becomes 19, values[11] is 31 and
  // becomes 30. Without a given table each entry maps to itself, so 11 stays 11.
  EXPECT_EQ(given->RemapTable()[0], 19);
  EXPECT_EQ(given->RemapTable()[11], 30);
  SCLContext::Release(given);
  ContextScope plain(5);
  EXPECT_EQ(plain->RemapTable()[11], 11);
}

// Two chips used alternately: each compile sees its own chip's extensions.
TEST(ContextTest, AlternatingChipsKeepTheirOwnExtensions) {
  ContextScope oldest(0);
  ContextScope newest(22);
  // With "require", an unsupported extension is an error and not a warning, so the status tells
  // which chip's table was used.
  const std::string source = "#version 150\n#extension " + Name(16) +
                             " : require\nvoid main() { gl_FragColor = vec4(1.0); }\n";
  SCLCompileRequest request;
  request.text = source.c_str();
  request.length = static_cast<uint32_t>(source.size());
  request.kind = kKindGlslFragment;
  ShaderCompileRecord record;
  record.Init();
  // The second round compiles for the oldest chip right after the newest, which would expose
  // extension state left behind by the other context.
  for (int round = 0; round < 2; ++round) {
    for (SCLContext* context : {oldest.get(), newest.get()}) {
      SCLCompileResult* result = SCLCompileShader(context, request, record, nullptr);
      ASSERT_NE(result, nullptr);
      const bool supported = context == newest.get();
      EXPECT_EQ(result->status, supported ? 0 : 1) << context->ChipIndex() << ": " << result->log.Text();
      FreeCompileResult(context, result);
    }
  }
}

}  // namespace
}  // namespace orv::SCL
