// A compiler with a CFG, a capability table of the oldest generation's
// hardware opcodes, and a program assembler attached for one stage; helpers
// build scheduled, allocated IR by hand (physical registers as result
// numbers, flag bit 2 joining an instruction to the next one's group) and
// check the finished program with the disassembler, its hardware checks and
// the statistics analyzer.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "analysis/chips/chip_table.h"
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
    {IrOp::IrDot3, 0x1DB, -1, 3},
    {IrOp::IrDot2Add, 0x1CB, -1, 3},
    {IrOp::IrDp3Add, 0x1CB, -1, 3},
    {IrOp::IrMax4, 0x19A, 83, 3},
    {IrOp::IrCube, 0x29A, 82, 3},
    {IrOp::IrKillGTFloat, 0x1A, 45, 0},
    {IrOp::IrKillNEInt, 0x401A, 73, 0},
    {IrOp::IrMovFloat, 0x1A, 25, 0},
    {IrOp::IrPredSetE, 0x1B, 32, 0},
    {IrOp::IrPredSetGT, 0x1B, 33, 0},
    {IrOp::IrPredSetGE, 0x1B, 34, 0},
    {IrOp::IrPredSetNE, 0x1B, 35, 0},
    {IrOp::IrPredSetEInt, 0x1B, 66, 0},
    {IrOp::IrPredSetGTInt, 0x1B, 67, 0},
    {IrOp::IrPredSetGEInt, 0x1B, 68, 0},
    {IrOp::IrPredSetNEInt, 0x1B, 69, 0},
    {IrOp::IrPredSetInv, 0x1A, 36, 0},
    {IrOp::IrPredSetPop, 0x1B, 37, 0},
    {IrOp::IrPredSetRst, 0x1A, 39, 0},
    {IrOp::IrPredSetEPush, 0x1B, 40, 0},
    {IrOp::IrPredSetGTPush, 0x1B, 41, 0},
    {IrOp::IrPredSetGEPush, 0x1B, 42, 0},
    {IrOp::IrPredSetNEPush, 0x1B, 43, 0},
    {IrOp::IrPredSetEPushInt, 0x1B, 74, 0},
    {IrOp::IrPredSetGTPushInt, 0x1B, 75, 0},
    {IrOp::IrPredSetGEPushInt, 0x1B, 76, 0},
    {IrOp::IrPredSetNEPushInt, 0x1B, 77, 0},
    {IrOp::IrSetEFloat, 0x1B, 8, 0},
    {IrOp::IrSetGTFloat, 0x1B, 9, 0},
    {IrOp::IrSetGEFloat, 0x1B, 10, 0},
    {IrOp::IrSetNEFloat, 0x1B, 11, 0},
    {IrOp::IrSetEInt, 0x1B, 58, 0},
    {IrOp::IrSetGTInt, 0x1B, 59, 0},
    {IrOp::IrSetGEInt, 0x1B, 60, 0},
    {IrOp::IrSetNEInt, 0x1B, 61, 0},
    {IrOp::IrNotInt, 0x1A, 51, 0},
    {IrOp::IrMovaFloorInt, 0x1A, 24, 0},
    {IrOp::IrExportFloat, 0x2001A, 39, 0},
    {IrOp::IrExportRing, 0x2001A, 38, 0},
    {IrOp::IrFetchVertex, 0x80, 0, 0},
    {IrOp::IrCbLoad, 0x80, 0, 0},
    {IrOp::IrLdBuffer, 0x80, 0, 0},
    {IrOp::IrImmedConstLoad, 0x80, 0, 0},
    {IrOp::IrFetchTextureMap, 0x20080, 16, 0},
    {IrOp::IrSetGradientsH, 0x20080, 11, 0},
    {IrOp::IrSetGradientsV, 0x20080, 12, 0},
    {IrOp::IrFetchTextureMapGradients, 0x20080, 20, 0},
    {IrOp::IrFetchTextureMapCA, 0x20080, 16, 0},
    {IrOp::IrFetchShaderCall, 0x8, 19, 0},
    {IrOp::IrLoad, 0x8, -1, 0},
    {IrOp::IrMemInit, 0x8, -1, 0},
    {IrOp::IrScratchLoad, 0x80, 36, 0},
    {IrOp::IrScratchStore, 0x20080, 36, 0},
    {IrOp::IrRecipIEEE, 0x1011C, 102, 5},
    {IrOp::IrAddFlt64, 0x29A, 23, 10},
    {IrOp::IrMulFlt64, 0x29A, 27, 10},
    {IrOp::IrFlt32To64, 0x29A, 29, 10},
    {IrOp::IrMov64, 0x29A, 25, 10},
    {IrOp::IrMuladd64, 0x28A, 8, 10},
    {IrOp::IrMovaFlr, 0x1A, 22, 0},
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

struct AsmRig : CfgFixture {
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
  // The chip whose decoder and analyzer check the code.
  int chip = 32;

  explicit AsmRig(int32_t stageKind = 1, int32_t gprs = 64) : stage(stageKind) {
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
  ~AsmRig() { c->chip->capTable = savedCaps; }

  // Assembles for a later generation (chip 36: Kivo generation 3, the
  // second encoder) before Start.
  void UseLaterGeneration() {
    chip = 36;
    target.generationIndex = 3;
    target.encoder = VliwEncoderFor(VliwGeneration::Ulvan);
  }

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
    return orv::vliw::test::Disassemble(Image(), ChipToDisasmTarget(static_cast<uint32_t>(chip)), stage == 0 ? 0 : 1,
                                        &result);
  }
  // Empty when the image decodes without an error line, passes the hardware
  // checks and the statistics analyzer; else what went wrong and the text.
  std::string Problems() const {
    const auto p = Image();
    if (p.words.empty()) return "no code";
    return ImageProblems(p, stage == 0 ? 0 : 1, "");
  }
  // The same checks on any program image; `what` starts each message.
  std::string ImageProblems(const orv::vliw::test::Program& p, int printer, const std::string& what) const {
    int result = -1;
    const std::string text = orv::vliw::test::Disassemble(p, ChipToDisasmTarget(static_cast<uint32_t>(chip)), printer, &result);
    if (result != 0) return what + "disassembler result " + std::to_string(result) + "\n" + text;
    if (text.find("ERROR") != std::string::npos || text.find("Error") != std::string::npos) return text;
    orv::stats::TovanAnalyzer a;
    ChipRecord chipRecord;
    if (LookupChipRecord(static_cast<uint32_t>(chip), &chipRecord) != 1) return "no chip record";
    HwStatsRecord rec{};
    rec.version = 287;
    if (!a.ComputeStats(p.bytes(), p.size(), &rec, &chipRecord, 0.0f, 128.0f, 255, 0, 0)) return what + "statistics\n" + text;
    return {};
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

// A random straight-line shader of n instructions: adds, multiplies,
// multiply-adds, moves, maxima, dot products, cube faces, kills and a trans-only opcode over
// earlier values, inline and literal constants and constant-file reads, with
// random swizzles and modifiers, a few texture samples, grouped where the
// slots allow (unless `grouping` is off: then, without constant-file reads,
// every group fits its read ports); the last value is the colour output. `next` gives random bytes.
template <class Next>
void RandomStraightLine(AsmRig& r, int32_t n, Next&& next, bool grouping = true) {
  std::vector<IRInst*> values;
  for (int32_t i = 0; i < 4; ++i) values.push_back(r.Input(i));
  const int32_t gprs = r.target.gprCount;
  auto pick = [&]() { return values[next() % values.size()]; };
  auto swizzle = [&]() { return Swz(next() % 4, next() % 4, next() % 4, next() % 4); };
  IRInst* groupFirst = nullptr;
  uint32_t groupChannels = 0;
  bool groupTrans = false;
  IRInst* previous = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t choice = next() % 16;
    const int32_t reg = 4 + i % (gprs - 4);
    if (choice == 15 && values.size() > 4) {
      if (previous) previous->ClearFlag(2);
      IRInst* t = r.Sample(reg, pick(), swizzle(), static_cast<int32_t>(next() % 4));
      values.push_back(t);
      previous = nullptr;
      groupFirst = nullptr;
      continue;
    }
    static constexpr uint32_t kOps[] = {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrMulAddFloat,
                                        IrOp::IrMovFloat, IrOp::IrMaxFloat, IrOp::IrDot4,
                                        kTransOnlyOpcode, IrOp::IrCube,     IrOp::IrKillGTFloat};
    const uint32_t op = kOps[choice % std::size(kOps)];
    const bool kill = op == IrOp::IrKillGTFloat;
    std::vector<std::pair<IRInst*, uint32_t>> sources;
    const int32_t count = op == IrOp::IrMulAddFloat ? 3 : (op == IrOp::IrMovFloat || op == kTransOnlyOpcode) ? 1 : 2;
    for (int32_t k = 0; k < count; ++k) {
      const uint32_t kind = next() % 8;
      IRInst* src;
      if (kind == 0) {
        static constexpr float kValues[] = {1.0f, -1.0f, 0.5f, -0.5f, 0.0f, 2.0f, 3.5f, -7.0f};
        src = r.Literal({kValues[next() % 8], kValues[next() % 8], kValues[next() % 8], kValues[next() % 8]});
      } else if (kind == 1 && grouping) {
        src = r.Append(r.b, IrOp::IrLoadConst);
        src->SetFlag(0);
        src->ops[0].kind = 2;
        src->ops[0].number = static_cast<int32_t>(next() % 8);
      } else {
        src = pick();
      }
      sources.emplace_back(src, swizzle());
    }
    uint32_t mask;
    if (op == IrOp::IrCube) {
      mask = kXyzw;
    } else if (op == IrOp::IrDot4 || op == kTransOnlyOpcode || kill) {
      const uint32_t c = next() % 4;
      mask = Mask(c == 0, c == 1, c == 2, c == 3);
    } else {
      const uint32_t bits = 1 + next() % 15;
      mask = Mask(bits & 1, bits & 2, bits & 4, bits & 8);
    }
    uint32_t channels = 0;
    for (uint32_t c = 0; c < 4; ++c) channels |= ((mask >> (8 * c)) & 1) ? 0 : 1u << c;
    const bool trans = op == kTransOnlyOpcode;
    // Reductions fill the vector slots; a kill ends its clause.
    const bool wide = op == IrOp::IrDot4 || op == IrOp::IrCube || kill;
    // Join the open group when the slots stay apart and nothing reads a member.
    bool join = grouping && groupFirst && previous && !wide && (next() % 2) == 0 && (trans ? !groupTrans : (channels & groupChannels) == 0);
    for (auto& [src, sw] : sources)
      for (IRInst* m = groupFirst; join && m; m = static_cast<IRInst*>(m->next)) {
        if (m == src) join = false;
        if (m == previous) break;
      }
    IRInst* inst = r.Op(op, kill ? -1 : reg, mask, {});
    uint32_t k = 1;
    for (auto& [src, sw] : sources) {
      inst->SetSource(k, src, false, r.c);
      inst->SetOperandSwizzle(k, sw);
      if (next() % 4 == 0) inst->SetOperandNeg(k, true);
      if (next() % 8 == 0 && op != IrOp::IrMulAddFloat) inst->SetOperandAbs(k, true);
      ++k;
    }
    if (join) {
      // The constants made for this instruction sit between the members.
      for (IRInst* m = previous; m != inst; m = static_cast<IRInst*>(m->next)) m->SetFlag(2);
      groupChannels |= channels;
      groupTrans |= trans;
    } else {
      groupFirst = inst;
      groupChannels = trans ? 0 : channels;
      groupTrans = trans;
    }
    previous = wide ? nullptr : inst;
    if (wide) groupFirst = nullptr;
    if (!kill) values.push_back(inst);
  }
  r.Export(kKindColour, 0, values.back());
}

// The window the scheduler opens on cache bank `bank` for constants
// start..start+size-1 of constant buffer `buffer`, and a constant read through it.
inline IRInst* KcacheWindow(AsmRig& f, int32_t bank, uint32_t buffer, uint32_t start, uint32_t size) {
  IRInst* w = f.Append(f.b, IrOp::IrMemInit);
  w->SetFlag(0);
  w->ops[0].kind = 75;
  w->ops[0].number = bank;
  w->OpWord(9) = buffer;
  w->OpWord(10) = start;
  w->OpWord(11) = size;
  w->OpWord(12) = 1;
  return w;
}
inline IRInst* KcacheRead(AsmRig& f, IRInst* window, uint32_t constant) {
  IRInst* k = f.Append(f.b, IrOp::IrProjection);
  k->SetFlag(0);
  k->ops[0].kind = 73;
  k->ops[0].number = static_cast<int32_t>(k->id);
  k->regInfoWord = constant;
  k->SetSource(1, window, false, f.c);
  return k;
}

}  // namespace orv::sc::vliw::testing
