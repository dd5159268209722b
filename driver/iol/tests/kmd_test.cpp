/*
 * Checks the kernel-mode driver interface from the caller's side: fences, allocations, mode lists,
 * escapes, memory figures and vertical blank waits. A test builds a KmdDevice, adjusts its
 * adapter's limits, usage or switches, and calls the interface. Where the kernel is involved, a
 * KernelDouble on the stack fills the entry table, answers the call and keeps the sent bytes,
 * which the test then compares word by word. The fence and memory-info tests need no double, as
 * they work from adapter fields and arrays owned by the test. Declaring the double is what fills
 * the table, so it must come before the calls that need it.
 */
#include <gtest/gtest.h>

#include <array>

#include "driver/iol/kmd.h"
#include "driver/iol/tests/kmd_fixture.h"

namespace orv::iol {
namespace {

using testing::KernelDouble;
using testing::KmdDevice;
using testing::Word;

// Heap kinds as passed in the heap list. By the table in RequestRecordsMatchTheTables, local alone
// or mixed with system gives class 2, system alone gives class 1, and an empty list gives class 0.
constexpr std::uint32_t kHeapLocal = 0;
constexpr std::uint32_t kHeapSystem = 1;

// In 64-bit mode a stamp is compared with the engine's current value for the same GPU. Both high
// words are 1 here, so the result hangs on the low words 0x80000000 and 0x7fffffff and on the wrap
// mask.
TEST(KmdFenceTest, SixtyFourBitWrap) {
  KmdDevice dev;
  dev.adapter.fenceMode64 = 1;
  std::uint64_t current[2] = {(1ull << 32) | 0x80000000u, 0};
  // The engine entry refers to the test's array rather than holding a copy, so the later write to
  // current[1] changes the next answer.
  dev.adapter.engines[0] = {current, 0x80000000u};
  FenceSet f{};
  f.count = 1;
  // Low words differ in bit 31: the order reverses, so it is still pending.
  f.stamps[0] = (1ull << 32) | 0x7fffffffu;
  EXPECT_EQ(FenceReached(&dev.kmd, f, 0), 0);
  // Without the wrap mask the plain comparison holds.
  dev.adapter.engines[0].wrapMask = 0;
  EXPECT_EQ(FenceReached(&dev.kmd, f, 0), 1);
  // Two GPUs: both must have reached.
  dev.adapter.gpuCount = 2;
  f.count = 2;
  // GPU 0 has reached its stamp, but GPU 1 stands at 0 against 5. Raising it to exactly 5 is
  // enough: an equal value counts as reached.
  f.stamps[1] = 5;
  EXPECT_EQ(FenceReached(&dev.kmd, f, 0), 0);
  current[1] = 5;
  EXPECT_EQ(FenceReached(&dev.kmd, f, 0), 1);
}

// One stamp of 8 is tested against three GPUs at 10, 4 and 9. With a last argument of 0 the first
// GPU decides, and 10 has passed 8. With 1 the smallest value, 4, decides and the fence is
// pending.
TEST(KmdFenceTest, ThirtyTwoBitTakesTheSmallestUnderWrap) {
  KmdDevice dev;
  std::uint64_t current[3] = {10, 4, 9};
  dev.adapter.engines[0] = {current, 0x80000000u};
  dev.adapter.gpuCount = 3;
  FenceSet f{};
  f.count = 1;
  f.stamps[0] = 8;
  EXPECT_EQ(FenceReached(&dev.kmd, f, 0), 1);  // first GPU only
  EXPECT_EQ(FenceReached(&dev.kmd, f, 1), 0);  // smallest is 4
  // This policy entry makes the smallest value decide even though the last argument is 0.
  dev.adapter.fencePolicy[1] = 1;
  EXPECT_EQ(FenceReached(&dev.kmd, f, 0), 0);
}

// Nine GPUs against eight stamps leaves one GPU without a stamp to compare. Stamps and current
// values are all zero, so a plain comparison would say reached; the expected 0 shows that the
// count itself refuses the set.
TEST(KmdFenceTest, MoreGpusThanStampsNeverReads) {
  KmdDevice dev;
  std::uint64_t current[16] = {};
  dev.adapter.fenceMode64 = 1;
  dev.adapter.engines[0] = {current, 0};
  dev.adapter.gpuCount = 9;
  FenceSet f{};
  f.count = 8;
  EXPECT_EQ(FenceReached(&dev.kmd, f, 0), 0);
  // The idle wait gives up on a set it could never test instead of spinning.
  EXPECT_EQ(FenceWaitIdle(&dev.kmd, f, 0), 0);
  dev.kmd.engineType = 3;  // one GPU for this engine type
  EXPECT_EQ(FenceReached(&dev.kmd, f, 0), 1);
  // kMaxEngines is one past the last engine index, so the answer must be 0 without the engine
  // array being read.
  dev.kmd.engineIndex = kMaxEngines;
  EXPECT_EQ(FenceReached(&dev.kmd, f, 0), 0);
}

// No double exists here, so the kernel entries are null. Calls must come back with a failure or a
// default value: the mode count drops from 4 to 0, so a caller does not read unfilled items, and
// the adapter identifier becomes 0xffffffff.
TEST(KmdEntriesTest, NullEntriesFailSoftly) {
  KmdDevice dev;
  EXPECT_EQ(AllocationCreate(&dev.kmd, nullptr, 0, 4096, 0, 0, 0, nullptr, 5, 0, nullptr), nullptr);
  std::uint32_t count = 4;
  KmdModeItem items[4];
  EXPECT_LT(KmdQueryModeList(&dev.kmd, &count, items), 0);
  EXPECT_EQ(count, 0u);
  std::uint32_t w = 1, h = 1;
  EXPECT_FALSE(KmdDisplaySize(&h, &w, &dev.kmd));
  KmdAdapterInfo info;
  EXPECT_EQ(KmdQueryAdapterInfo(&dev.kmd, &info), 0);
  EXPECT_EQ(info.identifier, 0xffffffffu);
  EXPECT_FALSE(KmdEnableFeatures(&dev.adapter));
}

// Builds the private descriptor the Part's tables give for a linear
// allocation, byte by byte.
std::vector<std::uint8_t> ExpectedLinearDescriptor(std::uint64_t size, std::uint32_t alignment, std::uint32_t c,
                                                   std::uint32_t d, std::array<std::uint8_t, 3> segments,
                                                   std::uint32_t flags) {
  // The descriptor is 292 bytes, or 73 words. Words not set below stay zero, so comparing the
  // whole buffer also catches a stray write to another field.
  std::vector<std::uint8_t> bytes(292, 0);
  auto put = [&](std::uint32_t word, std::uint32_t v) { std::memcpy(bytes.data() + 4 * word, &v, 4); };
  put(0, 292);
  put(2, 128);
  // The segment choices are single bytes that share word 3, so they are stored by byte offset and
  // not through put.
  bytes[12] = segments[0], bytes[13] = segments[1], bytes[14] = segments[2];
  put(kPrivFlags, flags);
  put(kPrivAllocSizeLow, static_cast<std::uint32_t>(size));
  put(kPrivAllocSizeHigh, static_cast<std::uint32_t>(size >> 32));
  put(kPrivAlignment, alignment);
  put(kPrivC, c);
  put(kPrivD, d);
  // A linear allocation is described as a surface one row high with one-byte elements, so its
  // width equals its size: 4096 bytes give width 4096 and height 1.
  put(kPrivWidth, static_cast<std::uint32_t>(size));
  put(kPrivHeight, 1);
  put(kPrivFormatIndex, 4);
  put(kPrivFormatCode, 50);
  put(kPrivElementBytes, 1);
  return bytes;
}

TEST(KmdAllocationTest, RequestRecordsMatchTheTables) {
  KmdDevice dev;
  KernelDouble kernel;
  // The first two mapping words are the low and high halves of the GPU address: 0x2 << 32 | 0x1000
  // = 0x200001000.
  const std::uint32_t mapping[5] = {0x1000, 0x2, 7, 8, 9};
  struct Case {
    std::vector<std::uint32_t> heaps;
    std::uint32_t expectedClass;
    std::array<std::uint8_t, 3> segments;
    std::uint32_t flags;
  };
  // Columns are the heap list, the class it must give, the three segment bytes and the private
  // flags. The mixed row has the same class and flags as local alone, but segments 1 and 2 change
  // places because system comes first in its list.
  const Case cases[] = {
      {{}, 0, {3, 3, 0}, 4},
      {{kHeapLocal}, 2, {2, 1, 3}, 7},
      {{kHeapSystem, kHeapLocal}, 2, {1, 2, 3}, 7},  // mixed
      {{kHeapSystem}, 1, {1, 1, 3}, 5},
      {{5}, 3, {4, 4, 0}, 8},
      {{6}, 4, {8, 8, 0}, 0x80},
      {{7}, 5, {7, 7, 0}, 0x40},
      {{9}, 6, {1, 1, 0}, 0x4001},
  };
  for (const Case& c : cases) {
    // Recorded requests are dropped per case, so exactly one create is expected and creates[0]
    // belongs to this case.
    kernel.requests.clear();
    KmdAllocation* a = AllocationCreate(&dev.kmd, c.heaps.data(), static_cast<std::uint32_t>(c.heaps.size()), 4096,
                                        256, 7, 9, nullptr, 5, 0, mapping);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->allocationClass, c.expectedClass);
    EXPECT_EQ(a->gpuAddress, 0x200001000ull);
    const auto creates = kernel.Of(kKmdCreateAllocation);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].buffer, ExpectedLinearDescriptor(4096, 256, 7, 9, c.segments, c.flags))
        << "class " << c.expectedClass;
    KmdCreateAllocationRequest sent;
    std::memcpy(&sent, creates[0].record.data(), sizeof sent);
    EXPECT_EQ(sent.device, 0xd1u);
    EXPECT_EQ(sent.allocationCount, 1u);
    EXPECT_EQ(sent.flags, 0u);
    AllocationRelease(&dev.kmd, a, 0);
  }
}

// Creating an allocation must send one priority request, for the handle the kernel has just
// returned, with a value chosen by usage alone: heaps, size and flags stay the same across the
// cases.
TEST(KmdAllocationTest, PriorityByUsage) {
  KmdDevice dev;
  KernelDouble kernel;
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0xa0000080}, {35, 0xa0000080}, {40, 0xa0000080}, {12, 0xa0000100}, {36, 0xa0000100},
      {17, 0xa0000000}, {37, 0xa0000000}, {21, 0x78000100}, {23, 0x78000100}, {50, 0x78000000},
      {3, 0x78000000},
  };
  for (auto [usage, priority] : cases) {
    kernel.requests.clear();
    KmdAllocation* a = AllocationCreate(&dev.kmd, nullptr, 0, 64, 0, 0, 0, nullptr, usage, 0, nullptr);
    ASSERT_NE(a, nullptr);
    const auto set = kernel.Of(kKmdSetPriority);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].priorities, std::vector<std::uint32_t>{priority}) << usage;
    EXPECT_EQ(set[0].handles, std::vector<std::uint32_t>{a->allocationHandle});
    AllocationRelease(&dev.kmd, a, 0);
  }
}

// Limits and usage are kept per level, and an allocation must fit every level its class counts
// against. A limit of 4095 at one level, one byte short, must refuse 4096 bytes before the kernel
// is called.
TEST(KmdAllocationTest, CapacityAndUsageFollowTheClassLevels) {
  // An empty heap list is class 0, tested against levels 0, 1 and 2.
  for (std::uint32_t level = 0; level < 3; ++level) {
    KmdDevice dev;
    KernelDouble kernel;
    dev.adapter.limit[level] = 4095;
    EXPECT_EQ(AllocationCreate(&dev.kmd, nullptr, 0, 4096, 0, 0, 0, nullptr, 5, 0, nullptr), nullptr) << level;
    EXPECT_TRUE(kernel.Of(kKmdCreateAllocation).empty());
  }
  KmdDevice dev;
  KernelDouble kernel;
  // A usage already past its limit refuses instead of wrapping.
  dev.adapter.limit[6] = 100;
  dev.adapter.usage[6] = 200;
  const std::uint32_t heap9 = 9;
  EXPECT_EQ(AllocationCreate(&dev.kmd, &heap9, 1, 1, 0, 0, 0, nullptr, 5, 0, nullptr), nullptr);

  KmdAllocation* a = AllocationCreate(&dev.kmd, nullptr, 0, 4096, 0, 0, 0, nullptr, 5, 0, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(dev.adapter.usage[0], 4096u);
  EXPECT_EQ(dev.adapter.usage[1], 4096u);
  EXPECT_EQ(dev.adapter.usage[2], 4096u);
  const std::uint32_t system = kHeapSystem;
  KmdAllocation* b = AllocationCreate(&dev.kmd, &system, 1, 100, 0, 0, 0, nullptr, 5, 0, nullptr);
  ASSERT_NE(b, nullptr);
  // The system allocation has class 1, so level 0 stays at 4096 while level 2 grows to 4096 + 100
  // = 4196.
  EXPECT_EQ(dev.adapter.usage[0], 4096u);
  EXPECT_EQ(dev.adapter.usage[2], 4196u);
  // Taken before the release, since the record must not be read afterwards. The handle must end up
  // destroyed exactly once.
  const std::uint32_t handle = a->allocationHandle;
  AllocationRelease(&dev.kmd, a, 0);
  AllocationRelease(&dev.kmd, b, 0);
  for (std::uint32_t level = 0; level < 3; ++level) EXPECT_EQ(dev.adapter.usage[level], 0u);
  EXPECT_EQ(kernel.liveHandles[handle], 1u);
}

TEST(KmdAllocationTest, DisplayPrimary) {
  KmdDevice dev;
  KernelDouble kernel;
  AllocationDescriptor desc;
  desc.words[kDescWidth] = 640;
  desc.words[kDescHeight] = 480;
  desc.words[kDescPitch] = 2560;
  desc.words[kDescFormat] = 3;
  desc.words[kDescUseDimensions] = 1;
  const std::uint32_t local = kHeapLocal;
  // Captures desc by reference, so edits between calls reach the next creation. Clearing the
  // requests makes entry 0 the create just made.
  auto create = [&](std::uint32_t usage) {
    kernel.requests.clear();
    return AllocationCreate(&dev.kmd, &local, 1, 640 * 480 * 4, 0, 0, 0, &desc, usage, 0, nullptr);
  };
  // The display size is unknown here: nothing is a primary, whatever its size.
  KmdAllocation* a = create(5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->displayPrimary, 0u);
  AllocationRelease(&dev.kmd, a, 0);
  // Zero by zero would match a display size left at zero after the failed query, so it must not
  // count as a primary either.
  desc.words[kDescWidth] = 0;
  desc.words[kDescHeight] = 0;
  a = create(5);
  EXPECT_EQ(a->displayPrimary, 0u);
  AllocationRelease(&dev.kmd, a, 0);

  kernel.displayKnown = true;
  kernel.displayWidth = 640;
  kernel.displayHeight = 480;
  desc.words[kDescWidth] = 640;
  desc.words[kDescHeight] = 480;
  a = create(5);
  EXPECT_EQ(a->displayPrimary, 1u);
  KmdCreateAllocationRequest sent;
  std::memcpy(&sent, kernel.Of(kKmdCreateAllocation)[0].record.data(), sizeof sent);
  EXPECT_EQ(sent.flags, 0u);
  // A single-GPU primary of class 2 has no third segment.
  EXPECT_EQ(kernel.Of(kKmdCreateAllocation)[0].buffer[14], 0);
  // The same heap gives flags 7 and segments {2, 1, 3} for an ordinary allocation; for a primary
  // the value 4 is gone from the flags along with the third segment.
  EXPECT_EQ(Word(kernel.Of(kKmdCreateAllocation)[0].buffer, 4 * kPrivFlags), 3u);
  AllocationRelease(&dev.kmd, a, 0);
  a = create(40);  // never a primary
  EXPECT_EQ(a->displayPrimary, 0u);
  AllocationRelease(&dev.kmd, a, 0);
}

TEST(KmdAllocationTest, OutOfRangeDescriptorFails) {
  KmdDevice dev;
  KernelDouble kernel;
  AllocationDescriptor desc;
  desc.words[kDescUseDimensions] = 1;
  desc.words[kDescFormat] = 174;
  EXPECT_EQ(AllocationCreate(&dev.kmd, nullptr, 0, 64, 0, 0, 0, &desc, 5, 0, nullptr), nullptr);
  desc.words[kDescFormat] = 173;
  // kDescMultisampleByte is a byte offset, so the word array is accessed as bytes here.
  reinterpret_cast<std::uint8_t*>(desc.words)[kDescMultisampleByte] = 200;
  EXPECT_EQ(AllocationCreate(&dev.kmd, nullptr, 0, 64, 0, 0, 0, &desc, 5, 0, nullptr), nullptr);
  // Both refusals happen before the create request is sent, and no usage may stay charged.
  EXPECT_TRUE(kernel.Of(kKmdCreateAllocation).empty());
  EXPECT_EQ(dev.adapter.usage[2], 0u);
  // Unknown heap kinds leave the class alone; no handle back fails.
  kernel.returnNoHandle = true;
  // The kernel call succeeds but brings no handle, so creation must fail and take back the 64
  // bytes it charged.
  const std::uint32_t heaps[] = {77, 1000};
  EXPECT_EQ(AllocationCreate(&dev.kmd, heaps, 2, 64, 0, 0, 0, nullptr, 5, 0, nullptr), nullptr);
  EXPECT_EQ(dev.adapter.usage[2], 0u);
}

// Sub-allocations share one lock on their parent. The first takes it, the second reuses it, and
// releasing the last one unlocks it, so one lock and one unlock request are expected for two
// sub-allocations.
TEST(KmdAllocationTest, SubAllocationsLockAndUnlockTheParent) {
  KmdDevice dev;
  KernelDouble kernel;
  KmdAllocation* parent = AllocationCreate(&dev.kmd, nullptr, 0, 4096, 0, 0, 0, nullptr, 5, 0, nullptr);
  ASSERT_NE(parent, nullptr);
  // 4000 + 97 = 4097, one byte past the parent's 4096. In the next call ~0 + 2 wraps to 1, which a
  // check of the sum alone would accept.
  EXPECT_EQ(AllocationCreateSub(&dev.kmd, parent, 4000, 97, 0), nullptr);  // past the end
  EXPECT_EQ(AllocationCreateSub(&dev.kmd, parent, ~0ull, 2, 0), nullptr);  // offset + size wraps
  KmdAllocation* a = AllocationCreateSub(&dev.kmd, parent, 16, 32, 0);
  KmdAllocation* b = AllocationCreateSub(&dev.kmd, parent, 64, 32, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(AllocationCreateSub(&dev.kmd, a, 0, 1, 0), nullptr);  // not a kernel allocation
  const auto locks = kernel.Of(kKmdLockAllocation);
  ASSERT_EQ(locks.size(), 1u);
  KmdLockAllocationRequest lock;
  std::memcpy(&lock, locks[0].record.data(), sizeof lock);
  EXPECT_EQ(lock.flags, 0x0cu);
  EXPECT_EQ(a->cpuAddress, parent->cpuAddress + 16);
  EXPECT_EQ(b->gpuAddress, parent->gpuAddress + 64);
  EXPECT_EQ(a->allocationClass, kSubAllocationClass);
  EXPECT_EQ(parent->subCount, 2u);
  AllocationRelease(&dev.kmd, a, 0);
  EXPECT_TRUE(kernel.Of(kKmdUnlockAllocation).empty());
  AllocationRelease(&dev.kmd, b, 0);
  ASSERT_EQ(kernel.Of(kKmdUnlockAllocation).size(), 1u);
  EXPECT_EQ(kernel.Of(kKmdUnlockAllocation)[0].handles, std::vector<std::uint32_t>{parent->allocationHandle});

  // The earlier unlock means a new sub-allocation has to lock again. When that fails, the parent's
  // count must stay 0, or a later release would not balance.
  kernel.failLock = true;
  EXPECT_EQ(AllocationCreateSub(&dev.kmd, parent, 0, 8, 0), nullptr);
  EXPECT_EQ(parent->subCount, 0u);
  AllocationRelease(&dev.kmd, parent, 0);
}

// A list of 300 is fetched in two escapes, 256 entries from index 0 and 44 from index 256. The
// last item has width 640 + 299 = 939, which shows that the second batch lands behind the first.
TEST(KmdModeTest, ModeListInRequestsOf256) {
  KmdDevice dev;
  KernelDouble kernel;
  for (std::uint32_t i = 0; i < 300; ++i) kernel.modes.push_back({640 + i, 480, 60, 1, 21});
  std::vector<KmdModeItem> items(300);
  std::uint32_t count = 300;
  EXPECT_EQ(KmdQueryModeList(&dev.kmd, &count, items.data()), 0);
  EXPECT_EQ(count, 300u);
  EXPECT_EQ(items[299].width, 939u);
  const auto escapes = kernel.Of(kKmdEscape);
  ASSERT_EQ(escapes.size(), 2u);
  const std::uint32_t wanted[] = {256, 44};
  const std::uint32_t first[] = {0, 256};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& buffer = escapes[i].buffer;
    // The buffer is sized for its own batch: 264 + 64 * 256 = 16648 bytes, then 264 + 64 * 44 =
    // 3080.
    ASSERT_EQ(buffer.size(), 264 + 64 * wanted[i]);
    // Header {128, 0x10000, code}, status word 18 clear.
    EXPECT_EQ(Word(buffer, 0), 128u);
    EXPECT_EQ(Word(buffer, 4), 0x10000u);
    EXPECT_EQ(Word(buffer, 8), 0x3002e03u);
    EXPECT_EQ(Word(buffer, 72), 0u);
    EXPECT_EQ(Word(buffer, 128), 64u);
    EXPECT_EQ(Word(buffer, 132), 64u);
    EXPECT_EQ(Word(buffer, 136), wanted[i]);
    EXPECT_EQ(Word(buffer, 140), first[i]);
    // Both size words count the entries plus one further 64-byte unit: 16448 for 256 entries and
    // 2880 for 44.
    EXPECT_EQ(Word(buffer, 128 + 68), 64 * wanted[i] + 64);
    EXPECT_EQ(Word(buffer, 128 + 72), 64 * wanted[i] + 64);
    KmdEscapeRequest sent;
    std::memcpy(&sent, escapes[i].record.data(), sizeof sent);
    EXPECT_EQ(sent.adapter, 0xa1u);
    EXPECT_EQ(sent.device, 0xd1u);
    EXPECT_EQ(sent.context, 0xc7u);
    EXPECT_EQ(sent.size, buffer.size());
  }
  std::uint32_t available = 0;
  // A null item array turns the call into a count query. A zero count with a real array is an
  // error instead.
  EXPECT_EQ(KmdQueryModeList(&dev.kmd, &available, nullptr), 0);
  EXPECT_EQ(available, 300u);
  std::uint32_t none = 0;
  EXPECT_EQ(KmdQueryModeList(&dev.kmd, &none, items.data()), kKmdStatusFail);
}

TEST(KmdModeTest, ReturnedCountIsBoundedByTheRequest) {
  KmdDevice dev;
  KernelDouble kernel;
  for (std::uint32_t i = 0; i < 3; ++i) kernel.modes.push_back({800, 600, 60 + i, 1, 21});
  // The kernel claims 100000 entries for a request of three. Trusting that number would read and
  // write far past both buffers, so the count is held to 3 and no second request follows.
  kernel.modeReturnedOverride = 100000;
  std::vector<KmdModeItem> items(3);
  std::uint32_t count = 3;
  EXPECT_EQ(KmdQueryModeList(&dev.kmd, &count, items.data()), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(kernel.Of(kKmdEscape).size(), 1u);
}

// A mode matches on size, translated format and refresh rate. For 800 by 600 in format 21 the best
// rate is 75: the 120 entry has another format and the 85 entry another size.
TEST(KmdModeTest, ListedAndBestRefresh) {
  KmdDevice dev;
  KernelDouble kernel;
  kernel.modes = {{800, 600, 60, 1, 21}, {800, 600, 75, 1, 21}, {800, 600, 120, 1, 32}, {1024, 768, 85, 1, 21}};
  KmdMode mode;
  mode.words[kModeWidth] = 800;
  mode.words[kModeHeight] = 600;
  mode.words[kModeFormat] = 420;  // listed as 21
  mode.words[kModeRefreshNumerator] = 75;
  mode.words[kModeRefreshDenominator] = 1;
  EXPECT_TRUE(KmdModeListed(mode, &dev.kmd));
  EXPECT_EQ(KmdBestRefresh(mode, &dev.kmd), 75u);
  mode.words[kModeFormat] = 372;  // listed as 32
  // In format 32 the list holds 120 but not 75, so the mode is unlisted while a best rate still
  // exists.
  EXPECT_FALSE(KmdModeListed(mode, &dev.kmd));
  EXPECT_EQ(KmdBestRefresh(mode, &dev.kmd), 120u);
  // A zero denominator gives no usable rate, so the mode must count as unlisted.
  mode.words[kModeRefreshDenominator] = 0;
  EXPECT_FALSE(KmdModeListed(mode, &dev.kmd));
}

TEST(KmdEscapeTest, FeatureAndLinkedMapPayloads) {
  KmdDevice dev;
  KernelDouble kernel;
  dev.adapter.featureSwitches[0] = 1;
  dev.adapter.featureSwitches[4] = 1;
  dev.adapter.featureSwitches[7] = 3;
  EXPECT_TRUE(KmdEnableFeatures(&dev.adapter));
  auto escapes = kernel.Of(kKmdEscape);
  ASSERT_EQ(escapes.size(), 1u);
  EXPECT_EQ(escapes[0].buffer.size(), 188u);
  EXPECT_EQ(Word(escapes[0].buffer, 8), 0x1001403u);
  // Switch numbers are not bit numbers: switch 4 sets bit 5, and switch 7 with value 3 sets bit 9.
  // The word is 1 + 32 + 512 = 545.
  EXPECT_EQ(Word(escapes[0].buffer, 128), (1u << 0) | (1u << 5) | (1u << 9));
  KmdEscapeRequest sent;
  std::memcpy(&sent, escapes[0].record.data(), sizeof sent);
  EXPECT_EQ(sent.flags, 1u);

  KmdAllocation record;
  record.allocationHandle = 0x55;
  // With linkedAdapter off the call reports success without an escape, so callers need not test
  // the switch themselves.
  EXPECT_EQ(KmdLinkedMap(&dev.kmd, &record, 0x123456789ull, 3), 1);
  EXPECT_EQ(kernel.Of(kKmdEscape).size(), 1u);  // switch off: nothing sent
  dev.adapter.linkedAdapter = 1;
  EXPECT_EQ(KmdLinkedMap(&dev.kmd, &record, 0x123456789ull, 3), 1);
  const auto b = kernel.Of(kKmdEscape)[1].buffer;
  ASSERT_EQ(b.size(), 264u);
  // The 64-bit value is sent low word first: 0x123456789 becomes 0x23456789 and 0x1. The last
  // argument, 3, is payload word 6.
  const std::uint32_t payload[] = {64, 64, 0x55, 0x23456789, 0x1, 0, 3};
  for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(Word(b, 128 + 4 * i), payload[i]) << i;
  EXPECT_EQ(Word(b, 128 + 68), 64u);
  EXPECT_EQ(Word(b, 128 + 72), 64u);
  // The escape call itself still returns 0; the failure is seen only in the buffer's header, which
  // KmdLinkedMap must check as well.
  kernel.escapeHeaderStatus = 1;
  EXPECT_EQ(KmdLinkedMap(&dev.kmd, &record, 0, 2), 0);
}

TEST(KmdMemoryInfoTest, RegionsAndShortfalls) {
  KmdDevice dev;
  std::uint64_t* L = dev.adapter.limit;
  std::uint64_t* U = dev.adapter.usage;
  // Limits and usage are cumulative, so regions are differences. The sizes are 1000, 2000 and
  // 3000, and the used amounts 100, 500 and 4000.
  L[0] = 1000, L[1] = 3000, L[2] = 6000;
  U[0] = 100, U[1] = 600, U[2] = 4600;  // region 0 over by 1000
  L[3] = 50, U[3] = 20, L[6] = 9, U[6] = 4;
  std::uint64_t out[kMemoryInfoValues] = {};
  EXPECT_EQ(KmdQueryMemoryInfo(&dev.kmd, 0x7fff | 0x7000000, out), 1);
  EXPECT_EQ(out[0], 3000u);
  EXPECT_EQ(out[1], 0u);
  EXPECT_EQ(out[3], 2000u);
  // The 1000 bytes that do not fit in the 3000-byte region are charged to the next one, leaving
  // 2000 - 500 - 1000 = 500 free there. The third region is untouched, with 1000 - 100 = 900 free.
  EXPECT_EQ(out[4], 2000u - 500 - 1000);
  EXPECT_EQ(out[6], 1000u);
  EXPECT_EQ(out[7], 900u);
  EXPECT_EQ(out[15], 50u);
  EXPECT_EQ(out[16], 30u);
  EXPECT_EQ(out[25], 5u);
  std::uint64_t only[kMemoryInfoValues] = {};
  // A zero mask leaves out the region figures, but out[15], the limit of class 3, is still
  // written.
  KmdQueryMemoryInfo(&dev.kmd, 0, only);
  EXPECT_EQ(only[0], 0u);
  EXPECT_EQ(only[15], 50u);
}

TEST(KmdVerticalBlankTest, CountsSuccessfulWaits) {
  KmdDevice dev;
  KernelDouble kernel;
  // The counter is shared by the process and may not start at zero, so results are measured from
  // its current value.
  const std::uint32_t start = VerticalBlankCounter();
  EXPECT_EQ(KmdWaitVerticalBlank(&dev.kmd, 0), start + 1);
  // The counter stands at start + 1, so reaching start + 3 takes two more waits and brings the
  // total to three requests.
  EXPECT_EQ(KmdWaitVerticalBlank(&dev.kmd, start + 3), start + 3);
  EXPECT_EQ(kernel.Of(kKmdWaitVerticalBlank).size(), 3u);
}

}  // namespace
}  // namespace orv::iol
