// A compiler with a test chip, a VLIW target record for one generation and
// an attached assembler, plus helpers that build words through the encoder
// and check finished programs with the disassembler, its hardware checks
// and the statistics analyzer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "analysis/stats/tovan_analyzer.h"
#include "analysis/vliw/tests/vliw_encode.h"
#include "sc/core/compiler.h"
#include "sc/core/tests/test_chip.h"
#include "sc/vliw/encode/tovan_machine_assembler.h"

namespace orv::sc::vliw::testing {

using orv::vliw::DisasmTarget;
using AluKind = TovanMachineAssembler::AluWordKind;

// Raw CF opcodes of the test capability table.
inline int32_t JumpOpcode() { return 10; }

// Ties together the names one generation has in the encoder, the disassembler, the chip records
// and the target. All four must mean the same hardware, or a correct program would be checked by
// the wrong rules.
struct Gen {
  VliwGeneration gen;
  DisasmTarget target;
  int chipId;
  int32_t generationIndex;
};
inline constexpr Gen kTovan{VliwGeneration::Tovan, DisasmTarget::TovanA, 32, 1};
inline constexpr Gen kUlvan{VliwGeneration::Ulvan, DisasmTarget::UlvanA, 36, 3};
inline constexpr Gen kVexan{VliwGeneration::Vexan, DisasmTarget::Vexan, 41, 6};
inline constexpr Gen kWyran{VliwGeneration::Wyran, DisasmTarget::Wyran, 48, 7};

// A test constructs it, appends words through as, calls Finish and then looks at Image, Text or
// ExpectClean. The target points into the caps array of the same object, so a copy would refer to
// the table of the original; copying is therefore disabled.
class AsmFixture {
 public:
  // The compiler and its chip model come first, then the capability table and the target, and the
  // assembler last, since it is created from both.
  explicit AsmFixture(Gen g = kTovan, int32_t stage = 1) : gen(g) {
    c = new Compiler(client.Callbacks(), 0, 0, parts);
    EXPECT_EQ(c->RunArmed([&] { c->CreateChipModel(6); }), 0);
    c->BuildOpcodeTable();
    const bool newer = g.gen >= VliwGeneration::Vexan;
    // Rows not filled in below keep 0xffffffff as their opcode, which differs from all the opcodes
    // set here.
    for (auto& row : caps) row = OpcodeCapRow{{0, 0, 0, 0xffffffffu, 0}};
    caps[IrOp::IrCondJmp].words[3] = 10;
    caps[IrOp::IrCall].words[3] = 18;
    // This is the row EmitProgramTail looks up as kCapRowNoEnd, so a program ending in opcode 20
    // gets a NOP.
    caps[12].words[3] = 20;
    // Export uses the same two numbers for its plain form; change them together.
    caps[IrOp::IrExportFloat].words[3] = newer ? 83 : 39;
    caps[IrOp::IrExportRing].words[3] = newer ? 82 : 38;
    caps[IrOp::IrScratchStore].words[3] = newer ? 80 : 36;
    caps[IrOp::IrFetchVertex].words[3] = 0;
    caps[IrOp::IrFence].words[3] = 100;
    target.encoder = VliwEncoderFor(g.gen);
    target.generationIndex = g.generationIndex;
    target.capTable = caps;
    target.capRows = kIrOpcodeCount;
    // Selects the branch of EmitProgramTail that appends an end word. The other three generations
    // set a bit in the last word instead.
    target.separateEndWord = g.gen == VliwGeneration::Wyran;
    target.kcacheBankCount = newer ? 4 : 2;
    shader.stageKind = stage;
    EXPECT_EQ(c->RunArmed([&] {
      as = static_cast<TovanMachineAssembler*>(CreateTovanMachineAssembler(c, &target));
      // The assembler gets the fixture's own shader record and statistics array, so tests can read
      // both directly.
      as->AttachStreams(&shader, stats);
    }),
              0);
  }
  // Runs while client and parts are still alive, because members are destroyed only after the
  // destructor body.
  ~AsmFixture() {
    c->Cleanup(true);
    delete c;
  }
  AsmFixture(const AsmFixture&) = delete;

  const TovanLowLevelAssem& enc() const { return *target.encoder; }

  // One-slot MOV group: R[dst].chan := source select.
  std::vector<uint32_t> Mov(uint32_t dst, uint32_t srcSel, bool last = true) const {
    std::vector<uint32_t> w(2, 0);
    // The opcode is given directly because caps has no opcode for the MOV row. The destination
    // channel stays 0, so the move writes x.
    enc().Set(EncField::AluInst2, w.data(), 25);
    enc().Set(EncField::AluSrc0Sel, w.data(), srcSel);
    enc().Set(EncField::AluSrc1Sel, w.data(), srcSel);
    enc().Set(EncField::AluDstGpr, w.data(), dst);
    enc().Set(EncField::AluWriteMask, w.data(), 1);
    enc().Set(EncField::AluLast, w.data(), last ? 1 : 0);
    return w;
  }
  // n one-slot groups of the open ALU clause.
  void Groups(int n, uint32_t srcSel = 1, AluKind kind = AluKind::Instruction) {
    // Destinations cycle through R0 to R7, so the ninth group writes R0 again. Mov sets LAST by
    // default, which makes each word a group of its own.
    for (int i = 0; i < n; ++i) as->AppendAluWord(Mov(static_cast<uint32_t>(i % 8), srcSel).data(), kind);
  }
  // Exports R1. The swizzle fields stay 0, so all four channels read x. The done form has the next
  // higher opcode, 84 or 40.
  std::vector<uint32_t> Export(uint32_t type, uint32_t arrayBase, bool done = false) const {
    std::vector<uint32_t> w(2, 0);
    const bool newer = gen.gen >= VliwGeneration::Vexan;
    enc().Set(EncField::ExpCfInst, w.data(), done ? (newer ? 84 : 40) : (newer ? 83 : 39));
    enc().Set(EncField::ExpType, w.data(), type);
    enc().Set(EncField::ExpArrayBase, w.data(), arrayBase);
    enc().Set(EncField::ExpRwGpr, w.data(), 1);
    enc().Set(EncField::ExpBarrier, w.data(), 1);
    return w;
  }
  // The X selectors stay 0 from the zero fill, which together with 1, 2, 3 makes both swizzles the
  // identity.
  std::vector<uint32_t> TexWord(uint32_t dst) const {
    std::vector<uint32_t> w(4, 0);
    enc().Set(EncField::TexInst, w.data(), 16);
    enc().Set(EncField::TexDstGpr, w.data(), dst);
    enc().Set(EncField::TexSrcSelY, w.data(), 1);
    enc().Set(EncField::TexSrcSelZ, w.data(), 2);
    enc().Set(EncField::TexSrcSelW, w.data(), 3);
    enc().Set(EncField::TexDstSelY, w.data(), 1);
    enc().Set(EncField::TexDstSelZ, w.data(), 2);
    enc().Set(EncField::TexDstSelW, w.data(), 3);
    return w;
  }

  // Tail, layout and code image; returns the compile status.
  int32_t Finish(bool tail = true) {
    // The tail has to come before the layout, since it can still add and remove words. Passing
    // false leaves it out, and the program is then laid out exactly as appended.
    return c->RunArmed([&] {
      if (tail) as->EmitProgramTail(false);
      as->LayoutProgram(false);
      as->FinishCode(&sizeDwords, c);
    });
  }
  int32_t Run(const std::function<void()>& body) { return c->RunArmed(body); }

  orv::vliw::test::Program Image(bool second = false) const {
    orv::vliw::test::Program p;
    const TovanProgramLayout& l = target.layout[second ? 1 : 0];
    // The size is in bytes and must be a multiple of 4, as the copy below uses it unrounded.
    // Without an image the words stay zero.
    p.words.resize(l.imageBytes / 4);
    if (l.image) std::memcpy(p.words.data(), l.image, l.imageBytes);
    return p;
  }
  // The image disassembles without an error line and the statistics analyzer accepts it.
  void ExpectClean(int stage = 1) const {
    const auto p = Image();
    // Starts at -1 so that a result that was never written fails the check below.
    int result = -1;
    const std::string text = orv::vliw::test::Disassemble(p, gen.target, stage, &result);
    EXPECT_EQ(result, 0) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    orv::stats::TovanAnalyzer a;
    ChipRecord chip;
    // Ends the check here on failure, because the analyzer needs the chip record.
    ASSERT_EQ(LookupChipRecord(gen.chipId, &chip), 1);
    HwStatsRecord rec{};
    rec.version = 287;
    EXPECT_TRUE(a.ComputeStats(p.bytes(), p.size(), &rec, &chip, 0.0f, 128.0f, 255, 0, 0)) << text;
  }
  // Drops the disassembler's result, so a test can also look at the text of a program that has
  // errors.
  std::string Text(int stage = 1) const {
    int result = -1;
    return orv::vliw::test::Disassemble(Image(), gen.target, stage, &result);
  }

  Gen gen;
  ::orv::sc::testing::TrackingClient client;
  ::orv::sc::testing::TestParts parts;
  Compiler* c = nullptr;
  OpcodeCapRow caps[kIrOpcodeCount];
  TovanTarget target;
  TovanShaderInfo shader;
  int32_t stats[kStatCount] = {};
  TovanMachineAssembler* as = nullptr;
  int32_t sizeDwords = 0;
};

}  // namespace orv::sc::vliw::testing
