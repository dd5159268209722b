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

// A dot product written to x, y and z: each of the three channels is read
// from PV.x in the next group (the scheduler counted channel x as forwarded).
TEST(ProgramAssembler, EveryWrittenChannelOfAReductionIsForwarded) {
  AsmProgramFixture f(1);
  IRInst* a = f.Input(1);
  IRInst* b = f.Input(2);
  IRInst* dot = f.Op(IrOp::IrDot4, 3, Mask(true, true, true, false), {{a, kIdentitySwizzle}, {b, kIdentitySwizzle}});
  IRInst* use = f.Op(IrOp::IrMulFloat, 4, kXyzw, {{dot, Swz(0, 1, 2, 2)}, {a, kIdentitySwizzle}});
  f.Export(kKindColour, 0, use);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const auto words = f.AluWords();
  ASSERT_GE(words.size(), 8u);
  for (uint32_t slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(f.Get(EncField::AluSrc0Sel, words[4 + slot]), 254u) << slot;
    EXPECT_EQ(f.Get(EncField::AluSrc0Chan, words[4 + slot]), 0u) << slot;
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

namespace orv::sc::vliw::testing {
namespace {

constexpr uint32_t kKindParameter = 103;      // LDS_PARAM
constexpr uint32_t kKindPositionParam = 39;   // PRIMC
constexpr uint32_t kParamSelect = 448;

// Capability rows of the interpolation opcodes: two-source, ALU kind 9.
void InterpRows(AsmRig& f) {
  const std::pair<uint32_t, uint32_t> rows[] = {
      {IrOp::IrInterpXY, 214}, {IrOp::IrInterpZW, 215}, {IrOp::IrInterpLoadP0, 224}};
  for (auto [op, hw] : rows) {
    f.caps[op].words[0] = 0x1A;
    f.caps[op].words[3] = hw;
    f.caps[op].words[4] = 9;
  }
}

IRInst* Parameter(AsmRig& f, int32_t number, uint32_t kind = kKindParameter) {
  IRInst* p = f.Op(IrOp::IrLoad, number, kXyzw, {});
  p->ops[0].kind = kind;
  return p;
}

// The pair forms take all four vector slots with VEC_210, the parameter as
// the second source at its slot's channel and the barycentric pair crosswise
// (odd slots its x, even slots its y), scaling and clamping on the even
// slots; the parameter load takes the written channels' slots with VEC_012,
// the parameter as the first source. Assembled for the third generation the
// program decodes and passes the checks and the analyzer; the Kivo encoders
// have no parameter selects and the position parameter has no number on
// these chips: both fail the compile.
TEST(Interpolation, PairFormsAndParameterLoadsWithTheirSwizzles) {
  AsmProgramFixture f(1);
  f.chip = 41;
  f.target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
  InterpRows(f);
  IRInst* bary = f.Input(0);
  IRInst* colour = Parameter(f, 2);
  IRInst* flat = Parameter(f, 3);
  IRInst* xy = f.Op(IrOp::IrInterpXY, 4, Mask(true, true, false, false), {{colour, kIdentitySwizzle}, {bary, kIdentitySwizzle}});
  xy->clamp = true;
  xy->outputShift = 1;
  IRInst* zw = f.Op(IrOp::IrInterpZW, 4, Mask(false, false, true, true), {{colour, kIdentitySwizzle}, {bary, kIdentitySwizzle}});
  IRInst* load = f.Op(IrOp::IrInterpLoadP0, 5, Mask(true, false, true, false), {{flat, kIdentitySwizzle}});
  IRInst* sum = f.Op(IrOp::IrAddFloat, 6, kXyzw, {{zw, kIdentitySwizzle}, {load, Swz(0, 0, 2, 2)}});
  f.Export(kKindColour, 0, sum);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const auto words = f.AluWords();
  ASSERT_GE(words.size(), 10u);
  for (uint32_t g = 0; g < 2; ++g) {
    SCOPED_TRACE(g == 0 ? "xy" : "zw");
    for (uint32_t slot = 0; slot < 4; ++slot) {
      const auto& w = words[4 * g + slot];
      const bool written = g == 0 ? slot < 2 : slot >= 2;
      const bool even = (slot & 1u) == 0;
      EXPECT_EQ(f.Get(EncField::AluInst2, w), g == 0 ? 214u : 215u);
      EXPECT_EQ(f.Get(EncField::AluBankSwizzle, w), 5u);
      EXPECT_EQ(f.Get(EncField::AluDstChan, w), slot);
      EXPECT_EQ(f.Get(EncField::AluWriteMask, w), written ? 1u : 0u);
      if (written) { EXPECT_EQ(f.Get(EncField::AluDstGpr, w), 4u); }
      EXPECT_EQ(f.Get(EncField::AluSrc0Sel, w), 0u);
      EXPECT_EQ(f.Get(EncField::AluSrc0Chan, w), even ? 1u : 0u);
      EXPECT_EQ(f.Get(EncField::AluSrc1Sel, w), kParamSelect + 2);
      EXPECT_EQ(f.Get(EncField::AluSrc1Chan, w), slot);
      EXPECT_EQ(f.Get(EncField::AluClamp, w), g == 0 && even ? 1u : 0u);
      EXPECT_EQ(f.Get(EncField::AluOmod, w), g == 0 && even ? 1u : 0u);
    }
  }
  for (uint32_t i = 0; i < 2; ++i) {
    const auto& w = words[8 + i];
    EXPECT_EQ(f.Get(EncField::AluInst2, w), 224u);
    EXPECT_EQ(f.Get(EncField::AluBankSwizzle, w), 0u);
    EXPECT_EQ(f.Get(EncField::AluDstChan, w), 2 * i);
    EXPECT_EQ(f.Get(EncField::AluSrc0Sel, w), kParamSelect + 3);
    EXPECT_EQ(f.Get(EncField::AluSrc0Chan, w), 2 * i);
    EXPECT_EQ(f.Get(EncField::AluSrc1Sel, w), 248u);
    EXPECT_EQ(f.Get(EncField::AluLast, w), i);
  }

  for (bool kivo : {true, false}) {
    SCOPED_TRACE(kivo ? "Kivo encoder" : "position parameter");
    AsmProgramFixture g(1);
    if (!kivo) {
      g.chip = 41;
      g.target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
    }
    InterpRows(g);
    IRInst* b = g.Input(0);
    IRInst* param = Parameter(g, 2, kivo ? kKindParameter : kKindPositionParam);
    IRInst* v = g.Op(IrOp::IrInterpXY, 4, Mask(true, true, false, false), {{param, kIdentitySwizzle}, {b, kIdentitySwizzle}});
    g.Export(kKindColour, 0, v);
    EXPECT_EQ(g.Assemble(), 13);
  }
}

// The pair form's swizzle reads the barycentric pair in the last cycle: a
// trans operation holding that cycle's port of the channel leaves no fit,
// and the group is refused (a retry) rather than emitted with another swizzle.
TEST(Interpolation, AGroupWhosePortsClashWithTheFixedSwizzleIsRefused) {
  for (bool clash : {false, true}) {
    SCOPED_TRACE(clash ? "clash" : "no clash");
    AsmProgramFixture f(1);
    f.chip = 41;
    f.target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
    InterpRows(f);
    IRInst* bary = f.Input(0);
    IRInst* a = f.Input(1);
    IRInst* b = f.Input(2);
    IRInst* colour = Parameter(f, 2);
    IRInst* xy = f.Op(IrOp::IrInterpXY, 4, Mask(true, true, false, false),
                      {{colour, kIdentitySwizzle}, {bary, kIdentitySwizzle}}, true);
    // Two values of channel y (or of x and z) in the trans slot.
    const uint32_t second = clash ? Swz(1, 1, 1, 1) : Swz(2, 2, 2, 2);
    IRInst* t = f.Op(IrOp::IrAddFloat, 5, Mask(true, false, false, false), {{a, Swz(1, 1, 1, 1)}, {b, second}});
    t->flags[0] |= 0x800;
    IRInst* sum = f.Op(IrOp::IrAddFloat, 6, kXyzw, {{xy, Swz(0, 1, 0, 1)}, {t, Swz(0, 0, 0, 0)}});
    f.Export(kKindColour, 0, sum);
    if (!clash) {
      ASSERT_EQ(f.Assemble(), 0);
      f.ExpectClean();
    } else {
      EXPECT_EQ(f.Assemble(), kStatusRetry);
    }
  }
}

}  // namespace
}  // namespace orv::sc::vliw::testing
