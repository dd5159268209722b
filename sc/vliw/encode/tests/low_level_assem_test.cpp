/*
 * Checks the bit-level encoder of four hardware generations in three ways. Random words show that
 * a write changes the bits of its own field and leaves the rest alone. A table of fields is then
 * encoded and read back through the disassembler, once for each decoding target that supports the
 * row, so encoder and decoder have to agree on where a field lies. The last test pins exact words
 * and opcode numbers, mostly where the generations differ. Both random tests use fixed seeds, so a
 * failure repeats with the same words.
 */
#include "sc/vliw/encode/low_level_assem.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "analysis/vliw/disassembler.h"

namespace orv::sc::vliw {
namespace {

using orv::vliw::AluStruct;
using orv::vliw::CfAluStruct;
using orv::vliw::CfExpStruct;
using orv::vliw::CfNormalStruct;
using orv::vliw::DisasmTarget;
using orv::vliw::GdsOpStruct;
using orv::vliw::MemDsrStruct;
using orv::vliw::MemDswStruct;
using orv::vliw::MemRdStruct;
using orv::vliw::TexStruct;
using orv::vliw::TovanDisassembler;
using orv::vliw::VtxStruct;

constexpr VliwGeneration kGenerations[] = {VliwGeneration::Tovan, VliwGeneration::Ulvan, VliwGeneration::Vexan,
                                           VliwGeneration::Wyran};

// The enumerator's value is the index into the table, so the names must stay in the order of the
// enumerators. A generation added to the enum needs an entry here, or the lookup runs past the
// array.
const char* Name(VliwGeneration g) {
  static const char* names[] = {"Tovan", "Ulvan", "Vexan", "Wyran"};
  return names[static_cast<int>(g)];
}

// Every field of every generation: the value lands masked to the field's
// width (or as a flag), nothing else in the word moves, and an absent field
// neither writes nor reads anything.
TEST(LowLevelAssem, EveryFieldWritesOnlyItsBits) {
  std::mt19937 gen(7);
  // The engine is captured by reference, so its state advances from call to call; a captured copy
  // would hand out the same sequence again wherever the lambda itself is copied.
  auto rng = [&gen] { return static_cast<uint32_t>(gen()); };
  for (VliwGeneration g : kGenerations) {
    const TovanLowLevelAssem& enc = *VliwEncoderFor(g);
    for (int f = 0; f < kEncFieldCount; ++f) {
      const auto field = static_cast<EncField>(f);
      const EncBits b = enc.Bits(field);
      for (int round = 0; round < 16; ++round) {
        // The word starts out random, not zero, so bits that are wrongly cleared show up as well
        // as bits that are wrongly set.
        uint32_t w[4] = {rng(), rng(), rng(), rng()};
        const uint32_t before[4] = {w[0], w[1], w[2], w[3]};
        // The first round writes all ones, a value too large for any field narrower than 32 bits,
        // so the cut to the field's width is exercised even if the random values were small.
        const uint32_t value = round == 0 ? 0xffffffffu : rng();
        enc.Set(field, w, value);
        // Width 0 marks a field this generation does not have. Set must then leave all four dwords
        // as they were, and Get must return 0 although the word is full of random bits. The checks
        // below need a real width, hence the early continue.
        if (b.width == 0) {
          for (int d = 0; d < 4; ++d) EXPECT_EQ(w[d], before[d]) << Name(g) << " field " << f;
          EXPECT_EQ(enc.Get(field, w), 0u);
          continue;
        }
        // Shifting a 32-bit one by 32 is undefined in C++, so a full-dword field gets its mask
        // directly. A width of 3 gives (1 << 3) - 1 = 7.
        const uint32_t mask = b.width >= 32 ? 0xffffffffu : (1u << b.width) - 1;
        uint32_t expected = value & mask;
        // One-bit source modifiers are written as flags, not cut to their lowest bit: any nonzero
        // low byte counts as set. The value 0x02 therefore stores 1, where masking would give 0,
        // while 0x100 has an empty low byte and stores 0. A modifier wider than one bit keeps the
        // plain masking.
        if (b.width == 1 && (field == EncField::AluSrc0Abs || field == EncField::AluSrc0Neg ||
                             field == EncField::AluSrc1Neg || field == EncField::AluSrc2Neg ||
                             field == EncField::AluSrc1Abs))
          expected = (value & 0xff) != 0;
        EXPECT_EQ(enc.Get(field, w), expected) << Name(g) << " field " << f;
        for (int d = 0; d < 4; ++d) {
          // The field's own bits are left out of the comparison in its own dword; the other three
          // dwords must match completely. A 3-bit field at bit 10 covers 7 << 10 = 0x1c00, so
          // 0xffffe3ff is compared there. A field of 32 bits leaves nothing to compare in its
          // dword.
          const uint32_t outside = d == b.dword ? ~(mask << b.lo) : 0xffffffffu;
          EXPECT_EQ(w[d] & outside, before[d] & outside) << Name(g) << " field " << f << " dword " << d;
        }
      }
    }
  }
}

// The decoders of the matching targets read back what the encoder wrote.
struct Decoded {
  // One slot for each kind of word. A round fills the slot that belongs to its row's kind, so a
  // row's read function must look at the slot of the same kind; another slot would give just its
  // initial value.
  CfNormalStruct cf;
  CfAluStruct aluCf;
  CfExpStruct exp;
  AluStruct alu;
  TexStruct tex;
  VtxStruct vtx;
  MemRdStruct mem;
  MemDsrStruct dsr;
  MemDswStruct dsw;
  GdsOpStruct gds;
};
// The kind chooses the opcode written before the field, the conversion that is called and the
// targets that take part. A new kind needs a case in both switches of the round-trip test, and one
// in DecodingTargets unless all six targets read it.
enum class Kind { Cf, AluCf, Exp, Alu, Tex, Vtx, MemRd, DsRead, DsWrite, Gds };
// Targets whose decoders read a word kind, one bit per target.
enum : uint32_t { kTovanA = 1, kTovanB = 2, kUlvanA = 4, kUlvanB = 8, kVexanT = 16, kWyranT = 32, kAll = 63 };
// The result is a set of target bits that the test combines with the row's own set. Memory reads
// give 4 + 8 + 16 + 32 = 60, which leaves out both Tovan targets.
uint32_t DecodingTargets(Kind k) {
  switch (k) {
    case Kind::MemRd: return kUlvanA | kUlvanB | kVexanT | kWyranT;
    case Kind::DsRead:
    case Kind::DsWrite: return kUlvanA | kUlvanB;
    case Kind::Gds: return kVexanT | kWyranT;
    default: return kAll;
  }
}
// One row of the round-trip table: the field to write, the kind of word it belongs to, and how to
// fetch the decoded value as a plain 32-bit number for the comparison.
struct RoundTrip {
  EncField field;
  Kind kind;
  std::function<uint32_t(const Decoded&)> read;
  // Narrows the row further than its kind does. MemD0Bit31 is limited to kWyranT, so 32 & 60
  // leaves Wyran as its sole target. Rows that give no set keep every target of their kind.
  uint32_t targets = kAll;
};

// The conversions are what is under test, so the text output is thrown away and an error is kept
// as a flag, which the test asks for after decoding.
class Decoder : public TovanDisassembler {
 public:
  void WriteError(std::string_view) override { error_ = true; }
  void WriteLine(std::string_view) override {}
  void Write(std::string_view) override {}
};

TEST(LowLevelAssem, DecodersReadTheFieldsBack) {
  // The read functions widen flags and small members to 32 bits so that they compare directly with
  // what Get returns. The two ALU source selects are also cut to their low nine bits, so anything
  // the decoder keeps above those bits does not enter the comparison.
  const std::vector<RoundTrip> rows = {
      {EncField::CfAddr, Kind::Cf, [](const Decoded& d) { return d.cf.addr; }},
      {EncField::CfPopCnt, Kind::Cf, [](const Decoded& d) { return uint32_t{d.cf.popCount}; }},
      {EncField::CfConst, Kind::Cf, [](const Decoded& d) { return uint32_t{d.cf.cfConst}; }},
      {EncField::CfCond, Kind::Cf, [](const Decoded& d) { return uint32_t{d.cf.cond}; }},
      {EncField::CfBarrier, Kind::Cf, [](const Decoded& d) { return uint32_t{d.cf.barrier}; }},
      {EncField::CfValidPixelMode, Kind::Cf, [](const Decoded& d) { return uint32_t{d.cf.validPixel}; }},
      {EncField::CfCallCount, Kind::Cf, [](const Decoded& d) { return uint32_t{d.cf.callCount}; }},
      {EncField::AluCfAddr, Kind::AluCf, [](const Decoded& d) { return d.aluCf.addr; }},
      {EncField::AluCfCount, Kind::AluCf, [](const Decoded& d) { return uint32_t{d.aluCf.count}; }},
      {EncField::AluCfWholeQuad, Kind::AluCf, [](const Decoded& d) { return uint32_t{d.aluCf.wholeQuad}; }},
      {EncField::AluCfBarrier, Kind::AluCf, [](const Decoded& d) { return uint32_t{d.aluCf.barrier}; }},
      {EncField::KcacheBank0, Kind::AluCf, [](const Decoded& d) { return uint32_t{d.aluCf.bank[0]}; }},
      {EncField::KcacheBank1, Kind::AluCf, [](const Decoded& d) { return uint32_t{d.aluCf.bank[1]}; }},
      {EncField::KcacheMode0, Kind::AluCf, [](const Decoded& d) { return uint32_t{d.aluCf.mode[0]}; }},
      {EncField::KcacheMode1, Kind::AluCf, [](const Decoded& d) { return uint32_t{d.aluCf.mode[1]}; }},
      {EncField::KcacheAddr0, Kind::AluCf, [](const Decoded& d) { return uint32_t{d.aluCf.lineAddr[0]}; }},
      {EncField::KcacheAddr1, Kind::AluCf, [](const Decoded& d) { return uint32_t{d.aluCf.lineAddr[1]}; }},
      {EncField::ExpRwGpr, Kind::Exp, [](const Decoded& d) { return uint32_t{d.exp.rwGpr}; }},
      {EncField::ExpType, Kind::Exp, [](const Decoded& d) { return uint32_t{d.exp.type}; }},
      {EncField::ExpIndexGpr, Kind::Exp, [](const Decoded& d) { return uint32_t{d.exp.indexGpr}; }},
      {EncField::ExpElemSize, Kind::Exp, [](const Decoded& d) { return uint32_t{d.exp.elemSize}; }},
      {EncField::ExpArrayBase, Kind::Exp, [](const Decoded& d) { return uint32_t{d.exp.arrayBase}; }},
      {EncField::ExpBurstCnt, Kind::Exp, [](const Decoded& d) { return uint32_t{d.exp.burstCount}; }},
      {EncField::ExpBarrier, Kind::Exp, [](const Decoded& d) { return uint32_t{d.exp.barrier}; }},
      {EncField::ExpValidPixelMode, Kind::Exp, [](const Decoded& d) { return uint32_t{d.exp.validPixel}; }},
      {EncField::ExpSwizzleX, Kind::Exp, [](const Decoded& d) { return uint32_t{d.exp.sel[0]}; }},
      {EncField::ExpSwizzleY, Kind::Exp, [](const Decoded& d) { return uint32_t{d.exp.sel[1]}; }},
      {EncField::ExpSwizzleZ, Kind::Exp, [](const Decoded& d) { return uint32_t{d.exp.sel[2]}; }},
      {EncField::ExpSwizzleW, Kind::Exp, [](const Decoded& d) { return uint32_t{d.exp.sel[3]}; }},
      {EncField::ExpMark, Kind::Exp, [](const Decoded& d) { return uint32_t{d.exp.mark}; }, kVexanT | kWyranT},
      {EncField::AluSrc0Sel, Kind::Alu, [](const Decoded& d) { return d.alu.src[0].sel & 0x1ffu; }},
      {EncField::AluSrc1Sel, Kind::Alu, [](const Decoded& d) { return d.alu.src[1].sel & 0x1ffu; }},
      {EncField::AluSrc0Chan, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.src[0].chan}; }},
      {EncField::AluSrc1Chan, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.src[1].chan}; }},
      {EncField::AluSrc0Neg, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.src[0].neg}; }},
      {EncField::AluSrc1Neg, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.src[1].neg}; }},
      {EncField::AluSrc0Abs, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.src[0].abs}; }},
      {EncField::AluSrc1Abs, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.src[1].abs}; }},
      {EncField::AluPredSel, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.predSel}; }},
      {EncField::AluLast, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.last}; }},
      {EncField::AluDstGpr, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.dst.gpr}; }},
      {EncField::AluDstChan, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.dst.chan}; }},
      {EncField::AluClamp, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.dst.clamp}; }},
      {EncField::AluWriteMask, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.dst.writeMask}; }},
      {EncField::AluOmod, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.dst.omod}; }},
      {EncField::AluBankSwizzle, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.bankSwizzle}; }},
      {EncField::AluUpdatePred, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.updatePred}; }},
      {EncField::AluUpdateExecMask, Kind::Alu, [](const Decoded& d) { return uint32_t{d.alu.updateExecMask}; }},
      {EncField::TexResourceId, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.resourceId}; }},
      {EncField::TexSrcGpr, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.src.gpr}; }},
      {EncField::TexDstGpr, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.dst.gpr}; }},
      {EncField::TexDstSelX, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.dst.sel[0]}; }},
      {EncField::TexDstSelW, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.dst.sel[3]}; }},
      {EncField::TexSrcSelX, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.src.sel[0]}; }},
      {EncField::TexSrcSelW, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.src.sel[3]}; }},
      {EncField::TexOffsetX, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.offset[0]}; }},
      {EncField::TexOffsetZ, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.offset[2]}; }},
      {EncField::TexSamplerId, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.samplerId}; }},
      {EncField::TexFetchWholeQuad, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.fetchWholeQuad}; }},
      {EncField::TexCoordTypeX, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.coordNormalised[0]}; }},
      {EncField::TexCoordTypeW, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.coordNormalised[3]}; }},
      {EncField::TexResourceIndexMode, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.resourceIndexMode}; }, kVexanT | kWyranT},
      {EncField::TexSamplerIndexMode, Kind::Tex, [](const Decoded& d) { return uint32_t{d.tex.samplerIndexMode}; }, kVexanT | kWyranT},
      {EncField::VtxFetchType, Kind::Vtx, [](const Decoded& d) { return uint32_t{d.vtx.fetchType}; }},
      {EncField::VtxBufferId, Kind::Vtx, [](const Decoded& d) { return uint32_t{d.vtx.bufferId}; }},
      {EncField::VtxSrcGpr, Kind::Vtx, [](const Decoded& d) { return uint32_t{d.vtx.src.gpr}; }},
      {EncField::VtxSrcSelX, Kind::Vtx, [](const Decoded& d) { return uint32_t{d.vtx.src.sel[0]}; }},
      {EncField::VtxDstGpr, Kind::Vtx, [](const Decoded& d) { return uint32_t{d.vtx.dst.gpr}; }},
      {EncField::VtxDstSelY, Kind::Vtx, [](const Decoded& d) { return uint32_t{d.vtx.dst.sel[1]}; }},
      {EncField::VtxDstSelZ, Kind::Vtx, [](const Decoded& d) { return uint32_t{d.vtx.dst.sel[2]}; }},
      {EncField::VtxUseConstFields, Kind::Vtx, [](const Decoded& d) { return uint32_t{d.vtx.useConstFields}; }},
      {EncField::VtxDataFormat, Kind::Vtx, [](const Decoded& d) { return uint32_t{d.vtx.dataFormat}; }},
      {EncField::VtxMegaFetchCount, Kind::Vtx, [](const Decoded& d) { return uint32_t{d.vtx.megaFetchCount}; }},
      {EncField::VtxD0Bit31, Kind::Vtx, [](const Decoded& d) { return uint32_t{d.vtx.coalescedRead}; }},
      {EncField::MemElemSize, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.elemSize}; }},
      {EncField::MemD0Bit11, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.uncached}; }},
      {EncField::MemIndexed, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.indexed}; }},
      {EncField::MemSrcGpr, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.src.gpr}; }},
      {EncField::MemSrcSelX, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.src.sel[0]}; }},
      {EncField::MemD0Bits26, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.burstCount}; }},
      {EncField::MemD0Bit31, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.coalescedRead}; }, kWyranT},
      {EncField::MemDstGpr, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.dst.gpr}; }},
      {EncField::MemDstSelX, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.dst.sel[0]}; }},
      {EncField::MemDstSelW, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.dst.sel[3]}; }},
      {EncField::MemDataFormat, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.dataFormat}; }},
      {EncField::MemD1Bits28, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.numFormat}; }},
      {EncField::MemD1Bit30, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.formatComp}; }},
      {EncField::MemD1Bit31, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.srcMode}; }},
      {EncField::MemArrayBase, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.arrayBase}; }},
      {EncField::MemD2Bits16, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.endianSwap}; }},
      {EncField::MemArraySize, Kind::MemRd, [](const Decoded& d) { return uint32_t{d.mem.arraySize}; }},
      {EncField::LdsRdAddrReg, Kind::DsRead, [](const Decoded& d) { return uint32_t{d.dsr.src.gpr}; }},
      {EncField::LdsRdAddrSelX, Kind::DsRead, [](const Decoded& d) { return uint32_t{d.dsr.src.sel[0]}; }},
      {EncField::LdsRdAddrSelY, Kind::DsRead, [](const Decoded& d) { return uint32_t{d.dsr.src.sel[1]}; }},
      {EncField::LdsRdD0Bits26, Kind::DsRead, [](const Decoded& d) { return uint32_t{d.dsr.readOffset}; }},
      {EncField::LdsRdDstGpr, Kind::DsRead, [](const Decoded& d) { return uint32_t{d.dsr.dstGpr}; }},
      {EncField::LdsRdWriteX, Kind::DsRead, [](const Decoded& d) { return uint32_t{d.dsr.writeEnable[0]}; }},
      {EncField::LdsRdWriteW, Kind::DsRead, [](const Decoded& d) { return uint32_t{d.dsr.writeEnable[3]}; }},
      {EncField::LdsRdFlag16, Kind::DsRead, [](const Decoded& d) { return uint32_t{d.dsr.broadcast}; }},
      {EncField::LdsRdFlag17, Kind::DsRead, [](const Decoded& d) { return uint32_t{d.dsr.waterfall}; }},
      {EncField::LdsRdFlags20, Kind::DsRead, [](const Decoded& d) { return uint32_t{d.dsr.readMode}; }},
      {EncField::LdsWrDataReg, Kind::DsWrite, [](const Decoded& d) { return uint32_t{d.dsw.src.gpr}; }},
      {EncField::LdsWrDataSelX, Kind::DsWrite, [](const Decoded& d) { return uint32_t{d.dsw.src.sel[0]}; }},
      {EncField::LdsWrDataSelW, Kind::DsWrite, [](const Decoded& d) { return uint32_t{d.dsw.src.sel[3]}; }},
      {EncField::LdsWrOpWord, Kind::DsWrite, [](const Decoded& d) { return uint32_t{d.dsw.writeValue}; }},
      {EncField::LdsWrSize, Kind::DsWrite, [](const Decoded& d) { return uint32_t{d.dsw.stride}; }},
      {EncField::LdsWrD1Bit31, Kind::DsWrite, [](const Decoded& d) { return uint32_t{d.dsw.simdRelative}; }},
      {EncField::GdsSrcGpr, Kind::Gds, [](const Decoded& d) { return uint32_t{d.gds.src.gpr}; }},
      {EncField::GdsSrcSelX, Kind::Gds, [](const Decoded& d) { return uint32_t{d.gds.src.sel[0]}; }},
      {EncField::GdsSrcSelZ, Kind::Gds, [](const Decoded& d) { return uint32_t{d.gds.src.sel[2]}; }},
      {EncField::GdsDstGpr, Kind::Gds, [](const Decoded& d) { return uint32_t{d.gds.dst.gpr}; }},
      {EncField::GdsD1Bits16, Kind::Gds, [](const Decoded& d) { return uint32_t{d.gds.offset}; }},
      {EncField::GdsD1Bits24, Kind::Gds, [](const Decoded& d) { return uint32_t{d.gds.unprinted2}; }},
      {EncField::GdsD1Bit30, Kind::Gds, [](const Decoded& d) { return uint32_t{d.gds.allocConsume}; }},
      {EncField::GdsD1Bit31, Kind::Gds, [](const Decoded& d) { return uint32_t{d.gds.unprintedFlag}; }},
      {EncField::GdsDstSelX, Kind::Gds, [](const Decoded& d) { return uint32_t{d.gds.dst.sel[0]}; }},
      {EncField::GdsDstSelW, Kind::Gds, [](const Decoded& d) { return uint32_t{d.gds.dst.sel[3]}; }},
  };
  // Ties a decoding target to the encoder whose words it reads. Tovan and Ulvan have two targets
  // apiece, so their words are decoded under both, and the bit is what the row and kind sets are
  // tested against.
  struct TargetOf {
    DisasmTarget target;
    VliwGeneration gen;
    uint32_t bit;
  };
  const TargetOf targets[] = {{DisasmTarget::TovanA, VliwGeneration::Tovan, kTovanA},
                              {DisasmTarget::TovanB, VliwGeneration::Tovan, kTovanB},
                              {DisasmTarget::UlvanA, VliwGeneration::Ulvan, kUlvanA},
                              {DisasmTarget::UlvanB, VliwGeneration::Ulvan, kUlvanB},
                              {DisasmTarget::Vexan, VliwGeneration::Vexan, kVexanT},
                              {DisasmTarget::Wyran, VliwGeneration::Wyran, kWyranT}};
  std::mt19937 gen(11);
  auto rng = [&gen] { return static_cast<uint32_t>(gen()); };
  // Counts for each row how many targets ran it. The skip below is silent, so without this count a
  // row with a wrong target set would pass without having tested anything.
  std::vector<int> checked(rows.size(), 0);
  for (const TargetOf& t : targets) {
    const TovanLowLevelAssem& enc = *VliwEncoderFor(t.gen);
    // Relies on the enumerators being in ascending order of generation, so that Vexan and Wyran
    // compare as newer. It selects the export opcode below.
    const bool newer = t.gen >= VliwGeneration::Vexan;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const RoundTrip& row = rows[r];
      // A row runs when the encoder has the field and the row, its kind and the target share a
      // bit. VtxD0Bit31 lists all targets, yet it is skipped wherever HasField says no.
      if (!enc.HasField(row.field) || (row.targets & DecodingTargets(row.kind) & t.bit) == 0) continue;
      ++checked[r];
      for (int round = 0; round < 32; ++round) {
        // The bits around the field are noise, so a decoder that reads from a neighbouring
        // position will disagree in some of the 32 rounds.
        uint32_t w[4] = {rng(), rng(), rng(), rng()};
        // Opcodes the decoders accept: NOP, an ALU clause, an export, MOV, SAMPLE, a vertex fetch.
        switch (row.kind) {
          case Kind::Cf: enc.Set(EncField::CfInst, w, 0); break;
          case Kind::AluCf: enc.Set(EncField::AluCfInst, w, 8); break;
          case Kind::Exp: enc.Set(EncField::ExpCfInst, w, newer ? 83 : 39); break;
          case Kind::Alu:
            // The word is random at this point, so the class has to be set together with the
            // opcode; leftover class bits could make the word a different ALU form.
            enc.Set(EncField::AluOpClass, w, 0);
            enc.Set(EncField::AluInst2, w, 25);
            break;
          case Kind::Tex: enc.Set(EncField::TexInst, w, 16); break;
          case Kind::Vtx: enc.Set(EncField::VtxInst, w, 0); break;
          case Kind::MemRd:
          case Kind::DsRead:
          case Kind::DsWrite: enc.SetMemFetchOpcode(w); break;
          case Kind::Gds:
            enc.SetGdsFetchOpcode(w);
            enc.SetGdsOperation(w, 4);
            break;
        }
        uint32_t value = rng();
        // Selects stay within 0 to 255, so a random 0x1a7 becomes 0xa7. The row reads nine bits
        // back, which means a ninth bit appearing in the decoded select would still fail the
        // comparison.
        if (row.field == EncField::AluSrc0Sel || row.field == EncField::AluSrc1Sel) value &= 0xff;
        // The field is written last, after the opcode helpers, so nothing they write can change
        // the value being tested.
        enc.Set(row.field, w, value);
        // A new decoder and a new result for each round, so neither an error flag nor a decoded
        // value can carry over from the round before.
        Decoder dec;
        Decoded d{};
        switch (row.kind) {
          case Kind::Cf: dec.ConvertCfRawBitsToCfNormalStruct(w, &d.cf, t.target); break;
          case Kind::AluCf: dec.ConvertCfRawBitsToCfAluStruct(w, &d.aluCf, t.target); break;
          case Kind::Exp: dec.ConvertCfRawBitsToCfExpStruct(w, &d.exp, t.target); break;
          case Kind::Alu: dec.ConvertAluRawBitsToAluStruct(w, &d.alu, t.target); break;
          case Kind::Tex: dec.ConvertTexRawBitsToTexStruct(w, &d.tex, t.target); break;
          case Kind::Vtx: dec.ConvertVtxRawBitsToVtxStruct(w, &d.vtx, t.target); break;
          case Kind::MemRd: dec.ConvertMemRdRawBitsToMemRdStruct(w, &d.mem, t.target); break;
          case Kind::DsRead: dec.ConvertMemDsrRawBitsToMemDsrStruct(w, &d.dsr, t.target); break;
          case Kind::DsWrite: dec.ConvertMemDswRawBitsToMemDswStruct(w, &d.dsw, t.target); break;
          case Kind::Gds: dec.ConvertGdsOpRawBitsToGdsOpStruct(w, &d.gds, t.target); break;
        }
        EXPECT_FALSE(dec.HasError()) << Name(t.gen) << " field " << static_cast<int>(row.field);
        // The comparison is with the stored value and not with the one passed in, since a random
        // 32-bit value is usually too wide: 13 written to a 3-bit field is stored as 5. That the
        // stored value is the right one is covered by the first test.
        EXPECT_EQ(row.read(d), enc.Get(row.field, w)) << Name(t.gen) << " field " << static_cast<int>(row.field);
      }
    }
  }
  for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_GT(checked[r], 0) << "row " << r;
}

TEST(LowLevelAssem, EdgeCases) {
  const TovanLowLevelAssem& tovan = *VliwEncoderFor(VliwGeneration::Tovan);
  const TovanLowLevelAssem& ulvan = *VliwEncoderFor(VliwGeneration::Ulvan);
  const TovanLowLevelAssem& vexan = *VliwEncoderFor(VliwGeneration::Vexan);
  const TovanLowLevelAssem& wyran = *VliwEncoderFor(VliwGeneration::Wyran);

  // Bit 22 of the second dword is set beforehand, to see that writing the opcode leaves it alone.
  // On Tovan the opcode keeps seven bits, so 200 becomes 200 - 128 = 72; on Vexan 200 is stored
  // whole.
  uint32_t w[4] = {0, 1u << 22, 0, 0};
  tovan.Set(EncField::CfInst, w, 200);
  EXPECT_EQ(tovan.Get(EncField::CfInst, w), 72u);
  EXPECT_EQ(w[1] & (1u << 22), 1u << 22);
  uint32_t v[4] = {};
  vexan.Set(EncField::CfInst, v, 200);
  EXPECT_EQ(vexan.Get(EncField::CfInst, v), 200u);

  uint32_t a[4] = {};
  tovan.Set(EncField::CfAddr, a, 0xffffffffu);
  EXPECT_EQ(a[0], 0xffffffffu);
  // Set touches nothing outside its field, so without this reset the top byte from the Tovan write
  // would survive Wyran's 24-bit address and the check would fail.
  a[0] = 0;
  wyran.Set(EncField::CfAddr, a, 0xffffffffu);
  EXPECT_EQ(a[0], 0x00ffffffu);
  // The largest 24-bit address is 0xffffff, so 1 << 24 is the first value that no longer fits on
  // Wyran, while Tovan's 32-bit field takes it.
  EXPECT_FALSE(wyran.FieldFits(EncField::CfAddr, 1u << 24));
  EXPECT_TRUE(tovan.FieldFits(EncField::CfAddr, 1u << 24));

  // With all bits set, a Get that read any real position would return something other than 0.
  // These two fields are absent on the generations asked.
  uint32_t full[4] = {~0u, ~0u, ~0u, ~0u};
  EXPECT_EQ(tovan.Get(EncField::ExpMark, full), 0u);
  EXPECT_EQ(vexan.Get(EncField::AluExecuteMaskOp, full), 0u);

  // Bit 31 of the first dword is a field on Wyran alone; on the other three the write has to
  // vanish.
  for (const TovanLowLevelAssem* e : {&tovan, &ulvan, &vexan, &wyran}) {
    uint32_t f[4] = {};
    e->Set(EncField::VtxD0Bit31, f, 1);
    EXPECT_EQ(f[0], e == &wyran ? 0x80000000u : 0u);
  }

  // For slot 1, 0x009FC4FE holds select 254 twice, from bits 0 and 13, and channel 1 twice, at
  // bits 10 and 23. In the second dword, bit 29 is destination channel 1 and 0x1A00 is opcode 26
  // shifted by 8. The other generations keep the opcode one bit lower, and 26 << 7 is 0x0D00.
  EXPECT_EQ(tovan.NopWord(1).d0, 0x009FC4FEu);
  EXPECT_EQ(tovan.NopWord(1).d1, 0x20001A00u);
  for (const TovanLowLevelAssem* e : {&ulvan, &vexan, &wyran}) EXPECT_EQ(e->NopWord(1).d1, 0x20000D00u);
  // Slot 4 has no channel of its own: both selects become 255 and all channels are 0. That gives
  // 255 | (255 << 13) = 0x001FE0FF, and a second dword with the opcode alone.
  EXPECT_EQ(tovan.NopWord(4).d0, 0x001FE0FFu);
  EXPECT_EQ(tovan.NopWord(4).d1, 0x00001A00u);
  // The no-op word decodes as the ALU no-op with both sources at select 254 of its channel.
  const uint32_t nop[2] = {tovan.NopWord(2).d0, tovan.NopWord(2).d1};
  EXPECT_EQ(tovan.Get(EncField::AluInst2, nop), 26u);
  EXPECT_EQ(tovan.Get(EncField::AluSrc0Sel, nop), 254u);
  EXPECT_EQ(tovan.Get(EncField::AluSrc1Chan, nop), 2u);
  EXPECT_EQ(tovan.Get(EncField::AluDstChan, nop), 2u);
  EXPECT_EQ(tovan.Get(EncField::AluLast, nop), 0u);

  // The first argument works as a set of flags and the result depends on the combination: 102
  // becomes 100 with 0x10 and 0x20 together, but 101 with 0x10 alone. The loop below checks that
  // 0x100 leaves the listed opcodes unchanged, 102 among them.
  EXPECT_EQ(tovan.RemapOpcode(0x30, 102), 100);
  EXPECT_EQ(tovan.RemapOpcode(0x10, 102), 101);
  for (int op : {2, 20, 81, 99, 102, 105}) EXPECT_EQ(tovan.RemapOpcode(0x100, op), op);
  EXPECT_EQ(tovan.RemapOpcode(0x02, 21), 17);
  EXPECT_EQ(vexan.RemapOpcode(0x04, 175), 208);
  EXPECT_EQ(vexan.RemapOpcode(0x08, 131), 130);

  for (const TovanLowLevelAssem* e : {&vexan, &wyran}) {
    // Starting from all ones makes a stray write visible, since storing 1 in a wider field would
    // clear its upper bits. The newer two must leave the first dword as it is, whereas Tovan
    // stores the kind.
    uint32_t m[4] = {~0u, ~0u, ~0u, ~0u};
    e->SetMemKind(m, 1);
    EXPECT_EQ(m[0], ~0u);
  }
  uint32_t m[4] = {};
  tovan.SetMemKind(m, 1);
  EXPECT_EQ(tovan.Get(EncField::MemKind, m), 1u);

  // COUNT: three bits on Tovan, a fourth at bit 19 on Ulvan, six bits on the newer two.
  uint32_t c[4] = {};
  // The count goes in as given, without subtracting one. Nine is binary 1001: the low three bits,
  // 001, start at bit 10, and the fourth lands at bit 19. Tovan has no place for the fourth bit,
  // so the same call stores 1 there; callers have to respect the limit themselves.
  ulvan.SetCfCount(c, 9);
  EXPECT_EQ(c[1], (1u << 10) | (1u << 19));
  c[1] = 0;
  tovan.SetCfCount(c, 9);
  EXPECT_EQ(c[1], 1u << 10);
  EXPECT_EQ(vexan.CfCountLimit(), 63u);

  // Constant-cache banks: Tovan sends every index above 0 to the second set,
  // the newer two alternate.
  uint32_t k[4] = {};
  // Index 2 is the smallest that tells the two rules apart. Tovan puts it in the second set
  // because it is above 0, and Vexan in the first because it is even; index 1 would land in the
  // second set on both.
  tovan.SetKcacheBank(k, 5, 2);
  EXPECT_EQ(tovan.Get(EncField::KcacheBank1, k), 5u);
  k[0] = 0;
  vexan.SetKcacheBank(k, 5, 2);
  EXPECT_EQ(vexan.Get(EncField::KcacheBank0, k), 5u);

  uint32_t lds[4] = {};
  // The six offset bits are scattered, four in the second dword and two in the first. All ones
  // shows which positions are used and that no others are touched, but not which offset bit goes
  // to which position.
  vexan.SetLdsOffset(lds, 0x3f);
  EXPECT_EQ(lds[1], (1u << 27) | (1u << 12) | (1u << 28) | (1u << 31));
  EXPECT_EQ(lds[0], (1u << 12) | (1u << 25));
  // The offset bits are still in the word, so this also shows that the operation's field does not
  // overlap them in a way that disturbs the value read back.
  vexan.SetLdsOpFromIrOpcode(lds, 368);
  EXPECT_EQ(vexan.Get(EncField::AluLdsOp, lds), 50u);

  EXPECT_EQ(tovan.Query(EncQuery::CfExportDone), 40);
  EXPECT_EQ(wyran.Query(EncQuery::CfVtxClause), 1);
  EXPECT_EQ(wyran.Query(EncQuery::CfEndOfProgram), 32);
  EXPECT_EQ(vexan.StreamWriteOpcode(2, 3), 75);
  EXPECT_EQ(tovan.StreamWriteOpcode(2, 7), 32);
  EXPECT_EQ(vexan.RingWriteOpcode(2), 89);
  // The argument is not the enumerator's value. By the order of the name table Ulvan is 1, yet 3
  // selects it here, and 1 selects Tovan.
  EXPECT_EQ(KivoEncoder(3)->Generation(), VliwGeneration::Ulvan);
  EXPECT_EQ(KivoEncoder(1)->Generation(), VliwGeneration::Tovan);
}

}  // namespace
}  // namespace orv::sc::vliw
