// Resource queries, evaluation opcodes and shader-resource buffer loads.
#include "sc/ilreader/il_resource_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sc/core/regs/literals.h"
#include "sc/core/ir_queries.h"
#include "sc/ilreader/ir_listing.h"
#include "sc/ilreader/tests/il_sample_fixture.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

size_t Count(const std::vector<uint32_t>& ops, uint32_t op) {
  return static_cast<size_t>(std::count(ops.begin(), ops.end(), op));
}

// The value source i reads in position 0 (a literal).
uint32_t SourceLiteral(CFG* cfg, const IRInst* inst, uint32_t i) {
  // The operand holds a constant's register, not its value, so the definition is looked up by kind
  // and number; byte 0 of the source's swizzle then picks the component to read.
  const IRInst* def = FindOrCreateConstDef(cfg->regTable, inst->ops[i].kind, inst->ops[i].number);
  return GetConstComponent(def, inst->GetOperandSwizzleByte(i, 0));
}

// The same text runs against different table dimensions, so the number of int-to-float conversions
// has to come from the resource's record: dimension 1 expects two, dimension 3 four. The _uint
// form keeps integers and expects none, although dimension 2 otherwise gives three.
TEST(IlResourceQuery, ResinfoConvertsTheChannelsOfItsDimension) {
  struct Case {
    const char* il;
    uint32_t dimension;
    size_t conversions;
  };
  for (const Case& c : {Case{"resinfo_resource(1) r0, r1", 1, 2}, Case{"resinfo_resource(1) r0, r1", 2, 3},
                        Case{"resinfo_resource(1) r0, r1", 5, 3}, Case{"resinfo_resource(1) r0, r1", 8, 3},
                        Case{"resinfo_resource(1) r0, r1", 3, 4}, Case{"resinfo_resource(1) r0, r1", 9, 4},
                        Case{"resinfo_resource(1)_uint r0, r1", 2, 0}}) {
    // The nullptr and the zeros mean no chip set-up and unedited tokens; they are spelled out
    // because the handler comes after them in the parameter list.
    SampleRun run(c.il, 1, c.dimension, true, nullptr, 0, 0, 0, TranslateResinfo);
    ASSERT_EQ(run.status, 0) << c.il;
    const std::vector<uint32_t> ops = run.Ops();
    EXPECT_EQ(Count(ops, IrInt2F), c.conversions) << c.il << " " << c.dimension;
    EXPECT_EQ(ops.back(), IrMovFloat);
    IRInst* query = run.Find(IrGetResource);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(GetResourceId(query), 1);
    run.f.ExpectValid();
  }
}

// resinfo, sampleinfo and the buffer loads answer an undeclared resource
// with 0 whatever IgnoreUndeclaredResources says; ids past the chip's
// limits fail with 5.
TEST(IlResourceQuery, UndeclaredResourcesAndIdsPastTheLimits) {
  using Handler = SampleRun::Handler;
  // Without captures the lambda converts to the plain function pointer Handler, and it supplies
  // the argument of TranslateSrvLoad that Handler has no place for.
  auto srv = [](IlBuildState& s, ILReader& r, IlResourceTable& t, Block* b) { TranslateSrvLoad(s, r, t, 0, b); };
  struct Case {
    std::string il;
    Handler handler;
  };
  const std::vector<Case> cases = {{"resinfo_resource(4) r0, r1", TranslateResinfo},
                                   {"sampleinfo_resource(4) r0", TranslateSampleinfo},
                                   {"srv_raw_load_resource(4) r0, r1", srv},
                                   {"srv_struct_load_resource(4) r0, r1", srv}};
  for (const Case& c : cases) {
    // SampleRun fills in the record of id 4 either way; passing false just skips Declare, so the
    // missing declaration alone decides the answer. No set-up turns IgnoreUndeclaredResources on.
    SampleRun run(c.il, 4, 2, false, nullptr, 0, 0, 0, c.handler);
    ASSERT_EQ(run.status, 0) << c.il;
    // The lone move writes the answer; no query or load may be emitted.
    EXPECT_EQ(run.Ops(), (std::vector<uint32_t>{IrMovFloat})) << c.il << IrListing(*run.f.cfg);
    std::string past = c.il;
    // SampleRun sets the resource limit to 160, so ids run from 0 to 159 and 160 is the first one
    // refused.
    past.replace(past.find("(4)"), 3, "(160)");
    SampleRun far(past, 4, 2, true, nullptr, 0, 0, 0, c.handler);
    EXPECT_EQ(far.status, kStatusResourceId) << past;
  }
  // A UAV past the UAV table.
  SampleRun uav("bufinfo_resource(12)_uav r0", 0, 7, true, nullptr, 0, 0, 0, TranslateBufinfo);
  // With 12 UAV slots the last valid id is 11. Id 12 is far below the resource limit of 160, so
  // the failure shows that UAVs are checked against their own limit.
  EXPECT_EQ(uav.status, kStatusResourceId);
}

TEST(IlResourceQuery, SampleinfoOnTheScalarBackEndReadsWordZero) {
  // SampleRun calls this after its own chip settings and before the handler, so the handler sees
  // these values.
  auto chip = [](IlBuildFixture& f) {
    auto& config = static_cast<TestChip*>(f.c->chip)->config;
    config.scalarBackEnd = true;
    config.driverConst1 = 6;
    config.driverDword1 = 9;
  };
  for (const bool renderTarget : {false, true}) {
    // Bit 24 of the opcode token selects the render-target form. The literal moved first is then
    // driverDword1, 9, instead of 0, while both forms load from constant buffer driverConst1, 6.
    SampleRun run("sampleinfo_resource(1) r0", 1, 2, true, chip, renderTarget ? 1u << 24 : 0, 0, 0,
                  TranslateSampleinfo);
    ASSERT_EQ(run.status, 0);
    const std::vector<IRInst*> insts = Insts(run.f.body);
    ASSERT_GE(insts.size(), 3u) << IrListing(*run.f.cfg);
    EXPECT_EQ(insts[0]->Opcode(), IrMovFloat);
    EXPECT_EQ(SourceLiteral(run.f.cfg, insts[0], 1), renderTarget ? 9u : 0u);
    EXPECT_EQ(insts[1]->Opcode(), IrCbLoad);
    EXPECT_EQ(insts[1]->ops[1].number, 6);
    run.f.ExpectValid();
  }
}

TEST(IlResourceQuery, StructuredLoadStrides) {
  auto srv = [](IlBuildState& s, ILReader& r, IlResourceTable& t, Block* b) { TranslateSrvLoad(s, r, t, 1, b); };
  // Declared: the resource's stride; the load is marked precise.
  SampleRun declared("srv_struct_load_resource(1) r0, r1", 1, 7, true,
                     nullptr, 0, 0, 0, srv);
  ASSERT_EQ(declared.status, 0);
  // The shift turns the byte offset into dwords, the multiply scales the element index by the
  // stride, and the add joins them into the address the load reads.
  EXPECT_EQ(declared.Ops(), (std::vector<uint32_t>{IrMovFloat, IrLshrInt, IrMulLowInt, IrAddInt, IrLdBuffer}));
  EXPECT_TRUE(declared.Find(IrLdBuffer)->TestFlag(42));
  // Extended, with no record from the id upward that has a stride: stride 0,
  // the element address is the byte offset / 4.
  SampleRun ext("srv_struct_load_ext_resource(3) r0, r1, r2", 3, 7, true, nullptr, 0, 0, 0, srv);
  ASSERT_EQ(ext.status, 0) << IrListing(*ext.f.cfg);
  IRInst* mul = ext.Find(IrMulLowInt);
  ASSERT_NE(mul, nullptr);
  // Source 2 of the multiply is the stride. At 0 the index drops out: a byte offset of 12 gives
  // address 3 whatever the index.
  EXPECT_EQ(SourceLiteral(ext.f.cfg, mul, 2), 0u);
  EXPECT_NE(ext.Find(IrLdBufferExt), nullptr);
  ext.f.ExpectValid();
}

// An evaluation of an input chosen at run time is refused with the
// internal status; a fixed input is evaluated.
TEST(IlResourceQuery, EvaluationOfAnIndexedInputIsRefused) {
  // Evaluations read shader inputs, not resources, so the table is dropped here and the id and
  // dimension given to SampleRun play no part.
  auto evaluation = [](IlBuildState& s, ILReader& r, IlResourceTable&, Block* b) { TranslateEvaluation(s, r, b); };
  struct Case {
    const char* il;
    int32_t status;
  };
  for (const Case& k : {Case{"eval_snapped r0, v1, r2", 0}, Case{"eval_centroid r0, v1", 0},
                        Case{"eval_snapped r0, v[r1.x+2], r2", kStatusInternal},
                        Case{"eval_centroid r0, v[r1.x+2]", kStatusInternal},
                        Case{"eval_sample_index r0, v[r1.x], r2", kStatusInternal}}) {
    SampleRun run(k.il, 0, 2, false, nullptr, 0, 0, 0, evaluation);
    EXPECT_EQ(run.status, k.status) << k.il;
    // After a refusal just the status is checked, not what the block holds.
    if (k.status == 0) {
      const std::vector<uint32_t> ops = run.Ops();
      // Adding both counts lets one check serve the snapped and the centroid case: exactly one
      // evaluation, of either kind.
      EXPECT_EQ(Count(ops, IrEvalSnapped) + Count(ops, IrEvalCentroid), 1u) << k.il;
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
