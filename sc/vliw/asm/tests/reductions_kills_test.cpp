#include <string>

#include "sc/vliw/asm/tests/asm_fixture.h"

namespace orv::sc::vliw::testing {
namespace {

// Per slot x-w: the two sources' selects (a register, 248 for 0.0, 249 for
// 1.0) and channels.
struct SlotSources {
  uint32_t sel0, chan0, sel1, chan1;
};

struct ReductionCase {
  const char* name;
  uint32_t opcode;
  int32_t sourceCount;
  uint32_t hwOpcode;
  SlotSources slots[4];
};

// Operand 1 is R1, operand 2 R2, operand 3 R3, all read with their identity swizzle.
constexpr ReductionCase kReductions[] = {
    {"dot4", IrOp::IrDot4, 2, 80, {{1, 0, 2, 0}, {1, 1, 2, 1}, {1, 2, 2, 2}, {1, 3, 2, 3}}},
    {"dot3", IrOp::IrDot3, 2, 80, {{1, 0, 2, 0}, {1, 1, 2, 1}, {1, 2, 2, 2}, {248, 0, 248, 0}}},
    {"dot2 plus", IrOp::IrDot2Add, 3, 80, {{1, 0, 2, 0}, {1, 1, 2, 1}, {3, 2, 249, 0}, {248, 0, 248, 0}}},
    {"dot3 plus", IrOp::IrDp3Add, 3, 80, {{1, 0, 2, 0}, {1, 1, 2, 1}, {1, 2, 2, 2}, {3, 3, 249, 0}}},
    {"max4", IrOp::IrMax4, 1, 83, {{1, 0, 1, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {1, 3, 1, 3}}},
    {"cube", IrOp::IrCube, 2, 82, {{1, 0, 2, 0}, {1, 1, 2, 1}, {1, 2, 2, 2}, {1, 3, 2, 3}}},
};

TEST(ProgramAssembler, ReductionsFillTheFourVectorSlots) {
  for (const ReductionCase& t : kReductions) {
    SCOPED_TRACE(t.name);
    AsmProgramFixture f(1);
    IRInst* in[3] = {f.Input(1), f.Input(2), f.Input(3)};
    const bool cube = t.opcode == IrOp::IrCube;
    IRInst* r = f.Op(t.opcode, 4, cube ? kXyzw : Mask(true, false, false, false), {});
    for (int32_t k = 0; k < t.sourceCount; ++k) {
      r->SetSource(static_cast<uint32_t>(k + 1), in[k], false, f.c);
      r->SetOperandSwizzle(static_cast<uint32_t>(k + 1), kIdentitySwizzle);
    }
    // The next group reads the results through the previous-vector selects.
    IRInst* use = f.Op(IrOp::IrMulFloat, 5, kXyzw, {{r, cube ? kIdentitySwizzle : Swz(0, 0, 0, 0)}, {in[0], kIdentitySwizzle}});
    f.Export(kKindColour, 0, use);
    ASSERT_EQ(f.Assemble(), 0);
    f.ExpectClean();
    const auto words = f.AluWords();
    ASSERT_GE(words.size(), 8u);
    for (uint32_t slot = 0; slot < 4; ++slot) {
      const auto& w = words[slot];
      const SlotSources& s = t.slots[slot];
      EXPECT_EQ(f.Get(EncField::AluInst2, w), t.hwOpcode) << slot;
      EXPECT_EQ(f.Get(EncField::AluDstChan, w), slot);
      EXPECT_EQ(f.Get(EncField::AluSrc0Sel, w), s.sel0) << slot;
      EXPECT_EQ(f.Get(EncField::AluSrc1Sel, w), s.sel1) << slot;
      if (s.sel0 < 128) {
        EXPECT_EQ(f.Get(EncField::AluSrc0Chan, w), s.chan0) << slot;
      }
      if (s.sel1 < 128) {
        EXPECT_EQ(f.Get(EncField::AluSrc1Chan, w), s.chan1) << slot;
      }
      // A reduction writes only the channels the instruction does.
      EXPECT_EQ(f.Get(EncField::AluWriteMask, w), cube || slot == 0 ? 1u : 0u) << slot;
    }
    // Cube faces are results of every slot; a reduction's is slot x's only.
    for (uint32_t slot = 0; slot < 4; ++slot) {
      const auto& w = words[4 + slot];
      EXPECT_EQ(f.Get(EncField::AluSrc0Sel, w), 254u) << slot;
      EXPECT_EQ(f.Get(EncField::AluSrc0Chan, w), cube ? slot : 0u) << slot;
    }
  }
}

TEST(ProgramAssembler, SumOfDifferencesIsRefused) {
  AsmProgramFixture f(1);
  ASSERT_EQ(f.Start(), 0);
  IRInst* in = f.Input(1);
  IRInst* sad = f.Op(IrOp::IrSad4, 2, kXyzw, {{in, kIdentitySwizzle}, {in, kIdentitySwizzle}, {in, kIdentitySwizzle}});
  EXPECT_EQ(f.c->RunArmed([&] { f.as->EmitReduction(sad); }), kStatusAssemblerContract);
}

// A kill ends its ALU clause: what follows opens a new one, the two never
// merge, and a kill in the program's last ALU clause keeps that clause.
TEST(ProgramAssembler, KillsEndTheirClause) {
  for (const uint32_t opcode : {IrOp::IrKillGTFloat, IrOp::IrKillNEInt}) {
    for (const bool workAfter : {true, false}) {
      SCOPED_TRACE(std::to_string(opcode) + (workAfter ? " then work" : " last"));
      AsmProgramFixture f(1);
      IRInst* in = f.Input(1);
      IRInst* zero = f.Literal({0.0f, 0.0f, 0.0f, 0.0f});
      IRInst* before = f.Op(IrOp::IrMulFloat, 2, kXyzw, {{in, kIdentitySwizzle}, {in, kIdentitySwizzle}});
      f.Op(opcode, -1, Mask(true, false, false, false), {{before, Swz(0, 0, 0, 0)}, {zero, Swz(0, 0, 0, 0)}});
      IRInst* out = in;
      if (workAfter) out = f.Op(IrOp::IrAddFloat, 3, kXyzw, {{before, kIdentitySwizzle}, {in, kIdentitySwizzle}});
      f.Export(kKindColour, 0, out);
      ASSERT_EQ(f.Assemble(), 0);
      f.ExpectClean();
      const std::string text = f.Text();
      const std::string kill = opcode == IrOp::IrKillGTFloat ? "KILLGT" : "KILLNE_INT";
      ASSERT_NE(text.find(kill), std::string::npos) << text;
      // CF words: the clause ending on the kill, the clause after it, the export.
      EXPECT_EQ(f.stats[kStatCfWords], workAfter ? 3 : 2) << text;
      EXPECT_EQ(f.cfg->outputFacts.clauseCount, workAfter ? 2 : 1) << text;
    }
  }
}

// A cube-map array sample: the index word reads the array index from the
// last source and writes nothing, then the sample reads the face coordinates.
TEST(ProgramAssembler, CubeArraySamplesSetTheIndexFirst) {
  AsmProgramFixture f(1);
  IRInst* faces = f.Input(1);
  IRInst* layer = f.Input(2);
  IRInst* s = f.Op(IrOp::IrFetchTextureMapCA, 3, kXyzw, {{faces, Swz(0, 1, 2, 0)}, {layer, Swz(3, 3, 3, 3)}});
  s->SetResourceId(2);
  f.Export(kKindColour, 0, s);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const std::string text = f.Text();
  ASSERT_EQ(f.as->Fetch().size(), 2u) << text;
  const uint32_t* index = f.as->Fetch().at(0);
  EXPECT_EQ(f.Get(EncField::TexInst, index), 14u);
  EXPECT_EQ(f.Get(EncField::TexSrcGpr, index), 2u);
  EXPECT_EQ(f.Get(EncField::TexResourceId, index), 2u);
  const EncField src[4] = {EncField::TexSrcSelX, EncField::TexSrcSelY, EncField::TexSrcSelZ, EncField::TexSrcSelW};
  const EncField dst[4] = {EncField::TexDstSelX, EncField::TexDstSelY, EncField::TexDstSelZ, EncField::TexDstSelW};
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(f.Get(src[ch], index), 3u) << ch;
    EXPECT_EQ(f.Get(dst[ch], index), 7u) << ch;
  }
  const uint32_t* sample = f.as->Fetch().at(1);
  EXPECT_EQ(f.Get(EncField::TexInst, sample), 16u);
  EXPECT_EQ(f.Get(EncField::TexSrcGpr, sample), 1u);
  EXPECT_EQ(f.Get(EncField::TexDstGpr, sample), 3u);
  // One texture clause holds both words.
  EXPECT_EQ(f.cfg->outputFacts.clauseCount, 1) << text;
  EXPECT_NE(text.find("SET_CUBEMAP_INDEX"), std::string::npos) << text;
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {

// The 64-bit mask counts take one slot pair: x, y when x or y is written,
// else z, w; each slot reads its own channel of operand 1 against 0 with the
// encoder's even- or odd-slot opcode. The third generation has them (its
// programs decode and pass the checks); the Kivo encoders do not, and the
// compile fails there.
TEST(PairOps, MaskCountsTakeOneSlotPairWithTheEncodersOpcodes) {
  struct Case {
    uint32_t opcode, mask, pair;
    uint32_t evenOp, oddOp;
  };
  const Case cases[] = {
      {IrOp::IrMbcnt64, Mask(true, true, false, false), 0, 183, 179},
      {IrOp::IrMbcnt64, Mask(false, false, false, true), 2, 183, 179},
      {IrOp::IrBcnt64, Mask(true, false, false, false), 0, 182, 170},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "opcode " << k.opcode << " pair " << k.pair);
    AsmProgramFixture f(1);
    f.chip = 41;
    f.target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
    f.caps[k.opcode].words[0] = 0x29A;
    f.caps[k.opcode].words[4] = 9;
    IRInst* in = f.Input(0);
    IRInst* count = f.Op(k.opcode, 3, k.mask, {{in, Swz(1, 0, 3, 2)}});
    IRInst* sum = f.Op(IrOp::IrAddFloat, 4, kXyzw, {{count, Swz(k.pair, k.pair, k.pair + 1, k.pair + 1)}, {in, kIdentitySwizzle}});
    f.Export(kKindColour, 0, sum);
    ASSERT_EQ(f.Assemble(), 0);
    f.ExpectClean();
    if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
    const auto words = f.AluWords();
    ASSERT_GE(words.size(), 2u);
    const uint32_t swizzled[4] = {1, 0, 3, 2};
    for (uint32_t i = 0; i < 2; ++i) {
      const auto& w = words[i];
      const uint32_t slot = k.pair + i;
      EXPECT_EQ(f.Get(EncField::AluInst2, w), i == 0 ? k.evenOp : k.oddOp);
      EXPECT_EQ(f.Get(EncField::AluDstChan, w), slot);
      EXPECT_EQ(f.Get(EncField::AluSrc0Sel, w), 0u);
      EXPECT_EQ(f.Get(EncField::AluSrc0Chan, w), swizzled[slot]);
      EXPECT_EQ(f.Get(EncField::AluSrc1Sel, w), 248u);
      EXPECT_EQ(f.Get(EncField::AluWriteMask, w), ((k.mask >> (8 * slot)) & 1u) ? 0u : 1u);
      EXPECT_EQ(f.Get(EncField::AluLast, w), i);
    }

    AsmProgramFixture kivo(1);
    kivo.caps[k.opcode].words[0] = 0x29A;
    kivo.caps[k.opcode].words[4] = 9;
    IRInst* in2 = kivo.Input(0);
    IRInst* c2 = kivo.Op(k.opcode, 3, k.mask, {{in2, kIdentitySwizzle}});
    kivo.Export(kKindColour, 0, c2);
    EXPECT_EQ(kivo.Assemble(), 13);
  }
}

}  // namespace
}  // namespace orv::sc::vliw::testing
