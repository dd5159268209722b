#include "sc/opt/inputs/pixel_inputs.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sc/core/arena_bits.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kParameter = 41;  // PIVO
constexpr uint32_t kAux = 20;        // AP
constexpr uint32_t kFog = 27;        // INFOG
constexpr uint32_t kCentroid0 = 25;  // INC0
constexpr uint32_t kLdsParam = 103;

// A chip with special inputs, its limits, and the declarations it receives.
class InputChip : public TestChip {
 public:
  InputChip(Compiler* c) : TestChip(c, ChipConfig{}) {}
  bool special = false;
  int32_t specialLimit = 16;
  int32_t outputRecords = 1;
  std::vector<std::array<int32_t, 11>> declared;
  bool HasFeatureN() override { return special; }
  int32_t GetConstantC(Compiler*) override { return specialLimit; }
  int32_t GetOutputRecordCount() override { return outputRecords; }
  void DeclareOutput(const int32_t* v, CFG*) override {
    std::array<int32_t, 11> row;
    for (int i = 0; i < 11; ++i) row[i] = v[i];
    declared.push_back(row);
  }
};

struct Inputs : CfgFixture {
  InputChip chip{c};
  HwLimits* saved;
  explicit Inputs(int32_t registers, uint32_t freeMask = 0xffffffffu) {
    saved = c->chip;
    c->chip = &chip;
    chip.numGprsOverride = registers;
    cfg->stage = 1;
    cfg->freeRegisters = BitVector::Create(64, c->arenas[1]);
    cfg->allocatableRegisters = BitVector::Create(64, c->arenas[1]);
    for (uint32_t r = 0; r < 32; ++r) {
      BitVectorSet(cfg->allocatableRegisters, r);
      if (freeMask >> r & 1) BitVectorSet(cfg->freeRegisters, r);
    }
  }
  ~Inputs() { c->chip = saved; }

  IRInst* Declare(uint32_t kind, int32_t number, uint32_t mask = kWriteAll) {
    IRInst* d = NewIRInst(IrOp::IrLoadInterp, c);
    d->ops[0].kind = kind;
    d->ops[0].number = number;
    d->ops[0].swizzle = mask;
    entry->InsertDeclaration(d);
    return d;
  }
  int32_t Run() {
    return c->RunArmed([&] { AssignPixelInputs(cfg); });
  }
};

TEST(AssignPixelInputs, PlainInputsTakeTheLowestFreeRegistersInOrder) {
  Inputs f(8, ~0x2u);  // register 1 is taken
  IRInst* aux = f.Declare(kAux, 0);
  IRInst* fog = f.Declare(kFog, 0);
  IRInst* a = f.Declare(kParameter, 0);
  IRInst* b = f.Declare(kParameter, 1);
  ASSERT_EQ(f.Run(), 0);
  // Plain ones first, then fog, then the aux input.
  EXPECT_EQ(a->ops[0].number, 0);
  EXPECT_EQ(b->ops[0].number, 2);
  EXPECT_EQ(fog->ops[0].number, 3);
  EXPECT_EQ(aux->ops[0].number, 4);
  for (IRInst* d : {a, b, fog, aux}) {
    EXPECT_EQ(d->ops[0].kind, 0u);
    EXPECT_TRUE(d->flags[0] & kInstFixedDest);
    EXPECT_FALSE(f.cfg->IsRegisterFree(d->ops[0].number));
  }
  EXPECT_EQ(f.cfg->inputMask, 0x1du);
  EXPECT_EQ(f.cfg->inputLayout.highestPixelInput, 4);
  EXPECT_TRUE(f.chip.declared.empty());
}

TEST(AssignPixelInputs, APreassignedInputKeepsItsRegisterAndTheOthersStillStartLow) {
  Inputs f(8);
  IRInst* fixed = f.Declare(kParameter, 0);
  fixed->flags[0] |= kInstFixedDest;
  fixed->ops[0].kind = 0;
  fixed->ops[0].number = 5;
  IRInst* other = f.Declare(kParameter, 1);
  ASSERT_EQ(f.Run(), 0);
  EXPECT_EQ(fixed->ops[0].number, 5);
  EXPECT_EQ(other->ops[0].number, 0);
  EXPECT_EQ(f.cfg->inputMask, 0x21u);
}

TEST(AssignPixelInputs, FailuresStopTheCompileWithTheirStatus) {
  {
    // One register fewer than inputs.
    Inputs f(2);
    for (int i = 0; i < 3; ++i) f.Declare(kParameter, i);
    EXPECT_EQ(f.Run(), 21);
  }
  {
    // A register fixed before outside every register set.
    Inputs f(8);
    IRInst* fixed = f.Declare(kParameter, 0);
    fixed->flags[0] |= kInstFixedDest;
    fixed->ops[0].kind = 0;
    fixed->ops[0].number = -1;
    EXPECT_EQ(f.Run(), 21);
  }
}

// A special input: a parameter with tagged channels of a non-plain
// component kind, or a centroid input (special whatever its tags).
IRInst* SpecialDeclaration(Inputs& f, int32_t number, bool tagged) {
  const uint32_t kind = tagged ? kParameter : kCentroid0;
  IRInst* d = f.Declare(kind, number, 0x01000000);  // x, y, z written
  d->OpWord(kWordFormat) = kind;
  for (uint32_t ch = 0; ch < 3; ++ch) SetComponentInfo4(d, ch, tagged ? 1 : 0, 7, ch == 2 ? 4 : 3);
  return d;
}

TEST(AssignPixelInputs, SpecialInputsAreNumberedByTheirTagAndDeclaredByChannelGroup) {
  Inputs f(8);
  f.chip.special = true;
  IRInst* d = SpecialDeclaration(f, 0, true);
  ASSERT_EQ(f.Run(), 0);
  EXPECT_EQ(d->ops[0].number, 3);
  EXPECT_EQ(d->ops[0].kind, kLdsParam);
  EXPECT_TRUE(f.cfg->IsRegisterFree(3));  // not a general register
  // x and y share kind and value: one group; z is its own.
  ASSERT_EQ(f.chip.declared.size(), 2u);
  EXPECT_EQ(f.chip.declared[0][0], 3);
  EXPECT_EQ(f.chip.declared[0][7], 0x3);
  EXPECT_EQ(f.chip.declared[1][7], 0x4);
  // A parameter is declared under its register; its mode is that number.
  EXPECT_EQ(f.chip.declared[0][8], 3);
  EXPECT_EQ(f.chip.declared[0][2], 3);
}

TEST(AssignPixelInputs, CentroidInputsMapTheirNumberToTheirMode) {
  Inputs f(8);
  f.chip.special = true;
  IRInst* d = f.Declare(kCentroid0, 1, 0x01010100);  // x written
  d->OpWord(kWordFormat) = kCentroid0;
  SetComponentInfo4(d, 0, 1, 7, 5);
  ASSERT_EQ(f.Run(), 0);
  ASSERT_EQ(f.chip.declared.size(), 1u);
  EXPECT_EQ(f.chip.declared[0][0], 5);  // the tagged channel's value
  EXPECT_EQ(f.chip.declared[0][2], 2);  // INC0 number 1
  EXPECT_EQ(f.chip.declared[0][8], 1);
}

TEST(AssignPixelInputs, SpecialInputWithoutATaggedChannelOrOverTheLimitFails) {
  {
    // No register to read from: never a register of -1.
    Inputs f(8);
    f.chip.special = true;
    SpecialDeclaration(f, 0, false);
    EXPECT_EQ(f.Run(), 1);
    EXPECT_EQ(f.cfg->inputMask, 0u);
  }
  {
    Inputs f(8);
    f.chip.special = true;
    f.chip.specialLimit = 3;
    SpecialDeclaration(f, 0, true);
    EXPECT_EQ(f.Run(), 1);
  }
}

}  // namespace
}  // namespace orv::sc::testing
