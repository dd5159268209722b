// The per-stream output records: what the stream-out elements and the
// IL's output writes record, which streams are selected, the declarations
// they become, and the bounds on client streams, registers and counts.
#include <gtest/gtest.h>

#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/ondrel/tests/ondrel_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kOutputStreams = 0x8;

// A geometry shader whose descriptor uses output streams with the given
// select word and value, and stream-out elements {register, stream}.
struct StreamRig : OndrelFixture {
  StreamRig(int32_t select, int32_t value, std::initializer_list<std::pair<uint32_t, uint32_t>> elements) {
    Scalar().descriptorFlags = kOutputStreams;
    Scalar().streamSelect = select;
    descriptor->streamValue = value;
    uint32_t i = 0;
    for (const auto& [reg, stream] : elements) descriptor->streamOut[i++] = {reg, 0, 0, 0xF, stream};
    descriptor->streamOutCount = i;
    MakeCfg(2);
    Chip()->BeginShader(c);
  }
};

TEST(OndrelStreams, SelectionAndRecordedRegisters) {
  // Select word 2, value 0b0101: streams 0 and 2 are both selected.
  StreamRig r(2, 0b0101, {{6, 1}});
  Ondrel* chip = r.Chip();
  EXPECT_EQ(chip->selectedStream, 0b0101);
  chip->RecordOutputUse(0, 10, 3, 0x1, r.c);
  chip->RecordOutputUse(2, 10, 4, 0x1, r.c);
  // Stream 1 is not selected: only the register its element names counts.
  chip->RecordOutputUse(1, 10, 5, 0x1, r.c);
  chip->RecordOutputUse(1, 10, 6, 0x2, r.c);
  chip->RecordOutputUse(3, 10, 7, 0x1, r.c);
  EXPECT_TRUE(chip->IsStreamRegisterUsed(0, 3));
  EXPECT_TRUE(chip->IsStreamRegisterUsed(2, 4));
  EXPECT_FALSE(chip->IsStreamRegisterUsed(1, 5));
  EXPECT_TRUE(chip->IsStreamRegisterUsed(1, 6));
  EXPECT_FALSE(chip->IsStreamRegisterUsed(3, 7));
  const int32_t counts[4] = {1, 1, 1, 0};
  for (int32_t s = 0; s < 4; ++s) EXPECT_EQ(chip->GetStreamOutputCount(s), counts[s]) << s;
  EXPECT_EQ(chip->GetStreamOutputs(1)[0].value, 6);
  EXPECT_EQ(chip->GetStreamOutputs(1)[0].componentMask, 0x2);

  // The same (key, register) joins its components; another key is another output.
  chip->RecordOutputUse(0, 10, 3, 0x4, r.c);
  chip->RecordOutputUse(0, 11, 3, 0x8, r.c);
  ASSERT_EQ(chip->GetStreamOutputCount(0), 2);
  const ExportDescriptor* outputs = chip->GetStreamOutputs(0);
  EXPECT_EQ(outputs[0].componentMask, 0x5);
  EXPECT_EQ(outputs[1].kind, 11);
  EXPECT_EQ(outputs[1].third, 3);
  EXPECT_EQ(outputs[1].registerBytes[2], 3);

  // Declaring the selected streams' outputs makes export descriptors.
  r.cfg->flags[0] |= kCfgMultiStream;
  chip->DeclareStreamOutputs(r.c);
  EXPECT_EQ(chip->exportCount, 3);
  EXPECT_EQ(chip->GetStreamExportCount(2, r.c), 5);
  EXPECT_EQ(chip->GetStreamExportCount(3, r.c), 0);
}

TEST(OndrelStreams, SingleStreamSelection) {
  struct Case {
    int32_t select;
    int32_t value;
    bool outputStreams;
    int32_t begin;      // selected stream after the reset
    bool streamUsed;    // the IL marks the stream used
    int32_t selected;   // after SelectOutputStream
  };
  const Case cases[] = {
      {1, 2, true, 2, true, 2},  {1, 2, true, 2, false, -1}, {0, 2, true, -1, true, -1},
      {2, 6, true, 6, false, 6}, {2, 6, false, 6, false, 6}, {0, 2, false, 0, false, 0},
  };
  for (const Case& k : cases) {
    StreamRig r(k.select, k.value, {});
    if (!k.outputStreams) {
      r.Scalar().descriptorFlags = 0;
      r.Chip()->BeginShader(r.c);
    }
    SCOPED_TRACE(::testing::Message() << "select " << k.select << " value " << k.value);
    EXPECT_EQ(r.Chip()->selectedStream, k.begin);
    if (k.streamUsed) r.Chip()->MarkStreamUsed(k.value);
    r.Chip()->SelectOutputStream(r.c);
    EXPECT_EQ(r.Chip()->selectedStream, k.selected);
  }
}

// Streams and registers are client and IL data: out-of-range ones name
// nothing, and a stream holds at most 48 outputs.
TEST(OndrelStreams, BoundsOnClientAndIlValues) {
  StreamRig r(1, 0, {{3, 7}, {40, 1}, {0xFFFFFFFFu, 1}, {2, 1}});
  Ondrel* chip = r.Chip();
  EXPECT_TRUE(chip->IsStreamRegisterUsed(1, 2));
  EXPECT_EQ(chip->streamHighestRegister[1], 2);
  for (int32_t s = 0; s < 4; ++s) EXPECT_FALSE(chip->IsStreamRegisterUsed(s, 3)) << s;
  for (const auto& [stream, reg] : {std::pair{4, 1}, {-1, 1}, {0, 32}, {0, -1}, {1 << 30, 0}}) {
    chip->RecordOutputUse(stream, 10, reg, 1, r.c);
    EXPECT_FALSE(chip->IsStreamRegisterUsed(stream, reg)) << stream << " " << reg;
  }
  EXPECT_EQ(chip->GetStreamOutputCount(0), 0);
  EXPECT_EQ(chip->GetStreamOutputs(4), nullptr);
  EXPECT_EQ(chip->GetStreamOutputCount(-1), 0);

  for (int32_t key = 0; key < kScalarStreamOutputMax; ++key) chip->RecordOutputUse(0, key, 1, 1, r.c);
  EXPECT_EQ(chip->GetStreamOutputCount(0), kScalarStreamOutputMax);
  // A known output still joins; a 49th fails the compile.
  EXPECT_EQ(r.Status([&] { chip->RecordOutputUse(0, 5, 1, 2, r.c); }), 0);
  EXPECT_EQ(r.Status([&] { chip->RecordOutputUse(0, 99, 1, 1, r.c); }), kStatusInternal);
  EXPECT_EQ(chip->GetStreamOutputCount(0), kScalarStreamOutputMax);
}

TEST(OndrelStreams, OutputSlotsRenumbered) {
  OndrelFixture f;
  f.MakeCfg(0);
  IrBuilder build(f.c);
  build.SetInsertPoint(f.cfg->exit->Predecessor(0));
  auto output = [&](int32_t slot) {
    IRInst* inst = build.Create(IrOp::IrExportFloat);
    inst->ops[0].number = slot;
    for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo(inst, ch, 0, static_cast<uint32_t>(slot));
    f.Chip()->RecordOutputInst(inst);
    return inst;
  };
  IRInst* a = output(5);
  IRInst* b = output(3);
  // Slots outside 0-7 have no place and are left alone.
  IRInst* stray = output(8);
  IRInst* negative = output(-1);
  f.Chip()->RenumberOutputSlots(f.cfg);
  EXPECT_EQ(b->ops[0].number, 0);
  EXPECT_EQ(a->ops[0].number, 1);
  EXPECT_EQ(GetComponentValue16(a, 2), 1u);
  EXPECT_EQ(f.cfg->firstOutputInst, b);
  EXPECT_EQ(stray->ops[0].number, 8);
  EXPECT_EQ(negative->ops[0].number, -1);
}

TEST(OndrelStreams, DeclaredOutputsByStage) {
  OndrelFixture f;
  f.Scalar().hardwareStage = HardwareStage::ES;
  f.MakeCfg(0);
  Ondrel* chip = f.Chip();
  chip->BeginShader(f.c);
  const int32_t values[11] = {4, 1, 2, 0, 0, 0, 0, 0xF, 2, 0x03020100, 0};
  chip->DeclareOutput(values, f.cfg);
  EXPECT_EQ(chip->exportCount, 1);
  EXPECT_EQ(chip->GetExportCount(), 5);
  // A vertex shader that exports to the parameter cache keeps no export slot.
  f.Scalar().hardwareStage = HardwareStage::VS;
  chip->BeginShader(f.c);
  chip->DeclareOutput(values, f.cfg);
  EXPECT_EQ(chip->GetExportCount(), 0);
  f.cfg->stage = 1;
  chip->DeclareOutput(values, f.cfg);
  EXPECT_EQ(chip->pixelExportCount, 1);
  EXPECT_EQ(chip->pixelExports[0].componentMask, 0xF);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// The literal buffer's declaration: made once per shader in the entry block
// ({cb, literal id}, the id as its resource), the same on a second call, a
// new one after BeginShader; without a buffer id: 13.
TEST(OndrelLiteralBuffer, DeclaredOncePerShader) {
  OndrelFixture f;
  Ondrel* chip = f.Chip();
  f.Scalar().literalCbId = 6;
  f.MakeCfg(1);
  IRInst* first = nullptr;
  ASSERT_EQ(f.Status([&] { first = chip->GetLiteralCbBaseInst(f.c); }), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Opcode(), IrOp::IrMemInit);
  EXPECT_EQ(first->block, f.cfg->entry);
  EXPECT_EQ(first->ops[0].reg->kind, 65u);
  EXPECT_EQ(first->ops[0].reg->number, 6);
  EXPECT_EQ(first->OpWord(kWordConstBuffer), 6u);
  IRInst* again = nullptr;
  ASSERT_EQ(f.Status([&] { again = chip->GetLiteralCbBaseInst(f.c); }), 0);
  EXPECT_EQ(again, first);
  ASSERT_EQ(f.Status([&] { chip->BeginShader(f.c); }), 0);
  IRInst* next = nullptr;
  ASSERT_EQ(f.Status([&] { next = chip->GetLiteralCbBaseInst(f.c); }), 0);
  EXPECT_NE(next, first);
  f.Scalar().literalCbId = -1;
  ASSERT_EQ(f.Status([&] { chip->BeginShader(f.c); }), 0);
  EXPECT_EQ(f.Status([&] { chip->GetLiteralCbBaseInst(f.c); }), kStatusInternal);
}

}  // namespace
}  // namespace orv::sc::testing
