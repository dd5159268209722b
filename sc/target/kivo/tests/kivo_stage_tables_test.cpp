// The per-generation IL rows of the Kivo model, translated for real: IL text
// through the assembler and the IL translation on a Kivo model after
// InitStageTables.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_scripts.h"
#include "sc/ilreader/il_translate_driver.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/target/kivo/tests/kivo_fixture.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

struct Translated {
  int32_t status = -1;
  std::vector<uint32_t> ops;  // opcodes of the body, in order
};

// `body` as a pixel program on a Kivo model of `generation`.
// `inspect` sees the translated graph before the fixture goes.
Translated Translate(uint32_t generation, const std::string& body, const std::vector<Option>& options = {},
                     const std::function<void(CFG*)>& inspect = {}) {
  KivoFixture f(generation);
  CFG* cfg = f.MakeCfg(1);
  for (Option o : options) SetOptionBit(f.c, o);
  f.c->holder->SelectStage(1, f.c);
  const tamsel::test::Assembled a = tamsel::test::Assemble("il_ps_2_0\n" + body + "\nend\n");
  EXPECT_EQ(a.result, 1) << a.error;
  Translated out;
  std::unique_ptr<ILReader> reader;
  std::unique_ptr<IlTranslator> translator;
  out.status = f.c->RunArmed([&] {
    f.Chip()->BeginShader(f.c);
    f.Chip()->InitStageTables(f.c);
    reader = std::make_unique<ILReader>(a.words.data(), static_cast<uint32_t>(a.words.size()), f.c);
    translator = std::make_unique<IlTranslator>(cfg, *reader);
    translator->Run();
  });
  if (out.status == 0) {
    const IrReport report = ValidateIR(*cfg, {.structured = true});
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
  for (Block* b = cfg->entry; b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      const uint32_t op = inst->Opcode();
      if (op != IrLoad && op != IrLoadInterp && op != IrLoadTemp && op != IrExportFloat && op != IrLoadConst) out.ops.push_back(op);
    }
  if (out.status == 0 && inspect) inspect(cfg);
  return out;
}

size_t Count(const std::vector<uint32_t>& ops, uint32_t op) { return static_cast<size_t>(std::count(ops.begin(), ops.end(), op)); }

// Relational codes 2 (ge) and 4 (le) both become a greater-than set, with
// the operands in opposite orders; the if is taken where channel w of the
// set's result is 0.0 (compare type 0).
TEST(KivoStageTables, FloatConditionsGreaterAndLessSwapTheOperands) {
  for (const auto& [relop, first, second] : {std::tuple{"ge", 5, 3}, std::tuple{"le", 3, 5}}) {
    SCOPED_TRACE(relop);
    const IRInst* set = nullptr;
    const IRInst* cond = nullptr;
    const Translated t = Translate(0, std::string("ifc_relop(") + relop + ") r3.x, r5.x\nmov r0, r0\nendif\n", {},
                                   [&](CFG* cfg) {
                                     for (Block* b = cfg->entry; b; b = cfg->NextBlock(b)) {
                                       for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
                                         if (i->Opcode() == IrSetGTFloat) set = i;
                                       if (b->IsIfHeader()) cond = static_cast<IfHeader*>(b)->condition;
                                     }
                                     ASSERT_NE(set, nullptr);
                                     ASSERT_NE(cond, nullptr);
                                     EXPECT_EQ(set->ops[1].number, first);
                                     EXPECT_EQ(set->ops[2].number, second);
                                     EXPECT_EQ(set->GetWriteMask(), 0x00010101u);
                                     EXPECT_EQ(cond->Opcode(), IrCmp1D);
                                     EXPECT_EQ(cond->ops[1].reg, set->ops[0].reg);
                                     EXPECT_EQ(cond->GetOperandSwizzle(1), 0x03030303u);
                                     EXPECT_EQ(cond->OpWord(13), 0u);
                                   });
    EXPECT_EQ(t.status, 0);
    EXPECT_NE(set, nullptr);
  }
}

// The relation field has room for codes 6 and 7, which name no comparison.
TEST(KivoStageTables, FloatConditionCodesPastFiveFailTheCompile) {
  KivoFixture f;
  CFG* cfg = f.MakeCfg(1);
  const uint32_t operands[16] = {};
  for (int32_t bad : {-1, 6, 7}) {
    EXPECT_EQ(f.c->RunArmed([&] { f.Chip()->EmitFloatCondition(bad, operands, cfg->NextBlock(cfg->entry), f.c); }),
              13)
        << bad;
  }
}

TEST(KivoStageTables, ShiftCountsByGeneration) {
  for (uint32_t g = 0; g < kKivoGenerationCount; ++g) {
    const Translated t = Translate(g, "ishl r0, r1, r2");
    ASSERT_EQ(t.status, 0) << g;
    const bool alu = g == 3 || g == 5;
    EXPECT_EQ(Count(t.ops, IrAndInt), g == 0 ? 1u : 0u) << g;  // only the first generation masks
    EXPECT_EQ(Count(t.ops, IrLshlInt), alu ? 1u : 4u) << g;
  }
  for (const char* op : {"ishr", "ushr"}) {
    const Translated t = Translate(1, std::string(op) + " r0, r1, r2");
    ASSERT_EQ(t.status, 0) << op;
    EXPECT_EQ(Count(t.ops, IrAndInt), 0u) << op;
  }
}

TEST(KivoStageTables, DoublesRefusedByOptionOnTheFirstGenerations) {
  for (uint32_t g : {0u, 1u, 2u}) {
    const Translated plain = Translate(g, "dadd r0.xy, r1.xy, r2.xy");
    EXPECT_EQ(plain.status, 0) << g;
    const Translated refused = Translate(g, "dadd r0.xy, r1.xy, r2.xy", {Option::ErrorOnDoubleMemExport});
    EXPECT_EQ(refused.status == 0, g == 2) << g;
  }
}

TEST(KivoStageTables, TrigonometryInTurnsOnGenerations3And5) {
  const struct {
    const char* il;
    std::vector<uint32_t> older, later;
  } cases[] = {
      {"sin r0, r1", {IrSin, IrMovFloat}, {IrMulFloat, IrSin, IrSin, IrSin, IrSin}},
      {"sincos r0.xy, r1", {IrMovFloat, IrCos, IrSin}, {IrMulFloat, IrCos, IrSin}},
      {"tan r0, r1", {IrSin, IrCos, IrRecipIEEE, IrMulFloat}, {IrMulFloat, IrSin, IrCos, IrRecipIEEE, IrMulFloat}},
  };
  for (const auto& k : cases)
    for (uint32_t g : {0u, 3u, 5u}) {
      const Translated t = Translate(g, k.il);
      ASSERT_EQ(t.status, 0) << k.il << " " << g;
      EXPECT_EQ(t.ops, g == 0 ? k.older : k.later) << k.il << " " << g;
    }
  // The vector forms scale, take the fraction unless past 50 turns, then
  // one sine per channel.
  const Translated v = Translate(3, "sin_vec r0, r1");
  ASSERT_EQ(v.status, 0);
  EXPECT_EQ(Count(v.ops, IrMulFloat), 1u);
  EXPECT_EQ(Count(v.ops, IrFractFloat), 4u);
  EXPECT_EQ(Count(v.ops, IrCndGTFloat), 1u);
  EXPECT_EQ(Count(v.ops, IrCndEFloat), 1u);
  EXPECT_EQ(Count(v.ops, IrSin), 4u);
  EXPECT_EQ(Count(v.ops, IrMulAddFloat), 0u);
  // cos_vec of the older generations with the half-pi option selects 0.
  const Translated plain = Translate(0, "cos_vec r0, r1");
  const Translated zero = Translate(0, "cos_vec r0, r1", {Option::CosHalfPiForceZero});
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(zero.status, 0);
  EXPECT_EQ(Count(plain.ops, IrCndEFloat), 0u);
  EXPECT_EQ(Count(zero.ops, IrCndEFloat), 1u);
  EXPECT_EQ(Count(zero.ops, IrCos), 4u);
}

// Every script the model supplies is well formed: its ops and their
// argument words, one begin and one return at the end.
TEST(KivoStageTables, ChipScriptsAreWellFormed) {
  KivoFixture f(3);
  int32_t scripts = 0;
  for (uint32_t id = 0xFFu << 16; id < (0xFFu << 16) + 64; ++id) {
    const std::span<const int32_t> s = f.Chip()->GetChipScript(id);
    if (s.empty()) break;
    ++scripts;
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s.front(), kOpBegin);
    EXPECT_EQ(s.back(), kOpRet);
    for (size_t i = 0; i < s.size();) {
      ASSERT_TRUE(IlIsScriptOp(s[i])) << id << " word " << i;
      const int32_t args = IlScriptArgumentCount(s[i], i + 1 < s.size() ? s[i + 1] : 0);
      ASSERT_GE(args, 0);
      i += 1 + static_cast<size_t>(args);
    }
  }
  EXPECT_EQ(scripts, 10);
  EXPECT_TRUE(f.Chip()->GetChipScript(IlScriptId(IlTableFamily::Kivo, 1)).empty());
}

}  // namespace
}  // namespace orv::sc::testing
