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

#include "svp/x86/tests/x86_test_support.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_opcode_table.h"

namespace orv::svp {
namespace {

using namespace x86test;

constexpr uint32_t kRegisters = 10;
// Registers 0-3 are outputs (the passes keep their stores), 4-9 temporaries.
constexpr uint32_t kOutputs = 4;

uint32_t HomeKey(uint32_t r) { return r < kOutputs ? kOutputBase + 16 * r : TempKey(r); }

enum class StepKind { Binary, Shuffle, AndNot, Copy };

struct Step {
  StepKind kind;
  uint32_t op;   // binary operation row
  uint32_t dst, a, b;
  uint32_t selector;
  bool inPlace;
  bool masked;   // inside run-time flow
};

constexpr uint32_t kBinaryOps[] = {53, 54, 55, 57, 58, 62, 64, 65};

std::vector<Step> RandomProgram(std::mt19937& rng, size_t length) {
  std::vector<Step> steps;
  bool masked = false;
  for (size_t i = 0; i < length; ++i) {
    if (rng() % 12 == 0) masked = !masked;
    Step s{};
    s.masked = masked;
    s.dst = rng() % kRegisters;
    s.a = rng() % kRegisters;
    s.b = rng() % kRegisters;
    switch (rng() % 6) {
      case 0: s.kind = StepKind::Shuffle; break;
      case 1: s.kind = StepKind::AndNot; break;
      case 2: s.kind = StepKind::Copy; break;
      default: s.kind = StepKind::Binary; break;
    }
    s.op = kBinaryOps[rng() % std::size(kBinaryOps)];
    constexpr uint32_t kSelectors[] = {0x00, 0x55, 0xAA, 0xFF, 0x1B, 0xE4, 0x4E, 0x93};
    s.selector = kSelectors[rng() % std::size(kSelectors)];
    s.inPlace = rng() % 2;
    steps.push_back(s);
  }
  return steps;
}

using Vec = std::array<uint32_t, 4>;

float F(uint32_t b) { return std::bit_cast<float>(b); }
uint32_t B(float f) { return std::bit_cast<uint32_t>(f); }

Vec Apply(uint32_t op, const Vec& x, const Vec& y) {
  Vec r{};
  for (int l = 0; l < 4; ++l) {
    const float a = F(x[l]), b = F(y[l]);
    switch (op) {
      case 53: r[l] = B(a + b); break;
      case 54: r[l] = B(a - b); break;
      case 55: r[l] = B(a * b); break;
      case 57: r[l] = a > b ? x[l] : y[l]; break;  // maxps keeps the source unless greater
      case 58: r[l] = a < b ? x[l] : y[l]; break;
      case 62: r[l] = x[l] & y[l]; break;
      case 64: r[l] = x[l] | y[l]; break;
      case 65: r[l] = x[l] ^ y[l]; break;
    }
  }
  return r;
}

Vec Shuffle(const Vec& x, const Vec& y, uint32_t sel) {
  return {x[sel & 3], x[(sel >> 2) & 3], y[(sel >> 4) & 3], y[(sel >> 6) & 3]};
}

// The IR evaluated lane by lane; inactive lanes of a masked step keep the
// register's old value.
void Evaluate(const std::vector<Step>& steps, std::vector<Vec>& regs, const Vec& inactive) {
  for (const Step& s : steps) {
    const Vec& a = regs[s.a];
    const Vec& b = regs[s.b];
    Vec r{};
    switch (s.kind) {
      case StepKind::Binary: r = Apply(s.op, a, b); break;
      case StepKind::Shuffle: r = s.inPlace ? Shuffle(a, a, s.selector) : Shuffle(a, b, s.selector); break;
      case StepKind::AndNot:
        for (int l = 0; l < 4; ++l) r[l] = ~a[l] & b[l];
        break;
      case StepKind::Copy: r = a; break;
    }
    for (int l = 0; l < 4; ++l)
      if (!s.masked || !inactive[l]) regs[s.dst][l] = r[l];
  }
}

// Emits the program as the generators would.
void Emit(Emitter& e, const std::vector<Step>& steps) {
  X86EmitContext& ctx = e.ctx;
  SvpRegAllocator& al = e.alloc;
  const uint32_t move = ctx.genericOps[kGenMove];
  bool masked = false;
  auto setFlow = [&](bool on) {
    svpAllocateBlock(&al);  // flow boundaries end a block
    const uint32_t pair[2] = {0, 2};
    std::memcpy(ctx.aux[kAuxIfStack].data, pair, 8);
    ctx.aux[kAuxIfStack].length = on ? 8 : 0;
    masked = on;
  };
  for (const Step& s : steps) {
    if (s.masked != masked) setFlow(s.masked);
    X86Operand a, b, t;
    svpLookupKey(&al, &a, HomeKey(s.a), false);
    svpLookupKey(&al, &b, HomeKey(s.b), false);
    svpAllocTempRegister(&al, &t, kSvpNoKey);
    Op(e, move, t, a);
    switch (s.kind) {
      case StepKind::Binary: Op(e, s.op, t, b); break;
      case StepKind::Shuffle:
        if (s.inPlace)
          X86EmitWithImm(&ctx, kX86OpShuffleMacro, t.reg, t.mode, 0, t.reg, t.mode, 0, s.selector, 0);
        else
          X86EmitWithImm(&ctx, kX86OpShuffleMacro, t.reg, t.mode, 0, b.reg, b.mode, b.disp, s.selector, 0);
        break;
      case StepKind::AndNot: Op(e, kX86OpAndNotMacro, t, b); break;
      case StepKind::Copy: break;
    }
    svpReleaseRegister(&al, a);
    svpReleaseRegister(&al, b);
    if (masked) {
      // Inside flow the destination's home takes the merge and no slot keeps
      // the unmerged value as current.
      svpForgetKey(&al, HomeKey(s.dst));
      svpStoreWithMask(&al, HomeOf(HomeKey(s.dst)), t);
      svpForgetKey(&al, HomeKey(s.dst));
    } else {
      svpBindRegister(&al, t, HomeKey(s.dst), true);
    }
  }
  svpAllocateBlock(&al);
}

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
  for (int round = 0; round < 60; ++round) {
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
