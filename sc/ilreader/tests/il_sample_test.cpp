// Sampling instructions translated into IR fetches: resource and sampler
// ids, the undeclared-resource answer, the sampler-state record, coordinate
// adjustments per dimension and the destination move.
#include "sc/ilreader/il_sample.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/ilreader/il_sample_routines.h"
#include "sc/ilreader/ir_listing.h"
#include "sc/ilreader/tests/il_sample_fixture.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

size_t Count(const std::vector<uint32_t>& ops, uint32_t op) {
  return static_cast<size_t>(std::count(ops.begin(), ops.end(), op));
}

TEST(IlSample, PlainSampleOfA2DTexture) {
  SampleRun run("sample_resource(3)_sampler(3) r0, r1", 3, 2);
  ASSERT_EQ(run.status, 0);
  // Coordinate copy, the fetch writing r0 directly.
  ASSERT_EQ(run.Ops(), (std::vector<uint32_t>{IrMovFloat, IrFetchTextureMap}));
  IRInst* copy = run.Find(IrMovFloat);
  IRInst* fetch = run.Find(IrFetchTextureMap);
  const uint32_t kindR = RegKindForILType(run.f.c, 4);
  EXPECT_EQ(copy->ops[1].number, 1);
  EXPECT_EQ(copy->ops[1].kind, kindR);
  EXPECT_EQ(fetch->ops[1].number, copy->ops[0].number);
  EXPECT_EQ(fetch->GetOperandSwizzle(1), kIdentitySwizzle);
  EXPECT_EQ(fetch->ops[0].number, 0);
  EXPECT_EQ(fetch->ops[0].kind, kindR);
  EXPECT_EQ(GetResourceId(fetch), 3);
  ASSERT_NE(fetch->sampler, nullptr);
  EXPECT_EQ(fetch->sampler->samplerId, 3u);
  const uint16_t defaults[16] = {3, 3, 3, 7, 7, 3, 3, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(fetch->sampler->fields[k], defaults[k]) << k;
  EXPECT_EQ(FetchResourceClass(fetch), 0u);
  EXPECT_NE(IrListing(*run.f.cfg).find("FetchTextureMap"), std::string::npos) << IrListing(*run.f.cfg);
  run.f.ExpectValid();
}

// Resource ids from the stream never index past the tables: the id at the
// chip's limit fails with 5 as its declaration would.
TEST(IlSample, UndeclaredResourcesAndIdsPastTheLimit) {
  {
    SampleRun run("sample_resource(4)_sampler(4) r0, r1", 4, 2, false,
                  [](IlBuildFixture& f) { SetOption(f.c, Option::IgnoreUndeclaredResources); });
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.Ops(), (std::vector<uint32_t>{IrMovFloat}));
    EXPECT_EQ(run.f.body->FirstInst()->ops[0].number, 0);
    run.f.ExpectValid();
  }
  {
    SampleRun run("sample_resource(4)_sampler(4) r0, r1", 4, 2, false);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.Ops(), (std::vector<uint32_t>{IrMovFloat, IrFetchTextureMap}));
  }
  for (int32_t id : {160, 255}) {
    SampleRun run("sample_resource(" + std::to_string(id) + ")_sampler(0) r0, r1", 0, 2, true,
                  [](IlBuildFixture& f) { SetOption(f.c, Option::IgnoreUndeclaredResources); });
    EXPECT_EQ(run.status, kStatusResourceId) << id;
    EXPECT_TRUE(run.Ops().empty());
  }
}

TEST(IlSample, SamplerStateFromTheTokens) {
  // The bit-29 token gives the texel offsets.
  SampleRun offsets("sample_resource(3)_sampler(3)_aoffimmi(1, 2, 0) r0, r1", 3, 2);
  ASSERT_EQ(offsets.status, 0);
  const SamplerDescriptor* s = offsets.Find(IrFetchTextureMap)->sampler;
  EXPECT_EQ(s->fields[12], 2u);
  EXPECT_EQ(s->fields[13], 4u);
  EXPECT_EQ(s->fields[14], 0u);
  EXPECT_EQ(s->fields[7], 1u);
  EXPECT_EQ(s->fields[9], 1u);

  // The plain form reads the extended token's groups and the offset token.
  IlSampleTokens t;
  t.opcode = 93 | 1u << 24 | 1u << 30 | 1u << 31;
  t.hasExtended = true;
  t.extended = 1u | 2u << 3 | 1u << 6 | 5u << 15 | 0x15u << 18;
  t.hasOffset = true;
  t.offset = 0x00030201;
  IlBuildFixture f;
  IRInst* fetch = NewIRInst(IrFetchTextureMap, f.c);
  BuildSamplerState(fetch, t, 0x0003, 9);
  const uint16_t want[16] = {0, 1, 3, 3, 7, 0, 3, 1, 1, 0, 0, 0x15, 1, 2, 0, 0};
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(fetch->sampler->fields[k], want[k]) << k;
  EXPECT_EQ(fetch->sampler->samplerId, 9u);
}

TEST(IlSample, LoadsOfBuffersAndArrays) {
  // A buffer is read by a buffer load.
  SampleRun buffer("load_resource(2) r0, r1", 2, 7);
  ASSERT_EQ(buffer.status, 0);
  EXPECT_EQ(buffer.Ops(), (std::vector<uint32_t>{IrMovFloat, IrLdBuffer}));
  EXPECT_EQ(GetResourceId(buffer.Find(IrLdBuffer)), 2);
  buffer.f.ExpectValid();

  // A 1D array layer is neither rounded nor offset by a load, and read in y and z.
  auto fixup = [](IlBuildFixture& f) {
    SetOption(f.c, Option::TexArrayBug5026Workaround);
    static_cast<TestChip*>(f.c->chip)->config.roundsArrayIndex = true;
  };
  SampleRun array("load_resource(2) r0, r1", 2, 8, true, fixup);
  ASSERT_EQ(array.status, 0);
  EXPECT_EQ(array.Ops(), (std::vector<uint32_t>{IrMovFloat, IrFetchLoad}));
  EXPECT_EQ(array.Find(IrFetchLoad)->GetOperandSwizzle(1), 0x03010100u);
  EXPECT_EQ(FetchResourceClass(array.Find(IrFetchLoad)), 1u);

  // A sample of the same array rounds its layer and offsets it by half a texel.
  SampleRun sampled("sample_resource(2)_sampler(2) r0, r1", 2, 8, true, fixup);
  ASSERT_EQ(sampled.status, 0);
  EXPECT_EQ(sampled.Ops(), (std::vector<uint32_t>{IrMovFloat, IrRoundNearestEven, IrAddFloat, IrFetchTextureMap}));
  EXPECT_EQ(sampled.Find(IrRoundNearestEven)->GetWriteMask(), kWriteY);
  EXPECT_EQ(sampled.Find(IrAddFloat)->GetWriteMask(), kWriteY);
}

TEST(IlSample, CubesAndCubeArrays) {
  // A cube sample without gradients: exactly cube, reciprocal, multiply-add, move.
  SampleRun cube("sample_resource(1)_sampler(1) r0, r1", 1, 4);
  ASSERT_EQ(cube.status, 0);
  EXPECT_EQ(cube.Ops(),
            (std::vector<uint32_t>{IrMovFloat, IrCube, IrRecipIEEE, IrMulAddFloat, IrMovFloat, IrFetchTextureMap}));
  cube.f.ExpectValid();

  // A compare sample of a cube array without flag-word bit 30: the CA form,
  // the array index in z of an extra last source.
  SampleRun array("sample_c_resource(1)_sampler(1) r0, r1, r2", 1, 13);
  ASSERT_EQ(array.status, 0);
  IRInst* fetch = array.Find(IrSampleC_CA);
  ASSERT_NE(fetch, nullptr) << IrListing(*array.f.cfg);
  const std::vector<IRInst*> insts = Insts(array.f.body);
  const int32_t coord = insts[0]->ops[0].number;
  IRInst* index = insts[2];
  EXPECT_EQ(index->Opcode(), IrMovFloat);
  EXPECT_EQ(index->GetWriteMask(), kWriteZ);
  EXPECT_EQ(index->ops[1].number, coord);
  EXPECT_EQ(index->GetOperandSwizzle(1), 0x03030303u);
  const uint32_t last = static_cast<uint32_t>(fetch->NumSources());
  EXPECT_EQ(fetch->ops[last].number, index->ops[0].number);
  EXPECT_EQ(fetch->GetOperandSwizzle(last), 0x02020202u);
  // The reference goes to the coordinate's w.
  IRInst* reference = insts[insts.size() - 2];
  EXPECT_EQ(reference->ops[0].number, coord);
  EXPECT_EQ(reference->GetWriteMask(), kWriteW);
  EXPECT_EQ(reference->ops[1].number, insts[1]->ops[0].number);
  array.f.ExpectValid();
}

// Opcode-token bit 25 selects the LOD form for the old bias sample only.
TEST(IlSample, BiasSamplesAndTheLodForm) {
  SampleRun bias("sample_b_resource(1)_sampler(1) r0, r1, r2", 1, 2, true, nullptr, 1u << 25);
  ASSERT_EQ(bias.status, 0);
  EXPECT_NE(bias.Find(IrFetchTextureMapBias), nullptr);
  EXPECT_EQ(bias.Find(IrFetchTextureLOD), nullptr);
  EXPECT_EQ(bias.Find(IrFetchTextureMapBias)->sampler->fields[8], 1u);

  // texldb: the bias in the coordinate's w.
  constexpr uint32_t kTexldb = 94;
  SampleRun old("sample_b_resource(1)_sampler(0) r0, r1, r2", 1, 2, true, nullptr, 1u << 25, kTexldb);
  ASSERT_EQ(old.status, 0);
  IRInst* lod = old.Find(IrFetchTextureLOD);
  ASSERT_NE(lod, nullptr) << IrListing(*old.f.cfg);
  EXPECT_EQ(lod->sampler->fields[7], 0u);  // bit 25 clears the filter field
  SampleRun plain("sample_b_resource(1)_sampler(0) r0, r1, r2", 1, 2, true, nullptr, 0, kTexldb);
  ASSERT_EQ(plain.status, 0);
  EXPECT_NE(plain.Find(IrFetchTextureMapBias), nullptr);
  // The coordinate's w takes the bias source's w.
  const std::vector<IRInst*> insts = Insts(plain.f.body);
  ASSERT_EQ(insts.size(), 4u);
  EXPECT_EQ(insts[2]->ops[0].number, insts[0]->ops[0].number);
  EXPECT_EQ(insts[2]->GetWriteMask(), kWriteW);
  EXPECT_EQ(insts[2]->ops[1].number, insts[1]->ops[0].number);
  EXPECT_EQ(insts[2]->GetOperandSwizzle(1), 0x03030303u);
}

// A LOD query under the clamp workaround: its pair goes through a temporary
// and x is clamped by the sampler's limits and the resource's last level.
TEST(IlSample, LodQueryClampedByTheDriverTables) {
  SampleRun plain("getlod_resource(2)_sampler(4) r0, r1", 2, 2);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.Ops(), (std::vector<uint32_t>{IrMovFloat, IrGetDX101LOD}));

  auto clamp = [](IlBuildFixture& f) {
    SetOption(f.c, Option::GetLodBug7039Workaround);
    auto& config = static_cast<TestChip*>(f.c->chip)->config;
    config.driverConst3 = 6;
    config.driverConst1 = 5;
  };
  SampleRun run("getlod_resource(2)_sampler(4) r0, r1", 2, 2, true, clamp);
  ASSERT_EQ(run.status, 0) << IrListing(*run.f.cfg);
  const std::vector<uint32_t> want = {IrMovFloat, IrGetDX101LOD, IrMovFloat, IrLdBuffer, IrMovFloat,
                                      IrLdBuffer, IrAddFloat,    IrAddFloat, IrGetResource, IrInt2F,
                                      IrAddFloat, IrMaxFloat,    IrMinFloat, IrMinFloat,    IrMovFloat};
  ASSERT_EQ(run.Ops(), want) << IrListing(*run.f.cfg);
  const std::vector<IRInst*> insts = Insts(run.f.body);
  const int32_t lod = insts[1]->ops[0].number;
  // The sampler's entry (bias, minimum, maximum) and the resource's base level.
  EXPECT_EQ(GetResourceId(insts[3]), 6);
  EXPECT_EQ(insts[3]->ops[1].number, insts[2]->ops[0].number);
  EXPECT_EQ(GetResourceId(insts[5]), 5);
  EXPECT_EQ(GetResourceId(insts[8]), 2);
  const int32_t limits = insts[2]->ops[0].number, level = insts[4]->ops[0].number;
  EXPECT_NE(limits, level);
  // y += bias - base level; x := min(min(max(y, minimum), maximum), last level).
  EXPECT_EQ(insts[6]->GetWriteMask(), kWriteY);
  EXPECT_EQ(insts[7]->ops[2].number, level);
  EXPECT_TRUE(insts[7]->GetOperandNeg(2));
  const IRInst* last = insts[13];
  EXPECT_EQ(last->ops[0].number, lod);
  EXPECT_EQ(last->GetWriteMask(), kWriteX);
  EXPECT_EQ(last->ops[2].number, level);
  EXPECT_EQ(last->GetOperandSwizzle(2), 0x03030303u);
  EXPECT_EQ(insts[14]->ops[1].number, lod);
  EXPECT_EQ(insts[14]->ops[0].number, 0);
  run.f.ExpectValid();

  // A chip that places no sampler table cannot clamp.
  auto noTable = [](IlBuildFixture& f) { SetOption(f.c, Option::GetLodBug7039Workaround); };
  SampleRun refused("getlod_resource(2)_sampler(4) r0, r1", 2, 2, true, noTable);
  EXPECT_EQ(refused.status, 13);
}

// The separate-sampler form's extended token: kind, residency and gather component.
TEST(IlSample, ExtendedTokenOfTheSeparateSamplerForm) {
  SampleRun gather("fetch4_resource(2)_sampler(2)_compselect(z) r0, r1", 2, 2);
  ASSERT_EQ(gather.status, 0);
  IRInst* fetch = gather.Find(IrFetch4);
  ASSERT_NE(fetch, nullptr) << IrListing(*gather.f.cfg);
  EXPECT_EQ(FetchGatherComponent(fetch), 2u);
  EXPECT_EQ(FetchResidency(fetch), 0u);

  // Residency bits 5 and 7, kind 2: the return code is projected from the
  // fetch's result before the destination's moves.
  SampleRun resident("fetch4_resource(2)_sampler(2)_compselect(x) r0.xy, r1", 2, 2, true, nullptr, 0, 0,
                     0xA0 | 2u << 2);
  ASSERT_EQ(resident.status, 0);
  const std::vector<IRInst*> insts = Insts(resident.f.body);
  ASSERT_EQ(insts.size(), 4u) << IrListing(*resident.f.cfg);
  IRInst* sample = insts[1];
  EXPECT_EQ(sample->Opcode(), IrFetch4);
  EXPECT_EQ(FetchResidency(sample), 5u);
  EXPECT_EQ(FetchResourceClass(sample), 1u);
  IRInst* code = insts[2];
  EXPECT_EQ(code->Opcode(), IrProjection);
  EXPECT_EQ(code->ops[0].kind, 120u);
  EXPECT_EQ(code->ops[1].number, sample->ops[0].number);
  EXPECT_EQ(code->GetOperandSwizzle(1), 0u);
  EXPECT_EQ(insts[3]->Opcode(), IrMovFloat);  // the partial destination's move
  EXPECT_EQ(insts[3]->GetWriteMask(), 0x01010000u);
  resident.f.ExpectValid();
}

// The extended resource form: the dimension from its own token, the
// resource and sampler registers routed through CF_INDEX 0 and 1 as the
// instruction's last two sources, after the coordinate.
TEST(IlSample, ExtendedResourceForm) {
  SampleRun run("sample_ext_resource(7)_sampler(7)_resourcetype(2d) r0, r1, r2, r3", 0, 0, false);
  ASSERT_EQ(run.status, 0);
  IRInst* fetch = run.Find(IrFetchTextureMapExt);
  ASSERT_NE(fetch, nullptr) << IrListing(*run.f.cfg);
  EXPECT_EQ(fetch->OpWord(kWordFetchResource), 2u);
  EXPECT_EQ(GetResourceId(fetch), 7);
  EXPECT_EQ(run.table->ReservedResource()->dimension, 2);
  const uint32_t last = static_cast<uint32_t>(fetch->sourceCount);
  ASSERT_EQ(last, 3u);
  EXPECT_EQ(fetch->ops[1].kind, 0u);  // the coordinate
  EXPECT_EQ(fetch->ops[last].kind, 93u);
  EXPECT_EQ(fetch->ops[last].number, 1);
  EXPECT_EQ(fetch->ops[last - 1].kind, 93u);
  EXPECT_EQ(fetch->ops[last - 1].number, 0);
  EXPECT_EQ(Count(run.Ops(), IrSetCFIndex), 2u);
  run.f.ExpectValid();

  // A cube array whose index needs the extra source leaves no operands for
  // the dynamic indexes: the compile fails rather than overwrite them.
  SampleRun cube("sample_c_ext_resource(1)_sampler(1)_resourcetype(cubemaparray) r0, r1, r2, r3, r4", 0, 0);
  EXPECT_EQ(cube.status, kStatusInternal);
}

}  // namespace
}  // namespace orv::sc::testing
