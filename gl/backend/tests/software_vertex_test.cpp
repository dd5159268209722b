// The software vertex path: the product binding compiles nothing; with a
// compiler installed, the context's compiler is made once and the vertex
// stage's code reaches the container's ".softvapil".
#include "gl/backend/software_vertex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "analysis/container/container_reader.h"
#include "analysis/os/memory.h"
#include "gl/backend/backend_object.h"

namespace orv::backend {
namespace {

// Stands in for the software vertex compiler. The path is a set of plain function pointers, so the
// counters have to be static, and they are atomic because one test creates the compiler from
// several threads. The address of token serves as the compiler's identity.
struct SvpDouble {
  static inline std::atomic<int> created{0}, destroyed{0}, compiled{0};
  static inline int token = 0x55;
  static void* Create() {
    ++created;
    return &token;
  }
  static void Destroy(void* c) {
    EXPECT_EQ(c, &token);
    ++destroyed;
  }
  // One entry per group: a 4-byte key and the first token as the code.
  static int32_t Compile(void*, const uint32_t* tokens, uint32_t count, SoftVapIl& out) {
    ++compiled;
    out.keyBytes = 4;
    out.count = 1;
    // Every group gets its own key and code blocks, so no two entries share a pointer. The content
    // is the same in all groups.
    for (auto& group : out.groups) {
      group[0].key = static_cast<uint8_t*>(os::MemAlloc(5, 4));
      std::memset(group[0].key, 0x11, 4);
      group[0].code = static_cast<uint8_t*>(os::MemAlloc(5, 4));
      // An empty token list yields a code word of 0 instead of reading past the input.
      const uint32_t first = count ? tokens[0] : 0;
      std::memcpy(group[0].code, &first, 4);
      group[0].codeBytes = 4;
    }
    return 0;
  }
};

class SoftwareVertex : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counters are static and outlive a test, so each test has to start them from zero.
    SvpDouble::created = SvpDouble::destroyed = SvpDouble::compiled = 0;
  }
  void Install() { previous_ = SetSoftwareVertexPath({&SvpDouble::Create, &SvpDouble::Destroy, &SvpDouble::Compile}); }
  void TearDown() override { SetSoftwareVertexPath(previous_); }
  // Read when the fixture is constructed, before any test body. TearDown therefore restores the
  // right path even for a test that never calls Install.
  SoftwareVertexPath previous_ = GetSoftwareVertexPath();
};

// The first half has to run before Install, while the default path is still active: the call
// returns 0, yet there is no compiler and no entry. A clear flag or a null slot returns 1 instead,
// and no compiler is created for either.
TEST_F(SoftwareVertex, TheProductBindingCompilesNothing) {
  SoftwareVertexSlot slot;
  SoftVapIl record{};
  const uint32_t il[] = {1, 2};
  EXPECT_EQ(RunSoftwareVertexCompile(true, &slot, il, record), 0);
  EXPECT_EQ(slot.Compiler(), nullptr);
  EXPECT_EQ(record.count, 0u);
  // Flag clear or no slot: nothing runs.
  Install();
  EXPECT_EQ(RunSoftwareVertexCompile(false, &slot, il, record), 1);
  EXPECT_EQ(RunSoftwareVertexCompile(true, nullptr, il, record), 1);
  EXPECT_EQ(SvpDouble::created, 0);
}

// Four threads ask the same slot at once; all must get the one compiler and Create may run only
// once. The inner scope ends the slot's life before the last counts, so its destructor accounts
// for the second Destroy.
TEST_F(SoftwareVertex, OneCompilerPerSlotEvenFromSeveralThreads) {
  Install();
  {
    SoftwareVertexSlot slot;
    std::vector<std::thread> threads;
    std::atomic<int> same{0};
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        if (slot.Compiler() == &SvpDouble::token) ++same;
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(same, 4);
    EXPECT_EQ(SvpDouble::created, 1);
    slot.Reset();  // falling back to one thread makes a new one on next use
    EXPECT_EQ(SvpDouble::destroyed, 1);
    EXPECT_NE(slot.Compiler(), nullptr);
  }
  EXPECT_EQ(SvpDouble::created, 2);
  EXPECT_EQ(SvpDouble::destroyed, 2);
}

// The IL vertex back end with the flag set: the software compile's code is
// in the container, read back by the container reader.
TEST_F(SoftwareVertex, TheVertexContainerCarriesTheCode) {
  // A hardware compiler that accepts everything and hands back a zeroed record with four code
  // bytes, so the back end can go on to build a container.
  struct Hw {
    static sc::SCHandle* Create(const sc::SCClientRecord*, const void*, uint32_t) {
      static sc::SCHandle handle{};
      return &handle;
    }
    static int32_t Compile(sc::SCHandle*, sc::SCCompileInput*, sc::SCCompileOutput*) { return 0; }
    static int32_t Destroy(sc::SCHandle*) { return 0; }
    static bool Collect(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, StageOutputImage& image) {
      image.record.assign(size, 0);
      image.code = {1, 2, 3, 4};
      return true;
    }
  };
  // The fixture restores only the software path, so this test puts the hardware client back itself
  // at the end.
  const HwCompilerClient previousHw = SetHwCompilerClient({&Hw::Create, &Hw::Compile, &Hw::Destroy, &Hw::Collect});
  Install();
  SoftwareVertexSlot slot;
  BackendContext context;
  context.familyCode = 70;
  context.softwareVertexSlot = &slot;
  // Both passes must give a readable container. With the flag clear, the software vertex record
  // simply reads back with a count of 0.
  for (int flag : {0, 1}) {
    ShaderCompileRecord record;
    record.words[ShaderCompileRecord::kWordStageMode] = 1;
    record.words[ShaderCompileRecord::kWordSoftwareVertexA] = flag;
    // Two tokens in little-endian bytes. The first is 0x1234, which the double returns as its code
    // and which must come back from the container below.
    const uint8_t il[] = {0x34, 0x12, 0, 0, 0, 0, 0, 0};
    std::unique_ptr<StageResult> result(CompileILVertexBackEnd(record, il, sizeof il, context));
    ASSERT_EQ(result->status, 0) << flag;
    HwShaderOutput first, second;
    first.Init();
    second.Init();
    ContainerInputTable s2h;
    SoftVapIl read{};
    const char* reason = nullptr;
    ASSERT_TRUE(ContainerReadSoftVertexSections(result->container, result->containerSize, first, second, s2h, read,
                                                &reason))
        << reason;
    EXPECT_EQ(read.count, flag ? 1u : 0u);
    if (flag) {
      uint32_t code = 0;
      // Group 1 is an arbitrary pick, since the double fills all groups alike.
      std::memcpy(&code, read.groups[1][0].code, 4);
      EXPECT_EQ(code, 0x1234u);
    }
    read.Release();
    first.Release();
    second.Release();
  }
  // One compile over two passes proves that the pass with the clear flag never reached the
  // software compiler.
  EXPECT_EQ(SvpDouble::compiled, 1);
  SetHwCompilerClient(previousHw);
}

}  // namespace
}  // namespace orv::backend
