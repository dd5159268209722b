// Random straight-line programs of a small vector IR, emitted the way the
// generators emit (lookups, temporaries, bindings, masked stores inside
// run-time flow), allocated with 8 or 16 registers, tidied by the list passes
// or not, encoded as 64-bit code and run on this processor, and as 32-bit
// code (SSE2 and SSE only) under the CPU emulator when it is installed: the
// register file must equal the IR evaluated in C++, bit for bit.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "svp/x86/tests/x86_random_program.h"
#if ORV_HAVE_UNICORN
#include "svp/x86/tests/emu32.h"
#endif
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

struct Machine {
  bool is64;
  uint32_t features;  // 1: SSE only (32-bit code alone), 3: SSE2
  uint32_t physical;
};

ProgramRun Execute(const std::vector<Step>& steps, const Machine& m, bool passes, uint32_t model,
                   const std::vector<Vec>& start, const Vec& inactive) {
  ProgramRun run;
  Emitter e(m.is64, model, m.features);
  e.alloc.physicalCount = m.physical;
  if (m.is64) {
    // rdi the register file, rsi the batch state; rbx is kept.
    X86EmitDst(&e.ctx, kX86OpPush, kX86PtrEbx, R, 0);
    X86Emit(&e.ctx, kX86OpMov, kX86PtrEbx, R, 0, kX86PtrEdi, R, 0);
  } else {
    // ecx the register file, edx the batch state; ebx and esi are kept.
    X86EmitDst(&e.ctx, kX86OpPush, kX86PtrEbx, R, 0);
    X86EmitDst(&e.ctx, kX86OpPush, kX86PtrEsi, R, 0);
    X86Emit(&e.ctx, kX86OpMov, kX86PtrEbx, R, 0, kX86PtrEax + kX86Ecx, R, 0);
    X86Emit(&e.ctx, kX86OpMov, kX86PtrEsi, R, 0, kX86PtrEdx, R, 0);
  }
  Emit(e, steps);
  if (!m.is64) X86EmitDst(&e.ctx, kX86OpPop, kX86PtrEsi, R, 0);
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
  const std::vector<uint8_t> bytes(code.data, code.data + size);
  SvpBufferRelease(&code);
  if (size == 0 || e.ctx.error != 0) {
    ADD_FAILURE() << "encoding failed";
    return run;
  }
  std::vector<uint8_t> file(kFileBytes, 0), state(4096, 0);
  std::memset(file.data() + InternalRow(kX86AllOnesRow), 0xFF, 16);
  for (uint32_t r = 0; r < kRegisters; ++r) std::memcpy(file.data() + HomeKey(r), start[r].data(), 16);
  for (int l = 0; l < 4; ++l) {
    const uint32_t mask = inactive[l] ? 0xFFFFFFFFu : 0;
    std::memcpy(state.data() + kSvpInactiveMaskOffset + 4 * l, &mask, 4);
  }
  if (m.is64) {
    void* page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return run;
    std::memcpy(page, bytes.data(), size);
    if (mprotect(page, size, PROT_READ | PROT_EXEC) != 0) {
      munmap(page, size);
      return run;
    }
    auto* f = static_cast<uint8_t*>(std::aligned_alloc(64, kFileBytes));
    auto* st = static_cast<uint8_t*>(std::aligned_alloc(64, 4096));
    std::memcpy(f, file.data(), kFileBytes);
    std::memcpy(st, state.data(), 4096);
    reinterpret_cast<Entry>(page)(f, st);
    std::memcpy(file.data(), f, kFileBytes);
    std::free(f);
    std::free(st);
    munmap(page, size);
  } else {
#if ORV_HAVE_UNICORN
    if (!RunEmulated32(bytes, file, state)) {
      ADD_FAILURE() << "the emulator did not run the code to its return";
      return run;
    }
#else
    return run;
#endif
  }
  run.regs.resize(kRegisters);
  for (uint32_t r = 0; r < kRegisters; ++r) std::memcpy(run.regs[r].data(), file.data() + HomeKey(r), 16);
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
    std::vector<Machine> machines = {{true, 3, 8}, {true, 3, 16}};
#if ORV_HAVE_UNICORN
    if (round % 4 == 0) {
      machines.push_back({false, 3, 8});
      machines.push_back({false, 1, 8});
    }
#endif
    for (const Machine& m : machines)
      for (bool passes : {false, true}) {
        const ProgramRun got = Execute(steps, m, passes, kModels[round % 3], start, inactive);
        ASSERT_TRUE(got.ok) << "round " << round;
        // With the passes on, temporaries are dead at the end and may stay unwritten.
        const uint32_t compared = passes ? kOutputs : kRegisters;
        for (uint32_t r = 0; r < compared; ++r)
          for (int l = 0; l < 4; ++l)
            ASSERT_TRUE(SameBits(got.regs[r][l], want[r][l]))
                << "round " << round << (m.is64 ? " 64-bit" : " 32-bit") << " features " << m.features
                << " registers " << m.physical << " passes " << passes << " r" << r << " lane " << l << ": "
                << std::hex << got.regs[r][l] << " want " << want[r][l];
      }
  }
}

}  // namespace
}  // namespace orv::svp
