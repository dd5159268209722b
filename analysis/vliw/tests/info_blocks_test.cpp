// Program-information blocks: shown only with the dump flag, in the form of
// the target's generation, piece by piece.
#include <gtest/gtest.h>

#include "analysis/vliw/info_blocks.h"
#include "analysis/vliw/tests/vliw_encode.h"

namespace orv::vliw::test {
namespace {

// The lone instruction is in the Vexan encoding whatever target Print is then asked for, so a test
// on a Tovan target can check the info pieces but not the text of this instruction.
Program EndOnly() {
  Program p;
  Append(p, End(DisasmTarget::Vexan));
  return p;
}

// Runs the printer for one stage over the END-only program with the given info record and returns
// the collected text. Pass a Collector when the tags matter too; without one a local collector is
// used and dropped. The printer's return value is ignored, so failures show only in the text.
std::string Print(int stage, int dump, DisasmTarget t, const StageInfoRecord& info, Collector* c = nullptr) {
  Collector local;
  Collector& col = c != nullptr ? *c : local;
  const Program p = EndOnly();
  CompileOutputView out;
  out.codeSize = p.size();
  // Both sizes describe the same program, so one view serves whichever of them a printer reads.
  out.copyShaderCodeSize = p.size();
  out.info = &info;
  using Printer = int (*)(void*, const CompileOutputView*, const void*, const OutputCallback*, int, DisasmTarget);
  // The position in this table is the stage number used by the tests: 0 vertex, 1 pixel, 2
  // geometry, 3 compute, 4 copy shader.
  constexpr Printer kPrinters[5] = {&PrintHwVertexShader, &PrintHwPixelShader, &PrintHwGeometryShader,
                                    &PrintHwComputeShader, &PrintHwCopyShader};
  kPrinters[stage](&col, &out, p.bytes(), &col.cb, dump, t);
  return col.text;
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(VliwInfoBlocks, OnlyWithTheDumpFlag) {
  StageInfoRecord info;
  for (int stage = 0; stage < 5; ++stage) {
    const std::string plain = Print(stage, 0, DisasmTarget::Vexan, info);
    EXPECT_FALSE(Has(plain, "Data ----")) << plain;
    EXPECT_FALSE(Has(plain, "SQ_PGM_RESOURCES")) << plain;
    const std::string dumped = Print(stage, 1, DisasmTarget::Vexan, info);
    // This also guards the order check below: a missing heading gives npos, which is larger than
    // any position and would let that check pass.
    EXPECT_TRUE(Has(dumped, "Data ------------------------\n")) << dumped;
    // The block follows the disassembly's closing empty line.
    EXPECT_LT(dumped.find("END_OF_PROGRAM\n\n"), dumped.find("Data ----")) << dumped;
  }
}

TEST(VliwInfoBlocks, VertexClipDistancesAndForms) {
  StageInfoRecord info;
  // Bits 0, 3 and 16 are set, giving 0x00010009. The first two must appear as CLIP_DIST_ENA0 and
  // CLIP_DIST_ENA3, the third as USE_VTX_POINT_SIZE.
  info.paClVsOutCntl = 0x9 | (1u << 16);
  info.mergeFlags = 0x10004;
  info.exportCount = 2;
  info.sqPgmResources = 0x2100050A;  // 10 GPRs, stack 5, 2 fetch cache lines, prime cache
  Collector c;
  const std::string tovan = Print(0, 1, DisasmTarget::TovanA, info, &c);
  EXPECT_TRUE(Has(tovan, "PA_CL_VS_OUT_CNTL       = 0x00010009\nCLIP_DIST_ENA0  = 1\nCLIP_DIST_ENA3  = 1\n"
                         "USE_VTX_POINT_SIZE         = 1\n"))
      << tovan;
  // A clear bit gets no line at all, rather than a line with the value 0.
  EXPECT_FALSE(Has(tovan, "CLIP_DIST_ENA1")) << tovan;
  EXPECT_TRUE(Has(tovan, "SQ_PGM_RESOURCES:NUM_GPRS     = 10\nSQ_PGM_RESOURCES:STACK_SIZE           = 5\n"
                         "SQ_PGM_RESOURCES:FETCH_CACHE_LINES    = 1\nSQ_PGM_RESOURCES:PRIME_CACHE_ENABLE   = 1\n"))
      << tovan;
  EXPECT_TRUE(Has(tovan, "MergeFlags              = 0x00010004 \n;    Mergable: GS-B\n"
                         ";    Not Mergable: GS has flow control\n; \nStreamOutEnable = 0 \n"))
      << tovan;
  // The export count prints as one less than the record holds: 2 becomes 1.
  EXPECT_TRUE(Has(tovan, "VS_EXPORT_COUNT         = 1\n")) << tovan;
  // Every piece goes out on its own with an empty tag.
  for (const std::string& t : c.tags) EXPECT_EQ(t, "");

  // The same record on Wyran takes the other form: a second resource word appears, while the fetch
  // cache and merge flag lines must be gone.
  const std::string vexan = Print(0, 1, DisasmTarget::Wyran, info);
  EXPECT_TRUE(Has(vexan, ";SQ_PGM_RESOURCES_2      = 0x00000000\n")) << vexan;
  EXPECT_FALSE(Has(vexan, "FETCH_CACHE_LINES")) << vexan;
  EXPECT_FALSE(Has(vexan, "MergeFlags")) << vexan;
  EXPECT_TRUE(Has(vexan, "u32LsStride = 0\n")) << vexan;
  EXPECT_TRUE(Has(vexan, "; RatAtomicOpIsUsed = 0x0\n")) << vexan;
}

TEST(VliwInfoBlocks, MappingsAndProgramInformation) {
  StageInfoRecord info;
  info.vsInputs.push_back({3, 6, 1, 2, 0});
  info.outputs.push_back({0, 0, 0, {0, 1, 2, 3}});
  // Usage 6 prints as generic, and swizzle values 6 and 7 print as the constants 0 and 1, so {0,
  // 1, 6, 7} reads xy01.
  info.outputs.push_back({1, 6, 2, {0, 1, 6, 7}});
  // The expected text is 2.7, so the value is cut to one decimal and not rounded up to 2.8.
  info.aluPacking = 2.75f;
  // Packed from the low end: buffer 2, constant 17 from bit 8, component 3 from bit 22 and usage 5
  // from bit 24, read back as cb2[17] = comp: 3, usage: 5.
  info.constBufConstUsages.push_back(2u | (17u << 8) | (3u << 22) | (5u << 24));
  // Each word covers 32 constants, so index 1 is labelled c32 to c63.
  info.fConstantUsage[1] = 0x80000001u;
  info.defFloat.push_back({4, {1.0f, 0.5f, -2.0f, 0.0f}});
  info.numFetchesPerTexResource[9] = 3;
  const std::string t = Print(0, 1, DisasmTarget::UlvanA, info);
  EXPECT_TRUE(Has(t, "; Input Semantic Mappings\nVIN R3 = IL_generic1 original V2;(vertex number for GS-B merging 0)\n"))
      << t;
  EXPECT_TRUE(Has(t, "SLOT0 = position0.xyzw\nSLOT1 = generic2.xy01\n")) << t;
  EXPECT_TRUE(Has(t, ";AluPacking              = 2.7\n")) << t;
  EXPECT_TRUE(Has(t, ";ConstBuff Const Usages (total 1):\n;  cb2[17] = comp: 3, usage: 5\n")) << t;
  EXPECT_TRUE(Has(t, ";fConstantUsage[c32 to c63]  = 0x80000001\n")) << t;
  EXPECT_TRUE(Has(t, ";Def'ed float constants:\n;  c[4] = (1, 0.5, -2, 0)\n")) << t;
  EXPECT_TRUE(Has(t, "; numFetchesPerTexResource[9] = 0x00000003\n")) << t;
  // Resources with a zero fetch count are skipped.
  EXPECT_FALSE(Has(t, "numFetchesPerTexResource[8]")) << t;

  StageInfoRecord none;
  const std::string empty = Print(0, 1, DisasmTarget::UlvanA, none);
  EXPECT_TRUE(Has(empty, ";    No input mappings\n")) << empty;
  EXPECT_TRUE(Has(empty, ";    No output mappings\n")) << empty;
}

TEST(VliwInfoBlocks, PixelExportsAndInputs) {
  StageInfoRecord info;
  info.psInputs.push_back({2, 6, 0, 1, {0, 1, 2, 3}, 1, true, false, true, false});
  info.colorExportCount = 2;
  info.exportsDepth = true;
  // Four mask bits belong to one colour output: 0xF0F fills outputs 0 and 2 with 15 and leaves
  // output 1 empty.
  info.cbShaderMask = 0xF0F;
  std::string t = Print(1, 1, DisasmTarget::Vexan, info);
  EXPECT_TRUE(Has(t, "IN    PARAM2 = generic0 V1   DefaultVal={0,0,0,1} FlatShade Centroid\n")) << t;
  EXPECT_TRUE(Has(t, "; (2 colors + Z)\n")) << t;
  EXPECT_TRUE(Has(t, "CB:OUTPUT0_ENABLE       = 15\nCB:OUTPUT2_ENABLE       = 15\n")) << t;
  EXPECT_TRUE(Has(t, "SQ_LDS_ALLOC_PS:SIZE     = 0x00000000\n")) << t;
  info.colorExportCount = 1;
  info.exportsDepth = false;
  // An identity swizzle prints no suffix, as in the Vexan line above. Changing the last component
  // to 7 makes it visible as .xyz1.
  info.psInputs[0].swizzle[3] = 7;
  t = Print(1, 1, DisasmTarget::TovanB, info);
  EXPECT_TRUE(Has(t, "IN    R2 = generic0 V1.xyz1   DefaultVal")) << t;
  EXPECT_TRUE(Has(t, "; (1 color)\n")) << t;
  EXPECT_TRUE(Has(t, "; bHasFogMerge         = 0x00000000\n")) << t;
}

TEST(VliwInfoBlocks, GeometryComputeAndCopyShader) {
  StageInfoRecord info;
  // The raw word is printed whole, but the type field below it must leave out bit 6: 0x42 gives 2.
  info.vgtGsOutPrimType = 0x42;
  info.streamOutEnable = true;
  info.streamOutDecls.push_back({1, 4, 2, 0xF});
  info.streamOutStride[0] = 4;
  std::string t = Print(2, 1, DisasmTarget::TovanA, info);
  EXPECT_TRUE(Has(t, "VGT_GS_OUT_PRIM_TYPE = 0x00000042\n;    OUTPRIM_TYPE         = 2\n")) << t;
  EXPECT_TRUE(Has(t, "; MergeFetchFlags         = 0x00000000\n")) << t;
  // The copy shader reads the stream-out fields from the same record that the geometry shader was
  // given.
  t = Print(4, 1, DisasmTarget::TovanA, info);
  EXPECT_TRUE(Has(t, "; Copy_Shader  Data ------------------------\n")) << t;
  EXPECT_TRUE(Has(t, "StreamOutDecls = 1\nSTREAM   0: index = 1, memOffset = 4, outputSlot = 2, writeMask = 0xF\n"
                     "StreamOutStride = ( 4, 0, 0, 0 ) ; DWORDs\n"))
      << t;
  info.csInputs.push_back({0, 0});
  info.csSetupFast = true;
  t = Print(3, 1, DisasmTarget::TovanA, info);
  EXPECT_TRUE(Has(t, "IN R0 = Thread Info. V0\n")) << t;
  EXPECT_TRUE(Has(t, "; CS Setup Mode = Fast (i.e setup R0.x)\n; IsMaxNumWavePerSIMD = false\n"
                     "; SetBufferForNumGroup = false\n"))
      << t;
  t = Print(3, 1, DisasmTarget::Vexan, info);
  EXPECT_TRUE(Has(t, "; NumThreadPerGroup_z = 0\n")) << t;
}

}  // namespace
}  // namespace orv::vliw::test
