// Samples, gathers, image loads and queries, derivatives and cube
// coordinates: the SC shapes the IR shapes become.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sc/core/ir_queries.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/sv/interface_layout.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/tests/ir_translator_program.h"

namespace orv::sc::texture_test {
namespace {

using translator_testing::Program;

// Builds small IR programs around texture instructions, translates them and checks the SC
// instructions that come out. A TextureProgram sets up the shader, one resource record and two
// descriptor loads; a test then adds sources and texture instructions and calls Run. The IR has to
// be complete before Run, since the checks read what that translation left behind: they follow
// operands back through their definers and compare them with the translator's bindings. Expected
// failures show in the returned status and in failureValue. The last test also executes the
// translated program and compares values lane by lane.
constexpr uint32_t kIrConstantBuffer = 65;
constexpr uint32_t kWriteAll = 0x00000000;
// Write masks hold one byte per channel with x lowest: 0 writes the channel and 1 leaves it out.
// 0x01010000 therefore writes x and y, and kWriteYZ below, 0x01000001, skips x and w.
constexpr uint32_t kWriteXY = 0x01010000;
constexpr uint32_t kWriteYZ = 0x01000001;
constexpr uint32_t kIdentity = 0x03020100;
// Swizzles also use one byte per channel, x lowest: 0 to 3 pick a source channel and 4 marks one
// that is not read. kXYW, 0x03040100, supplies x, y and w and leaves z out.
constexpr uint32_t kXY = 0x04040100;
constexpr uint32_t kXYW = 0x03040100;
constexpr uint32_t kX = 0x04040400;
constexpr int32_t kType2D = 2;
constexpr int32_t kType2DMultisample = 5;
constexpr int32_t kResourceTable = 4096;
constexpr int32_t kSamplerTable = 4097;
// Index of the x offset among a sampler descriptor's fields; the y offset is in the next one. Both
// count half texels.
constexpr uint32_t kSamplerOffsetField = 12;

// A pixel shader with resource 0 of a chosen type, its descriptors loaded
// from the resource and sampler tables as the stage translation appends them.
struct TextureProgram : Program {
  // The order matters: the block must be linked and made the insert point before the two
  // Descriptor calls, which create instructions there. Both loads thus stand ahead of whatever a
  // test adds.
  explicit TextureProgram(int32_t type = kType2D, int32_t stage = 1, uint32_t resourceIndex = 0,
                          uint32_t samplerIndex = 0)
      : Program(stage) {
    words[4] = 16;  // user registers
    words[20] = kUserDataInlineAllowed | kUserDataPointerAllowed;
    words[40] = 16;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    build.SetInsertPoint(body);
    // Sized once, before ir takes the data pointer below. Growing the vector afterwards could move
    // the records and leave ir->resources dangling.
    resources.resize(4, CfgResourceRecord{});
    resources[0].type = type;
    ir->resources = resources.data();
    ir->resourceCount = 1;
    resource = Descriptor(kResourceTable, resourceIndex);
    sampler = Descriptor(kSamplerTable, samplerIndex);
  }
  // Declares the table as a constant buffer with an IrMemInit, then loads all four channels of
  // entry `index` into a fresh temporary register. The load is returned, so tests can look up its
  // bound operand.
  IRInst* Descriptor(int32_t table, uint32_t index) {
    IRInst* init = build.Create(IrOp::IrMemInit);
    build.SetResultLocation(init, table, kIrConstantBuffer);
    IRInst* load = build.Create(IrOp::IrCbLoad, {init, Literal({index, 0, 0, 0})});
    build.SetResultLocation(load, nextRegister++, translator_testing::kIrR);
    build.SetWriteMask(load, kWriteAll);
    load->SetOperandSwizzle(1, kIdentity);
    // Operand 2 is the literal, and just its x is read. For index 3 the literal is (3, 0, 0, 0)
    // and the load takes entry 3.
    load->SetOperandSwizzle(2, kX);
    return load;
  }
  // Four channels, each its own move (bound per channel).
  IRInst* Vector() {
    IRInst* v = Op(IrOp::IrMovFloat, {Literal({1, 2, 3, 4})}, kWriteAll, kIdentity);
    return v;
  }
  // `opcode` reading `sources` (coordinates first) with their swizzles,
  // then the resource and, unless it only loads, the sampler.
  IRInst* Texture(uint32_t opcode, std::vector<std::pair<IRInst*, uint32_t>> sources, uint32_t writeMask,
                  bool withSampler = true) {
    IRInst* inst = build.Create(opcode);
    // Source operands count from 1, so sources[0] becomes operand 1.
    for (uint32_t i = 0; i < sources.size(); ++i) build.LinkSource(inst, i + 1, sources[i].first, sources[i].second);
    // Appended after the loop so that the descriptors follow the last coordinate source. A
    // gradient sample ends up with coordinates, two gradients, resource and sampler as operands 1
    // to 5.
    build.AppendSource(inst, resource);
    if (withSampler) build.AppendSource(inst, sampler);
    build.SetResultLocation(inst, nextRegister++, translator_testing::kIrR);
    build.SetWriteMask(inst, writeMask);
    inst->SetResourceId(0);
    return inst;
  }
  // Returns the first image instruction in block list order, or null when there is none. Programs
  // with several samples use All with an opcode to reach the later ones.
  SCInstImage* Image() {
    for (DListNode* b = compiler.scCfg->blocks.head.next; b != compiler.scCfg->blocks.End(); b = b->next)
      for (SCInst* i = static_cast<SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i))
        if (i->IsImage()) return static_cast<SCInstImage*>(i);
    return nullptr;
  }
  // The address dwords in order, each as (IR instruction, channel) found
  // among the bindings of `from`; ("?", 0) for one not among them.
  std::vector<std::pair<IRInst*, uint32_t>> Address(SCInst* image, const std::vector<IRInst*>& from) {
    std::vector<std::pair<IRInst*, uint32_t>> out;
    SCOperand* a = image->GetSrcOperand(0);
    // An address of several dwords is a merge with one source per dword. A single dword, as in the
    // size query, has no merge, and the operand itself is the one part.
    SCInst* merge = a && a->definer && a->definer->opcode == SCOpcode::merge ? a->definer : nullptr;
    const uint32_t n = merge ? merge->SrcCount() : 1;
    for (uint32_t k = 0; k < n; ++k) {
      const SCOperand* part = merge ? merge->GetSrcOperand(k) : a;
      std::pair<IRInst*, uint32_t> found{nullptr, 0};
      // A part is matched by operand identity, not by value, so a copy made on the way would count
      // as not found.
      for (IRInst* inst : from)
        for (uint32_t ch = 0; ch < 4; ++ch)
          if (translator.BoundOperand(inst, ch) == part) found = {inst, ch};
      out.push_back(found);
    }
    return out;
  }
  std::vector<CfgResourceRecord> resources;
  Block* body = nullptr;
  IRInst* resource = nullptr;
  IRInst* sampler = nullptr;
};

// Packs the four channel bytes into a bit mask, x in bit 0. Enables of {0, 1, 1, 0} give 0x6.
uint32_t Dmask(const SCInstImage* image) {
  uint32_t m = 0;
  const uint8_t* channels = image->channels;
  for (uint32_t c = 0; c < 4; ++c) m |= (channels[c] ? 1u : 0u) << c;
  return m;
}

// Per IR shape: the SC opcode, the channel enables, the address dwords in
// order (c: coordinate, g/h: the two gradients) and the descriptors.
TEST(IRTranslatorTexture, IrShapesBecomeTheirImageInstructions) {
  struct Case {
    const char* what;
    uint32_t opcode;
    uint32_t swizzle;
    uint32_t writeMask;
    SCOpcode expected;
    uint32_t dmask;
    const char* address;  // c/g/h then the channel letter, per dword
    // Four bytes per enabled channel, except for the gather, which enables one component and still
    // returns four texels, 16 bytes.
    uint32_t resultBytes;
    bool sampler = true;
    int32_t type = kType2D;
  };
  // The rows differ mainly in where the extra scalar comes from and where it goes. For the bias
  // compare, w holds the bias and z the reference, and the address puts the bias first, then the
  // reference, then x and y: "cw cz cx cy".
  const Case cases[] = {
      {"2D sample", IrOp::IrFetchTextureMap, kXY, kWriteAll, SCOpcode::image_sample, 0xf, "cx cy", 16},
      {"two channels in the middle", IrOp::IrFetchTextureMap, kXY, kWriteYZ, SCOpcode::image_sample, 0x6, "cx cy", 8},
      {"bias first", IrOp::IrFetchTextureMapBias, kXYW, kWriteAll, SCOpcode::image_sample_b, 0xf, "cw cx cy", 16},
      {"explicit LOD last", IrOp::IrSampleL, kXYW, kWriteAll, SCOpcode::image_sample_l, 0xf, "cx cy cw", 16},
      {"compare reference in w first", IrOp::IrSampleC, kIdentity, translator_testing::kWriteX,
       SCOpcode::image_sample_c, 0x1, "cw cx cy cz", 4},
      {"LOD compare: reference in z", IrOp::IrSampleCL, kIdentity, translator_testing::kWriteX,
       SCOpcode::image_sample_c_l, 0x1, "cz cx cy cw", 4},
      {"bias compare: reference in z, bias in w", IrOp::IrSampleCB, kIdentity, translator_testing::kWriteX,
       SCOpcode::image_sample_c_b, 0x1, "cw cz cx cy", 4},
      {"gradients before coordinates", IrOp::IrSampleG, kXY, kWriteAll, SCOpcode::image_sample_d, 0xf,
       "gx gy hx hy cx cy", 16},
      {"mip load without sampler", IrOp::IrFetchLoad, kXYW, kWriteAll, SCOpcode::image_load_mip, 0xf, "cx cy cw", 16,
       false},
      {"multisample load", IrOp::IrFetchLoad, kXYW, kWriteAll, SCOpcode::image_load, 0xf, "cx cy cw", 16, false,
       kType2DMultisample},
      {"size query", IrOp::IrGetResource, kX, kWriteXY, SCOpcode::image_get_resinfo, 0x3, "cx", 8, false},
      {"gather of one component", IrOp::IrFetch4, kXY, kWriteAll, SCOpcode::image_gather4_lz, 0x1, "cx cy", 16},
  };
  for (const Case& k : cases) {
    TextureProgram p(k.type);
    // Three separate vectors, so that their channels have different operands and Address can tell
    // coordinates from gradients. Rows without gradients leave g and h unused.
    IRInst* c = p.Vector();
    IRInst* g = p.Vector();
    IRInst* h = p.Vector();
    std::vector<std::pair<IRInst*, uint32_t>> sources = {{c, k.swizzle}};
    // The IR lists the coordinates first and the gradients after them, while the expected address
    // has the gradients in front. This row checks that reordering.
    if (k.expected == SCOpcode::image_sample_d) {
      sources.push_back({g, kXY});
      sources.push_back({h, kXY});
    }
    p.Texture(k.opcode, sources, k.writeMask, k.sampler);
    ASSERT_EQ(p.Run(), 0) << k.what << " " << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "") << k.what;
    SCInstImage* image = p.Image();
    ASSERT_NE(image, nullptr) << k.what;
    EXPECT_EQ(image->opcode, k.expected) << k.what;
    EXPECT_EQ(Dmask(image), k.dmask) << k.what;
    // The image takes its dimension from the resource record's type, which the constructor set
    // from the same case.
    EXPECT_EQ(image->dimension, k.type) << k.what;
    EXPECT_EQ(image->GetDstOperand(0)->size, k.resultBytes) << k.what;
    std::string address;
    for (const auto& [inst, ch] : p.Address(image, {c, g, h})) {
      if (!address.empty()) address += ' ';
      // A dword that Address could not match comes back as a null instruction with channel 0 and
      // prints as "?x", so a mismatch shows which position is wrong.
      address += inst == c ? 'c' : inst == g ? 'g' : inst == h ? 'h' : '?';
      address += "xyzw"[ch];
    }
    EXPECT_EQ(address, k.address) << k.what;
    // The resource descriptor whole (its four user registers), then the
    // sampler's four.
    ASSERT_GE(image->SrcCount(), k.sampler ? 3u : 2u) << k.what;
    EXPECT_EQ(image->GetSrcOperand(1), p.translator.BoundOperand(p.resource, 0)) << k.what;
    EXPECT_EQ(image->GetSrcSize(1), 16u) << k.what;
    EXPECT_EQ(image->GetSrcOffset(1), 0u) << k.what;
    if (k.sampler) {
      EXPECT_EQ(image->GetSrcOperand(2), p.translator.BoundOperand(p.sampler, 0)) << k.what;
      EXPECT_EQ(image->GetSrcSize(2), 16u) << k.what;
    }
  }
}

// A compare sample returns one value: every written channel reads it.
TEST(IRTranslatorTexture, ACompareSampleWritingFourChannelsSpreadsOneDword) {
  // The write mask asks for four channels but the instruction enables one. The expected merge
  // repeats the same 4-byte result at offset 0 four times.
  TextureProgram p;
  IRInst* sample = p.Texture(IrOp::IrSampleC, {{p.Vector(), kIdentity}}, kWriteAll);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  SCInstImage* image = p.Image();
  EXPECT_EQ(Dmask(image), 0x1u);
  SCOperand* bound = p.translator.BoundOperand(sample, 0);
  ASSERT_NE(bound, nullptr);
  SCInst* spread = bound->definer;
  ASSERT_EQ(spread->opcode, SCOpcode::merge);
  ASSERT_EQ(spread->SrcCount(), 4u);
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(spread->GetSrcOperand(k), image->GetDstOperand(0));
    EXPECT_EQ(spread->GetSrcOffset(k), 0u);
  }
}

// A gather returns four texels whatever it writes: channels past x are
// taken from their own dword.
TEST(IRTranslatorTexture, AGatherWritingLaterChannelsReadsTheirDwords) {
  TextureProgram p;
  IRInst* gather = p.Texture(IrOp::IrFetch4, {{p.Vector(), kXY}}, kWriteYZ);
  // Component 2 becomes the channel enable 1 << 2, or 0x4. It selects what is gathered and has no
  // effect on the result size, which stays 16 bytes.
  SetFetchGatherComponent(gather, 2);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  SCInstImage* image = p.Image();
  EXPECT_EQ(Dmask(image), 0x4u);
  EXPECT_EQ(image->GetDstOperand(0)->size, 16u);
  // Channel 1 is the first one written. Its merge takes y from offset 4 and z from offset 8, so
  // the dword follows the channel's own number and not its position among the written channels.
  SCInst* spread = p.translator.BoundOperand(gather, 1)->definer;
  ASSERT_EQ(spread->opcode, SCOpcode::merge);
  ASSERT_EQ(spread->SrcCount(), 2u);
  EXPECT_EQ(spread->GetSrcOffset(0), 4u);
  EXPECT_EQ(spread->GetSrcOffset(1), 8u);
}

// Two plain samples with the same coordinates have to use one merge, even with a bias sample
// between them. The bias sample needs its own, because its address starts with w.
TEST(IRTranslatorTexture, TwoSamplesOfOneBlockShareTheirAddress) {
  TextureProgram p;
  IRInst* c = p.Vector();
  p.Texture(IrOp::IrFetchTextureMap, {{c, kXY}}, kWriteAll);
  p.Texture(IrOp::IrFetchTextureMapBias, {{c, kXYW}}, kWriteAll);
  p.Texture(IrOp::IrFetchTextureMap, {{c, kXY}}, kWriteAll);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  EXPECT_EQ(p.Count(SCOpcode::merge), 2);  // the plain samples' and the bias sample's
  const std::vector<SCInst*> samples = p.All(SCOpcode::image_sample);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0]->GetSrcOperand(0), samples[1]->GetSrcOperand(0));
}

// Constant offsets: a packed dword first and the offset form for samples;
// added to the integer coordinates of loads.
TEST(IRTranslatorTexture, ConstantOffsets) {
  {
    TextureProgram p;
    IRInst* sample = p.Texture(IrOp::IrFetchTextureMap, {{p.Vector(), kXY}}, kWriteAll);
    sample->sampler = NewSamplerDescriptor(&p.compiler);
    // Half texels: 1 and -1 texel.
    sample->sampler->fields[kSamplerOffsetField] = 2;
    sample->sampler->fields[kSamplerOffsetField + 1] = 0xfe;
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    SCInstImage* image = p.Image();
    EXPECT_EQ(image->opcode, SCOpcode::image_sample_o);
    SCInst* merge = image->GetSrcOperand(0)->definer;
    ASSERT_EQ(merge->opcode, SCOpcode::merge);
    // The packed offset, then x and y.
    ASSERT_EQ(merge->SrcCount(), 3u);
    SCInst* packed = merge->GetSrcOperand(0)->definer;
    ASSERT_EQ(packed->opcode, SCOpcode::v_mov_b32);
    // The x field 2 is one texel, 0x01 in the low byte. The y field 0xfe is -2 as a signed byte,
    // which is -1 texel, 0xff in the next byte. Together they make 0xff01.
    EXPECT_EQ(packed->GetSrcOperand(0)->valueLow, 0xff01u);
  }
  {
    TextureProgram p;
    IRInst* load = p.Texture(IrOp::IrFetchLoad, {{p.Vector(), kXYW}}, kWriteAll, false);
    load->sampler = NewSamplerDescriptor(&p.compiler);
    // Six half texels in y are three texels, the constant expected in the add below.
    load->sampler->fields[kSamplerOffsetField + 1] = 6;
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.Image()->opcode, SCOpcode::image_load_mip);
    const std::vector<SCInst*> adds = p.All(SCOpcode::v_add_i32);
    ASSERT_EQ(adds.size(), 1u);  // y only; x and the mip level stay
    EXPECT_EQ(adds[0]->GetSrcOperand(0)->valueLow, 3u);
    // The second address dword must be the add's result; otherwise the offset would be computed
    // and then not used.
    EXPECT_EQ(p.Image()->GetSrcOperand(0)->definer->GetSrcOperand(1), adds[0]->GetDstOperand(0));
  }
  {
    // Half a texel has no machine form.
    TextureProgram p;
    IRInst* sample = p.Texture(IrOp::IrFetchTextureMap, {{p.Vector(), kXY}}, kWriteAll);
    sample->sampler = NewSamplerDescriptor(&p.compiler);
    sample->sampler->fields[kSamplerOffsetField] = 1;
    EXPECT_EQ(p.Run(), kStatusInternal);
  }
}

// Under the anisotropy-control option a sample reads a sampler whose first
// dword is chosen by the resource's field; its other dwords stay.
TEST(IRTranslatorTexture, AnisotropyControlRewritesTheSampler) {
  // The option has to be set before Run, as the translator acts on it while it builds the sample.
  // The load is there to show that an instruction without a sampler adds no rewrite.
  TextureProgram p;
  testing::SetOption(&p.compiler, Option::AnisoControlFiltering);
  p.Texture(IrOp::IrFetchTextureMap, {{p.Vector(), kXY}}, kWriteAll);
  p.Texture(IrOp::IrFetchLoad, {{p.Vector(), kXYW}}, kWriteAll, false);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  SCOperand* original = p.translator.BoundOperand(p.sampler, 0);
  SCInst* sample = p.All(SCOpcode::image_sample).at(0);
  SCInst* joined = sample->GetSrcOperand(2)->definer;
  ASSERT_EQ(joined->opcode, SCOpcode::merge);
  EXPECT_EQ(joined->GetDstOperand(0)->size, 16u);
  ASSERT_EQ(joined->SrcCount(), 4u);
  // Dwords 1 to 3 come straight from the original sampler at offsets 4, 8 and 12. Dword 0 is the
  // one replaced.
  for (uint32_t k = 1; k < 4; ++k) {
    EXPECT_EQ(joined->GetSrcOperand(k), original);
    EXPECT_EQ(joined->GetSrcOffset(k), 4 * k);
  }
  SCInst* chosen = joined->GetSrcOperand(0)->definer;
  ASSERT_EQ(chosen->opcode, SCOpcode::s_cmpsel_u32);
  EXPECT_EQ(chosen->GetCondition(), static_cast<int32_t>(SCCondition::Eq));
  SCInst* field = chosen->GetSrcOperand(0)->definer;
  ASSERT_EQ(field->opcode, SCOpcode::s_bfe_u32);
  EXPECT_EQ(field->GetSrcOperand(0), p.translator.BoundOperand(p.resource, 0));
  EXPECT_EQ(field->GetSrcOffset(0), 12u);
  // The second operand of s_bfe_u32 holds the first bit in its low part and the width from bit 16
  // up. This one extracts 8 bits starting at bit 12, from the resource's dword at byte offset 12.
  EXPECT_EQ(field->GetSrcOperand(1)->valueLow, 12u | 8u << 16);
  SCInst* masked = chosen->GetSrcOperand(2)->definer;
  ASSERT_EQ(masked->opcode, SCOpcode::s_and_b32);
  // The mask clears bits 9 to 11 and keeps the others. The selection is between this masked dword
  // and the untouched original in source 3.
  EXPECT_EQ(masked->GetSrcOperand(1)->valueLow, 0xfffff1ffu);
  EXPECT_EQ(chosen->GetSrcOperand(3), original);
  // Loads have no sampler to rewrite.
  EXPECT_EQ(p.Count(SCOpcode::s_cmpsel_u32), 1);
}

// A derivative is the difference of two quad swizzles. The low byte of a swizzle offset has two
// bits per lane, lane 0 lowest: 0x55 makes the four lanes read lane 1 and 0x00 makes them read
// lane 0, so the coarse x derivative is lane 1 minus lane 0.
TEST(IRTranslatorTexture, DerivativesDifferenceTwoLanesOfTheQuad) {
  struct Case {
    uint32_t opcode;
    bool fine;
    uint32_t first, second;
  };
  // The fine forms differ within the quad. For x, 0xf5 reads lanes 1, 1, 3, 3 and 0xa0 reads 0, 0,
  // 2, 2, giving one difference per row. For y, 0xee reads 2, 3, 2, 3 and 0x44 reads 0, 1, 0, 1,
  // one per column.
  for (const Case& k : {Case{IrOp::IrDsx, false, 0x55, 0x00}, Case{IrOp::IrDsy, false, 0xaa, 0x00},
                        Case{IrOp::IrDsx, true, 0xf5, 0xa0}, Case{IrOp::IrDsy, true, 0xee, 0x44}}) {
    TextureProgram p;
    IRInst* d = p.Op(k.opcode, {p.Vector()}, kWriteXY, kIdentity);
    // This operation word selects the fine form; left alone, the coarse one is built.
    if (k.fine) d->OpWord(9) = 1;
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");
    const std::vector<SCInst*> swizzles = p.All(SCOpcode::ds_swizzle_b32);
    // Two written channels with two swizzles apiece. The first pair belongs to x, and the y
    // subtraction checked below must use the second pair.
    ASSERT_EQ(swizzles.size(), 4u);
    EXPECT_EQ(static_cast<SCInstDataShare*>(swizzles[0])->offset0, static_cast<int32_t>(0x8000 | k.first));
    EXPECT_EQ(static_cast<SCInstDataShare*>(swizzles[1])->offset0, static_cast<int32_t>(0x8000 | k.second));
    SCInst* sub = p.translator.BoundOperand(d, 1)->definer;
    ASSERT_EQ(sub->opcode, SCOpcode::v_sub_f32);
    EXPECT_EQ(sub->GetSrcOperand(0), swizzles[2]->GetDstOperand(0));
    EXPECT_EQ(sub->GetSrcOperand(1), swizzles[3]->GetDstOperand(0));
    EXPECT_EQ(static_cast<SCShaderInfoPS*>(p.compiler.scShaderInfo)->derivatives, 1u);
  }
}

// The face instructions read the direction (x, y, z) through the zzxy
// swizzle the IR gives the cube's first source.
TEST(IRTranslatorTexture, CubeCoordinatesReadTheDirection) {
  TextureProgram p;
  IRInst* direction = p.Vector();
  // Read from the lowest byte, 0x01000202 selects z, z, x, y.
  IRInst* cube = p.Op(IrOp::IrCube, {direction, direction}, kWriteAll, 0x01000202);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  const SCOpcode faces[] = {SCOpcode::v_cubetc_f32, SCOpcode::v_cubesc_f32, SCOpcode::v_cubema_f32,
                            SCOpcode::v_cubeid_f32};
  for (uint32_t ch = 0; ch < 4; ++ch) {
    SCInst* face = p.translator.BoundOperand(cube, ch)->definer;
    ASSERT_EQ(face->opcode, faces[ch]);
    // Although the IR swizzle is zzxy, the four face instructions take the direction's x, y and z
    // in plain order, straight from its bindings.
    for (uint32_t s = 0; s < 3; ++s) EXPECT_EQ(face->GetSrcOperand(s), p.translator.BoundOperand(direction, s));
  }
}

// An unsupported shape has to stop the translation with kStatusInternal and leave the IR opcode in
// failureValue, so the failing instruction can be identified.
TEST(IRTranslatorTexture, ShapesNotBuiltFailWithTheirOpcode) {
  struct Case {
    const char* what;
    uint32_t opcode;
    uint32_t swizzle;
  };
  const Case cases[] = {
      {"cube-array sample", IrOp::IrFetchTextureMapCA, kIdentity},
      // The bias must be in the coordinate's w.
      {"bias without w", IrOp::IrFetchTextureMapBias, kXY},
  };
  for (const Case& k : cases) {
    TextureProgram p;
    p.Texture(k.opcode, {{p.Vector(), k.swizzle}}, kWriteAll);
    EXPECT_EQ(p.Run(), kStatusInternal) << k.what;
    EXPECT_EQ(p.compiler.failureValue, k.opcode) << k.what;
  }
  {
    // Without its descriptors.
    TextureProgram p;
    // Built by hand, because Texture appends the resource in every case.
    IRInst* inst = p.build.Create(IrOp::IrFetchTextureMap);
    p.build.LinkSource(inst, 1, p.Vector(), kXY);
    p.build.SetResultLocation(inst, p.nextRegister++, translator_testing::kIrR);
    p.build.SetWriteMask(inst, kWriteAll);
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrFetchTextureMap));
  }
}

// Translated samples run on the wave interpreter's test texture: each lane
// reads the texels of its own coordinates from the right descriptors, and
// the channels reach their readers.
TEST(IRTranslatorTexture, SamplesReadTheTexelsOfTheirLanesCoordinates) {
  using testing::TexelWord;
  // Different non-zero indices, so that swapped tables or a default entry 0 would change the
  // expected texels.
  constexpr uint32_t kResource = 3, kSampler = 5;
  constexpr uint32_t kReadZ = 0x04040402;
  constexpr uint32_t kWriteY = 0x01010001;
  TextureProgram p(kType2D, 1, kResource, kSampler);
  IRInst* u = p.Input();
  IRInst* v = p.Input();
  // (u, v) in x and y: y written on top of x.
  IRInst* x = p.Op(IrOp::IrMovFloat, {u}, translator_testing::kWriteX, kX);
  // The swizzle's y byte is 0, so the written y channel takes v's first channel.
  IRInst* xy = p.Op(IrOp::IrMovFloat, {v}, kWriteY, 0x04040004);
  // The earlier value goes in as the last source and the flag marks it as such. Without it, xy
  // would have no x channel from u.
  p.build.AppendSource(xy, x);
  xy->flags[0] |= kInstPredicateLast;
  IRInst* sample = p.Texture(IrOp::IrFetchTextureMap, {{xy, kXY}}, kWriteYZ);
  IRInst* compare = p.Texture(IrOp::IrSampleC, {{xy, 0x00040400}}, kWriteXY);  // x, reference u in w
  IRInst* load = p.Texture(IrOp::IrFetchLoad, {{u, kX}}, translator_testing::kWriteX, false);
  // The sample's z plus u, as integers.
  IRInst* sum = p.Op(IrOp::IrAddInt, {sample, u}, translator_testing::kWriteX, kReadZ);
  sum->SetOperandSwizzle(2, kX);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  ASSERT_EQ(p.Problem(), "");

  // The fixed seed makes a failing lane reproducible.
  std::mt19937 random(110);
  const std::vector<testing::LaneWords> lanes = {translator_testing::RandomFloats(random),
                                                 translator_testing::RandomFloats(random)};
  testing::SCInterpreter wave(p.compiler.scCfg);
  p.StandInInputs(wave, lanes);
  ASSERT_TRUE(wave.Run()) << wave.Error();
  auto value = [&](IRInst* inst, uint32_t ch, int lane) {
    const SCOperand* bound = p.translator.BoundOperand(inst, ch);
    // An operand wider than 4 bytes is packed from the first written channel. For the sample
    // writing y and z, channel 2 is dword 2 - 1 = 1, the upper half of the 64-bit value; a 4-byte
    // operand uses dword 0.
    const uint32_t dword = bound->size > 4 ? ch - static_cast<uint32_t>(FirstWritten(inst)) : 0;
    return static_cast<uint32_t>(wave.ValueOf(bound, lane) >> (32 * dword));
  };
  for (int lane = 0; lane < translator_testing::kWaveLanes; ++lane) {
    // The coordinates are compared as raw 32-bit patterns, without conversion from float. The same
    // bits serve as the integer operand of the sum.
    const auto a = static_cast<uint32_t>(lanes[0][static_cast<size_t>(lane)]);
    const auto b = static_cast<uint32_t>(lanes[1][static_cast<size_t>(lane)]);
    for (uint32_t ch : {1u, 2u})
      EXPECT_EQ(value(sample, ch, lane), TexelWord(SCOpcode::image_sample, kResource, kSampler, a, b, ch)) << lane;
    // The compare result in both channels; its address starts with the reference.
    for (uint32_t ch : {0u, 1u})
      EXPECT_EQ(value(compare, ch, lane), TexelWord(SCOpcode::image_sample_c, kResource, kSampler, a, a, 0)) << lane;
    // The load has no sampler and one coordinate, so the expected texel uses 0 in those places.
    EXPECT_EQ(value(load, 0, lane), TexelWord(SCOpcode::image_load_mip, kResource, 0, a, 0, 0)) << lane;
    EXPECT_EQ(value(sum, 0, lane), TexelWord(SCOpcode::image_sample, kResource, kSampler, a, b, 2) + a) << lane;
  }
}

}  // namespace
}  // namespace orv::sc::texture_test
