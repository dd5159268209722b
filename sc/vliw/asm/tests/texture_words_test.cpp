// Texture words: the modifier field (the component a gather collects, with
// the per-pixel offsets word the offset forms read from a register first,
// and the fragment-pointer load; only the third and fourth generations have
// it, so those programs are checked as chip 41), the destination selects
// of depth comparisons, and extended samples through the CF-index registers.
#include <string>

#include "sc/ilreader/il_sample_resources.h"
#include "sc/vliw/asm/tests/asm_fixture.h"

namespace orv::sc::vliw::testing {
namespace {

constexpr uint32_t kTexSetOffsets = 9;
constexpr uint32_t kMasked = 7;

// Raw texture opcodes of the third generation's gathers.
struct GatherRow {
  uint32_t opcode;
  int32_t hardware;
};
constexpr GatherRow kThirdGenerationGathers[] = {
    {IrOp::IrFetch4, 21}, {IrOp::IrGather4_O, 23}, {IrOp::IrGather4_C, 29}, {IrOp::IrGather4_C_O, 31}};

void GatherRows(AsmRig& f, const GatherRow* rows, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    f.caps[rows[i].opcode].words[0] = 0x20080;
    f.caps[rows[i].opcode].words[3] = static_cast<uint32_t>(rows[i].hardware);
  }
}

IRInst* Gather(AsmRig& f, uint32_t op, int32_t reg, IRInst* coord, IRInst* offsets, uint32_t component) {
  IRInst* g = offsets ? f.Op(op, reg, kXyzw, {{coord, kIdentitySwizzle}, {offsets, Swz(2, 3, 0, 0)}})
                      : f.Op(op, reg, kXyzw, {{coord, kIdentitySwizzle}});
  g->SetResourceId(3);
  SetFetchGatherComponent(g, component);
  return g;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An offset gather is two fetch words: the offsets word (opcode 9, the
// offsets register and its swizzle, nothing written, the gather's resource)
// and the gather, whose modifier field names the component.
TEST(Gathers, OffsetsWordBeforeTheGatherAndTheComponentInItsModifier) {
  AsmProgramFixture f(1);
  f.chip = 41;
  f.target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
  GatherRows(f, kThirdGenerationGathers, std::size(kThirdGenerationGathers));
  IRInst* uv = f.Input(0);
  IRInst* offsets = f.Input(1);
  IRInst* plain = Gather(f, IrOp::IrFetch4, 2, uv, nullptr, 1);
  IRInst* shifted = Gather(f, IrOp::IrGather4_O, 3, uv, offsets, 2);
  IRInst* compared = Gather(f, IrOp::IrGather4_C_O, 4, uv, offsets, 0);
  IRInst* sum = f.Op(IrOp::IrAddFloat, 5, kXyzw, {{plain, kIdentitySwizzle}, {shifted, kIdentitySwizzle}});
  IRInst* sum2 = f.Op(IrOp::IrAddFloat, 5, kXyzw, {{sum, kIdentitySwizzle}, {compared, kIdentitySwizzle}});
  f.Export(kKindColour, 0, sum2);
  ASSERT_EQ(f.Start(), 0);
  ASSERT_EQ(f.Translate(), 0);
  CodeStream& fetch = f.as->Fetch();
  ASSERT_EQ(fetch.size(), 5u);
  const uint32_t wantInst[5] = {21, kTexSetOffsets, 23, kTexSetOffsets, 31};
  const uint32_t wantComponent[5] = {1, 0, 2, 0, 0};
  for (uint32_t i = 0; i < 5; ++i) {
    const uint32_t* w = fetch.at(i);
    EXPECT_EQ(f.Get(EncField::TexInst, w), wantInst[i]) << i;
    EXPECT_EQ(f.Get(EncField::TexResourceId, w), 3u) << i;
    EXPECT_EQ(f.Get(EncField::TexD0Bits5, w), wantComponent[i]) << i;
  }
  for (uint32_t i : {1u, 3u}) {
    const uint32_t* w = fetch.at(i);
    EXPECT_EQ(f.Get(EncField::TexSrcGpr, w), 1u);
    EXPECT_EQ(f.Get(EncField::TexSrcSelX, w), 2u);
    EXPECT_EQ(f.Get(EncField::TexSrcSelY, w), 3u);
    for (EncField sel : {EncField::TexDstSelX, EncField::TexDstSelY, EncField::TexDstSelZ, EncField::TexDstSelW})
      EXPECT_EQ(f.Get(sel, w), kMasked);
  }
  EXPECT_EQ(f.Get(EncField::TexSrcGpr, fetch.at(2)), 0u);
  EXPECT_EQ(f.Get(EncField::TexDstGpr, fetch.at(2)), 3u);
  ASSERT_EQ(f.Finish(), 0);
  f.ExpectClean();
  const std::string text = f.Text();
  EXPECT_EQ(Count(text, "SET_TEXTURE_OFFSETS"), 2u) << text;
  EXPECT_EQ(Count(text, "GATHER4_y"), 1u) << text;
  EXPECT_EQ(Count(text, "GATHER4_O_z"), 1u) << text;
  EXPECT_EQ(Count(text, "GATHER4_C_O_x"), 1u) << text;
}

// The Kivo encoders have neither the offsets word nor the component field:
// a gather of the first component assembles, the others and the offset
// forms fail the compile rather than gather the wrong texels.
TEST(Gathers, OlderGenerationsGatherTheFirstComponentOnly) {
  constexpr GatherRow kKivoGathers[] = {{IrOp::IrFetch4, 15}, {IrOp::IrGather4_O, 15}};
  struct Case {
    uint32_t opcode;
    uint32_t component;
    int32_t status;
  };
  for (const Case& k : {Case{IrOp::IrFetch4, 0, 0}, Case{IrOp::IrFetch4, 1, 13}, Case{IrOp::IrGather4_O, 0, 13}}) {
    AsmProgramFixture f(1);
    GatherRows(f, kKivoGathers, std::size(kKivoGathers));
    IRInst* uv = f.Input(0);
    IRInst* offsets = k.opcode == IrOp::IrGather4_O ? f.Input(1) : nullptr;
    IRInst* g = Gather(f, k.opcode, 2, uv, offsets, k.component);
    f.Export(kKindColour, 0, g);
    EXPECT_EQ(f.Assemble(), k.status) << k.opcode << " " << k.component;
    if (k.status == 0) {
      f.ExpectClean();
      EXPECT_EQ(Count(f.Text(), "FETCH4"), 1u) << f.Text();
    }
  }
}

// The fragment-pointer load is the load word with the modifier set and its w
// coordinate 0; the Kivo encoders cannot express it.
TEST(TextureWords, FragmentPointerLoadSetsTheModifierAndReadsWAsZero) {
  constexpr uint32_t kTexLoad = 3;
  for (const bool third : {true, false}) {
    AsmProgramFixture f(1);
    if (third) {
      f.chip = 41;
      f.target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
    }
    f.caps[IrOp::IrFetchLoadFptr].words[0] = 0x20080;
    f.caps[IrOp::IrFetchLoadFptr].words[3] = kTexLoad;
    IRInst* where = f.Input(0);
    IRInst* load = f.Op(IrOp::IrFetchLoadFptr, 2, kXyzw, {{where, kIdentitySwizzle}});
    load->SetResourceId(1);
    f.Export(kKindColour, 0, load);
    if (!third) {
      EXPECT_EQ(f.Assemble(), 13);
      continue;
    }
    ASSERT_EQ(f.Start(), 0);
    ASSERT_EQ(f.Translate(), 0);
    const uint32_t* w = f.as->Fetch().at(0);
    EXPECT_EQ(f.Get(EncField::TexInst, w), kTexLoad);
    EXPECT_EQ(f.Get(EncField::TexD0Bits5, w), 1u);
    EXPECT_EQ(f.Get(EncField::TexSrcSelX, w), 0u);
    EXPECT_EQ(f.Get(EncField::TexSrcSelW, w), 4u);
    ASSERT_EQ(f.Finish(), 0);
    f.ExpectClean();
    EXPECT_EQ(Count(f.Text(), "LDfptr"), 1u) << f.Text();
  }
}

// Extended samples take their resource and sampler from the CF-index
// registers, which ALU words load from the address register a MOVA set in
// an earlier group; the offset gather reads its offsets from the source
// before the two index sources. The Kivo encoders have neither the loading
// word nor the index-mode fields, and an index value in the offsets' place
// names no register: the compile fails instead.
TEST(ExtendedSamples, ResourceAndSamplerThroughTheCfIndexRegisters) {
  constexpr uint32_t kKindAddress = 35, kKindCfIndex = 93;
  constexpr uint32_t kMovaInt = 204, kSetIndex0 = 88, kSetIndex1 = 89;
  constexpr uint32_t kTexSampleLz = 19, kTexGatherCompareOffsets = 31;
  enum Mode { kThird, kKivo, kIndexForOffsets };
  for (const Mode mode : {kThird, kKivo, kIndexForOffsets}) {
    SCOPED_TRACE(mode);
    const bool third = mode != kKivo;
    AsmProgramFixture f(1);
    if (third) {
      f.chip = 41;
      f.target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
      for (const uint32_t op : {uint32_t{IrOp::IrMovaFloorInt}, 322u, 323u}) f.caps[op].words[0] = 0x401A;
      f.caps[IrOp::IrMovaFloorInt].words[3] = kMovaInt;
      f.caps[322].words[3] = kSetIndex0;
      f.caps[323].words[3] = kSetIndex1;
    }
    f.caps[IrOp::IrSetCFIndex].words[0] = 0x401A;
    for (const GatherRow row : {GatherRow{IrOp::IrSample_LZ_EXT, static_cast<int32_t>(kTexSampleLz)},
                                GatherRow{IrOp::IrGather4_C_O_EXT, static_cast<int32_t>(kTexGatherCompareOffsets)}})
      GatherRows(f, &row, 1);
    IRInst* uv = f.Input(0);
    IRInst* offsets = f.Input(1);
    IRInst* indexes = f.Input(2);
    IRInst* cf[2];
    for (uint32_t i = 0; i < 2; ++i) {
      IRInst* mova = f.Op(IrOp::IrMovaFloorInt, 0, Mask(true, false, false, false), {{indexes, Swz(i, i, i, i)}});
      mova->ops[0].kind = kKindAddress;
      cf[i] = f.Op(IrOp::IrSetCFIndex, static_cast<int32_t>(i), Mask(true, false, false, false), {{mova, 0}});
      cf[i]->ops[0].kind = kKindCfIndex;
    }
    IRInst* lz = f.Op(IrOp::IrSample_LZ_EXT, 3, kXyzw,
                      {{uv, kIdentitySwizzle}, {cf[0], 0}, {cf[1], 0}});
    lz->SetResourceId(0);
    IRInst* gather =
        mode == kIndexForOffsets
            ? f.Op(IrOp::IrGather4_C_O_EXT, 4, kXyzw, {{uv, kIdentitySwizzle}, {cf[0], 0}, {cf[1], 0}})
            : f.Op(IrOp::IrGather4_C_O_EXT, 4, kXyzw,
                   {{uv, kIdentitySwizzle}, {offsets, Swz(2, 3, 0, 0)}, {cf[0], 0}, {cf[1], 0}});
    gather->SetResourceId(0);
    SetFetchGatherComponent(gather, 3);
    IRInst* sum = f.Op(IrOp::IrAddFloat, 5, kXyzw, {{lz, kIdentitySwizzle}, {gather, kIdentitySwizzle}});
    f.Export(kKindColour, 0, sum);
    if (mode != kThird) {
      EXPECT_EQ(f.Assemble(), 13);
      continue;
    }
    ASSERT_EQ(f.Start(), 0);
    ASSERT_EQ(f.Translate(), 0);
    const auto alu = f.AluWords();
    ASSERT_GE(alu.size(), 4u);
    const uint32_t wantAlu[4] = {kMovaInt, kSetIndex0, kMovaInt, kSetIndex1};
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(f.Get(EncField::AluInst2, alu[i]), wantAlu[i]) << i;
      EXPECT_EQ(f.Get(EncField::AluWriteMask, alu[i]), 0u) << i;
    }
    CodeStream& fetch = f.as->Fetch();
    ASSERT_EQ(fetch.size(), 3u);
    const uint32_t wantInst[3] = {kTexSampleLz, kTexSetOffsets, kTexGatherCompareOffsets};
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t* w = fetch.at(i);
      EXPECT_EQ(f.Get(EncField::TexInst, w), wantInst[i]) << i;
      EXPECT_EQ(f.Get(EncField::TexResourceIndexMode, w), 1u) << i;
      EXPECT_EQ(f.Get(EncField::TexSamplerIndexMode, w), 2u) << i;
    }
    EXPECT_EQ(f.Get(EncField::TexSrcGpr, fetch.at(1)), 1u);
    EXPECT_EQ(f.Get(EncField::TexSrcSelX, fetch.at(1)), 2u);
    EXPECT_EQ(f.Get(EncField::TexD0Bits5, fetch.at(2)), 3u);
    ASSERT_EQ(f.Finish(), 0);
    f.ExpectClean();
    const std::string text = f.Text();
    EXPECT_EQ(Count(text, "SET_CF_IDX0"), 1u) << text;
    EXPECT_EQ(Count(text, "SET_CF_IDX1"), 1u) << text;
    EXPECT_EQ(Count(text, "SQ_CF_INDEX_0 SQ_CF_INDEX_1"), 3u) << text;
  }
}

// Extended resource loads take their resource (buffer) from CF-index
// register 0 and keep their sampler; the Kivo encoders cannot say so.
TEST(ExtendedSamples, ResourceLoadsThroughCfIndexZero) {
  constexpr uint32_t kTexLoad = 3;
  for (const bool third : {true, false}) {
    for (const uint32_t op : {uint32_t{IrOp::IrLdBufferExt}, uint32_t{IrOp::IrFetchLoadExt}}) {
      SCOPED_TRACE(::testing::Message() << op << (third ? " third generation" : " Kivo"));
      const bool buffer = op == IrOp::IrLdBufferExt;
      AsmProgramFixture f(buffer ? 0 : 1);
      if (third) {
        f.chip = 41;
        f.target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
      }
      f.caps[op].words[0] = buffer ? 0x80 : 0x20080;
      f.caps[op].words[3] = buffer ? 0 : kTexLoad;
      IRInst* where = f.Input(0);
      IRInst* load = f.Op(op, 2, kXyzw, {{where, buffer ? 0 : kIdentitySwizzle}});
      if (buffer)
        load->OpWord(kWordFetchResource) = 1;
      else
        load->SetResourceId(1);
      f.Export(buffer ? kKindPosition : kKindColour, 0, load);
      if (!third) {
        EXPECT_EQ(f.Assemble(), 13);
        continue;
      }
      ASSERT_EQ(f.Start(), 0);
      ASSERT_EQ(f.Translate(), 0);
      const uint32_t* w = f.as->Fetch().at(0);
      if (buffer) {
        EXPECT_EQ(f.Get(EncField::VtxBufferIndexMode, w), 1u);
      } else {
        EXPECT_EQ(f.Get(EncField::TexResourceIndexMode, w), 1u);
        EXPECT_EQ(f.Get(EncField::TexSamplerIndexMode, w), 0u);
      }
      ASSERT_EQ(f.Finish(), 0);
      f.ExpectClean();
      EXPECT_NE(f.Text().find("SQ_CF_INDEX_0"), std::string::npos) << f.Text();
    }
  }
}

// The load copies the address register: without a MOVA earlier in its
// clause (here the MOVA shares its group) there is nothing to copy.
TEST(ExtendedSamples, CfIndexLoadWithoutItsMovaFailsTheCompile) {
  AsmProgramFixture f(1);
  f.chip = 41;
  f.target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
  for (const uint32_t op : {uint32_t{IrOp::IrMovaFloorInt}, 322u, uint32_t{IrOp::IrSetCFIndex}})
    f.caps[op].words[0] = 0x401A;
  f.caps[IrOp::IrMovaFloorInt].words[3] = 204;
  f.caps[322].words[3] = 88;
  IRInst* index = f.Input(2);
  IRInst* mova = f.Op(IrOp::IrMovaFloorInt, 0, Mask(false, true, false, false), {{index, 0}}, true);
  mova->ops[0].kind = 35;
  IRInst* cf = f.Op(IrOp::IrSetCFIndex, 0, Mask(true, false, false, false), {{mova, Swz(1, 1, 1, 1)}});
  cf->ops[0].kind = 93;
  f.Export(kKindColour, 0, index);
  EXPECT_EQ(f.Assemble(), 13);
}

// A depth comparison comes back in x: each destination channel reads x (or
// its constant), whatever component the instruction's selects named.
TEST(TextureWords, DepthComparisonsReadTheirResultFromX) {
  constexpr uint32_t kTexSampleCompare = 24;
  struct Case {
    uint32_t mask, aux;
    uint32_t sel[4];
  };
  const Case cases[] = {
      {kXyzw, kIdentitySwizzle, {0, 0, 0, 0}},
      {Mask(true, false, false, false), kIdentitySwizzle, {0, kMasked, kMasked, kMasked}},
      {kXyzw, Swz(1, 2, 5, 6), {0, 0, 4, 5}},
  };
  for (const Case& k : cases) {
    AsmProgramFixture f(1);
    f.caps[IrOp::IrSampleC].words[0] = 0x20080;
    f.caps[IrOp::IrSampleC].words[3] = kTexSampleCompare;
    IRInst* uvw = f.Input(0);
    IRInst* s = f.Op(IrOp::IrSampleC, 2, k.mask, {{uvw, kIdentitySwizzle}});
    s->SetResourceId(1);
    SetAuxValue(s, k.aux);
    f.Export(kKindColour, 0, s);
    ASSERT_EQ(f.Start(), 0);
    ASSERT_EQ(f.Translate(), 0);
    const uint32_t* w = f.as->Fetch().at(0);
    EXPECT_EQ(f.Get(EncField::TexInst, w), kTexSampleCompare);
    const EncField sel[4] = {EncField::TexDstSelX, EncField::TexDstSelY, EncField::TexDstSelZ, EncField::TexDstSelW};
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(f.Get(sel[c], w), k.sel[c]) << std::hex << k.aux << " " << c;
    ASSERT_EQ(f.Finish(), 0);
    f.ExpectClean();
  }
}

}  // namespace
}  // namespace orv::sc::vliw::testing
