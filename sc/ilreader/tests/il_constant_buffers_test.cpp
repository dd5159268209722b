// Memory sources through the driver: constant buffers one- and
// two-dimensional, indexed temporary arrays, private and global arrays.
#include "sc/ilreader/il_constant_buffers.h"

#include <gtest/gtest.h>

#include "sc/core/sc_interface.h"
#include "sc/core/stage_output_record.h"
#include "sc/core/tests/test_chip.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/il_constant_registers.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/tests/il_translate_fixture.h"

namespace orv::sc::testing {
namespace {

// Set in the chip's flag word, it makes buffer reads become IrCbLoad; without it they become
// constant registers.
constexpr uint32_t kChipFlagTwoDimensionalCb = 0x8;

// A translation fixture with a client handle attached. All output slots share one record, so a
// test can read what was reported whichever stage slot was used. The chip settings wait in
// chipSetup until a translation runs, which is why tests may replace them after construction.
struct CbFixture : IlTranslateFixture {
  SCHandle handle{};
  SCCompileOutput out{};
  CbFixture(bool twoDimensional, int32_t limit) {
    for (auto& slot : handle.outputSlots) slot = &out;
    c->handle = &handle;
    // Captures by copy because the function runs after the constructor's parameters are gone.
    chipSetup = [=](HwLimits& chip) {
      if (twoDimensional) chip.flagWord |= kChipFlagTwoDimensionalCb;
      static_cast<TestChip&>(chip).config.constBufferIdLimit = limit;
      static_cast<TestChip&>(chip).config.objectCbId = 3;
    };
  }
  // The handle is a member of this derived fixture and is destroyed before the base part, so the
  // context must drop its pointer first.
  ~CbFixture() { c->handle = nullptr; }
};

TEST(IlConstantBuffers, TwoDimensionalConstantBufferLoads) {
  CbFixture f(true, 16);
  // The load fetches the whole row into r0:-32 and the source swizzle is applied by the move after
  // it, not by the load. In r65:2 the number after the colon is the buffer id, and the index 5
  // travels through a literal and an address temporary.
  ASSERT_EQ(f.Translate("mov r0, cb[2][5].yxzw"), 0);
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "  IrLoadConst r13:-1.xyzw = (5, _, _, _)\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:-1.xyzw, r13:-1.xxxx\n"
            "  IrCbLoad r0:-32.xyzw, r65:2.xyzw, r0:-1.xxxx\n"
            "  IrMovFloat r0:0.xyzw, r0:-32.yxzw\n"
            "EXIT:\n");
  f.ExpectValid();
  // Any two-dimensional constant operand marks every buffer.
  EXPECT_EQ(f.out.usedConstBuffers, 0x7FFFu);
}

TEST(IlConstantBuffers, FlatConstantBufferBecomesConstantRegister) {
  CbFixture f(false, 16);
  ASSERT_EQ(f.Translate("mov r0, cb2[5]"), 0);
  // In r2:5 the 2 is the register kind, not the buffer: cb0[3] further down lists as r2:3. The
  // definition has no value tail because no client constant was supplied.
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "  IrLoadConst r2:5.xyzw\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:0.xyzw, r2:5.xyzw\n"
            "EXIT:\n");
  f.ExpectValid();
}

TEST(IlConstantBuffers, BufferPastTheChipLimitFailsWithStatus1) {
  CbFixture f(true, 2);
  // The limit is exclusive: id 2 fails with a limit of 2 and passes with a limit of 3.
  EXPECT_EQ(f.Translate("mov r0, cb2[5]"), 1);
  CbFixture ok(true, 3);
  EXPECT_EQ(ok.Translate("mov r0, cb2[5]"), 0);
}

// The array family picks the register kind (63 for x, 80 for g, 79 for p) and the number after it
// is the array's. For g the index is scaled by 4, so 5 becomes 20. With r1.y+2 the sum is formed
// in y, the channel the index was read from, and a move then spreads it so that the load can take
// its address from x.
TEST(IlConstantBuffers, IndexedArrays) {
  struct Case {
    const char* il;
    const char* ir;
    // True when the index has a register part; the array's number, 0 here, must then be recorded
    // in relativeArrays.
    bool relative;
  };
  // The test chip folds no address into a load: each goes through a move.
  for (const Case& k : {
           Case{"mov r0, x0[5]",
                "ENTRY:\n"
                "  IrLoadConst r13:-1.xyzw = (5, _, _, _)\n"
                "SIMPLE:\n"
                "  IrMovFloat r0:-1.xyzw, r13:-1.xxxx\n"
                "  IrScratchLoad r0:-32.xyzw, r63:0.xyzw, r0:-1.xxxx\n"
                "  IrMovFloat r0:0.xyzw, r0:-32.xyzw\n"
                "EXIT:\n",
                false},
           // Global arrays are addressed in bytes.
           Case{"mov r0, g[5]",
                "ENTRY:\n"
                "  IrLoadConst r13:-1.xyzw = (20, _, _, _)\n"
                "SIMPLE:\n"
                "  IrMovFloat r0:-1.xyzw, r13:-1.xxxx\n"
                "  IrScratchLoad r0:-32.xyzw, r80:0.xyzw, r0:-1.xxxx\n"
                "  IrMovFloat r0:0.xyzw, r0:-32.xyzw\n"
                "EXIT:\n",
                false},
           Case{"mov r0, p[5]",
                "ENTRY:\n"
                "  IrLoadConst r13:-1.xyzw = (5, _, _, _)\n"
                "SIMPLE:\n"
                "  IrMovFloat r0:-1.xyzw, r13:-1.xxxx\n"
                "  IrScratchLoad r0:-32.xyzw, r79:0.xyzw, r0:-1.xxxx\n"
                "  IrMovFloat r0:0.xyzw, r0:-32.xyzw\n"
                "EXIT:\n",
                false},
           Case{"mov r0, x0[r1.y+2]",
                "ENTRY:\n"
                "  IrLoadConst r13:-1.xyzw = (2, _, _, _)\n"
                "SIMPLE:\n"
                "  IrAddInt r0:-1._y__, r0:1.yyyy, r13:-1.xxxx\n"
                "  IrMovFloat r0:-2.xyzw, r0:-1.yyyy\n"
                "  IrScratchLoad r0:-32.xyzw, r63:0.xyzw, r0:-2.xxxx\n"
                "  IrMovFloat r0:0.xyzw, r0:-32.xyzw\n"
                "EXIT:\n",
                true},
       }) {
    // A fresh fixture for each case restarts the temporaries at -1 and the load results at -32,
    // which the expected text depends on.
    CbFixture f(true, 16);
    ASSERT_EQ(f.Translate(k.il), 0) << k.il;
    EXPECT_EQ(f.Listing(), k.ir) << k.il;
    f.ExpectValid();
    const std::vector<uint32_t> relative = k.relative ? std::vector<uint32_t>{0} : std::vector<uint32_t>{};
    EXPECT_EQ(f.translator->build.relativeArrays, relative) << k.il;
  }
}

TEST(IlConstantBuffers, ThisReadsTheDriverBuffer) {
  CbFixture f(true, 16);
  // The object buffer id 3 from the fixture's setup shows up as r65:3; from there on it is an
  // ordinary buffer load.
  ASSERT_EQ(f.Translate("mov r0, this[1]"), 0);
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "  IrLoadConst r13:-1.xyzw = (1, _, _, _)\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:-1.xyzw, r13:-1.xxxx\n"
            "  IrCbLoad r0:-32.xyzw, r65:3.xyzw, r0:-1.xxxx\n"
            "  IrMovFloat r0:0.xyzw, r0:-32.xyzw\n"
            "EXIT:\n");
  f.ExpectValid();
  // A chip that names no object buffer refuses it like any buffer past its range.
  CbFixture none(true, 16);
  // Replacing chipSetup drops all the constructor's settings, so the two-dimensional flag asked
  // for above is not set here either.
  none.chipSetup = [](HwLimits& chip) { static_cast<TestChip&>(chip).config.constBufferIdLimit = 16; };
  EXPECT_EQ(none.Translate("mov r0, this[1]"), 1);
}

TEST(IlConstantBuffers, ClientConstantsBecomeKnownValues) {
  CbFixture f(false, 16);
  SCCompileInput input{};
  // The entry for register 3 of buffer 0 matches the read below and its four floats become the
  // literal's known channels.
  const SCConstFloatEntry floats[] = {{0, 3, {1.0f, 2.0f, 3.0f, 4.0f}}, {0, 9, {5.0f, 5.0f, 5.0f, 5.0f}}};
  input.floatTables[1] = floats;  // set 1: pixel shaders
  input.floatCounts[1] = 2;
  // The slots must be filled before Translate, which takes the constants while it builds the
  // registers.
  for (auto& slot : f.handle.inputSlots) slot = &input;
  ASSERT_EQ(f.Translate("mov r0, cb0[3]"), 0);
  // c9 is not read: no register is made for it.
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "  IrLoadConst r2:3.xyzw = (1, 2, 3, 4)\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:0.xyzw, r2:3.xyzw\n"
            "EXIT:\n");
  f.ExpectValid();
}

TEST(IlConstantBuffers, KnownLiteralValues) {
  IlTranslateFixture f;
  // A minimal body, so that the listing shows little besides the literals added to the entry block
  // afterwards.
  ASSERT_EQ(f.Translate("mov r0, r1"), 0);
  const uint32_t floats[4] = {0x3F800000u, 0x40000000u, 0, 0};
  const uint32_t other[4] = {0x40400000u, 0x40000000u, 0, 0};
  const uint32_t yes = 1;
  ASSERT_EQ(f.c->RunArmed([&] {
              // The count 2 makes just x and y known, hence (1, 2, _, _). The last argument allows
              // a missing register to be made. In set 0 the single value 1 is spread over all four
              // channels of a kind 3 register, and it prints in hex because it is neither typed
              // float nor integer.
              SetKnownLiteralValues(f.cfg, 1, 4, 2, floats, true);
              SetKnownLiteralValues(f.cfg, 1, 4, 2, other, false);  // holds other values: left alone
              SetKnownLiteralValues(f.cfg, 1, 5, 2, other, false);  // absent: nothing made
              SetKnownLiteralValues(f.cfg, 0, 1, 1, &yes, true);
            }),
            0);
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "  IrLoadConst r2:4.xyzw = (1, 2, _, _)\n"
            "  IrLoadConst r3:1.xyzw = (0x1, 0x1, 0x1, 0x1)\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:0.xyzw, r0:1.xyzw\n"
            "EXIT:\n");
  // A literal register that does not exist.
  EXPECT_EQ(f.c->RunArmed([&] { LiteralDefFor(f.cfg, 77); }), kStatusInternal);
  ASSERT_EQ(f.c->RunArmed([&] {
              IRInst* add = NewIRInst(IrOp::IrAddInt, f.c);
              UseZeroLiteral(f.cfg, add, 2);
              EXPECT_EQ(add->ops[2].kind, 13u);
              EXPECT_EQ(LiteralDefFor(f.cfg, add->ops[2].number)->Opcode(), IrOp::IrLoadConst);
              const uint32_t s = add->GetOperandSwizzle(2);
              // Multiplying the low byte by 0x01010101 copies it into all four bytes, so this
              // holds for any repeated channel; which channel of the literal holds the zero is
              // left open.
              EXPECT_EQ(s, (s & 0xFF) * 0x01010101u);
            }),
            0);
}

// The value is first moved to a temporary under the destination's mask, then the address is built
// in a second one, and the store names the array as its target. The mask appears on both the move
// and the store (xy__ in the first case). A relative index takes one more temporary, since the sum
// in z has to be moved to where the store reads x.
TEST(IlConstantBuffers, StoresToArraysAndMemory) {
  struct Case {
    const char* il;
    const char* ir;
  };
  for (const Case& k : {
           Case{"mov x0[5].xy, r1",
                "ENTRY:\n"
                "  IrLoadConst r13:-1.xyzw = (5, _, _, _)\n"
                "SIMPLE:\n"
                "  IrMovFloat r0:-1.xy__, r0:1.xyzw\n"
                "  IrMovFloat r0:-2.xyzw, r13:-1.xxxx\n"
                "  IrScratchStore r63:0.xy__, r0:-1.xyzw, r0:-2.xxxx\n"
                "EXIT:\n"},
           Case{"mov g[5], r1",
                "ENTRY:\n"
                "  IrLoadConst r13:-1.xyzw = (20, _, _, _)\n"
                "SIMPLE:\n"
                "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
                "  IrMovFloat r0:-2.xyzw, r13:-1.xxxx\n"
                "  IrScratchStore r80:0.xyzw, r0:-1.xyzw, r0:-2.xxxx\n"
                "EXIT:\n"},
           Case{"mov x2[r3.z+1], r1",
                "ENTRY:\n"
                "  IrLoadConst r13:-1.xyzw = (1, _, _, _)\n"
                "SIMPLE:\n"
                "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
                "  IrAddInt r0:-2.__z_, r0:3.zzzz, r13:-1.xxxx\n"
                "  IrMovFloat r0:-3.xyzw, r0:-2.zzzz\n"
                "  IrScratchStore r63:2.xyzw, r0:-1.xyzw, r0:-3.xxxx\n"
                "EXIT:\n"},
       }) {
    CbFixture f(true, 16);
    // This replaces the fixture's own setup, so the buffer limit and the two-dimensional flag are
    // not applied; array stores translate without them.
    f.chipSetup = [](HwLimits& chip) { chip.maxOutputShift = 0; };
    ASSERT_EQ(f.Translate(k.il), 0) << k.il;
    EXPECT_EQ(f.Listing(), k.ir) << k.il;
    f.ExpectValid();
  }
}

TEST(IlConstantBuffers, StoreTakesTheEpiloguesValue) {
  // An output shift the chip refuses: the multiply's result is what is stored
  // (the assembler takes no modifier on an array destination; it is set in the token).
  CbFixture f(true, 16);
  // A maximum of 0 rules out any output shift on the instruction itself, so the scaling has to
  // become a separate multiply.
  f.chipSetup = [](HwLimits& chip) { chip.maxOutputShift = 0; };
  tamsel::test::Assembled a = tamsel::test::Assemble("il_ps_2_0\nmov x1[2].x, r1\nend\n");
  ASSERT_EQ(a.result, 1);
  // The field value 3 stands for a factor of 2^3 = 8, the first literal below. That literal is
  // numbered before the index 2 because the multiply is made before the address. The multiply
  // covers all four channels and the store's mask narrows the result to x.
  a.words[4] |= 3u << 9;  // x8
  ASSERT_EQ(f.Words(a.words), 0);
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "  IrLoadConst r13:-1.xyzw = (8, _, _, _)\n"
            "  IrLoadConst r13:-2.xyzw = (2, _, _, _)\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:-1.xyzw, r0:1.xyzw\n"
            "  IrMulFloat r0:-1.xyzw, r0:-1.xyzw, r13:-1.xxxx\n"
            "  IrMovFloat r0:-2.xyzw, r13:-2.xxxx\n"
            "  IrScratchStore r63:1.x___, r0:-1.xyzw, r0:-2.xxxx\n"
            "EXIT:\n");
  f.ExpectValid();
}

TEST(IlConstantBuffers, PixelShaderWithUniforms) {
  // Two interpolated inputs, two uniforms of constant buffer 0 and one colour output.
  CbFixture f(true, 16);
  // The address temporary r0:-1 is reused from one instruction to the next, while the load results
  // take new numbers, -32 and then -33. The negate modifier ends up on the third source of the
  // multiply-add, and the saturate on the final move to the colour output.
  ASSERT_EQ(f.Translate("mul r0, v0, cb[0][1]\n"
                        "mad r1, v1, r0, cb[0][2]_neg(xyzw)\n"
                        "mov_sat o0, r1"),
            0);
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "  IrLoadConst r13:-1.xyzw = (1, _, _, _)\n"
            "  IrLoadConst r13:-2.xyzw = (2, _, _, _)\n"
            "  IrLoadInterp r41:0.xyzw\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:-1.xyzw, r13:-1.xxxx\n"
            "  IrCbLoad r0:-32.xyzw, r65:0.xyzw, r0:-1.xxxx\n"
            "  IrMulFloat r0:0.xyzw, r29:0.xyzw, r0:-32.xyzw\n"
            "  IrMovFloat r0:-1.xyzw, r13:-2.xxxx\n"
            "  IrCbLoad r0:-33.xyzw, r65:0.xyzw, r0:-1.xxxx\n"
            "  IrMulAddFloat r0:1.xyzw, r29:1.xyzw, r0:0.xyzw, -r0:-33.xyzw\n"
            "  IrMovFloat r41:0.xyzw sat, r0:1.xyzw\n"
            "EXIT:\n");
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing
