// Random straight-line programs of a small vector IR, emitted the way the
// generators emit (lookups, temporaries, bindings, masked stores inside
// run-time flow), allocated with 8 or 16 registers, tidied by the list passes
// or not, encoded as 64-bit code and run on this processor: the register
// file must equal the IR evaluated in C++, bit for bit.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "svp/x86/tests/x86_random_program.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_opcode_table.h"

namespace orv::svp {
namespace {

using namespace x86test;

struct ProgramRun {
  std::vector<Vec> regs;
  bool ok = false;
};

using Entry = void (*)(void* file, void* state);

ProgramRun Execute(const std::vector<Step>& steps, uint32_t physical, bool passes, uint32_t model,
            const std::vector<Vec>& start, const Vec& inactive) {
  ProgramRun run;
  Emitter e(true, model);
  e.alloc.physicalCount = physical;
  // Frame: rdi the register file, rsi the batch state (rbx is kept).
  X86EmitDst(&e.ctx, kX86OpPush, kX86PtrEbx, R, 0);
  X86Emit(&e.ctx, kX86OpMov, kX86PtrEbx, R, 0, kX86PtrEdi, R, 0);
  Emit(e, steps);
  X86EmitDst(&e.ctx, kX86OpPop, kX86PtrEbx, R, 0);
  X86EmitDst(&e.ctx, 16, 0, kX86NoOperand, 0);
  if (e.ctx.error != 0) {
    ADD_FAILURE() << "emission failed: " << e.ctx.error;
    return run;
  }
  for (const X86Inst& r : e.Records())
    if (X86IsVirtual(r.src.reg) || X86IsVirtual(r.dst.reg)) {
      ADD_FAILURE() << "a virtual register survived allocation";
      return run;
    }
  if (passes) {
    EXPECT_EQ(X86ComputeBlockList(&e.ctx.blockList), 0);
    svpForwardStores(&e.ctx);
    svpRemoveDeadWrites(&e.ctx);
    svpSinkStores(&e.ctx);
    svpSortStores(&e.ctx);
    svpScheduleList(&e.ctx);
  }
  SvpBuffer code;
  SvpBuffer::Init(&code, Heap(), 0);
  const size_t size = X86EncodeList(&e.ctx, &e.list, &code);
  X86PatchBranches(&e.ctx, &e.list);
  if (size == 0 || e.ctx.error != 0) {
    ADD_FAILURE() << "encoding failed";
    SvpBufferRelease(&code);
    return run;
  }
  void* page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    SvpBufferRelease(&code);
    return run;
  }
  std::memcpy(page, code.data, size);
  SvpBufferRelease(&code);
  if (mprotect(page, size, PROT_READ | PROT_EXEC) != 0) {
    munmap(page, size);
    return run;
  }
  auto* file = static_cast<uint8_t*>(std::aligned_alloc(64, kFileBytes));
  auto* state = static_cast<uint8_t*>(std::aligned_alloc(64, 4096));
  std::memset(file, 0, kFileBytes);
  std::memset(state, 0, 4096);
  std::memset(file + InternalRow(kX86AllOnesRow), 0xFF, 16);
  for (uint32_t r = 0; r < kRegisters; ++r) std::memcpy(file + HomeKey(r), start[r].data(), 16);
  for (int l = 0; l < 4; ++l) {
    const uint32_t m = inactive[l] ? 0xFFFFFFFFu : 0;
    std::memcpy(state + kSvpInactiveMaskOffset + 4 * l, &m, 4);
  }
  reinterpret_cast<Entry>(page)(file, state);
  run.regs.resize(kRegisters);
  for (uint32_t r = 0; r < kRegisters; ++r) std::memcpy(run.regs[r].data(), file + HomeKey(r), 16);
  std::free(file);
  std::free(state);
  munmap(page, size);
  run.ok = true;
  return run;
}

bool SameBits(uint32_t x, uint32_t y) { return x == y || (std::isnan(F(x)) && std::isnan(F(y))); }

TEST(X86RandomPrograms, AllocatedCodeComputesWhatTheProgramSays) {
  std::mt19937 rng(20261216);
  constexpr uint32_t kModels[] = {1, 7, 0x0905};
  for (int round = 0; round < (getenv("ROUNDS") ? atoi(getenv("ROUNDS")) : 60); ++round) {
    const auto steps = RandomProgram(rng, 20 + rng() % 120);
    std::vector<Vec> start(kRegisters);
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    for (Vec& v : start)
      for (uint32_t& l : v) l = B(value(rng));
    const Vec inactive{uint32_t(rng() % 2), uint32_t(rng() % 2), uint32_t(rng() % 2), uint32_t(rng() % 2)};
    std::vector<Vec> want = start;
    Evaluate(steps, want, inactive);
    for (uint32_t physical : {8u, 16u})
      for (bool passes : {false, true}) {
        const ProgramRun got = Execute(steps, physical, passes, kModels[round % 3], start, inactive);
        ASSERT_TRUE(got.ok) << "round " << round;
        // With the passes on, temporaries are dead at the end and may stay unwritten.
        const uint32_t compared = passes ? kOutputs : kRegisters;
        for (uint32_t r = 0; r < compared; ++r)
          for (int l = 0; l < 4; ++l)
            ASSERT_TRUE(SameBits(got.regs[r][l], want[r][l]))
                << "round " << round << " registers " << physical << " passes " << passes << " r" << r << " lane "
                << l << ": " << std::hex << got.regs[r][l] << " want " << want[r][l];
      }
  }
}

}  // namespace
}  // namespace orv::svp
