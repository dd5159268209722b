#include <random>

#include "sc/core/cfg/cfg_bind.h"
#include "sc/vliw/asm/tests/asm_fixture.h"

namespace orv::sc::vliw::testing {
namespace {

TEST(ProgramAssembler, SlicePixelShader) {
  AsmProgramFixture f(1);
  IRInst* uv = f.Input(0);
  IRInst* colour = f.Input(1);
  IRInst* tex = f.Sample(2, uv, Swz(0, 1, 1, 1), 0);
  IRInst* mul = f.Op(IrOp::IrMulFloat, 3, kXyzw, {{tex, kIdentitySwizzle}, {colour, kIdentitySwizzle}});
  IRInst* k = f.Literal({0.25f, 0.25f, 0.25f, 1.0f});
  IRInst* add = f.Op(IrOp::IrAddFloat, 3, kXyzw, {{mul, kIdentitySwizzle}, {k, kIdentitySwizzle}});
  f.Export(kKindColour, 0, add);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
  // Hand-counted: one texture clause with one sample, one ALU clause of two
  // groups (eight instruction words and one literal pair), one colour export.
  EXPECT_EQ(f.stats[kStatCfWords], 3);
  EXPECT_EQ(f.stats[kStatFetchWords], 1);
  EXPECT_EQ(f.stats[kStatAluInstructions], 2);
  EXPECT_EQ(f.as->Alu().size(), 9u);
  EXPECT_EQ(f.target.layout[0].cfBytes, 3u * 8u);
  // What the stage output record reads: two groups of four, two clauses.
  const uint32_t groups[5] = {0, 0, 0, 2, 0};
  for (int n = 0; n < 5; ++n) EXPECT_EQ(f.cfg->outputFacts.aluGroupsBySize[n], groups[n]) << n + 1;
  EXPECT_EQ(f.cfg->outputFacts.clauseCount, 2);
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {

// Constant-file register k (kind C, no known value).
IRInst* ConstFile(AsmProgramFixture& f, int32_t k) {
  IRInst* c = f.Append(f.b, IrOp::IrLoadConst);
  c->SetFlag(0);
  c->ops[0].kind = 2;
  c->ops[0].number = k;
  return c;
}

uint32_t CountLines(const std::string& text, const std::string& what) {
  uint32_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// gl_ModelViewProjectionMatrix * gl_Vertex and a passed-through colour: the
// fetch-shader call, four DOT4 groups over constant rows, the position and
// parameter exports.
TEST(ProgramAssembler, SliceVertexShader) {
  AsmProgramFixture f(0);
  IRInst* pos = f.Input(1);
  IRInst* colour = f.Input(2);
  IRInst* rows[4];
  for (int i = 0; i < 4; ++i) rows[i] = ConstFile(f, i);
  IRInst* dots[4];
  for (int i = 0; i < 4; ++i) {
    const uint32_t mask = Mask(i == 0, i == 1, i == 2, i == 3);
    dots[i] = f.Op(IrOp::IrDot4, 3, mask, {{rows[i], kIdentitySwizzle}, {pos, kIdentitySwizzle}});
    if (i > 0) dots[i]->SetPredicate(dots[i - 1], false, f.c), dots[i]->flags[0] |= kInstPredicateLast;
  }
  f.Export(kKindPosition, 0, dots[3]);
  f.Export(kKindParameter, 0, colour);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const std::string text = f.Text();
  if (getenv("SHOW")) std::printf("%s\n", text.c_str());
  EXPECT_EQ(CountLines(text, "CALL_FS"), 1u) << text;
  EXPECT_EQ(CountLines(text, "DOT4"), 16u) << text;
  EXPECT_EQ(CountLines(text, "EXP"), 2u) << text;
  // CF words: CALL_FS, the ALU clause, two exports.
  EXPECT_EQ(f.stats[kStatCfWords], 4) << text;
  EXPECT_EQ(f.target.paramExportCount, 1);
}

// Inline constants, literals and constant-file reads of one source.
TEST(ProgramAssembler, SourceConstants) {
  struct Case {
    float value;
    uint32_t opcode;
    uint32_t select;
    bool negate;
  };
  const Case cases[] = {
      {-1.0f, IrOp::IrAddFloat, kSelInline1, true},
      {-0.5f, IrOp::IrAddFloat, kSelInlineHalf, true},
      {0.5f, IrOp::IrAddFloat, kSelInlineHalf, false},
      {0.0f, IrOp::IrAddFloat, kSelInline0, false},
      {2.0f, IrOp::IrAddFloat, kSelLiteral, false},
      // An opcode that forbids negated sources takes literals instead.
      {-1.0f, IrOp::IrLDSRead, kSelLiteral, false},
      {-0.5f, IrOp::IrLDSRead, kSelLiteral, false},
  };
  for (const Case& k : cases) {
    AsmProgramFixture f(1);
    ASSERT_EQ(f.Start(), 0);
    IRInst* in = f.Input(0);
    IRInst* lit = f.Literal({k.value});
    IRInst* user = f.Op(k.opcode, 1, kXyzw, {{in, 0}, {lit, 0}});
    AluSource s;
    ASSERT_EQ(f.c->RunArmed([&] { s = f.as->EncodeSource(user, 2, 0); }), 0);
    EXPECT_EQ(s.select, k.select) << k.value << " " << k.opcode;
    EXPECT_EQ(s.negate, k.negate) << k.value << " " << k.opcode;
  }
}

// |-0.5| is 0.5: the inline constant's negate yields to the absolute value.
TEST(ProgramAssembler, AbsoluteValueOfANegativeInlineConstant) {
  AsmProgramFixture f(1);
  IRInst* in = f.Input(0);
  IRInst* lit = f.Literal({-0.5f});
  IRInst* add = f.Op(IrOp::IrAddFloat, 1, Mask(true, false, false, false), {{in, 0}, {lit, 0}});
  f.c->RunArmed([&] { IrBuilder(f.c).SetModifiers(add, 2, false, true); });
  f.Export(kKindColour, 0, add, Swz(0, 0, 0, 0));
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const auto words = f.AluWords();
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(f.Get(EncField::AluSrc1Sel, words[0]), kSelInlineHalf);
  EXPECT_EQ(f.Get(EncField::AluSrc1Abs, words[0]), 1u);
  EXPECT_EQ(f.Get(EncField::AluSrc1Neg, words[0]), 0u);
}

TEST(ProgramAssembler, FifthLiteralKeepsTheConstantFileSelect) {
  AsmProgramFixture f(1);
  ASSERT_EQ(f.Start(), 0);
  IRInst* in = f.Input(0);
  IRInst* user = f.Op(IrOp::IrAddFloat, 1, kXyzw, {{in, 0}, {in, 0}});
  for (int i = 0; i < 5; ++i) {
    IRInst* lit = f.Literal({3.0f + static_cast<float>(i)});
    lit->ops[0].number = 20 + i;
    user->SetSource(2, lit, false, f.c);
    user->SetOperandSwizzle(2, 0);
    AluSource s;
    ASSERT_EQ(f.c->RunArmed([&] { s = f.as->EncodeSource(user, 2, 0); }), 0);
    if (i < 4) {
      EXPECT_EQ(s.select, kSelLiteral);
      EXPECT_EQ(s.channel, static_cast<uint32_t>(i));
    } else {
      EXPECT_EQ(s.select, kSelConstFile + 24u);
    }
  }
  EXPECT_EQ(f.as->LiteralCount(), 4);
}

TEST(ProgramAssembler, RegistersAtAndAboveTheGprCountAreClauseTemporaries) {
  AsmProgramFixture f(1, 40);
  ASSERT_EQ(f.Start(), 0);
  EXPECT_EQ(f.as->MapRegister(39), 39);
  EXPECT_EQ(f.as->MapRegister(40), 127);
  EXPECT_EQ(f.as->MapRegister(41), 126);
}

// Previous-result reads, and the group after a trans-only instruction.
TEST(ProgramAssembler, PreviousResultsAndTransNop) {
  AsmProgramFixture f(1);
  IRInst* in = f.Input(0);
  IRInst* y = f.Op(IrOp::IrMovFloat, 5, Mask(false, true, false, false), {{in, kIdentitySwizzle}});
  IRInst* rcp = f.Op(kTransOnlyOpcode, 6, Mask(false, true, false, false), {{y, Swz(1, 1, 1, 1)}});
  IRInst* add = f.Op(IrOp::IrAddFloat, 7, Mask(true, false, false, false), {{rcp, Swz(1, 1, 1, 1)}, {y, Swz(1, 1, 1, 1)}});
  f.Export(kKindColour, 0, add, Swz(0, 0, 0, 0));
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const auto words = f.AluWords();
  ASSERT_EQ(words.size(), 4u) << f.Text();
  // The recip group: the slot-y NOP, then the t word, which reads PV.y.
  EXPECT_EQ(f.Get(EncField::AluInst2, words[1]), 26u);
  EXPECT_EQ(f.Get(EncField::AluDstChan, words[1]), 1u);
  EXPECT_EQ(f.Get(EncField::AluInst2, words[2]), 102u);
  EXPECT_EQ(f.Get(EncField::AluSrc0Sel, words[2]), kSelPreviousVector);
  EXPECT_EQ(f.Get(EncField::AluSrc0Chan, words[2]), 1u);
  // The add reads PS and R5.y.
  EXPECT_EQ(f.Get(EncField::AluSrc0Sel, words[3]), kSelPreviousScalar);
  EXPECT_EQ(f.Get(EncField::AluSrc1Sel, words[3]), 5u);
}

TEST(ProgramAssembler, FillerWordsUnderTheOption) {
  AsmProgramFixture f(1);
  SetOption(f.c, Option::FillNopWithTrunc0);
  IRInst* in = f.Input(0);
  IRInst* z = f.Op(IrOp::IrMovFloat, 5, Mask(false, false, true, false), {{in, kIdentitySwizzle}});
  f.Export(kKindColour, 0, z);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const auto words = f.AluWords();
  ASSERT_EQ(words.size(), 5u) << f.Text();
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(f.Get(EncField::AluInst2, words[i]), i == 2 ? 25u : 17u) << i;
  EXPECT_EQ(f.Get(EncField::AluLast, words[4]), 1u);
}

TEST(ProgramAssembler, OutputShiftOfAThreeSourceWordSelectsTheOpcodeVariant) {
  AsmProgramFixture f(1);
  IRInst* in = f.Input(0);
  IRInst* mad = f.Op(IrOp::IrMulAddFloat, 3, Mask(true, false, false, false),
                     {{in, kIdentitySwizzle}, {in, Swz(1, 1, 1, 1)}, {in, Swz(2, 2, 2, 2)}});
  mad->outputShift = -1;
  f.Export(kKindColour, 0, mad, Swz(0, 0, 0, 0));
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const auto words = f.AluWords();
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(f.Get(EncField::AluInst3, words[0]), 16u + 3u);
}

TEST(ProgramAssembler, FetchWritingOnlyY) {
  AsmProgramFixture f(0);
  IRInst* index = f.Input(0);
  IRInst* v = f.Op(IrOp::IrFetchVertex, 4, Mask(false, true, false, false), {{index, 0}});
  v->OpWord(kWordFetchResource) = 2;
  f.Export(kKindPosition, 0, v);
  ASSERT_EQ(f.Start(), 0);
  ASSERT_EQ(f.Translate(), 0);
  // The word is flushed: look at it in the fetch stream.
  const uint32_t* w = f.as->Fetch().at(0);
  uint32_t sel[4];
  const EncField fields[4] = {EncField::VtxDstSelX, EncField::VtxDstSelY, EncField::VtxDstSelZ, EncField::VtxDstSelW};
  for (int c = 0; c < 4; ++c) sel[c] = f.Get(fields[c], w);
  EXPECT_EQ(sel[0], 7u);
  EXPECT_EQ(sel[1], 1u);
  EXPECT_EQ(sel[2], 7u);
  EXPECT_EQ(sel[3], 7u);
  EXPECT_EQ(TovanProgramAssembler::ComponentCount(sel), 2u);
  EXPECT_EQ(f.Get(EncField::VtxOffset, w), 32u);
  EXPECT_EQ(w[3], 0x0DEADFECu);
  ASSERT_EQ(f.Finish(), 0);
  f.ExpectClean();
}

uint32_t DstSel(AsmProgramFixture& f, const uint32_t* w, int c);

// A fetch's auxiliary word names the component each written channel takes
// (codes 5 and 6: the constants 0 and 1); unwritten channels stay masked.
TEST(ProgramAssembler, FetchDestinationSelectsFollowTheAuxiliaryWord) {
  struct Row {
    uint32_t mask, aux;
    uint32_t sel[4];
  };
  for (const Row& row : {Row{kXyzw, Swz(1, 0, 5, 6), {1, 0, 4, 5}},
                         Row{Mask(false, false, false, true), Swz(7, 7, 7, 0), {7, 7, 7, 0}},
                         Row{Mask(true, false, true, false), kIdentitySwizzle, {0, 7, 2, 7}}}) {
    AsmProgramFixture f(0);
    IRInst* index = f.Input(0);
    IRInst* v = f.Op(IrOp::IrFetchVertex, 4, row.mask, {{index, 0}});
    v->OpWord(kWordFetchResource) = 2;
    SetAuxValue(v, row.aux);
    f.Export(kKindPosition, 0, v);
    ASSERT_EQ(f.Start(), 0);
    ASSERT_EQ(f.Translate(), 0);
    const uint32_t* w = f.as->Fetch().at(0);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(DstSel(f, w, c), row.sel[c]) << std::hex << row.aux << " " << c;
    ASSERT_EQ(f.Finish(), 0);
  }
}

// A gradient sample repeating the one before it in the clause needs no set-up words.
TEST(ProgramAssembler, GradientSamples) {
  AsmProgramFixture f(1);
  IRInst* uv = f.Input(0);
  IRInst* dx = f.Input(1);
  IRInst* dy = f.Input(2);
  IRInst* a = f.Op(IrOp::IrFetchTextureMapGradients, 4, kXyzw, {{uv, kIdentitySwizzle}, {dx, kIdentitySwizzle}, {dy, kIdentitySwizzle}});
  a->SetResourceId(1);
  IRInst* b = f.Op(IrOp::IrFetchTextureMapGradients, 5, kXyzw, {{uv, Swz(1, 0, 1, 0)}, {dx, kIdentitySwizzle}, {dy, kIdentitySwizzle}});
  b->SetResourceId(1);
  IRInst* other = f.Op(IrOp::IrFetchTextureMapGradients, 6, kXyzw, {{uv, kIdentitySwizzle}, {dy, kIdentitySwizzle}, {dx, kIdentitySwizzle}});
  other->SetResourceId(1);
  IRInst* sum = f.Op(IrOp::IrAddFloat, 7, kXyzw, {{a, kIdentitySwizzle}, {b, kIdentitySwizzle}});
  IRInst* sum2 = f.Op(IrOp::IrAddFloat, 7, kXyzw, {{sum, kIdentitySwizzle}, {other, kIdentitySwizzle}});
  f.Export(kKindColour, 0, sum2);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const std::string text = f.Text();
  if (getenv("SHOW")) std::printf("%s\n", text.c_str());
  EXPECT_EQ(CountLines(text, "SET_GRADIENTS_H"), 2u) << text;
  EXPECT_EQ(CountLines(text, "SET_GRADIENTS_V"), 2u) << text;
  EXPECT_EQ(CountLines(text, "SAMPLE_G"), 3u) << text;
}

TEST(ProgramAssembler, EmptyListAndTranslationAnswers) {
  AsmProgramFixture f(1);
  ASSERT_EQ(f.Start(), 0);
  int32_t answer = -1;
  ASSERT_EQ(f.Translate(&answer), 0);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(f.as->Alu().size(), 0u);
  EXPECT_EQ(f.as->Cf().size(), 0u);
}

// A group whose slots bring the open clause to the limit starts a new clause.
TEST(ProgramAssembler, FullClauseStartsANewOne) {
  AsmProgramFixture f(1);
  IRInst* in = f.Input(0);
  IRInst* last = nullptr;
  for (int i = 0; i < 64; ++i)
    last = f.Op(IrOp::IrMovFloat, 5 + (i % 4), Mask(true, true, false, false), {{in, kIdentitySwizzle}});
  IRInst* next = f.Op(IrOp::IrAddFloat, 9, Mask(true, false, false, false), {{in, 0}, {last, 0}});
  f.Export(kKindColour, 0, next, Swz(0, 0, 0, 0));
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  EXPECT_NE(next->flags[0] & 0x400u, 0u);
  EXPECT_EQ(CountLines(f.Text(), "ALU:"), 2u) << f.Text();
}

TEST(ProgramAssembler, Exports) {
  AsmProgramFixture f(0);
  IRInst* in = f.Input(0);
  IRInst* xy = f.Op(IrOp::IrMovFloat, 3, Mask(true, true, false, false), {{in, kIdentitySwizzle}});
  f.Export(kKindPosition, 0, xy, Swz(0, 1, 4, 4));
  // Fully masked: nothing, and no parameter number.
  f.Export(kKindParameter, 0, in, kIdentitySwizzle, Mask(false, false, false, false));
  f.Export(kKindParameter, 1, in);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  EXPECT_EQ(f.target.paramExportCount, 1);
  CodeStream& cf = f.as->Cf();
  std::vector<const uint32_t*> exports;
  for (uint32_t i = 0; i < cf.size(); ++i)
    if (f.Get(EncField::ExpCfInst, cf.at(i)) == 39 || f.Get(EncField::ExpCfInst, cf.at(i)) == 40)
      exports.push_back(cf.at(i));
  ASSERT_EQ(exports.size(), 2u) << f.Text();
  const EncField sw[4] = {EncField::ExpSwizzleX, EncField::ExpSwizzleY, EncField::ExpSwizzleZ, EncField::ExpSwizzleW};
  const uint32_t want[4] = {0, 1, 4, 5};  // x, y, 0, 1
  for (int c = 0; c < 4; ++c) EXPECT_EQ(f.Get(sw[c], exports[0]), want[c]) << c;
  EXPECT_EQ(f.Get(EncField::ExpBarrier, exports[0]), 1u);
  EXPECT_EQ(f.Get(EncField::ExpBarrier, exports[1]), 0u);
  EXPECT_EQ(f.Get(EncField::ExpArrayBase, exports[1]), 0u);
}

// The misc vector (point size in x, render-target and viewport index) is
// the second position export; point size names itself to the next stage's
// table. A value the program never defined exports the defaults.
TEST(ProgramAssembler, MiscVectorExportsAndUndefinedValues) {
  struct Case {
    uint32_t kind;
    bool undefined;
    uint32_t selects[4];
    int32_t descriptors;
  };
  const Case cases[] = {
      {7 /* ES */, false, {2, 4, 4, 4}, 1},
      {7 /* ES */, true, {4, 4, 4, 4}, 1},
      {67 /* RTA */, false, {2, 4, 4, 4}, 0},
      {70 /* VPA */, false, {2, 4, 4, 4}, 0},
      {kKindPosition, true, {4, 4, 4, 5}, 0},
  };
  for (const Case& k : cases) {
    AsmProgramFixture f(0);
    IRInst* in = f.Input(0);
    IRInst* value = k.undefined ? f.Op(IrOp::IrUndefined, 9, kXyzw, {}) : in;
    f.Export(kKindPosition, 0, in);
    if (k.kind != kKindPosition || k.undefined) f.Export(k.kind, 0, value, Swz(2, 4, 4, 4), Mask(true, false, false, false));
    const int32_t before = f.c->chip->exportCount;
    ASSERT_EQ(f.Assemble(), 0) << k.kind;
    f.ExpectClean();
    // The second position export (the first is the position vector).
    std::vector<const uint32_t*> exports;
    for (uint32_t i = 0; i < f.as->Cf().size(); ++i) {
      const uint32_t* x = f.as->Cf().at(i);
      const uint32_t op = f.Get(EncField::ExpCfInst, x);
      if ((op == 39 || op == 40) && f.Get(EncField::ExpType, x) == 1) exports.push_back(x);
    }
    ASSERT_EQ(exports.size(), 2u) << k.kind << f.Text();
    const uint32_t* w = exports[1];
    EXPECT_EQ(f.Get(EncField::ExpCfInst, w), 40u) << k.kind;  // the last position export is done
    EXPECT_EQ(f.Get(EncField::ExpType, w), 1u) << k.kind;
    EXPECT_EQ(f.Get(EncField::ExpArrayBase, w), k.kind == kKindPosition ? 60u : 61u) << k.kind;
    EXPECT_EQ(f.Get(EncField::ExpRwGpr, w), 0u) << k.kind;
    const EncField sw[4] = {EncField::ExpSwizzleX, EncField::ExpSwizzleY, EncField::ExpSwizzleZ,
                            EncField::ExpSwizzleW};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(f.Get(sw[c], w), k.selects[c]) << k.kind << " " << c;
    EXPECT_EQ(f.c->chip->exportCount - before, k.descriptors) << k.kind;
  }
}

// Clip and cull distances leave as position exports: the first vector at
// 61, the second (offset word set) at 62, one further when the misc vector
// takes 61; their written channels mark the clip or cull mask by component
// kind, the second vector's from bit 4.
TEST(ProgramAssembler, DistanceExportsArePositionVectorsWithTheirMasks) {
  constexpr uint32_t kKindClipDistance = 68, kKindCullDistance = 69, kKindMisc = 7;
  constexpr uint32_t kClip = 14, kCull = 15;
  for (const bool misc : {false, true}) {
    AsmProgramFixture f(0);
    IRInst* in = f.Input(0);
    IRInst* d = f.Input(1);
    f.Export(kKindPosition, 0, in);
    IRInst* first = f.Export(kKindClipDistance, 0, d, kIdentitySwizzle, Mask(true, true, false, false));
    for (uint32_t c = 0; c < 4; ++c) first->OpWord(9 + c) = (c == 0 ? kClip : kCull) << 16;
    IRInst* second = f.Export(kKindCullDistance, 1, d, Swz(2, 3, 4, 4), Mask(true, false, true, false));
    second->OpWord(kWordExportRingSlot) = 1;
    for (uint32_t c = 0; c < 4; ++c) second->OpWord(9 + c) = kCull << 16;
    if (misc) f.Export(kKindMisc, 0, in, Swz(2, 4, 4, 4), Mask(true, false, false, false));
    ASSERT_EQ(f.Assemble(), 0) << misc;
    f.ExpectClean();
    std::vector<uint32_t> bases;
    for (uint32_t i = 0; i < f.as->Cf().size(); ++i) {
      const uint32_t* x = f.as->Cf().at(i);
      const uint32_t op = f.Get(EncField::ExpCfInst, x);
      if ((op == 39 || op == 40) && f.Get(EncField::ExpType, x) == 1) bases.push_back(f.Get(EncField::ExpArrayBase, x));
    }
    const std::vector<uint32_t> expected =
        misc ? std::vector<uint32_t>{60, 62, 63, 61} : std::vector<uint32_t>{60, 61, 62};
    EXPECT_EQ(bases, expected) << f.Text();
    // Channel x of the first vector is a clip distance, y a cull distance;
    // the second vector writes x and z (cull).
    EXPECT_EQ(f.target.clipMask, 0x1u);
    EXPECT_EQ(f.target.cullMask, 0x2u | 0x10u | 0x40u);
    if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
  }
}

// A vertex or domain shader ahead of a geometry stage writes each output to
// its ring slot (the output number) and records the ring layout: direct
// writes, base slot x 4, the written channels, no barrier between two ring
// writes; an export of such a shader takes the same road.
// The test chip with the ring-layout records it is told.
struct LayoutSpyChip : TestChip {
  explicit LayoutSpyChip(Compiler* c) : TestChip(c, static_cast<TestChip*>(c->chip)->config) {
    const HwLimits& from = *c->chip;
    capTable = from.capTable;
    floatConstCount = from.floatConstCount;
    boolConstCount = from.boolConstCount;
    intConstCount = from.intConstCount;
    std::copy(std::begin(from.intConstMask), std::end(from.intConstMask), std::begin(intConstMask));
    std::copy(std::begin(from.floatConstMask), std::end(from.floatConstMask), std::begin(floatConstMask));
  }
  void DeclareOutput(const int32_t* v, CFG*) override { records.emplace_back(v, v + 11); }
  std::vector<std::vector<int32_t>> records;
};

// Puts the spy in the compiler's chip slot and the old chip back before the
// spy goes, however the test leaves.
struct ChipSwap {
  ChipSwap(Compiler* c, HwLimits* chip) : c(c), saved(c->chip) { c->chip = chip; }
  ~ChipSwap() { c->chip = saved; }
  ChipSwap(const ChipSwap&) = delete;
  ChipSwap& operator=(const ChipSwap&) = delete;
  Compiler* c;
  HwLimits* saved;
};

TEST(ProgramAssembler, ExportStagesWriteTheirOutputsToTheRing) {
  constexpr uint32_t kKindMemory = 49;
  for (const int32_t stage : {0, 5}) {
    AsmProgramFixture f(stage);
    LayoutSpyChip spy(f.c);
    ChipSwap swap(f.c, &spy);
    if (stage == 0) f.target.vsExportShader = true;
    else f.target.dsExportShader = true;
    IRInst* a = f.Input(0);
    IRInst* b = f.Input(1);
    IRInst* first = f.Op(IrOp::IrExportRing, 0, kXyzw, {{a, kIdentitySwizzle}});
    first->ops[0].kind = kKindMemory;
    IRInst* second = f.Op(IrOp::IrExportRing, 3, Mask(true, true, false, false), {{b, kIdentitySwizzle}});
    second->ops[0].kind = kKindMemory;
    f.Export(kKindMemory, 5, a, kIdentitySwizzle, Mask(false, false, true, false));
    ASSERT_EQ(f.Assemble(), 0) << stage;
    f.ExpectClean();
    if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
    struct Want {
      uint32_t base, gpr, mask, barrier;
    };
    const Want want[] = {{0, 0, 0xf, 1}, {12, 1, 0x3, 0}, {20, 0, 0x4, 0}};
    std::vector<const uint32_t*> rings;
    for (uint32_t i = 0; i < f.as->Cf().size(); ++i)
      if (f.Get(EncField::ExpCfInst, f.as->Cf().at(i)) == 38) rings.push_back(f.as->Cf().at(i));
    ASSERT_EQ(rings.size(), 3u) << f.Text();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(f.Get(EncField::ExpType, rings[i]), 0u) << i;
      EXPECT_EQ(f.Get(EncField::ExpArrayBase, rings[i]), want[i].base) << i;
      EXPECT_EQ(f.Get(EncField::ExpRwGpr, rings[i]), want[i].gpr) << i;
      EXPECT_EQ(f.Get(EncField::ExpCompMask, rings[i]), want[i].mask) << i;
      EXPECT_EQ(f.Get(EncField::ExpBarrier, rings[i]), want[i].barrier) << i;
      EXPECT_EQ(f.Get(EncField::ExpElemSize, rings[i]), 3u) << i;
    }
    // One ring-layout record per output: its slot, all channels.
    ASSERT_EQ(spy.records.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(spy.records[i][0], static_cast<int32_t>(want[i].base / 4)) << i;
      EXPECT_EQ(spy.records[i][2], static_cast<int32_t>(want[i].base / 4)) << i;
      EXPECT_EQ(spy.records[i][7], 0xf) << i;
    }
  }
}

TEST(SlotCount, LiteralsAndWideInstructions) {
  AsmProgramFixture f(1);
  IRInst* in = f.Input(0);
  struct Case {
    std::initializer_list<float> values;
    int32_t slots;  // of one two-channel add reading the literal
  };
  const Case cases[] = {{{1.0f, 0.5f}, 2}, {{2.0f, 3.0f}, 3}, {{2.0f, 3.0f, 4.0f}, 4}};
  for (const Case& k : cases) {
    IRInst* lit = f.Literal(k.values);
    IRInst* add = f.Op(IrOp::IrAddFloat, 1, Mask(true, true, false, false), {{in, 0}, {lit, Swz(0, 1, 2, 2)}});
    if (k.values.size() == 3) {
      add->ops[0].swizzle = Mask(true, true, true, false);
      EXPECT_EQ(GroupSlotCount(add, f.c), 3 + 2);
    } else {
      EXPECT_EQ(GroupSlotCount(add, f.c), k.slots);
    }
  }
  IRInst* xz = f.Op(IrOp::IrAddFloat, 1, Mask(true, false, true, false), {{in, 0}, {in, 0}});
  EXPECT_EQ(InstructionSlotCount(xz, f.c), 2);
  IRInst* mul64 = f.Op(IrOp::IrMulFlt64, 1, Mask(true, true, false, false), {{in, 0}, {in, 0}});
  EXPECT_EQ(InstructionSlotCount(mul64, f.c), 4);
}

// ---- Refusals ----

TEST(ProgramAssembler, RegisterFileThatReachesTheClauseTemporariesIsRefused) {
  AsmProgramFixture f(1, 125);
  EXPECT_EQ(f.Start(), kStatusRegisterBudget);
  AsmProgramFixture g(1, 124);
  EXPECT_EQ(g.Start(), 0);
}

TEST(ProgramAssembler, GroupWithoutFreeReadPortIsRefused) {
  AsmProgramFixture f(1);
  IRInst* a = f.Input(0);
  IRInst* b = f.Input(1);
  IRInst* c = f.Input(2);
  IRInst* d = f.Input(3);
  // Four registers read on channel x in one group need a fourth port.
  IRInst* p = f.Op(IrOp::IrAddFloat, 5, Mask(true, false, false, false), {{a, 0}, {b, 0}}, true);
  IRInst* q = f.Op(IrOp::IrAddFloat, 5, Mask(false, true, false, false), {{c, 0}, {d, 0}});
  f.Export(kKindColour, 0, q);
  (void)p;
  ASSERT_EQ(f.Start(), 0);
  EXPECT_EQ(f.Translate(), kStatusRetry);
}

TEST(ProgramAssembler, GroupWithTooManyConstantReadsIsRefused) {
  AsmProgramFixture f(1);
  IRInst* k[5];
  for (int i = 0; i < 5; ++i) k[i] = ConstFile(f, i);
  f.Op(IrOp::IrAddFloat, 5, Mask(true, false, false, false), {{k[0], 0}, {k[1], 0}}, true);
  f.Op(IrOp::IrAddFloat, 5, Mask(false, true, false, false), {{k[2], kIdentitySwizzle}, {k[3], kIdentitySwizzle}}, true);
  IRInst* z = f.Op(IrOp::IrAddFloat, 5, Mask(false, false, true, false), {{k[4], kIdentitySwizzle}, {k[4], kIdentitySwizzle}});
  f.Export(kKindColour, 0, z);
  ASSERT_EQ(f.Start(), 0);
  EXPECT_EQ(f.Translate(), kStatusRetry);
  EXPECT_EQ(f.as->Alu().size(), 0u);
}

TEST(ProgramAssembler, ResourceFieldsThatDoNotFitFailWithTheResourceStatus) {
  AsmProgramFixture f(0);
  IRInst* index = f.Input(0);
  IRInst* v = f.Op(IrOp::IrFetchVertex, 4, kXyzw, {{index, 0}});
  v->OpWord(kWordFetchResource) = 4096;  // offset 65536
  ASSERT_EQ(f.Start(), 0);
  EXPECT_EQ(f.Translate(), 5);

  AsmProgramFixture g(1);
  IRInst* uv = g.Input(0);
  g.Sample(2, uv, kIdentitySwizzle, 300);
  ASSERT_EQ(g.Start(), 0);
  EXPECT_EQ(g.Translate(), 5);
}

// The sampler record's texel offsets (half texels, as the IL packs them)
// reach the sample word's five-bit offset fields; one past them fails.
TEST(ProgramAssembler, TexelOffsetsReachTheSampleWord) {
  struct Case {
    int8_t x, y, z;
    const char* text;  // what the disassembly shows, empty: no offset
  };
  const Case cases[] = {
      {2, -4, 0, "XOFFSET(1.0) YOFFSET(-2.0)"},
      {-16, 15, 1, "XOFFSET(-8.0) YOFFSET(7.5) ZOFFSET(0.5)"},
      {0, 0, 0, ""},
  };
  for (const Case& k : cases) {
    AsmProgramFixture f(1);
    IRInst* uv = f.Input(0);
    IRInst* s = f.Sample(2, uv, kIdentitySwizzle, 0);
    s->sampler = NewSamplerDescriptor(f.c);
    s->sampler->fields[12] = static_cast<uint8_t>(k.x);
    s->sampler->fields[13] = static_cast<uint8_t>(k.y);
    s->sampler->fields[14] = static_cast<uint8_t>(k.z);
    f.Export(kKindColour, 0, s);
    ASSERT_EQ(f.Assemble(), 0);
    f.ExpectClean();
    const std::string text = f.Text();
    if (*k.text) { EXPECT_NE(text.find(k.text), std::string::npos) << text; }
    else EXPECT_EQ(text.find("OFFSET("), std::string::npos) << text;
  }
  for (const int8_t past : {int8_t{16}, int8_t{-17}}) {
    AsmProgramFixture f(1);
    IRInst* uv = f.Input(0);
    IRInst* s = f.Sample(2, uv, kIdentitySwizzle, 0);
    s->sampler = NewSamplerDescriptor(f.c);
    s->sampler->fields[13] = static_cast<uint8_t>(past);
    ASSERT_EQ(f.Start(), 0);
    EXPECT_EQ(f.Translate(), kStatusProgramLimit) << int{past};
  }
}

// A buffer query reads the buffer its resource names (two buffer ids per
// resource from the first UAV id), or the buffer index itself without one.
// The Kivo table gives the query no hardware opcode (and the Tovan decoders
// refuse it in a vertex clause): it fails there, and the word is checked
// field by field on a table row made for the test.
TEST(ProgramAssembler, BufferInfoQueries) {
  struct Case {
    bool resource;
    int32_t index;
    uint32_t bufferId;
  };
  for (const Case& k : {Case{true, 2, 158}, Case{false, 7, 7}}) {
    AsmProgramFixture f(1);
    f.caps[IrOp::IrGetBufferInfo].words[3] = 14;  // a chip whose table has the query
    IRInst* q = f.Op(IrOp::IrGetBufferInfo, 3, Mask(true, false, false, false), {});
    if (k.resource) q->SetResourceId(k.index);
    else q->OpWord(kWordFetchResource) = static_cast<uint32_t>(k.index);
    f.Export(kKindColour, 0, q, Swz(0, 0, 0, 0));
    ASSERT_EQ(f.Assemble(), 0) << k.index;
    ASSERT_EQ(f.as->Fetch().size(), 1u);
    const uint32_t* w = f.as->Fetch().at(0);
    EXPECT_EQ(f.Get(EncField::VtxInst, w), 14u);
    EXPECT_EQ(f.Get(EncField::VtxBufferId, w), k.bufferId);
    EXPECT_EQ(f.Get(EncField::VtxUseConstFields, w), 1u);
    EXPECT_EQ(f.Get(EncField::VtxFetchType, w), 0u);
    EXPECT_EQ(f.Get(EncField::VtxDstGpr, w), 3u);
    EXPECT_EQ(f.Get(EncField::VtxDstSelX, w), 0u);
    EXPECT_EQ(f.Get(EncField::VtxDstSelY, w), 7u);
  }
  AsmProgramFixture kivo(1);
  kivo.Op(IrOp::IrGetBufferInfo, 3, kXyzw, {})->SetResourceId(0);
  ASSERT_EQ(kivo.Start(), 0);
  EXPECT_EQ(kivo.Translate(), kStatusAssemblerContract);
}

// A merged ring write: one word with the burst count, registers r and r + 1
// from its offset on, and a layout record per register; the further
// register must follow the first.
TEST(ProgramAssembler, MergedRingWritesAreOneBurst) {
  constexpr uint32_t kKindMemory = 49;
  for (const bool consecutive : {true, false}) {
    SCOPED_TRACE(consecutive ? "consecutive" : "apart");
    AsmProgramFixture f(0);
    LayoutSpyChip spy(f.c);
    ChipSwap swap(f.c, &spy);
    f.target.vsExportShader = true;
    IRInst* a = f.Input(0);
    IRInst* b = f.Input(consecutive ? 1 : 2);
    IRInst* ring = f.Op(IrOp::IrExportRing, 0, kXyzw, {{a, kIdentitySwizzle}, {b, kIdentitySwizzle}});
    ring->ops[0].kind = kKindMemory;
    ring->sourceCount = 2;
    ring->OpWord(kWordExportRingSlot) = 2;
    ring->mergedRegisters = 1;
    ASSERT_TRUE(ring->AppendMergedSource(7, 3));
    ASSERT_TRUE(ring->AppendMergedSource(6, 2));
    if (!consecutive) {
      EXPECT_EQ(f.Assemble(), kStatusAssemblerContract);
      continue;
    }
    ASSERT_EQ(f.Assemble(), 0);
    f.ExpectClean();
    std::vector<const uint32_t*> rings;
    for (uint32_t i = 0; i < f.as->Cf().size(); ++i)
      if (f.Get(EncField::ExpCfInst, f.as->Cf().at(i)) == 38) rings.push_back(f.as->Cf().at(i));
    ASSERT_EQ(rings.size(), 1u) << f.Text();
    EXPECT_EQ(f.Get(EncField::ExpArrayBase, rings[0]), 8u);
    EXPECT_EQ(f.Get(EncField::ExpRwGpr, rings[0]), 0u);
    EXPECT_EQ(f.Get(EncField::ExpBurstCnt, rings[0]), 1u);
    EXPECT_EQ(f.Get(EncField::ExpArraySize, rings[0]), 1u);
    ASSERT_EQ(spy.records.size(), 2u);
    EXPECT_EQ(spy.records[0][0], 3);
    EXPECT_EQ(spy.records[1][0], 2);
    EXPECT_EQ(spy.records[0][1], MapChannelCode(7));
  }
}

TEST(ProgramAssembler, WhatIsNotBuiltFailsInsteadOfEmitting) {
  // A vertex shader that exports to no geometry stage has no ring.
  AsmProgramFixture vertex(0);
  ASSERT_EQ(vertex.Start(), 0);
  IRInst* value = vertex.Input(0);
  IRInst* ring = vertex.Op(IrOp::IrExportRing, 0, kXyzw, {{value, 0}});
  EXPECT_EQ(vertex.c->RunArmed([&] { vertex.as->EmitExportRing(ring, 0, vertex.c); }), kStatusAssemblerContract);
  AsmProgramFixture f(1);
  ASSERT_EQ(f.Start(), 0);
  // The oldest encoder has no jump-table word.
  IRInst* jump = NewIRInst(IrOp::IrJumpTable, f.c);
  jump->SetFlag(0);
  auto* table = NewBlock<JumpTableHeader>(f.c, jump);
  EXPECT_EQ(f.c->RunArmed([&] { f.as->EmitJumpTableHeader(table, &table->instructions, f.c); }),
            kStatusAssemblerContract);
  // A call without its subroutine has nowhere to go.
  auto* call = NewBlock<CallBlock>(f.c, static_cast<IRInst*>(nullptr));
  EXPECT_EQ(f.c->RunArmed([&] { f.as->EmitCallBlock(call, &call->instructions, f.c); }), kStatusAssemblerContract);
  IRInst* in = f.Input(0);
  // Reduction memory needs a buffer size the program does not carry.
  IRInst* st = f.Op(IrOp::IrScratchStore, 0, kXyzw, {{in, 0}});
  st->ops[0].kind = 79;
  EXPECT_EQ(f.c->RunArmed([&] { f.as->EmitScratchStore(st, 0, f.c); }), kStatusAssemblerContract);
  // A store to no memory at all produces no word.
  IRInst* none = f.Op(IrOp::IrScratchStore, 0, kXyzw, {{in, 0}});
  EXPECT_EQ(f.c->RunArmed([&] { f.as->EmitScratchStore(none, 0, f.c); }), 0);
  EXPECT_EQ(f.as->Cf().size(), 0u);
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {

// Random straight-line shaders either assemble into programs that decode
// cleanly or fail with the status of a refused group.
TEST(ProgramAssembler, RandomStraightLineShaders) {
  int assembled = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    AsmProgramFixture f(1);
    std::mt19937 rng(seed);
    RandomStraightLine(f, 20 + static_cast<int32_t>(seed % 40), [&] { return static_cast<uint32_t>(rng()); });
    const int32_t status = f.Assemble();
    if (status == kStatusRetry) continue;
    ASSERT_EQ(status, 0) << seed;
    ++assembled;
    const std::string problems = f.Problems();
    EXPECT_EQ(problems, "") << seed;
    if (getenv("SHOW") && seed == 7) std::printf("%s\n", f.Text().c_str());
  }
  EXPECT_GT(assembled, 30);
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {

// Long shaders split into clauses that keep within 128 words, NOP words of
// trans-only instructions included.
TEST(ProgramAssembler, LargeShaderAssembles) {
  AsmProgramFixture f(1, 120);
  std::mt19937 rng(7);
  RandomStraightLine(f, 10000, [&] { return static_cast<uint32_t>(rng()); }, false);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {

AsmRig* gDriven = nullptr;
MachineAssembler* MakeDriven(Compiler* c) {
  return CreateTovanProgramAssembler(c, &gDriven->target, &gDriven->shader, gDriven->stats);
}

// Through the assembly driver: every block, the program tail at the exit
// block, the end of the program and the code image; the structured kinds fail.
TEST(ProgramAssembler, AssemblyDriverRunsTheProgram) {
  AsmProgramFixture f(1);
  gDriven = &f;
  static_cast<TestChip*>(f.c->chip)->config.makeAssembler = &MakeDriven;
  IRInst* uv = f.Input(0);
  IRInst* tex = f.Sample(2, uv, Swz(0, 1, 1, 1), 0);
  Block* second = f.Plain();
  IRInst* add = f.Op(IrOp::IrAddFloat, 3, kXyzw, {{tex, kIdentitySwizzle}, {uv, kIdentitySwizzle}}, false, second);
  IRInst* e = f.Op(IrOp::IrExportFloat, 0, kXyzw, {{add, kIdentitySwizzle}}, false, second);
  e->ops[0].kind = kKindColour;
  int32_t size = 0;
  ASSERT_EQ(f.c->RunArmed([&] { AssembleProgram(f.cfg, &size, 0, nullptr); }), 0);
  EXPECT_GT(size, 0);
  f.ExpectClean();
  EXPECT_EQ(f.stats[kStatCfWords], 3);
  gDriven = nullptr;
}

TEST(ProgramAssembler, StructuredBlocksFailThroughTheDriver) {
  AsmProgramFixture f(1);
  gDriven = &f;
  static_cast<TestChip*>(f.c->chip)->config.makeAssembler = &MakeDriven;
  f.Linked<LoopHeader>();
  int32_t size = 0;
  EXPECT_EQ(f.c->RunArmed([&] { AssembleProgram(f.cfg, &size, 0, nullptr); }), kStatusAssemblerContract);
  gDriven = nullptr;
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {

// Under option 127 every stage input of the entry block starts as (0, 0, 0, 1).
TEST(ProgramAssembler, InputsStartAsZeroZeroZeroOne) {
  AsmProgramFixture f(0);
  SetOption(f.c, Option::InitVsInput);
  IRInst* in = f.Op(IrOp::IrLoad, 3, kXyzw, {}, false, f.entry);
  f.Export(kKindPosition, 0, in);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const auto words = f.AluWords();
  ASSERT_EQ(words.size(), 4u);
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(f.Get(EncField::AluDstGpr, words[c]), 3u);
    EXPECT_EQ(f.Get(EncField::AluDstChan, words[c]), c);
    EXPECT_EQ(f.Get(EncField::AluSrc0Sel, words[c]), c == 3 ? kSelInline1 : kSelInline0);
    EXPECT_EQ(f.Get(EncField::AluLast, words[c]), c == 3 ? 1u : 0u);
  }
}

// Texture clauses hold at most the chip's fetch-clause limit of words.
TEST(ProgramAssembler, TextureClausesKeepTheirLimit) {
  AsmProgramFixture f(1);
  f.target.fetchClauseLimit = 8;
  IRInst* uv = f.Input(0);
  IRInst* last = nullptr;
  for (int i = 0; i < 11; ++i) last = f.Sample(2 + i, uv, kIdentitySwizzle, i % 3);
  f.Export(kKindColour, 0, last);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const std::string text = f.Text();
  EXPECT_EQ(CountLines(text, "TEX:"), 2u) << text;
  EXPECT_EQ(CountLines(text, "CNT(7)"), 1u) << text;
  EXPECT_EQ(CountLines(text, "CNT(4)"), 1u) << text;
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {

// Doubles: the high slot of a pair reads the low halves, multiplies take all
// four slots, and the words decode as the 64-bit opcodes.
TEST(ProgramAssembler, DoubleOperations) {
  AsmProgramFixture f(1);
  IRInst* in = f.Input(0);
  IRInst* add = f.Op(IrOp::IrAddFlt64, 1, Mask(true, true, false, false), {{in, Swz(0, 1, 0, 1)}, {in, Swz(2, 3, 2, 3)}});
  IRInst* mul = f.Op(IrOp::IrMulFlt64, 2, Mask(true, true, false, false), {{add, Swz(0, 1, 0, 1)}, {in, Swz(0, 1, 0, 1)}});
  IRInst* wide = f.Op(IrOp::IrFlt32To64, 3, Mask(false, false, true, true), {{in, Swz(2, 2, 2, 2)}});
  IRInst* mov = f.Op(IrOp::IrMov64, 4, Mask(false, false, true, true), {{mul, Swz(0, 1, 0, 1)}});
  IRInst* mad = f.Op(IrOp::IrMuladd64, 5, Mask(true, true, false, false),
                     {{mov, Swz(2, 3, 2, 3)}, {wide, Swz(2, 3, 2, 3)}, {in, Swz(0, 1, 0, 1)}});
  f.Export(kKindColour, 0, mad);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
  const auto words = f.AluWords();
  ASSERT_GE(words.size(), 2u);
  // ADD_64: slot x reads the high halves (R0.y, R0.w), slot y the low ones (R0.x, R0.z).
  EXPECT_EQ(f.Get(EncField::AluInst2, words[0]), 23u);
  EXPECT_EQ(f.Get(EncField::AluSrc0Chan, words[0]), 1u);
  EXPECT_EQ(f.Get(EncField::AluSrc1Chan, words[0]), 3u);
  EXPECT_EQ(f.Get(EncField::AluSrc0Chan, words[1]), 0u);
  EXPECT_EQ(f.Get(EncField::AluSrc1Chan, words[1]), 2u);
  const std::string text = f.Text();
  EXPECT_EQ(CountLines(text, "MUL_64"), 4u) << text;
  EXPECT_EQ(CountLines(text, "MULADD_64"), 4u) << text;
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {

constexpr uint32_t kKindCb = 65;
constexpr uint32_t kKindCfIndex = 93;
constexpr uint32_t kKindScratch = 63;

// A load of buffer register `buffer` (of `kind`) at the element the index's channel names.
IRInst* CbLoad(AsmProgramFixture& f, int32_t reg, uint32_t mask, uint32_t kind, int32_t buffer, IRInst* index,
               uint32_t indexSwizzle) {
  IRInst* load = f.Op(IrOp::IrCbLoad, reg, mask, {});
  load->SetOperandNumKindRaw(1, buffer, kind);
  load->SetSource(2, index, false, f.c);
  load->SetOperandSwizzle(2, indexSwizzle);
  return load;
}

uint32_t DstSel(AsmProgramFixture& f, const uint32_t* w, int c) {
  static constexpr EncField kFields[4] = {EncField::VtxDstSelX, EncField::VtxDstSelY, EncField::VtxDstSelZ,
                                          EncField::VtxDstSelW};
  return f.Get(kFields[c], w);
}

// A matrix row from constant buffer 3 times the position: the row is fetched
// from the buffer with the index register's channel, then multiplied.
TEST(ProgramAssembler, ConstantBufferLoadsAreVertexFetches) {
  AsmProgramFixture f(0);
  IRInst* pos = f.Input(1);
  IRInst* index = f.Input(2);
  IRInst* row = CbLoad(f, 4, kXyzw, kKindCb, 3, index, Swz(1, 1, 1, 1));
  IRInst* onlyY = CbLoad(f, 5, Mask(false, true, false, false), kKindCb, 0, index, Swz(2, 2, 2, 2));
  IRInst* mul = f.Op(IrOp::IrMulFloat, 6, kXyzw, {{row, kIdentitySwizzle}, {pos, kIdentitySwizzle}});
  f.Export(kKindPosition, 0, mul);
  f.Export(kKindParameter, 0, onlyY, Swz(1, 1, 1, 1));
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const std::string text = f.Text();
  if (getenv("SHOW")) std::printf("%s\n", text.c_str());
  EXPECT_EQ(CountLines(text, "VFETCH"), 2u) << text;
  ASSERT_EQ(f.as->Fetch().size(), 2u);
  const uint32_t* w = f.as->Fetch().at(0);
  EXPECT_EQ(f.Get(EncField::VtxInst, w), 0u);
  EXPECT_EQ(f.Get(EncField::VtxBufferId, w), 131u);
  EXPECT_EQ(f.Get(EncField::VtxSrcGpr, w), 2u);
  EXPECT_EQ(f.Get(EncField::VtxSrcSelX, w), 1u);
  EXPECT_EQ(f.Get(EncField::VtxSrcRel, w), 0u);
  EXPECT_EQ(f.Get(EncField::VtxFetchType, w), 2u);
  EXPECT_EQ(f.Get(EncField::VtxUseConstFields, w), 1u);
  EXPECT_EQ(f.Get(EncField::VtxOffset, w), 0u);
  EXPECT_EQ(f.Get(EncField::VtxDstGpr, w), 4u);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(DstSel(f, w, c), static_cast<uint32_t>(c)) << c;
  const uint32_t* y = f.as->Fetch().at(1);
  EXPECT_EQ(f.Get(EncField::VtxBufferId, y), 128u);
  EXPECT_EQ(f.Get(EncField::VtxSrcSelX, y), 2u);
  const uint32_t ySel[4] = {7, 1, 7, 7};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(DstSel(f, y, c), ySel[c]) << c;
  // The statistics block names the buffers read.
  EXPECT_EQ(f.stats[kStatConstBuffers], (1 << 3) | 1);
  // CF words: CALL_FS, the fetch clause, the ALU clause, two exports.
  EXPECT_EQ(f.stats[kStatCfWords], 5) << text;
}

// Buffer ids come from the register number: one past the 32 buffers the
// statistics word can name, or a buffer the CF index selects on a generation
// without a buffer index mode, cannot be encoded. Memory buffers need words
// not built yet. Each fails instead of emitting a truncated word.
TEST(ProgramAssembler, ConstantBufferLoadsThatCannotBeEncodedFail) {
  struct Case {
    uint32_t kind;
    int32_t buffer;
    int32_t status;
    uint32_t value;
  };
  const Case cases[] = {
      {kKindCb, 31, 0, 0},
      {kKindCb, 32, 5, 32},
      {kKindCfIndex, 0, 5, 1},
      {kKindScratch, 0, kStatusAssemblerContract, 0},
  };
  for (const Case& k : cases) {
    AsmProgramFixture f(0);
    IRInst* index = f.Input(1);
    IRInst* load = CbLoad(f, 4, kXyzw, k.kind, k.buffer, index, 0);
    f.Export(kKindPosition, 0, load);
    ASSERT_EQ(f.Start(), 0);
    EXPECT_EQ(f.Translate(), k.status) << k.kind << " " << k.buffer;
    if (k.status != 0) {
      EXPECT_EQ(f.c->failureValue, k.value) << k.kind << " " << k.buffer;
      EXPECT_EQ(f.as->Fetch().size(), 0u);
    } else {
      EXPECT_EQ(f.Get(EncField::VtxBufferId, f.as->Fetch().at(0)), 159u);
    }
  }
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {


// Constants read through the constant cache: the select is the bank's base
// plus the constant's place in the window, and the ALU clause word locks the
// window's lines of the buffer.
TEST(ProgramAssembler, ConstantCacheReads) {
  AsmProgramFixture f(1);
  IRInst* in = f.Input(0);
  IRInst* low = KcacheWindow(f, 0, 2, 16, 16);
  IRInst* high = KcacheWindow(f, 1, 5, 32, 32);
  IRInst* a = KcacheRead(f, low, 18);
  IRInst* b = KcacheRead(f, high, 40);
  IRInst* mul = f.Op(IrOp::IrMulFloat, 1, kXyzw, {{in, kIdentitySwizzle}, {a, kIdentitySwizzle}});
  IRInst* add = f.Op(IrOp::IrAddFloat, 2, kXyzw, {{mul, kIdentitySwizzle}, {b, kIdentitySwizzle}});
  f.Export(kKindColour, 0, add);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  const std::string text = f.Text();
  if (getenv("SHOW")) std::printf("%s\n", text.c_str());
  const auto words = f.AluWords();
  ASSERT_EQ(words.size(), 8u) << text;
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(f.Get(EncField::AluSrc1Sel, words[slot]), 128u + 2u) << slot;
    EXPECT_EQ(f.Get(EncField::AluSrc1Chan, words[slot]), static_cast<uint32_t>(slot));
    EXPECT_EQ(f.Get(EncField::AluSrc1Sel, words[4 + slot]), 160u + 8u) << slot;
  }
  // The clause word: bank 0 one line of buffer 2 at 16, bank 1 two lines of buffer 5 at 32.
  const uint32_t* clause = nullptr;
  for (uint32_t i = 0; i < f.as->Cf().size(); ++i)
    if (f.target.encoder->GetKcacheMode(f.as->Cf().at(i), 0) != 0) clause = f.as->Cf().at(i);
  ASSERT_NE(clause, nullptr) << text;
  EXPECT_EQ(f.target.encoder->GetKcacheBank(clause, 0), 2u);
  EXPECT_EQ(f.target.encoder->GetKcacheMode(clause, 0), 1u);
  EXPECT_EQ(f.target.encoder->GetKcacheAddr(clause, 0), 1u);
  EXPECT_EQ(f.target.encoder->GetKcacheBank(clause, 1), 5u);
  EXPECT_EQ(f.target.encoder->GetKcacheMode(clause, 1), 2u);
  EXPECT_EQ(f.target.encoder->GetKcacheAddr(clause, 1), 2u);
  EXPECT_EQ(f.stats[kStatConstBuffers], (1 << 2) | (1 << 5));
}

// A constant outside its window, a bank the chip does not have, a read
// without its window, or a buffer past the clause word's field cannot be
// encoded: the compile fails, no word is written.
TEST(ProgramAssembler, ConstantCacheReadsThatCannotBeEncodedFail) {
  struct Case {
    int32_t bank;
    uint32_t buffer;
    uint32_t constant;
    bool window;
    int32_t status;
  };
  const Case cases[] = {
      {0, 0, 40, true, kStatusAssemblerContract},
      {2, 0, 16, true, kStatusAssemblerContract},
      {0, 0, 16, false, kStatusAssemblerContract},
      {0, 16, 16, true, 5},
  };
  for (const Case& k : cases) {
    AsmProgramFixture f(1);
    IRInst* in = f.Input(0);
    IRInst* w = k.window ? KcacheWindow(f, k.bank, k.buffer, 16, 16) : in;
    IRInst* r = KcacheRead(f, w, k.constant);
    f.Op(IrOp::IrMulFloat, 1, kXyzw, {{in, kIdentitySwizzle}, {r, kIdentitySwizzle}});
    ASSERT_EQ(f.Start(), 0);
    EXPECT_EQ(f.Translate(), k.status) << k.bank << " " << k.buffer << " " << k.constant;
    EXPECT_EQ(f.as->Alu().size(), 0u);
  }
}

// A chip that brings no register services gets the allocator's pools on the
// CFG: the highest used register of class 0, and fixed registers taken from
// the pool (the test chip has none: the CFG's own answer, status 3).
TEST(ProgramAssembler, RegisterServicesDefaultToTheCfgPools) {
  AsmProgramFixture f;
  ASSERT_EQ(f.Start(), 0);
  ASSERT_TRUE(f.shader.highestUsedRegister);
  ASSERT_TRUE(f.shader.allocFixedRegister);
  EXPECT_EQ(f.shader.highestUsedRegister(), f.cfg->HighestUsedRegister(0));
  const int32_t direct = f.c->RunArmed([&] { f.cfg->AllocFixedRegister(0); });
  EXPECT_EQ(f.c->RunArmed([&] { f.shader.allocFixedRegister(0); }), direct);
  EXPECT_EQ(direct, 3);
}

}  // namespace
}  // namespace orv::sc::vliw::testing
