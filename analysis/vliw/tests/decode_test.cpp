/*
 * Feeds hand-built instruction words straight to the raw-bit converters and checks the records,
 * the error flag and the message text that result. Table-driven tests take a new Decoder for each
 * row, since the same bits mean different things from one target to the next. Two kinds of
 * unusable opcode are kept apart: some decode to a placeholder (255 or 65535) without an error,
 * while others keep their raw value and set the error flag. Messages reach the tests through the
 * collector hooked up in the Decoder constructor.
 */
#include <gtest/gtest.h>

#include "analysis/vliw/tests/vliw_encode.h"

namespace orv::vliw::test {
namespace {

// Exposes the decoders with a collector behind them.
class Decoder : public TovanDisassembler {
 public:
  // Registration waits for the body because col belongs to the derived class: it is constructed
  // after the base, so its address is not usable by the base constructor.
  Decoder() { SetOutput(&col.cb, &col); }
  Collector col;
};

// One encoding is read under both widths of the count field. Binary 1111 gives 15 where the fourth
// bit counts and 7 where only the low three do, and the extra bit must not raise an error on
// TovanA.
TEST(VliwDecode, UlvanCountUsesBit19) {
  CfFields f;
  f.count = 15;
  for (DisasmTarget t : {DisasmTarget::UlvanA, DisasmTarget::UlvanB, DisasmTarget::TovanA}) {
    Decoder d;
    CfNormalStruct cf;
    auto w = TovanCf(kCfTex, f);
    d.ConvertCfRawBitsToCfNormalStruct(w.data(), &cf, t);
    EXPECT_EQ(cf.count, IsUlvanTarget(t) ? 15 : 7) << static_cast<int>(t);
    EXPECT_EQ(cf.opcode, kCfTex);
    EXPECT_FALSE(d.HasError());
  }
}

TEST(VliwDecode, VexanCfOpcodeMapAndInvalid) {
  struct Case {
    std::uint32_t raw;
    int opcode;
    // Raw 12 and 25 show that 255 is a quiet placeholder. Raw 42 is accepted as 48, while 43 is
    // past the accepted values: it stays 43 and sets the error flag.
    bool error;
  } cases[] = {{0, 0, false},   {1, 30, false},  {2, 31, false},  {3, 32, false}, {12, 255, false},
               {25, 255, false}, {29, 35, false}, {32, 38, false}, {42, 48, false}, {43, 43, true},
               {200, 200, true}};
  for (const Case& c : cases) {
    // A new Decoder per row keeps the error flag and collected text of one row from satisfying or
    // spoiling the next.
    Decoder d;
    CfNormalStruct cf;
    auto w = VexanCf(c.raw);
    d.ConvertCfRawBitsToCfNormalStruct(w.data(), &cf, DisasmTarget::Vexan);
    EXPECT_EQ(cf.opcode, c.opcode) << c.raw;
    EXPECT_EQ(d.HasError(), c.error) << c.raw;
    if (c.error) {
      EXPECT_NE(d.col.text.find("invalid cf inst"), std::string::npos);
    }
  }
}

// On Wyran the clause opcode decides: raw 1 with the end bit set must not end the program, and raw
// 32 without it must. A decoder that went on reading bit 21 would fail both halves.
TEST(VliwDecode, WyranEndOfProgramFollowsEndOpcode) {
  CfFields f;
  f.eop = true;
  Decoder d;
  CfNormalStruct cf;
  auto w = VexanCf(1, f);  // texture clause with bit 21
  d.ConvertCfRawBitsToCfNormalStruct(w.data(), &cf, DisasmTarget::Wyran);
  EXPECT_FALSE(cf.endOfProgram);
  f.eop = false;
  w = VexanCf(32, f);
  d.ConvertCfRawBitsToCfNormalStruct(w.data(), &cf, DisasmTarget::Wyran);
  EXPECT_TRUE(cf.endOfProgram);
  // A Wyran export never ends the program.
  CfExpStruct e;
  // Bit 21 is the end bit and 83 in the field from bit 22 is the export opcode. The same two words
  // go to both targets, so only the target can explain the different endOfProgram.
  std::uint32_t ew[2] = {0, Put(1, 21) | Put(83, 22) | Put(1, 28)};
  d.ConvertCfRawBitsToCfExpStruct(ew, &e, DisasmTarget::Wyran);
  EXPECT_EQ(e.opcode, kExpExport);
  EXPECT_FALSE(e.endOfProgram);
  d.ConvertCfRawBitsToCfExpStruct(ew, &e, DisasmTarget::Vexan);
  EXPECT_TRUE(e.endOfProgram);
}

// On the Vexan group, raw selects 256 to 319 name constant caches and those from 448 name
// parameters, whereas TovanA reads 261 as constant C5. Adding 512 keeps the meanings apart in the
// stored record: 260 becomes 772 and 450 becomes 962. The rows 319, 320 and 447 pin the edges of
// the moved ranges.
TEST(VliwDecode, VexanSourceSelectsMovedUp) {
  struct Case {
    std::uint32_t raw, stored;
    DisasmTarget t;
  } cases[] = {{260, 772, DisasmTarget::Vexan}, {450, 962, DisasmTarget::Vexan}, {319, 831, DisasmTarget::Wyran},
               {320, 320, DisasmTarget::Vexan}, {447, 447, DisasmTarget::Vexan}, {482, 482, DisasmTarget::Vexan},
               {260, 260, DisasmTarget::UlvanA}, {450, 450, DisasmTarget::TovanA}};
  for (const Case& c : cases) {
    Decoder d;
    AluFields f;
    f.s0.sel = c.raw;
    f.s1.sel = c.raw;
    // The last argument picks the Tovan word layout for OP2, so it has to follow the target being
    // decoded; otherwise the opcode would be read from the wrong bits.
    auto w = Op2(0, f, IsTovanTarget(c.t));
    AluStruct a;
    d.ConvertAluRawBitsToAluStruct(w.data(), &a, c.t);
    EXPECT_EQ(a.src[0].sel, c.stored) << c.raw;
    EXPECT_EQ(a.src[1].sel, c.stored) << c.raw;
  }
}

// Vexan and Wyran opcodes are renumbered into one shared set, for example raw 196 to 7, while the
// Tovan and Ulvan rows keep their number or become 65535. That value alone is no error; raw 127 on
// UlvanB and 227 on Vexan are, and they keep the raw number.
TEST(VliwDecode, AluOpcodeNormalisation) {
  struct Case {
    bool op2;
    std::uint32_t raw;
    DisasmTarget t;
    int opcode;
    bool error;
  } cases[] = {
      {true, 1, DisasmTarget::TovanA, 1, false},       {true, 84, DisasmTarget::TovanB, 65535, false},
      {true, 96, DisasmTarget::UlvanA, 96, false},     {true, 127, DisasmTarget::UlvanB, 127, true},
      {true, 80, DisasmTarget::Vexan, 107, false},     {true, 196, DisasmTarget::Vexan, 7, false},
      {true, 202, DisasmTarget::Wyran, 27, false},     {true, 206, DisasmTarget::Wyran, 29, false},
      {true, 222, DisasmTarget::Vexan, 65535, false},  {true, 227, DisasmTarget::Vexan, 227, true},
      {false, 8, DisasmTarget::TovanA, 8, false},      {false, 4, DisasmTarget::TovanA, 65535, false},
      {false, 17, DisasmTarget::Vexan, 41, false},     {false, 31, DisasmTarget::Vexan, 12, false},
      {false, 18, DisasmTarget::Vexan, 65535, false},  {false, 25, DisasmTarget::Wyran, 24, false},
  };
  for (const Case& c : cases) {
    Decoder d;
    AluFields f;
    auto w = c.op2 ? Op2(c.raw, f, IsTovanTarget(c.t)) : Op3(c.raw, f);
    AluStruct a;
    d.ConvertAluRawBitsToAluStruct(w.data(), &a, c.t);
    EXPECT_EQ(a.isOp2, c.op2);
    EXPECT_EQ(a.opcode, c.opcode) << c.raw;
    EXPECT_EQ(d.HasError(), c.error) << c.raw;
  }
}

// The instruction reuses bits that otherwise mean negate, clamp and destination, so each has to
// land in ldsOffset and leave the ordinary flag false. The three set bits give 16 + 2 + 8 = 26.
TEST(VliwDecode, LdsIndexOperationLayout) {
  // Offset bits 0..5 come from w1 27, w1 12, w1 28, w1 31, w0 12, w0 25.
  AluFields f;
  f.s0.neg = true;   // w0 bit 12 -> offset bit 4
  f.s1.neg = false;
  f.s2.neg = true;   // w1 bit 12 -> offset bit 1
  f.clamp = true;    // w1 bit 31 -> offset bit 3
  f.dstChan = 0;
  auto w = Op3(17, f);
  w[1] |= Put(50, 21) & ~Put(0x7f, 21);
  // Only the six bits from 21 are replaced by the operation number. Bits 27, 28 and 31 feed the
  // offset and must survive.
  w[1] = (w[1] & ~(0x3fu << 21)) | Put(50, 21);
  AluStruct a;
  Decoder d;
  d.ConvertAluRawBitsToAluStruct(w.data(), &a, DisasmTarget::Vexan);
  EXPECT_EQ(a.opcode, kOp3LdsIdx);
  EXPECT_EQ(a.ldsOp, 50);
  EXPECT_EQ(a.ldsOffset, (1 << 4) | (1 << 1) | (1 << 3));
  EXPECT_FALSE(a.src[0].neg);
  EXPECT_FALSE(a.dst.clamp);
  EXPECT_FALSE(a.dst.writeMask);
}

TEST(VliwDecode, InvalidTargetLeavesClearedRecord) {
  const DisasmTarget bad = kDisasmTargetNone;
  Decoder d;
  // With all-ones input, a field decoded in spite of the bad target would come out nonzero, so the
  // zero opcodes below show that the records were cleared.
  std::uint32_t w[4] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0};
  CfNormalStruct cf;
  d.ConvertCfRawBitsToCfNormalStruct(w, &cf, bad);
  AluStruct a;
  d.ConvertAluRawBitsToAluStruct(w, &a, bad);
  TexStruct t;
  d.ConvertTexRawBitsToTexStruct(w, &t, bad);
  EXPECT_EQ(cf.opcode, 0);
  EXPECT_EQ(a.opcode, 0);
  EXPECT_EQ(t.opcode, 0);
  EXPECT_TRUE(d.HasError());
  EXPECT_NE(d.col.text.find("ERROR: ConvertCfRawBitsToCfNormalStruct - invalid target\n"), std::string::npos);
  EXPECT_NE(d.col.text.find("ERROR: ConvertAluRawBitsToAluStruct - invalid target\n"), std::string::npos);
  EXPECT_NE(d.col.text.find("ERROR: ConvertTexRawBitsToTexStruct - invalid target\n"), std::string::npos);
}

TEST(VliwDecode, ExportOpcodeMaps) {
  struct Case {
    DisasmTarget t;
    std::uint32_t raw;
    int opcode;
    bool error;
  } cases[] = {{DisasmTarget::TovanA, 39, 39, false}, {DisasmTarget::TovanA, 41, 255, false},
               {DisasmTarget::UlvanA, 58, 58, false}, {DisasmTarget::UlvanA, 59, 59, true},
               {DisasmTarget::Vexan, 80, 36, false},  {DisasmTarget::Vexan, 81, 255, false},
               {DisasmTarget::Vexan, 85, 58, false},  {DisasmTarget::Vexan, 94, 94, false},
               {DisasmTarget::Wyran, 95, 95, true}};
  for (const Case& c : cases) {
    Decoder d;
    const bool vexan = IsVexanGroup(c.t);
    // The opcode starts at bit 22 for the Vexan group and at bit 23 for the others, so a row
    // encoded for the wrong group would test a different opcode.
    std::uint32_t w[2] = {0, Put(1, 28) | (vexan ? Put(c.raw, 22) : Put(c.raw, 23))};
    CfExpStruct e;
    d.ConvertCfRawBitsToCfExpStruct(w, &e, c.t);
    EXPECT_EQ(e.opcode, c.opcode) << c.raw;
    EXPECT_EQ(d.HasError(), c.error) << c.raw;
  }
}

// The same words are an error on Wyran and valid on Vexan. Word 0 is 2 << 4 = 32, and in the RAT
// form it must yield ratInst 2 without leaking into arrayBase.
TEST(VliwDecode, WyranRejectsRatOps) {
  Decoder d;
  // MEM_RAT (raw 86) with RAT instruction 2 (STORE_RAW).
  std::uint32_t w[2] = {Put(2, 4), Put(86, 22) | Put(1, 28)};
  CfExpStruct e;
  d.ConvertCfRawBitsToCfExpStruct(w, &e, DisasmTarget::Wyran);
  EXPECT_TRUE(d.HasError());
  EXPECT_NE(d.col.text.find("rat op STORE_RAW is not supported on post Vexan targets"), std::string::npos);
  Decoder v;
  v.ConvertCfRawBitsToCfExpStruct(w, &e, DisasmTarget::Vexan);
  EXPECT_FALSE(v.HasError());
  EXPECT_EQ(e.ratInst, 2);
  EXPECT_EQ(e.arrayBase, 0);
}

// Rows for an unsupported target mostly carry valid words, so that only the target can fail; rows
// with notMem use a supported target, so that only the instruction field can.
TEST(VliwDecode, FetchGenerationChecks) {
  std::uint32_t mem[3] = {2, 0, 0};
  std::uint32_t notMem[3] = {0, 0, 0};
  struct Case {
    int kind;  // 0 memrd, 1 dsr, 2 dsw, 3 gds
    DisasmTarget t;
    const std::uint32_t* w;
    const char* message;
  } cases[] = {
      {0, DisasmTarget::TovanA, mem, "ERROR: Mem Read Inst for Lunsk and later\n"},
      {0, DisasmTarget::UlvanA, notMem, "ERROR: Mem Read Inst needs vtx_inst set to vtx_inst_mem\n"},
      {1, DisasmTarget::Vexan, mem, "ERROR: Data sharing read is valid only for Lunsk."},
      {1, DisasmTarget::UlvanB, notMem, "ERROR: Data sharing read needs vtx_inst set to vtx_inst_mem\n"},
      {2, DisasmTarget::TovanB, mem, "ERROR: DS Write is for Nostrel up and CS only\n"},
      {3, DisasmTarget::UlvanA, mem, "ERROR: GDS OP is for Vexan up only\n"},
      {3, DisasmTarget::Vexan, notMem, "ERROR: gds_op mem_inst(0) is not equal to SQ_MEM_INST_MEM(2)\n"},
  };
  for (const Case& c : cases) {
    Decoder d;
    // Just the record matching kind is filled. The others stay uninitialised and must not be read.
    MemRdStruct m;
    MemDsrStruct r;
    MemDswStruct s;
    GdsOpStruct g;
    if (c.kind == 0) d.ConvertMemRdRawBitsToMemRdStruct(c.w, &m, c.t);
    if (c.kind == 1) d.ConvertMemDsrRawBitsToMemDsrStruct(c.w, &r, c.t);
    if (c.kind == 2) d.ConvertMemDswRawBitsToMemDswStruct(c.w, &s, c.t);
    if (c.kind == 3) d.ConvertGdsOpRawBitsToGdsOpStruct(c.w, &g, c.t);
    EXPECT_TRUE(d.HasError()) << c.message;
    EXPECT_NE(d.col.text.find(c.message), std::string::npos) << d.col.text;
  }
}

// One word goes through both decoders because the maps differ: raw 9 on Vexan is texture opcode 32
// but has no vertex meaning, and raw 14 becomes 37 for textures yet stays 14 for vertices.
TEST(VliwDecode, TextureAndVertexOpcodeMaps) {
  struct Case {
    DisasmTarget t;
    std::uint32_t raw;
    int tex;
    int vtx;
  } cases[] = {{DisasmTarget::Vexan, 9, 32, 255},  {DisasmTarget::Vexan, 14, 37, 14},
               {DisasmTarget::Wyran, 15, 255, 15}, {DisasmTarget::Vexan, 31, 36, 31},
               {DisasmTarget::TovanA, 9, 9, 9},    {DisasmTarget::UlvanB, 3, 3, 3},
               {DisasmTarget::Vexan, 3, 3, 255}};
  for (const Case& c : cases) {
    Decoder d;
    std::uint32_t w[3] = {c.raw, 0, 0};
    TexStruct t;
    VtxStruct v;
    d.ConvertTexRawBitsToTexStruct(w, &t, c.t);
    d.ConvertVtxRawBitsToVtxStruct(w, &v, c.t);
    EXPECT_EQ(t.opcode, c.tex) << c.raw;
    EXPECT_EQ(v.opcode, c.vtx) << c.raw;
  }
}

}  // namespace
}  // namespace orv::vliw::test
