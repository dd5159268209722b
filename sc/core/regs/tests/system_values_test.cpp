/*
 * Checks the code that builds system values in the entry block: thread and group ids, size
 * registers, indices, the domain location and the default for uninitialised temporaries. Looking
 * up such a register emits its instructions; Machine then interprets the block on given hardware
 * inputs, and the test compares the channels left in the register. Instruction counts show where a
 * load or a buffer has to be shared. Sizes, options and the instruction count have to be set
 * before the first lookup, because the thread id mode is fixed there.
 */
#include "sc/core/regs/system_values.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <map>
#include <optional>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/ssa_lookup.h"
#include "sc/core/regs/tests/test_records.h"
#include "sc/core/regs/vreg.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;
using testing::TestChip;
using Vec = std::array<uint32_t, 4>;

constexpr uint32_t kITid = 83, kITidF = 84, kATid = 85, kATidF = 86, kTBid = 87;
constexpr int32_t kThreadRegister = 5;

using testing::TestRecord;
testing::TestRecords gSystemValueRecords;

// The IL translation's divide, as plain divide and remainder pseudo-ops.
DivideResult TestDivide(CFG* cfg, Block* block, VRegInfo* a, uint32_t as, VRegInfo* b, uint32_t bs) {
  Compiler* c = cfg->compiler;
  DivideResult r{FreshTemporary(c), FreshTemporary(c)};
  const uint32_t ops[2] = {IrOp::IrUDivPreVn, IrOp::IrUModPreVn};
  VRegInfo* out[2] = {r.quotient, r.remainder};
  for (uint32_t i = 0; i < 2; ++i) {
    IRInst* inst = NewIRInst(ops[i], c);
    inst->ops[0].reg = out[i];
    inst->ops[0].swizzle = kWriteX;
    inst->ops[1].reg = a;
    inst->ops[1].swizzle = as;
    inst->ops[2].reg = b;
    inst->ops[2].swizzle = bs;
    // The operands are filled in by hand, so the definition has to be added to the register
    // explicitly as well.
    out[i]->AddDef(inst, c);
    block->Append(inst);
  }
  return r;
}
const DivideExpansion kDivide = {TestDivide};

// Supplies what the id code needs: value records, a divide expansion, a thread register and a wave
// size of 64, to which whole-dispatch indices are aligned. Tests override single fields before the
// first lookup.
struct SysFixture : CfgFixture {
  SysFixture() {
    cfg->stage = 3;
    c->valueNumbering = &gSystemValueRecords;
    cfg->divide = &kDivide;
    chip().config.threadIndexRegister = kThreadRegister;
    chip().config.wavefrontSize = 64;
    testing::gRecordsMade = 0;
  }
  TestChip& chip() { return *static_cast<TestChip*>(c->chip); }
  void Group(int32_t x, int32_t y, int32_t z) {
    cfg->groupSize[0] = x;
    cfg->groupSize[1] = y;
    cfg->groupSize[2] = z;
    // The product is stored next to the sizes, so the two must be set together.
    cfg->groupSizeProduct = x * y * z;
  }
  void Option(sc::Option option) { testing::SetOption(c, option); }
  uint32_t Count(uint32_t opcode) const {
    uint32_t n = 0;
    for (IRInst* i = entry->FirstInst(); i; i = entry->NextInst(i)) n += i->Opcode() == opcode;
    return n;
  }
};

// Runs the entry block with the physical thread register, the grid-size and
// the group-size loads given, and answers each register's channels.
struct Machine {
  Vec physical{};
  Vec grid{};
  Vec group{};
  std::map<const VRegInfo*, Vec> regs;

  uint32_t Source(const IRInst* inst, uint32_t i, uint32_t p) {
    const VRegInfo* reg = inst->GetOperandReg(i);
    const uint32_t ch = ChannelByte(inst->GetOperandSwizzle(i), p);
    // A missing register or a select beyond w gives a marker value, so an unexpected read shows in
    // the result.
    if (!reg || ch > 3) return 0xdeadu;
    // Literals are read from their definition, because Run doesn't execute constant loads.
    if (reg->kind == 13) {
      const auto* def = reinterpret_cast<const IRInst*>(reg->defs.vector->data[0]);
      return GetConstComponent(def, ch);
    }
    return regs[reg][ch];
  }

  void Run(Block* b) {
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      VRegInfo* dest = inst->GetOperandReg(0);
      Vec out{};
      // The four positions are computed before anything is written, so an instruction may
      // overwrite its own source.
      for (uint32_t p = 0; p < 4; ++p) {
        const uint32_t a = Source(inst, 1, p);
        const uint32_t d = Source(inst, 2, p);
        switch (inst->Opcode()) {
          case 119: out[p] = physical[p]; break;
          case 278:
          case 267:
            // The offset operand picks the data: zero reads the grid size, anything else the group
            // size. Its place differs between the two load opcodes.
            out[p] = Source(inst, inst->Opcode() == IrOp::IrLdBuffer ? 1 : 2, p) ? group[p] : grid[p];
            break;
          case 48: out[p] = a; break;
          // Division by zero gives all ones here, and the remainder below gives the dividend.
          case 440: out[p] = d ? a / d : 0xffffffffu; break;
          case 441: out[p] = d ? a % d : a; break;
          case 242: out[p] = a * d; break;
          case 189: out[p] = a + d; break;
          case 17: {
            const float x = std::bit_cast<float>(a) * (inst->GetOperandNeg(1) ? -1.0f : 1.0f);
            out[p] = std::bit_cast<uint32_t>(x + std::bit_cast<float>(d));
            break;
          }
          default: dest = nullptr; break;
        }
      }
      if (!dest) continue;
      for (uint32_t ch = 0; ch < 4; ++ch) {
        if (inst->GetWriteMaskByte(ch) == 0) regs[dest][ch] = out[ch];
      }
    }
  }
};

VRegInfo* Id(SysFixture& f, uint32_t kind) { return VregFindOrCreate(f.c, kind, 0, 0); }

Vec Eval(SysFixture& f, VRegInfo* reg, Vec physical, Vec grid = {}, Vec group = {}) {
  // A new machine runs the whole block each time, so no register value carries over between
  // evaluations.
  Machine m;
  m.physical = physical;
  m.grid = grid;
  m.group = group;
  m.Run(f.entry);
  return m.regs[reg];
}

TEST(SystemValues, ThreadIdInGroupSplitsTheFlatIndex) {
  struct Case {
    int32_t g[3];
    int32_t instsSoFar;  // below 600: the wave-aligned index is divided
  };
  const Case cases[] = {
      {{8, 8, 1}, 0}, {{8, 8, 1}, 600}, {{64, 1, 1}, 0}, {{64, 1, 1}, 600}, {{4, 4, 4}, 0}, {{5, 3, 2}, 0},
  };
  for (const Case& k : cases) {
    SysFixture f;
    f.Group(k.g[0], k.g[1], k.g[2]);
    // Set before the lookup, which picks the mode: below 600 gives mode 1, from 600 on mode 2.
    f.c->nextInstId = k.instsSoFar;
    VRegInfo* tid = Id(f, kITid);
    EXPECT_EQ(f.cfg->threadIdMode, k.instsSoFar < 600 ? 1 : 2);
    const uint32_t product = static_cast<uint32_t>(k.g[0] * k.g[1] * k.g[2]);
    // In mode 1 three whole groups come first, each rounded up to 64: a 5x3x2 group has 30 threads
    // but takes 64 indices, so flat 7 is raw 199. The emitted code has to take that offset off
    // again.
    for (uint32_t flat = 0; flat < product; flat += 7) {
      // Mode 1 reads the index of the whole dispatch: wave-aligned groups.
      const uint32_t raw = k.instsSoFar < 600 ? 3 * ((product + 63) & ~63u) + flat : flat;
      const Vec v = Eval(f, tid, {raw, 0, 0, 0});
      const uint32_t gx = static_cast<uint32_t>(k.g[0]), gy = static_cast<uint32_t>(k.g[1]);
      // x runs fastest, then y, then z, and w repeats z. In a 5x3x2 group, flat 28 is x 28 % 5 =
      // 3, y 5 % 3 = 2 and z 28 / 15 = 1.
      const Vec want = {flat % gx, flat / gx % gy, k.g[2] > 1 ? flat / (gx * gy) : 0, k.g[2] > 1 ? flat / (gx * gy) : 0};
      EXPECT_EQ(v, want) << k.g[0] << "x" << k.g[1] << "x" << k.g[2] << " flat " << flat;
    }
  }
}

TEST(SystemValues, ThreadIdModeFollowsInstructionCountOptionsAndChip) {
  struct Case {
    int32_t instsSoFar;
    std::optional<Option> option;
    bool direct;
    int32_t mode;
  };
  // The rows show the precedence: an option beats the instruction count, and a chip with direct
  // ids beats the option.
  const Case cases[] = {
      {599, std::nullopt, false, 1},
      {600, std::nullopt, false, 2},
      {0, Option::ThreadIdsDirect, false, 2},
      {900, Option::ThreadIdsLoaded, false, 1},
      {0, std::nullopt, true, 3},
      {900, Option::ThreadIdsLoaded, true, 3},
  };
  for (const Case& k : cases) {
    SysFixture f;
    f.Group(8, 8, 1);
    f.c->nextInstId = k.instsSoFar;
    if (k.option) f.Option(*k.option);
    f.chip().config.directThreadIds = k.direct;
    EXPECT_EQ(ThreadIdMode(f.cfg), k.mode) << k.instsSoFar << " " << (k.option ? OptionNumber(*k.option) : 0u);
    // Ids built later must read the thread register the same way as earlier ones, so a higher
    // count must not change the mode.
    f.c->nextInstId = 5000;
    EXPECT_EQ(ThreadIdMode(f.cfg), k.mode);  // fixed at the first use
  }
}

TEST(SystemValues, ThreadIdsShareOneMarkedLoadOfTheThreadRegister) {
  SysFixture f;
  f.Group(8, 8, 1);
  Id(f, kITid);
  Id(f, kATid);
  EXPECT_EQ(f.Count(IrOp::IrLoadTemp), 1u);
  IRInst* load = f.entry->FirstInst();
  while (load && load->Opcode() != IrOp::IrLoadTemp) load = f.entry->NextInst(load);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->GetOperandReg(0), f.cfg->regTable->Find(19, kThreadRegister, 0));
  EXPECT_EQ(load->OpWord(9), 1u);
  EXPECT_EQ(load->OpWord(12) & 0xffu, 1u);
  // An index class reuses the load of the same register.
  VregFindOrCreate(f.c, 16, kThreadRegister, 0);
  EXPECT_EQ(f.Count(IrOp::IrLoadTemp), 1u);
}

TEST(SystemValues, NoPhysicalThreadRegisterFailsWith18) {
  SysFixture f;
  f.chip().config.threadIndexRegister = -1;
  EXPECT_EQ(f.c->RunArmed([&] { Id(f, kITid); }), 18);
}

TEST(SystemValues, FlattenedIdsFromHardwareIdsPerDimension) {
  SysFixture f;
  f.chip().config.directThreadIds = true;
  f.Group(4, 2, 3);
  VRegInfo* flat = Id(f, kITidF);
  const Vec v = Eval(f, flat, {3, 1, 2, 0});
  // x + y * 4 + z * 4 * 2, which is 23. The group size is known, so no size register is made.
  EXPECT_EQ(v[0], 3u + 1 * 4 + 2 * 8);
  EXPECT_EQ(f.cfg->groupSizeReg, nullptr);
}

TEST(SystemValues, UnknownGroupSizeReadsTheGroupSizeRegisterOnce) {
  SysFixture f;
  f.chip().config.directThreadIds = true;
  // No group or grid size was set, so both have to be read at run time.
  VRegInfo* flat = Id(f, kITidF);
  VRegInfo* abs = Id(f, kATidF);
  ASSERT_NE(f.cfg->groupSizeReg, nullptr);
  ASSERT_NE(f.cfg->gridSizeReg, nullptr);
  EXPECT_EQ(f.Count(IrOp::IrLdBuffer), 2u);  // one load per size register
  const Vec group = {4, 2, 3, 0};
  const Vec grid = {2, 2, 5, 0};
  // The w channel carries the number of threads in a group, 4 * 2 * 3.
  EXPECT_EQ(Eval(f, f.cfg->groupSizeReg, {}, grid, group)[3], 24u);
  EXPECT_EQ(Eval(f, flat, {3, 1, 2, 0}, grid, group)[0], 3u + 1 * 4 + 2 * 8);
  // This chip has one physical register for every id: the group id is
  // (3, 1, 2) too, flat 3 + 1 * 2 + 2 * 4 = 13 over the grid.
  EXPECT_EQ(Eval(f, abs, {3, 1, 2, 0}, grid, group)[0], 13u * 24 + 23);
}

TEST(SystemValues, AbsoluteThreadIdAddsTheGroupOffset) {
  SysFixture f;
  f.Group(8, 8, 1);
  f.cfg->gridSize[0] = 4;
  f.cfg->gridSize[1] = 4;
  f.cfg->gridSize[2] = 1;
  VRegInfo* abs = Id(f, kATid);
  // Group 6 of the grid (x 2, y 1), thread 21 of the group (x 5, y 2).
  const Vec v = Eval(f, abs, {6 * 64 + 21, 0, 0, 0});
  // Each axis is the group id times the group size plus the thread id, so x is 21 and y is 10.
  EXPECT_EQ(v[0], 2u * 8 + 5);
  EXPECT_EQ(v[1], 1u * 8 + 2);
  EXPECT_EQ(v[2], 0u);
}

TEST(SystemValues, GroupIdOverAnUnknownGridUsesTheDivideExpansion) {
  SysFixture f;
  f.Group(8, 8, 1);
  f.c->nextInstId = 600;  // flattened ids read directly
  VRegInfo* group = Id(f, kTBid);
  // An unset grid size is marked as 65536 once it has been asked for, and gridSizeReg carries the
  // size read at run time.
  EXPECT_EQ(f.cfg->gridSize[0], 65536);
  ASSERT_NE(f.cfg->gridSizeReg, nullptr);
  const Vec v = Eval(f, group, {17, 0, 0, 0}, {5, 3, 2, 0});
  EXPECT_EQ(v, (Vec{2, 3, 0, 0}));

  SysFixture g;
  // Without the divide expansion a division by a run-time size can't be built, so the compile ends
  // with an internal error.
  g.cfg->divide = nullptr;
  g.c->nextInstId = 600;
  EXPECT_EQ(g.c->RunArmed([&] { Id(g, kTBid); }), kStatusInternal);
}

TEST(SystemValues, ScalarBackEndReadsSizesFromTheDriverBuffer) {
  SysFixture f;
  f.chip().config.scalarBackEnd = true;
  f.chip().config.driverCbId = 7;
  VRegInfo* size = f.cfg->GetGroupSizeReg();
  EXPECT_EQ(f.cfg->GetGroupSizeReg(), size);
  VRegInfo* grid = f.cfg->GetGridSizeReg();
  EXPECT_EQ(f.Count(IrOp::IrMemInit), 1u);  // the buffer is defined once
  EXPECT_EQ(f.Count(IrOp::IrCbLoad), 2u);
  // Different grid and group values show that each register reads its own part of the shared
  // buffer; w is again the product, 24.
  EXPECT_EQ(Eval(f, size, {}, {9, 9, 9, 9}, {2, 3, 4, 0})[3], 24u);
  EXPECT_EQ(Eval(f, grid, {}, {9, 8, 7, 0}, {2, 3, 4, 0}), (Vec{9, 8, 7, 0}));
}

Vec Floats(float x, float y, float z, float w) {
  return {std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y), std::bit_cast<uint32_t>(z), std::bit_cast<uint32_t>(w)};
}

TEST(SystemValues, IndicesCopyTheirHardwareRegister) {
  SysFixture f;
  // The two kinds name the same hardware register 3, so both copies must come from one load.
  VRegInfo* vertex = VregFindOrCreate(f.c, 16, 3, 0);
  VRegInfo* quad = VregFindOrCreate(f.c, 18, 3, 0);
  // One load of physical register 3, ahead of everything else.
  EXPECT_EQ(f.Count(IrOp::IrLoadTemp), 1u);
  IRInst* load = f.entry->FirstInst();
  while (load && load->Opcode() != IrOp::IrLoadTemp) load = f.entry->NextInst(load);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->GetOperandReg(0), f.c->cfg->regTable->Find(19, 3, 0));
  EXPECT_EQ(Eval(f, vertex, {7, 8, 9, 10}), (Vec{7, 8, 9, 10}));
  EXPECT_EQ(Eval(f, quad, {7, 8, 9, 10}), (Vec{7, 8, 9, 10}));
}

TEST(SystemValues, DomainLocationCompletesTheThirdCoordinate) {
  SysFixture f;
  VRegInfo* loc = VregFindOrCreate(f.c, 105, 0, 0);
  const Vec v = Eval(f, loc, Floats(0.25f, 0.5f, 9.0f, 0.0f));
  EXPECT_EQ(std::bit_cast<float>(v[0]), 0.25f);
  EXPECT_EQ(std::bit_cast<float>(v[1]), 0.5f);
  // The third coordinate is 1 - 0.25 - 0.5; the 9.0 in the hardware register must not come
  // through.
  EXPECT_EQ(std::bit_cast<float>(v[2]), 0.25f);
}

TEST(SystemValues, UninitialisedTemporariesShareOneDefaultValue) {
  SysFixture f;
  // Policy 1 asks for 0.0, 2 for 1.0, and 0 leaves the channel undefined, as w is here.
  f.cfg->defaultPolicy[0] = 1;
  f.cfg->defaultPolicy[1] = 2;
  f.cfg->defaultPolicy[2] = 1;
  f.cfg->defaultPolicy[3] = 0;
  Block* b = f.Plain();
  VRegInfo* r1 = VregFindOrCreate(f.c, 0, 4, 0);
  VRegInfo* r2 = VregFindOrCreate(f.c, 0, 9, 0);
  CurrentValue* v1 = LookupCurrentDef(r1, b, f.c);
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(LookupCurrentDef(r1, b, f.c), v1);
  // A different register gets the same record, so the default is built once and shared.
  EXPECT_EQ(LookupCurrentDef(r2, b, f.c), v1);
  EXPECT_EQ(f.Count(IrOp::IrMovFloat), 1u);
  EXPECT_EQ(f.Count(IrOp::IrUndefined), 1u);
  IRInst* mov = reinterpret_cast<TestRecord*>(v1)->inst;
  EXPECT_EQ(mov, f.cfg->defaultValueInst);
  EXPECT_EQ(mov->block, f.entry);
  // The XOR turns a mask writing w alone into one writing x, y and z.
  EXPECT_EQ(mov->GetWriteMask(), kWriteW ^ 0x01010101u);  // w undefined: kept
  ASSERT_NE(mov->GetPredicateSource(), nullptr);
  // The masked w comes from the undefined value, which is attached as the predicate source.
  EXPECT_EQ(mov->GetPredicateSource()->Opcode(), IrOp::IrUndefined);
  for (uint32_t p = 0; p < 3; ++p) {
    const auto* lit = reinterpret_cast<const IRInst*>(mov->GetOperandReg(1)->defs.vector->data[0]);
    const uint32_t ch = ChannelByte(mov->GetOperandSwizzle(1), p);
    EXPECT_EQ(std::bit_cast<float>(GetConstComponent(lit, ch)), p == 1 ? 1.0f : 0.0f);
  }
  EXPECT_EQ(mov->ops[0].number, mov->id);
  EXPECT_EQ(mov->ops[0].kind, 0u);
}

TEST(SystemValues, FullyDefinedDefaultNeedsNoUndefinedValue) {
  SysFixture f;
  for (uint32_t& w : f.cfg->defaultPolicy) w = 1;
  CurrentValue* v = f.cfg->DefaultTempValue(f.entry, nullptr);
  ASSERT_NE(v, nullptr);
  // With no channel left undefined, the move writes the full mask and has no gap to fill.
  EXPECT_EQ(f.Count(IrOp::IrUndefined), 0u);
  EXPECT_EQ(f.cfg->defaultValueInst->GetWriteMask(), kWriteAll);
  EXPECT_EQ(f.cfg->DefaultTempValue(f.entry, nullptr), v);
}

}  // namespace
}  // namespace orv::sc
