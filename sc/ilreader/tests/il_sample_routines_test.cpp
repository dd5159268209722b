// The IR around sampling instructions: cube coordinates, the layer range
// check and the explicit-LOD form of gradient samples.
#include "sc/ilreader/il_sample_routines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/ir_listing.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

std::vector<std::string> Lines(Block* block, IRInst* from = nullptr) {
  std::vector<std::string> out;
  for (IRInst* i = from ? from : block->FirstInst(); i; i = block->NextInst(i)) out.push_back(IrInstListing(*i));
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// A gradient sample of R registers -40 (coordinate) and -41, -42 (gradients)
// into -43, as the translation leaves it.
IRInst* GradientSample(IlBuildFixture& f, uint32_t opcode, int32_t resource) {
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  IlTempEmitter emit(state, f.body);
  IRInst* s = emit.Make(opcode, -43, kWriteAll);
  IlTempEmitter::Reg(s, 1, -40, kIdentitySwizzle);
  IlTempEmitter::Reg(s, 2, -41, kIdentitySwizzle);
  IlTempEmitter::Reg(s, 3, -42, kIdentitySwizzle);
  s->SetResourceId(resource);
  return emit.Put(s);
}

TEST(IlSampleRoutines, GradientSampleToLodSumsTheResourcesDimensions) {
  struct Case {
    uint32_t dimension;
    int adds;  // per gradient
  };
  for (const Case c : {Case{3, 2}, Case{2, 1}, Case{9, 1}, Case{8, 0}, Case{1, 0}}) {
    IlBuildFixture f;
    IRInst* sample = GradientSample(f, IrSampleG, 6);
    IRInst* lod = nullptr;
    ASSERT_EQ(f.Armed([&] { lod = GradientSampleToLod(f.cfg, sample, c.dimension); }), 0);
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->Opcode(), IrSampleL);
    EXPECT_EQ(GetResourceId(lod), 6);
    EXPECT_EQ(lod->ops[0].number, -43);
    int adds = 0;
    for (IRInst* i = f.body->NextInst(sample); i; i = f.body->NextInst(i)) adds += i->Opcode() == IrAddFloat;
    EXPECT_EQ(adds, 2 * c.adds) << c.dimension << "\n" << Joined(Lines(f.body));
    EXPECT_EQ(f.body->NextInst(lod), nullptr);
    f.ExpectValid();
  }
}

// The gradient compare form carries its reference in w, the LOD form reads
// it in z: the rewritten sample must compare against the original reference.
TEST(IlSampleRoutines, GradientCompareSampleKeepsItsReference) {
  IlBuildFixture f;
  IRInst* sample = GradientSample(f, IrSampleCG, 2);
  IRInst* lod = nullptr;
  ASSERT_EQ(f.Armed([&] { lod = GradientSampleToLod(f.cfg, sample, 2); }), 0);
  ASSERT_EQ(lod->Opcode(), IrSampleCL);
  // Walk back from the LOD sample: the last writer of its coordinate's z.
  const int32_t coord = lod->ops[1].number;
  EXPECT_EQ(lod->GetOperandSwizzle(1), kIdentitySwizzle);
  IRInst* zWriter = nullptr;
  IRInst* wWriter = nullptr;
  for (IRInst* i = f.body->NextInst(sample); i != lod; i = f.body->NextInst(i)) {
    if (i->ops[0].number != coord || i->ops[0].kind != 0) continue;
    if (i->GetWriteMaskByte(2) == kMaskWrite) zWriter = i;
    if (i->GetWriteMaskByte(3) == kMaskWrite) wWriter = i;
  }
  ASSERT_NE(zWriter, nullptr);
  ASSERT_NE(wWriter, nullptr);
  // z := the copy's w, taken before w became the LOD.
  EXPECT_EQ(zWriter->Opcode(), IrMovFloat);
  EXPECT_EQ(zWriter->ops[1].number, coord);
  EXPECT_EQ(zWriter->GetOperandSwizzle(1), 0x03030303u);
  EXPECT_TRUE(zWriter->IsBefore(wWriter));
  IRInst* copy = f.body->NextInst(sample);
  EXPECT_EQ(copy->ops[0].number, coord);
  EXPECT_EQ(copy->GetWriteMask(), kWriteAll);
  EXPECT_EQ(copy->ops[1].number, -40);
  EXPECT_NE(wWriter->ops[1].number, coord);
  f.ExpectValid();
}

TEST(IlSampleRoutines, CubeCoordinatesAndLayerRangeCheck) {
  IlBuildFixture f;
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  IlTempEmitter emit(state, f.body);
  ASSERT_EQ(f.Armed([&] { ExpandCubeCoordinates(emit, 136, -40, nullptr); }), 0);
  const std::vector<std::string> cube = Lines(f.body);
  ASSERT_EQ(cube.size(), 4u) << Joined(cube);
  EXPECT_EQ(cube[0], "IrCube r0:-1.xyzw, r0:-40.zzxy, r0:-40.yxzz");
  EXPECT_EQ(cube[1], "IrRecipIEEE r0:-1.__z_, |r0:-1|.zzzz");
  EXPECT_EQ(cube[3], "IrMovFloat r0:-40.xyz_, r0:-1.yxww");
  EXPECT_EQ(cube[2].rfind("IrMulAddFloat r0:-1.xy__, r0:-1.xyzw, r0:-1.zzzz, ", 0), 0u) << cube[2];

  // Layer check of a 1D array (layer in y): an array size of 0 counts as 1.
  IRInst* mark = emit.Last();
  ASSERT_EQ(f.Armed([&] { ZeroIfLayerOutOfRange(emit, -50, -40, 3, 8, -1); }), 0);
  const std::vector<std::string> check = Lines(f.body, f.body->NextInst(mark));
  ASSERT_EQ(check.size(), 4u) << Joined(check);
  EXPECT_EQ(check[0], "IrGetResource r0:-2.xyzw, r0:-40.wwww");
  EXPECT_EQ(check[1].rfind("IrCndEInt r0:-2._y__, r0:-2.yyyy, ", 0), 0u) << check[1];
  EXPECT_NE(check[1].find(", r0:-2.yyyy", 30), std::string::npos) << check[1];
  EXPECT_EQ(check[2], "IrSetGEUint r0:-2.x___, r0:-40.yyyy, r0:-2.yyyy");
  EXPECT_EQ(check[3].rfind("IrCndEInt r0:-50.xyzw, r0:-2.xxxx, r0:-50.xyzw, ", 0), 0u) << check[3];
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

using enum IrOp;

// The dynamic resource and sampler indexes take the instruction's last two
// sources, after the coordinate and (for the gathers with offsets) the
// offsets: nothing the sample already reads is overwritten.
TEST(IlSampleRoutines, DynamicIndexesTakeTheLastSources) {
  for (const uint32_t op : {IrFetchTextureMapExt, IrSample_LZ_EXT, IrGather4_C_EXT, IrGather4_O_EXT,
                            IrGather4_C_O_EXT}) {
    IlBuildFixture f;
    IlBuildState state(f.cfg);
    state.BeginInstruction();
    IlTempEmitter emit(state, f.body);
    IRInst* s = nullptr;
    const int32_t resource = -50, sampler = -51;
    ASSERT_EQ(f.Armed([&] {
      s = emit.Make(op, -43, kWriteAll);
      IlTempEmitter::Reg(s, 1, -40, kIdentitySwizzle);
      const uint32_t n = static_cast<uint32_t>(s->sourceCount);
      if (n > 3) IlTempEmitter::Reg(s, 2, -41, kIdentitySwizzle);  // the offsets
      BindDynamicResourceIndices(emit, s, resource, &sampler);
      emit.Put(s);
    }), 0) << op;
    const uint32_t n = static_cast<uint32_t>(s->sourceCount);
    EXPECT_EQ(s->GetOperand(1)->number, -40) << op << "\n" << IrInstListing(*s);
    if (n > 3) { EXPECT_EQ(s->GetOperand(2)->number, -41) << op << "\n" << IrInstListing(*s); }
    // Through the index registers (kind 93) 0 and 1, or the registers themselves.
    const IROperand* r = s->GetOperand(n - 1);
    const IROperand* t = s->GetOperand(n);
    EXPECT_TRUE((r->kind == 93 && r->number == 0) || r->number == resource) << op << "\n" << IrInstListing(*s);
    EXPECT_TRUE((t->kind == 93 && t->number == 1) || t->number == sampler) << op << "\n" << IrInstListing(*s);
  }
}

}  // namespace
}  // namespace orv::sc::testing
