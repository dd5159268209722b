// Set-up of fetch, sample and export instructions, the sampler descriptor,
// the auxiliary word and the special-format test of input declarations.
#include "sc/core/opcodes/fetch_setup.h"

#include <gtest/gtest.h>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;
using testing::TestChip;

// One row of kCounts. The counts are what NewIRInst must leave in resultCount and sourceCount
// right after the set-up, before an operand is linked.
struct CountCase {
  uint32_t opcode;
  int32_t results;
  int32_t sources;
};

// One opcode per row of the fetch set-up table, plus the edges of ranges.
constexpr CountCase kCounts[] = {
    {IrOp::IrFetchTextureMap, 1, 1},
    {IrOp::IrFetchTextureMapKill, 1, 1},
    {IrOp::IrFetchTextureLOD, 1, 1},
    {IrOp::IrFetchLoad, 1, 1},
    {IrOp::IrGetDX101LOD, 1, 1},
    {IrOp::IrFetchLoadFptr, 1, 1},  // one source
    {IrOp::IrFetchTextureMapGradients, 1, 3},
    {IrOp::IrSampleG, 1, 3},
    {IrOp::IrSampleCG, 1, 3},  // gradients
    {IrOp::IrFetchTextureMapCA, 1, 2},
    {IrOp::IrSampleCLZCA, 1, 2},
    {IrOp::IrGather4_O, 1, 2},
    {IrOp::IrGather4_C_O, 1, 2},  // := 2
    {IrOp::IrSample_LZ_EXT, 1, 4},
    {IrOp::IrGather4_O_EXT, 1, 4},
    {IrOp::IrGather4_C_O_EXT, 1, 4},  // := 4
    {IrOp::IrFetchTextureMapExt, 1, 3},
    {IrOp::IrSampleCL_EXT, 1, 3},
    {IrOp::IrGather4_C_EXT, 1, 3},  // += 2
    {IrOp::IrFetchLoadExt, 1, 2},
    {IrOp::IrGetResourceEXT, 1, 2},
    {IrOp::IrSample_L_CA, 1, 2},
    {IrOp::IrFetchLoadFptrExt, 1, 2},  // += 1
    {IrOp::IrGetSampleInfo, 1, 0},
    {IrOp::IrGetSampleInfoExt, 1, 1},  // sample info
    {IrOp::IrSample_G_CA, 1, 4},
    {IrOp::IrSampleCG_CA, 1, 4},
    {IrOp::IrSampleG_EXT, 1, 5},
    {IrOp::IrSampleCG_EXT, 1, 5},  // gradient forms
    {IrOp::IrFetchVertex, 1, 1},
    {IrOp::IrLdBuffer, 1, 1},
    {IrOp::IrImmedConstLoad, 1, 1},
    {IrOp::IrGetBufferInfo, 1, 0},
    {IrOp::IrGetBufferInfoExt, 1, 1},  // vertex fetch
    {IrOp::IrLdBufferExt, 1, 2},
    {IrOp::IrLdSrvStructBufferZelvanExt, 1, 2},  // vertex fetch += 1
    {IrOp::IrExportFloat, 0, 1},
    {IrOp::IrExport, 0, 1},  // exports
};

// Each row makes two claims: IsFetchOrExportSetup knows the opcode, and a new instruction of that
// opcode has the counts of the row. SCOPED_TRACE prints the opcode number, without which a failure
// inside the loop could not be tied to its row.
TEST(FetchSetup, CountsPerOpcode) {
  CfgFixture f;
  for (const CountCase& k : kCounts) {
    SCOPED_TRACE(k.opcode);
    EXPECT_TRUE(IsFetchOrExportSetup(k.opcode));
    IRInst* inst = NewIRInst(k.opcode, f.c);
    EXPECT_EQ(inst->resultCount, k.results);
    EXPECT_EQ(inst->sourceCount, k.sources);
  }
  EXPECT_FALSE(IsFetchOrExportSetup(IrOp::IrAddFloat));
  EXPECT_FALSE(IsFetchOrExportSetup(IrOp::IrExportRing));  // the ring export has the copy set-up
  EXPECT_FALSE(IsFetchOrExportSetup(9999));
}

// The extended resource loads of the texture classes count one fixed source
// more than their set-up gives them: one source added later is still fixed.
TEST(FetchSetup, ExtendedResourceLoadsLeaveRoomForTheirResourceSource) {
  CfgFixture f;
  for (uint32_t opcode :
       {IrOp::IrFetchLoadExt, IrOp::IrGetResourceEXT, IrOp::IrGetSampleInfoExt, IrOp::IrFetchLoadFptrExt}) {
    SCOPED_TRACE(opcode);
    IRInst* inst = NewIRInst(opcode, f.c);
    // With IrFetchLoadExt the set-up gives 2 sources while NumSources says 3. Raising sourceCount
    // to 3 still stays within the fixed sources, and the fourth source is the first that
    // HasExtraSource reports.
    EXPECT_EQ(inst->NumSources(), inst->sourceCount + 1);
    EXPECT_FALSE(HasExtraSource(inst));
    inst->sourceCount += 1;
    EXPECT_FALSE(HasExtraSource(inst));
    inst->sourceCount += 1;
    EXPECT_TRUE(HasExtraSource(inst));
  }
}

TEST(FetchSetup, SampleBaseLeavesResourceUnsetWithFreshDescriptor) {
  CfgFixture f;
  IRInst* a = NewIRInst(IrOp::IrFetchTextureMap, f.c);
  // A second instruction of the same opcode lets the descriptor pointers be compared: with one
  // shared descriptor, a setting made on one sample would change the other.
  IRInst* b = NewIRInst(IrOp::IrFetchTextureMap, f.c);
  EXPECT_EQ(GetResourceId(a), -1);
  EXPECT_FALSE(HasResourceId(a));
  // The unset id -1 shows as 0xffffffff when the word is read unsigned. Both resource words need
  // it, since a word left at 0 would read as resource 0.
  EXPECT_EQ(a->OpWord(kWordTextureResource), 0xffffffffu);
  EXPECT_EQ(a->OpWord(kWordFetchResource), 0xffffffffu);
  EXPECT_EQ(a->GetOperandNum(0), 0);
  EXPECT_EQ(a->GetOperand(0)->kind, 0u);
  EXPECT_EQ(a->GetOperandNum(1), 0);
  EXPECT_EQ(a->GetOperand(1)->kind, 0u);
  EXPECT_EQ(GetAuxValue(a), kIdentitySwizzle);
  ASSERT_NE(a->sampler, nullptr);
  ASSERT_NE(b->sampler, nullptr);
  EXPECT_NE(a->sampler, b->sampler);
  constexpr uint16_t kDefaults[16] = {3, 3, 3, 7, 7, 3, 3, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(a->sampler->fields[k], kDefaults[k]) << k;
  EXPECT_EQ(a->sampler->samplerId, 0u);
  EXPECT_EQ(a->flags[0] & 0x8, 0u);
  // The kill form also carries flag 8.
  EXPECT_EQ(NewIRInst(IrOp::IrFetchTextureMapKill, f.c)->flags[0] & 0x8, 0x8u);
  // Setting the resource afterwards makes it present.
  a->SetResourceId(5);
  EXPECT_EQ(GetResourceId(a), 5);
}

// The setters store the value times 16 as a signed number held between -64 and 62, that is -4.0 to
// 3.875. So 100.0 ends at 62, -8.0 would be -128 and ends at -64, and 1.5 becomes 24 without
// clamping.
TEST(FetchSetup, SamplerFixedFieldsClampToThreeFourBits) {
  CfgFixture f;
  IRInst* inst = NewIRInst(IrOp::IrFetchTextureMap, f.c);
  SetSamplerFixedA(inst, 100.0f);  // clamps to 3.875
  SetSamplerFixedB(inst, -8.0f);
  // The cast to a signed 16-bit number is needed for negative values: -64 sits in the field as the
  // bits 0xffc0.
  EXPECT_EQ(static_cast<int16_t>(inst->sampler->fields[kSamplerFixedFieldA]), 62);
  EXPECT_EQ(static_cast<int16_t>(inst->sampler->fields[kSamplerFixedFieldB]), -64);
  SetSamplerFixedA(inst, 1.5f);
  EXPECT_EQ(static_cast<int16_t>(inst->sampler->fields[kSamplerFixedFieldA]), 24);
  // An instruction without a descriptor is left alone.
  IRInst* add = NewIRInst(IrOp::IrAddFloat, f.c);
  // The setter has to notice the missing descriptor before it writes, and must not create one on
  // the way.
  SetSamplerFixedA(add, 1.0f);
  EXPECT_EQ(add->sampler, nullptr);
}

// In a write mask a byte of 0 writes the channel and a byte of 1 leaves it out. The vertex fetch
// starts with mask 0 and so writes four channels, while the export, which has no result, starts
// with 0x01010101 and writes none.
TEST(FetchSetup, VertexFetchAndExportBases) {
  CfgFixture f;
  IRInst* fetch = NewIRInst(IrOp::IrFetchVertex, f.c);
  EXPECT_EQ(fetch->GetOperand(1)->kind, 34u);
  EXPECT_EQ(fetch->GetOperandNum(1), 0);
  EXPECT_EQ(fetch->GetWriteMask(), 0u);
  EXPECT_EQ(fetch->OpWord(kWordAux), kIdentitySwizzle);
  EXPECT_EQ(fetch->sampler, nullptr);

  IRInst* exp = NewIRInst(IrOp::IrExportFloat, f.c);
  EXPECT_EQ(exp->flags[0] & 0x12, 0x12u);
  EXPECT_EQ(exp->GetWriteMask(), 0x01010101u);
  EXPECT_EQ(exp->OpWord(kWordFormat), 54u);
  EXPECT_EQ(exp->OpWord(kWordAux), 0u);
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(GetComponentKind(exp, c), 6u);
    EXPECT_EQ(GetComponentValue16(exp, c), 0u);
  }
  EXPECT_TRUE(f.cfg->IsTracked(exp));
  // Geometry shaders do not track their exports.
  f.cfg->stage = 2;
  EXPECT_FALSE(f.cfg->IsTracked(NewIRInst(IrOp::IrExport, f.c)));
}

// SetAuxValue and GetAuxValue must pick the same word for an opcode: kWordAux in the first three
// cases, kWordDescriptor for opcode 346. Code that reads one of the words directly misses the
// value for the other family.
TEST(FetchSetup, AuxValueWordFollowsTheOpcodeFamily) {
  CfgFixture f;
  struct Case {
    uint32_t opcode;
    uint32_t word;
  } cases[] = {{102, kWordAux}, {101, kWordAux}, {17, kWordAux}, {346, kWordDescriptor}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.opcode);
    IRInst* inst = NewIRInst(k.opcode, f.c);
    // Both words are cleared first because the set-up may have left a channel word in one of them,
    // which would hide a write to the wrong word.
    inst->OpWord(kWordAux) = inst->OpWord(kWordDescriptor) = 0;
    SetAuxValue(inst, 0xabcd);
    EXPECT_EQ(inst->OpWord(k.word), 0xabcdu);
    EXPECT_EQ(inst->OpWord(k.word == kWordAux ? kWordDescriptor : kWordAux), 0u);
    EXPECT_EQ(GetAuxValue(inst), 0xabcdu);
  }
  // The UAV load's identity channel word sits in the descriptor word too.
  EXPECT_EQ(NewIRInst(IrOp::IrUavLoad, f.c)->OpWord(kWordDescriptor), kIdentitySwizzle);
}

// The answer rests on the format kind, the kind of a tagged component and a chip feature. Kinds 23
// and 26 qualify without the feature, 27 needs it, and 41 qualifies when its tagged component has
// a suitable kind, here 6, 16 or 22.
TEST(FetchSetup, SpecialFormatOfInputDeclarations) {
  CfgFixture f;
  auto* chip = static_cast<TestChip*>(f.c->chip);
  // One declaration to try. Rows of other formats keep component kind 6, which would make format
  // 41 special, so the false rows for 22 and 54 show that the component does not count there.
  struct Case {
    uint32_t kind;
    uint32_t componentKind;  // of channel y, tagged
    bool feature;
    bool special;
  } cases[] = {
      {23, 6, false, true},  {26, 6, false, true},  {22, 6, false, false}, {27, 6, false, false},
      {27, 6, true, true},   {54, 6, false, false}, {41, 16, false, true}, {41, 6, false, true},
      {41, 0, false, false}, {41, 5, false, false}, {41, 9, false, false}, {41, 17, false, false},
      {41, 21, false, false}, {41, 26, false, false}, {41, 22, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.kind << "/" << k.componentKind << "/" << k.feature);
    chip->config.featureO = k.feature;
    IRInst* decl = NewIRInst(IrOp::IrLoadInterp, f.c);
    EXPECT_FALSE(HasSpecialFormat(decl, f.c));  // kind 54 after set-up
    decl->OpWord(kWordFormat) = k.kind;
    // The four channels first get tag 0 and kind 5, so that channel y, tagged on the next line, is
    // the one that can make the declaration special.
    for (uint32_t c = 0; c < 4; ++c) SetComponentInfo4(decl, c, 0, 5, 0);
    SetComponentInfo4(decl, 1, 1, k.componentKind, 3);
    EXPECT_EQ(HasSpecialFormat(decl, f.c), k.special);
  }
  // A PIVO declaration whose special component carries no tag is plain.
  IRInst* decl = NewIRInst(IrOp::IrLoadInterp, f.c);
  decl->OpWord(kWordFormat) = 41;
  // Kind 16 is special in the table when its tag is 1; here the tag is 0.
  SetComponentInfo4(decl, 0, 0, 16, 1);
  EXPECT_FALSE(HasSpecialFormat(decl, f.c));
  // Only input declarations qualify.
  IRInst* move = NewIRInst(IrOp::IrMovFloat, f.c);
  // Format 23 qualifies on an input declaration, so the false answer comes from the opcode alone.
  move->OpWord(kWordFormat) = 23;
  EXPECT_FALSE(HasSpecialFormat(move, f.c));
}

}  // namespace
}  // namespace orv::sc
