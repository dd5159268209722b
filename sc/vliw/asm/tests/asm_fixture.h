// A compiler with a CFG, a capability table of the oldest generation's
// hardware opcodes, and a program assembler attached for one stage; helpers
// build scheduled, allocated IR by hand (physical registers as result
// numbers, flag bit 2 joining an instruction to the next one's group) and
// check the finished program with the disassembler, its hardware checks and
// the statistics analyzer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "analysis/stats/tovan_analyzer.h"
#include "analysis/vliw/tests/vliw_encode.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/channels.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw::testing {

using namespace ::orv::sc::testing;

// Opcode of the test table that only the trans unit runs.
inline constexpr uint32_t kTransOnlyOpcode = IrOp::IrRecipIEEE;

struct CapEntry {
  uint32_t opcode, flags;
  int32_t hardware;
  uint32_t kind;
};
// The rows the tests use, as the oldest generation's chip model has them.
inline constexpr CapEntry kCaps[] = {
    {12, 0, 5, 0},
    {IrOp::IrCall, 0, 18, 0},
    {IrOp::IrRet, 0, 20, 0},
    {IrOp::IrCondJmp, 0, 10, 0},
    {IrOp::IrAddFloat, 0x1B, 0, 0},
    {IrOp::IrMulFloat, 0x1B, 1, 0},
    {IrOp::IrMulAddFloat, 0xA, 16, 0},
    {IrOp::IrMaxFloat, 0x1B, 3, 0},
    {IrOp::IrTruncFloat, 0x1A, 17, 0},
    {IrOp::IrDot4, 0x1DB, 80, 3},
    {IrOp::IrMovFloat, 0x1A, 25, 0},
    {IrOp::IrExportFloat, 0x2001A, 39, 0},
    {IrOp::IrFetchVertex, 0x80, 0, 0},
    {IrOp::IrFetchTextureMap, 0x20080, 16, 0},
    {IrOp::IrFetchShaderCall, 0x8, 19, 0},
    {IrOp::IrLoad, 0x8, -1, 0},
    {IrOp::IrRecipIEEE, 0x1011C, 102, 5},
};

inline constexpr uint32_t kKindTemp = 0;
inline constexpr uint32_t kKindLiteralConst = 13;
inline constexpr uint32_t kKindPosition = 6;   // EP
inline constexpr uint32_t kKindColour = 10;    // EC
inline constexpr uint32_t kKindParameter = 24;  // INTEX

// Write masks: channel bytes 0 written, 1 kept.
inline constexpr uint32_t Mask(bool x, bool y, bool z, bool w) {
  return (x ? 0u : 1u) | (y ? 0u : 1u) << 8 | (z ? 0u : 1u) << 16 | (w ? 0u : 1u) << 24;
}
inline constexpr uint32_t kXyzw = 0;
inline constexpr uint32_t Swz(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 8 | z << 16 | w << 24; }

struct AsmProgramFixture : CfgFixture {
  OpcodeCapRow caps[kIrOpcodeCount];
  OpcodeCapRow* savedCaps = nullptr;
  TovanTarget target;
  TovanShaderInfo shader;
  int32_t stats[kStatCount] = {};
  MachineAssemblerDriver record;
  TovanProgramAssembler* as = nullptr;
  Block* b = nullptr;
  int32_t sizeDwords = 0;
  int32_t stage;

  explicit AsmProgramFixture(int32_t stageKind = 1, int32_t gprs = 64) : stage(stageKind) {
    for (auto& row : caps) row = OpcodeCapRow{{0, 0, 0, 0xffffffffu, 0}};
    for (const CapEntry& e : kCaps) {
      caps[e.opcode].words[0] = e.flags;
      caps[e.opcode].words[3] = static_cast<uint32_t>(e.hardware);
      caps[e.opcode].words[4] = e.kind;
    }
    savedCaps = c->chip->capTable;
    c->chip->capTable = caps;
    cfg->flags[0] |= kCfgLinkedMode;
    target.encoder = VliwEncoderFor(VliwGeneration::Tovan);
    target.generationIndex = 0;
    target.capTable = caps;
    target.capRows = kIrOpcodeCount;
    target.gprCount = gprs;
    target.clauseTemps = 2;
    target.hasFetchShaderCall = false;
    shader.stageKind = stageKind;
    b = Plain();
    record.compiler = c;
    record.cfg = cfg;
  }
  ~AsmProgramFixture() { c->chip->capTable = savedCaps; }

  // Creates, attaches and starts the assembler; the compile status.
  int32_t Start() {
    return c->RunArmed([&] {
      as = static_cast<TovanProgramAssembler*>(CreateTovanProgramAssembler(c, &target, &shader, stats));
      record.assembler = as;
      as->Attach(&record, 0, c);
      as->BeginProgram();
    });
  }

  // An instruction writing physical register `reg` (mask), reading sources.
  IRInst* Op(uint32_t opcode, int32_t reg, uint32_t mask, std::initializer_list<std::pair<IRInst*, uint32_t>> sources,
             bool grouped = false, Block* block = nullptr) {
    IRInst* inst = Append(block ? block : b, opcode);
    inst->SetFlag(0);
    inst->ops[0].number = reg;
    inst->ops[0].kind = kKindTemp;
    inst->ops[0].swizzle = mask;
    uint32_t i = 1;
    for (auto [def, swizzle] : sources) {
      inst->SetSource(i, def, false, c);
      inst->SetOperandSwizzle(i, swizzle);
      ++i;
    }
    if (grouped) inst->SetFlag(2);
    return inst;
  }
  // An input already in a register (interpolated or fetched before the program).
  IRInst* Input(int32_t reg) { return Op(IrOp::IrLoad, reg, kXyzw, {}); }
  // A literal constant with four known float values.
  IRInst* Literal(std::initializer_list<float> values) {
    IRInst* k = Append(b, IrOp::IrLoadConst);
    k->SetFlag(0);
    k->ops[0].kind = kKindLiteralConst;
    k->ops[0].number = 0;
    uint32_t i = 0;
    for (float v : values) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      SetConstComponent(k, i++, 0, bits);
    }
    return k;
  }
  IRInst* Export(uint32_t kind, int32_t number, IRInst* value, uint32_t swizzle = kIdentitySwizzle,
                 uint32_t mask = kXyzw) {
    IRInst* e = Op(IrOp::IrExportFloat, number, mask, {{value, swizzle}});
    e->ops[0].kind = kind;
    return e;
  }
  IRInst* Sample(int32_t reg, IRInst* coord, uint32_t swizzle, int32_t resource) {
    IRInst* s = Op(IrOp::IrFetchTextureMap, reg, kXyzw, {{coord, swizzle}});
    s->SetResourceId(resource);
    return s;
  }

  int32_t Translate(int32_t* answer = nullptr) {
    return c->RunArmed([&] {
      const int32_t r = as->Translate(&b->instructions);
      if (answer) *answer = r;
    });
  }
  // Tail, end of program and code image.
  int32_t Finish() {
    return c->RunArmed([&] {
      as->EmitProgramTail(false);
      as->EndProgram();
      as->FinishCode(&sizeDwords, c);
    });
  }
  int32_t Assemble() {
    int32_t s = Start();
    if (s == 0) s = Translate();
    if (s == 0) s = Finish();
    return s;
  }

  orv::vliw::test::Program Image() const {
    orv::vliw::test::Program p;
    const TovanProgramLayout& l = target.layout[0];
    p.words.resize(l.imageBytes / 4);
    if (l.image) std::memcpy(p.words.data(), l.image, l.imageBytes);
    return p;
  }
  std::string Text() const {
    int result = -1;
    return orv::vliw::test::Disassemble(Image(), orv::vliw::DisasmTarget::TovanA, stage == 0 ? 0 : 1, &result);
  }
  // Decodes without an error line, passes the hardware checks and the statistics analyzer.
  void ExpectClean() const {
    const auto p = Image();
    ASSERT_FALSE(p.words.empty());
    int result = -1;
    const std::string text = orv::vliw::test::Disassemble(p, orv::vliw::DisasmTarget::TovanA, stage == 0 ? 0 : 1,
                                                          &result);
    EXPECT_EQ(result, 0) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    orv::stats::TovanAnalyzer a;
    ChipRecord chip;
    ASSERT_EQ(LookupChipRecord(32, &chip), 1);
    HwStatsRecord rec{};
    rec.version = 287;
    EXPECT_TRUE(a.ComputeStats(p.bytes(), p.size(), &rec, &chip, 0.0f, 128.0f, 255, 0, 0)) << text;
  }

  // ALU stream words of the program (two dwords each).
  std::vector<std::pair<uint32_t, uint32_t>> AluWords() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    CodeStream& s = as->Alu();
    for (uint32_t i = 0; i < s.size(); ++i) out.emplace_back(s.at(i)[0], s.at(i)[1]);
    return out;
  }
  uint32_t Get(EncField f, const std::pair<uint32_t, uint32_t>& w) const {
    const uint32_t d[2] = {w.first, w.second};
    return target.encoder->Get(f, d);
  }
  uint32_t Get(EncField f, const uint32_t* w) const { return target.encoder->Get(f, w); }
};

}  // namespace orv::sc::vliw::testing
