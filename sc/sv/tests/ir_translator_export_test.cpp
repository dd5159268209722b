// Exports of the vertex-type stages through the translator.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sc/core/cfg/cfg_bind.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/tests/ir_translator_program.h"

namespace orv::sc::export_test {
namespace {

using translator_testing::LaneWords;
using translator_testing::kWaveLanes;
using translator_testing::Program;
using translator_testing::RandomFloats;

// Builds programs that end in exports, translates them, and checks the targets, the channel
// enables and the output records kept in the shader info. Several tests go on to run both forms on
// the same random inputs: the SC interpreter runs the whole wave at once, while the IR interpreter
// is run afresh for each lane and its text trace is parsed or compared. Inputs are matched to lane
// data by creation order. A program without a position or parameter export receives a default one,
// so the expected export counts include those.
constexpr uint32_t kIrEP = 6;
constexpr uint32_t kIrES = 7;
constexpr uint32_t kIrParam = 24;
constexpr uint32_t kReadXY = 0x04040100;
constexpr uint32_t kVertexStage = 4;

constexpr int32_t kIrVertex = 0;
constexpr int32_t kIrDomain = 5;

// Gives the program a single body block between entry and exit and leaves the builder there. The
// hardware stage and the IR stage are separate settings, so a domain shader can be run with the
// vertex hardware stage. The stage word has to be set before Run.
struct VertexProgram : Program {
  explicit VertexProgram(uint32_t hardwareStage = kVertexStage, int32_t irStage = kIrVertex) : Program(irStage) {
    words[21] = hardwareStage;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    build.SetInsertPoint(body);
  }
  IRInst* Export(uint32_t irKind, IRInst* value, uint32_t swizzle) {
    IRInst* e = build.Create(IrOp::IrExportFloat, {value});
    e->SetOperandSwizzle(1, swizzle);
    // The location number is 0 for every export made here, so two parameters look alike in this
    // respect. Their final numbers come from the order in which they are translated.
    build.SetResultLocation(e, 0, irKind);
    return e;
  }
  // Matches on both target kind and number, so an empty result means that exact target was never
  // exported. Tests use the size to detect a duplicate or an added default export.
  std::vector<SCInst*> ExportsTo(SCOperandKind kind, int32_t number) {
    std::vector<SCInst*> out;
    for (SCInst* e : All(SCOpcode::exp))
      if (e->GetDstOperand(0)->kind == kind && e->GetDstOperand(0)->number == number) out.push_back(e);
    return out;
  }
  Block* body = nullptr;
};

TEST(IRTranslatorExport, EmptyPositionChannelsTakeTheirDefaults) {
  VertexProgram p;
  IRInst* a = p.Input();
  IRInst* sum = p.Op(IrOp::IrAddFloat, {a, a}, 0x01010000, kReadXY);
  // x from the sum's y, y from its x; z, w left to the defaults 0.0, 1.0.
  p.Export(kIrEP, sum, 0x04040001);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  const std::vector<SCInst*> position = p.ExportsTo(SCOperandKind::ExportPosition, 0);
  // Exported: no default position export joins it.
  ASSERT_EQ(position.size(), 1u);
  SCInst* e = position[0];
  // BoundOperand gives the SC operand that holds one channel of an IR result. Comparing operands
  // rather than values shows that the swap is done by choosing sources, without extra moves.
  EXPECT_EQ(e->GetSrcOperand(0), p.translator.BoundOperand(sum, 1));
  EXPECT_EQ(e->GetSrcOperand(1), p.translator.BoundOperand(sum, 0));
  EXPECT_EQ(e->GetSrcOperand(2)->valueLow, 0u);
  EXPECT_EQ(e->GetSrcOperand(3)->valueLow, std::bit_cast<uint32_t>(1.0f));
  const auto* exp = static_cast<SCInstExport*>(e);
  // Channels filled with a default count as written, so all four are enabled even though the IR
  // export names only two.
  for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(exp->channels[ch], 1) << ch;
}

TEST(IRTranslatorExport, EmptyChannelsWithoutDefaultRepeatAUsedOne) {
  VertexProgram p;
  // Kind 7 ends up at position target 1. Byte 2 of the swizzle is 0, so z reads the input's x and
  // the other positions are unused.
  IRInst* a = p.Input();
  // Only z: x and y repeat it before it, w after it; only z is enabled.
  p.Export(kIrES, a, 0x04000404);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  const std::vector<SCInst*> second = p.ExportsTo(SCOperandKind::ExportPosition, 1);
  ASSERT_EQ(second.size(), 1u);
  const auto* exp = static_cast<SCInstExport*>(second[0]);
  SCOperand* value = p.translator.BoundOperand(a, 0);
  for (uint32_t ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(exp->GetSrcOperand(ch), value) << ch;
    // All four sources hold an operand, but the enable flags tell which of them counts: only
    // channel 2 is on.
    EXPECT_EQ(exp->channels[ch], ch == 2 ? 1 : 0) << ch;
  }
  // Not a position export: the default one still comes.
  EXPECT_EQ(p.ExportsTo(SCOperandKind::ExportPosition, 0).size(), 1u);
}

TEST(IRTranslatorExport, ExportsNotBuiltFail13) {
  {
    // A geometry shader's export goes to the ring.
    Program p(2);
    Block* body = p.Plain();
    AddEdge(p.entry, body);
    AddEdge(body, p.exit);
    p.build.SetInsertPoint(body);
    IRInst* e = p.build.Create(IrOp::IrExportFloat, {p.Input()});
    p.build.SetResultLocation(e, 0, kIrParam);
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrExportFloat));
  }
  {
    // A pixel shader has no position target.
    Program p(1);
    Block* body = p.Plain();
    AddEdge(p.entry, body);
    AddEdge(body, p.exit);
    p.build.SetInsertPoint(body);
    IRInst* e = p.build.Create(IrOp::IrExportFloat, {p.Input()});
    p.build.SetResultLocation(e, 0, kIrEP);
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrExportFloat));
  }
  {
    // Stream-out stores after a vertex shader's export.
    VertexProgram p;
    // Set before Run, this word alone makes an otherwise ordinary parameter export fail.
    p.words[22] = 0x8;
    p.Export(kIrParam, p.Input(), 0x03020100);
    EXPECT_EQ(p.Run(), kStatusInternal);
  }
  {
    // No channel at all.
    VertexProgram p;
    // All four positions are unused, so there is no used channel to repeat and this target has no
    // defaults to fall back on. A parameter with the same swizzle is dropped instead of failing,
    // as a later test shows.
    p.Export(kIrES, p.Input(), 0x04040404);
    EXPECT_EQ(p.Run(), kStatusInternal);
  }
}

// Packs the kind into the high half and the value into the low half of the channel's word: kind 4
// with value 3 gives 0x00040003. The value must stay below 0x10000, or it would run into the kind.
void SetComponent(IRInst* e, uint32_t ch, uint32_t kind, uint32_t value) { e->OpWord(9 + ch) = kind << 16 | value; }

TEST(IRTranslatorExport, ParametersAreNumberedInOrderAndGroupedByComponent) {
  VertexProgram p;
  IRInst* a = p.Input();
  IRInst* first = p.Export(kIrParam, a, 0x04020100);
  // x, y one generic value, z a one-default value: two groups; w empty
  // takes 1.0.
  SetComponent(first, 0, 4, 3);
  SetComponent(first, 1, 4, 3);
  SetComponent(first, 2, 7, 1);
  IRInst* second = p.Export(kIrParam, a, 0x04040100);
  SetComponent(second, 0, 8, 2);
  SetComponent(second, 1, 8, 2);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  ASSERT_EQ(p.ExportsTo(SCOperandKind::ExportParam, 0).size(), 1u);
  ASSERT_EQ(p.ExportsTo(SCOperandKind::ExportParam, 1).size(), 1u);
  // The record count is asserted before the loop, which then indexes the three records without
  // further checks.
  auto* vs = static_cast<SCShaderInfoVS*>(p.compiler.scShaderInfo);
  EXPECT_EQ(vs->parameterExportCount, 2u);
  ASSERT_EQ(vs->outputCount, 3);
  struct Row {
    int32_t slot, kind, value, mask;
  };
  // There is one record for each run of channels that share kind and value, and the mask has a bit
  // per channel: x and y give 0x3, z alone gives 0x4. Kind 4 keeps its value 3, while kind 7 turns
  // 1 into 2 and kind 8 turns 2 into 5, which fits 2v and 2v + 1, so equal values of those two
  // kinds stay apart.
  const Row expected[] = {{0, MapChannelCode(4), 3, 0x3}, {0, MapChannelCode(7), 2, 0x4},
                          {1, MapChannelCode(8), 5, 0x3}};
  for (int32_t i = 0; i < 3; ++i) {
    const IORecord& r = vs->outputs[i];
    EXPECT_EQ(r.words[kIORecordSlot], expected[i].slot) << i;
    EXPECT_EQ(r.words[kIORecordKind], expected[i].kind) << i;
    EXPECT_EQ(r.words[kIORecordValue], expected[i].value) << i;
    EXPECT_EQ(r.words[kIORecordMask], expected[i].mask) << i;
  }
  const auto* one = static_cast<SCInstExport*>(p.ExportsTo(SCOperandKind::ExportParam, 0)[0]);
  EXPECT_EQ(one->channels[3], 1);
  EXPECT_EQ(one->GetSrcOperand(3)->valueLow, std::bit_cast<uint32_t>(1.0f));
  // The zero-default kind fills its empty channels with 0.0.
  const auto* two = static_cast<SCInstExport*>(p.ExportsTo(SCOperandKind::ExportParam, 1)[0]);
  EXPECT_EQ(two->GetSrcOperand(2)->valueLow, 0u);
  EXPECT_EQ(two->channels[2], 1);
}

TEST(IRTranslatorExport, AnEmptyParameterIsDroppedAndTheDefaultOneComes) {
  VertexProgram p;
  // Nothing is read, so this export disappears. Parameter 0 is then free, and the default
  // parameter, whose x is 1.0, takes it.
  p.Export(kIrParam, p.Input(), 0x04040404);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  const std::vector<SCInst*> parameters = p.ExportsTo(SCOperandKind::ExportParam, 0);
  ASSERT_EQ(parameters.size(), 1u);
  EXPECT_EQ(parameters[0]->GetSrcOperand(0)->valueLow, std::bit_cast<uint32_t>(1.0f));
  // The default parameter carries no output record, so the count stays at zero even though one
  // parameter is exported.
  EXPECT_EQ(static_cast<SCShaderInfoVS*>(p.compiler.scShaderInfo)->outputCount, 0);
}

// The two distance vectors: the IL translation marks the second's export
// (both are of the distance kind it gives clip and cull outputs alike).
// Every lane exports the IR's values to both, none over the other.
TEST(IRTranslatorExport, ClipAndCullDistancesMarkTheirChannels) {
  // The second vector may come with the same kind as the first or with its own. In both cases the
  // ring slot word set below marks it as the second, and it has to land on the next target instead
  // of overwriting the first.
  for (const uint32_t secondKind : {68u, 69u}) {
    {
      SCOPED_TRACE(secondKind);
      VertexProgram p;
      IRInst* a = p.Input();
      IRInst* b = p.Input();
      IRInst* low = p.Export(68, a, 0x04040000);
      SetComponent(low, 0, 14, 0);  // clip
      SetComponent(low, 1, 15, 0);  // cull
      IRInst* high = p.Export(secondKind, b, 0x04040400);
      SetComponent(high, 0, 14, 0);
      high->OpWord(kWordExportRingSlot) = 1;
      ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
      EXPECT_EQ(p.Problem(), "");
      // Position target 0 belongs to the position itself, here the default one, so the distance
      // vectors start at 1.
      const int32_t first = 1;
      ASSERT_EQ(p.ExportsTo(SCOperandKind::ExportPosition, first).size(), 1u);
      ASSERT_EQ(p.ExportsTo(SCOperandKind::ExportPosition, first + 1).size(), 1u);
      auto* vs = static_cast<SCShaderInfoVS*>(p.compiler.scShaderInfo);
      // The first mask collects clip channels and the second cull channels, four bits per vector.
      // Clip is x of the first vector (bit 0) and x of the second (bit 4), giving 0x11; cull is y
      // of the first vector (bit 1), giving 0x02.
      EXPECT_EQ(vs->exportMasks[0], 0x11);
      EXPECT_EQ(vs->exportMasks[1], 0x02);

      std::mt19937 random(secondKind);
      const std::vector<LaneWords> lanes = {RandomFloats(random), RandomFloats(random)};
      testing::SCInterpreter wave(p.compiler.scCfg);
      p.StandInInputs(wave, lanes);
      ASSERT_TRUE(wave.Run()) << wave.Error();
      const auto& exports = wave.Exports();
      const auto lowOut = exports.find({SCOperandKind::ExportPosition, first});
      const auto highOut = exports.find({SCOperandKind::ExportPosition, first + 1});
      ASSERT_NE(lowOut, exports.end());
      ASSERT_NE(highOut, exports.end());
      for (int lane = 0; lane < kWaveLanes; ++lane) {
        const auto l = static_cast<size_t>(lane);
        testing::IrInterpreter irRun(p.ir);
        for (size_t n = 0; n < p.inputs.size(); ++n) {
          const auto v = static_cast<uint32_t>(lanes[n][l]);
          // Lane data holds one word per lane, so it is repeated in all four channels and any
          // channel an export selects reads the same value.
          irRun.SetInput(p.inputs[n], {v, v, v, v});
        }
        uint32_t expected[3] = {};
        // The trace writes an "e" per export followed by its used channels, here two for the first
        // vector and one for the second. Asserting that three numbers were read catches a missing
        // export before the comparison.
        ASSERT_EQ(std::sscanf(irRun.Run().c_str(), "e %x %x e %x ", &expected[0], &expected[1], &expected[2]), 3);
        // The inputs reach the exports without arithmetic, so the bits must match exactly and no
        // exception for NaN is needed.
        EXPECT_EQ(lowOut->second.values[l][0], expected[0]) << lane;
        EXPECT_EQ(lowOut->second.values[l][1], expected[1]) << lane;
        EXPECT_EQ(highOut->second.values[l][0], expected[2]) << lane;
      }
    }
  }
}

TEST(IRTranslatorExport, PixelColourAndDepthTargets) {
  Program p(1);
  Block* body = p.Plain();
  AddEdge(p.entry, body);
  AddEdge(body, p.exit);
  p.build.SetInsertPoint(body);
  IRInst* a = p.Input();
  IRInst* colour = p.build.Create(IrOp::IrExportFloat, {a});
  colour->SetOperandSwizzle(1, 0x03020100);
  // Kind 10 with location number 2 becomes colour target 2, so here the IR number is kept. Kind 8
  // becomes the depth target.
  p.build.SetResultLocation(colour, 2, 10);
  IRInst* depth = p.build.Create(IrOp::IrExportFloat, {a});
  depth->SetOperandSwizzle(1, 0x04040400);
  p.build.SetResultLocation(depth, 0, 8);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  std::vector<std::pair<SCOperandKind, int32_t>> targets;
  for (SCInst* e : p.All(SCOpcode::exp)) targets.push_back({e->GetDstOperand(0)->kind, e->GetDstOperand(0)->number});
  // The list compares order as well as content: the exports stay in program order and no default
  // export is added for this pixel shader.
  EXPECT_EQ(targets, (std::vector<std::pair<SCOperandKind, int32_t>>{{SCOperandKind::ExportColour, 2},
                                                                      {SCOperandKind::ExportDepth, 0}}));
  // Depth is a separate target and does not count as a colour export.
  EXPECT_EQ(static_cast<SCShaderInfoPS*>(p.compiler.scShaderInfo)->colourExportCount, 1u);
}

// An if and a loop feeding the position: the wave's export equals the IR's
// in every lane.
TEST(IRTranslatorExport, PositionExportsAgreeWithTheIR) {
  VertexProgram p;
  IRInst* a = p.Input();
  IRInst* b = p.Input();
  Block* post = nullptr;
  Block* loopBody = nullptr;
  // The loop has to sit between body and exit, so the direct edge is removed first; post takes
  // over the link to exit once the loop is closed.
  RemoveEdge(p.body, p.exit);
  LoopHeader* header = p.CountedLoop(p.body, 3, &loopBody, &post);
  p.CloseLoop(loopBody);
  AddEdge(post, p.exit);
  p.build.SetInsertPoint(header);
  // The value from the loop body does not exist yet, so a fills both sources. Source 2 is relinked
  // below to the sum made inside the loop, which makes the phi start from a and add b on each
  // trip.
  IRInst* sum = p.Phi(a, a);
  p.build.SetInsertPoint(loopBody);
  IRInst* next = p.Op(IrOp::IrAddFloat, {sum, b});
  p.build.LinkSource(sum, 2, next, 0x04040400);
  p.build.SetInsertPoint(post);
  IRInst* selected = p.Op(IrOp::IrCndGEFloat, {sum, a, b});
  // y written over the select: (selected.x, selected.x).
  IRInst* pair = p.Op(IrOp::IrMovFloat, {selected}, 0x01010001, 0x04040000);
  p.build.AppendSource(pair, selected, 0x03020100);
  pair->flags[0] |= kInstPredicateLast;
  p.Export(kIrEP, pair, 0x04040100);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  std::mt19937 random(9);
  const std::vector<LaneWords> lanes = {RandomFloats(random), RandomFloats(random)};
  testing::SCInterpreter wave(p.compiler.scCfg);
  p.StandInInputs(wave, lanes);
  ASSERT_TRUE(wave.Run()) << wave.Error();
  const auto& exports = wave.Exports();
  const auto it = exports.find({SCOperandKind::ExportPosition, 0});
  ASSERT_NE(it, exports.end());
  for (int lane = 0; lane < kWaveLanes; ++lane) {
    testing::IrInterpreter irRun(p.ir);
    for (size_t n = 0; n < p.inputs.size(); ++n) {
      const auto v = static_cast<uint32_t>(lanes[n][static_cast<size_t>(lane)]);
      irRun.SetInput(p.inputs[n], {v, v, v, v});
    }
    const std::array<uint32_t, 4>& got = it->second.values[static_cast<size_t>(lane)];
    char text[64];
    // Follows the trace's format down to the trailing space, since the two strings are compared
    // whole.
    std::snprintf(text, sizeof text, "e %x %x ", got[0], got[1]);
    // z and w are the defaults; the IR export names only x and y.
    EXPECT_EQ(got[2], 0u);
    EXPECT_EQ(got[3], std::bit_cast<uint32_t>(1.0f));
    const std::string trace = irRun.Run();
    if (trace != text) {
      // NaNs may differ in payload only.
      EXPECT_TRUE(Program::IsNaN(got[0]) || Program::IsNaN(got[1])) << lane << ": " << trace
                                                                                          << " vs " << text;
    }
  }
}

// The hand-over's export-slot allocations (one for the position exports,
// one for the others, each an extra source of its exports) have no SC form:
// the program translates as without them, and every exported lane matches
// the IR run.
TEST(IRTranslatorExport, SlotAllocationsAddNothing) {
  // Builds the same program twice, differing only in the allocations. They are created before the
  // exports, which then take them as an extra last source, and the early return leaves the plain
  // version without them.
  auto build = [](bool allocations, VertexProgram& p) {
    IRInst* a = p.Input();
    IRInst* b = p.Input();
    IRInst* sum = p.Op(IrOp::IrAddFloat, {a, b});
    IRInst* product = p.Op(IrOp::IrAddFloat, {sum, a});
    IRInst* slots[2] = {};
    if (allocations) {
      slots[0] = p.build.Create(IrOp::IrAllocPos);
      slots[1] = p.build.Create(IrOp::IrAllocInterp);
      for (IRInst* slot : slots) p.build.SetResultLocation(slot, 0, kIrR);
    }
    IRInst* position = p.Export(kIrEP, sum, 0x04040400);
    IRInst* parameter = p.Export(kIrParam, product, 0x04040400);
    if (!allocations) return;
    position->AppendSourceCopy(slots[0], &p.compiler);
    parameter->AppendSourceCopy(slots[1], &p.compiler);
  };
  VertexProgram plain;
  build(false, plain);
  ASSERT_EQ(plain.Run(), 0) << plain.compiler.failureValue;
  VertexProgram p;
  build(true, p);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  // Comparing whole listings covers more than the number of exports: an instruction left over from
  // an allocation would show up as a difference in the text.
  EXPECT_EQ(SCListProgram(p.compiler.scCfg), SCListProgram(plain.compiler.scCfg));

  std::mt19937 random(4);
  const std::vector<LaneWords> lanes = {RandomFloats(random), RandomFloats(random)};
  testing::SCInterpreter wave(p.compiler.scCfg);
  p.StandInInputs(wave, lanes);
  ASSERT_TRUE(wave.Run()) << wave.Error();
  const auto& exports = wave.Exports();
  const auto position = exports.find({SCOperandKind::ExportPosition, 0});
  const auto parameter = exports.find({SCOperandKind::ExportParam, 0});
  ASSERT_NE(position, exports.end());
  ASSERT_NE(parameter, exports.end());
  for (int lane = 0; lane < kWaveLanes; ++lane) {
    testing::IrInterpreter irRun(p.ir);
    for (size_t n = 0; n < p.inputs.size(); ++n) {
      const auto v = static_cast<uint32_t>(lanes[n][static_cast<size_t>(lane)]);
      irRun.SetInput(p.inputs[n], {v, v, v, v});
    }
    uint32_t expected[2] = {};
    // The position export was created first, so its value comes first in the trace and lands in
    // expected[0].
    ASSERT_EQ(std::sscanf(irRun.Run().c_str(), "e %x e %x ", &expected[0], &expected[1]), 2) << lane;
    for (uint32_t e = 0; e < 2; ++e) {
      const uint32_t got = (e == 0 ? position : parameter)->second.values[static_cast<size_t>(lane)][0];
      // NaNs may differ in payload only.
      if (got != expected[e]) {
        // Both sides must be NaN. A number on one side and a NaN on the other is still a failure.
        EXPECT_TRUE(Program::IsNaN(got) && Program::IsNaN(expected[e])) << lane << " " << e;
      }
    }
  }
}

// A vertex-type shader's outputs carry the IR kinds of the next stage's
// inputs (generic outputs are PIVO, others INC0, INC1, INFOG): each is a
// parameter, numbered like one, never a colour target, and every lane
// exports the IR's value.
TEST(IRTranslatorExport, OutputKindsOfTheNextStagesInputsAreParameters) {
  constexpr uint32_t kOutputKinds[] = {24 /* INTEX */, 25 /* INC0 */, 26 /* INC1 */, 27 /* INFOG */, 41 /* PIVO */};
  for (const int32_t stage : {kIrVertex, kIrDomain}) {
    for (const uint32_t kind : kOutputKinds) {
      SCOPED_TRACE(::testing::Message() << "stage " << stage << " kind " << kind);
      VertexProgram p(kVertexStage, stage);
      IRInst* a = p.Input();
      IRInst* b = p.Input();
      // xyzw of the sum of the inputs' x.
      IRInst* sum = p.Op(IrOp::IrAddFloat, {a, b}, 0x00000000, 0x00000000);
      IRInst* e = p.Export(kind, sum, 0x03020100);
      // Giving all four channels the same kind and value makes them one group, hence the single
      // output record expected below.
      for (uint32_t ch = 0; ch < 4; ++ch) SetComponent(e, ch, 4, 1);
      ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
      EXPECT_EQ(p.Problem(), "");
      // The export's location number is 0, so a kind wrongly taken for a colour would appear as
      // colour target 0.
      EXPECT_TRUE(p.ExportsTo(SCOperandKind::ExportColour, 0).empty());
      // The one parameter: no default parameter joins it.
      ASSERT_EQ(p.All(SCOpcode::exp).size(), 2u);
      ASSERT_EQ(p.ExportsTo(SCOperandKind::ExportParam, 0).size(), 1u);
      auto* vs = static_cast<SCShaderInfoVS*>(p.compiler.scShaderInfo);
      EXPECT_EQ(vs->parameterExportCount, 1u);
      ASSERT_EQ(vs->outputCount, 1);
      EXPECT_EQ(vs->outputs[0].words[kIORecordKind], MapChannelCode(4));

      std::mt19937 random(kind);
      const std::vector<LaneWords> lanes = {RandomFloats(random), RandomFloats(random)};
      testing::SCInterpreter wave(p.compiler.scCfg);
      p.StandInInputs(wave, lanes);
      ASSERT_TRUE(wave.Run()) << wave.Error();
      const auto parameter = wave.Exports().find({SCOperandKind::ExportParam, 0});
      ASSERT_NE(parameter, wave.Exports().end());
      for (int lane = 0; lane < kWaveLanes; ++lane) {
        testing::IrInterpreter irRun(p.ir);
        for (size_t n = 0; n < p.inputs.size(); ++n) {
          const auto v = static_cast<uint32_t>(lanes[n][static_cast<size_t>(lane)]);
          irRun.SetInput(p.inputs[n], {v, v, v, v});
        }
        uint32_t expected[4] = {};
        ASSERT_EQ(std::sscanf(irRun.Run().c_str(), "e %x %x %x %x ", &expected[0], &expected[1], &expected[2],
                              &expected[3]),
                  4)
            << lane;
        for (uint32_t ch = 0; ch < 4; ++ch) {
          const uint32_t got = parameter->second.values[static_cast<size_t>(lane)][ch];
          // The sum is computed separately by each interpreter, so results are compared bit for
          // bit first and a mismatch passes only if both are NaN.
          if (got != expected[ch]) {
            EXPECT_TRUE(Program::IsNaN(got) && Program::IsNaN(expected[ch])) << lane;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orv::sc::export_test
