// The script catalogue is well formed: every script begins and returns,
// every word is an op or one of its arguments, conditions balance, no
// argument of a script that skips could be taken for an op by the scan,
// every `new` is filled with exactly its opcode's operands before the next
// step, and every group a script calls has the entries its control values
// select.
#include "sc/ilreader/il_scripts.h"

#include <gtest/gtest.h>

#include <string>

#include "analysis/il/il_opcode_names.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/il_script_words.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {
namespace {

bool FillsOperand(int32_t op) {
  if ((op >= kOpD0 && op <= kOpS3) || op == kOpS0Alt || (op >= kOpT0 && op <= kOpT8)) return true;
  switch (op) {
    case kOpLitf: case kOpLiti: case kOpLit4: case kOpKn: case kOpTbidf: case kOpItidf: case kOpLds: case kOpGds:
    case kOpAcMask: case kOpSeId: case kOpSimdId: case kOpWaveId: case kOpLitWave1: case kOpLitLdsThread:
    case kOpLitLdsGroup: case kOpLitLdsBase: case kOpLitBits18: case kOpLitMaxLds: case kOpLitDrvLimit:
    case kOpLdsAddr: case kOpGdsAddr: case kOpZeroK:
      return true;
    default:
      return false;
  }
}

// The group a call op selects from and the entries its selector can reach.
bool CalledGroup(int32_t op, IlScriptGroup* group, uint32_t* entries) {
  if (op >= kOpCallA && op <= kOpCallE) {
    *group = static_cast<IlScriptGroup>(static_cast<uint32_t>(IlScriptGroup::A) + (op - kOpCallA));
    *entries = 4;
  } else if (op >= kOpCallRcp0 && op <= kOpCallRcp6) {
    *group = static_cast<IlScriptGroup>(static_cast<uint32_t>(IlScriptGroup::Rcp0) + (op - kOpCallRcp0));
    *entries = 4;
  } else if (op == kOpCallN) {
    *group = IlScriptGroup::Normalise, *entries = 4;
  } else if (op == kOpCmpA || op == kOpCmpB || op == kOpCmpC) {
    *group = op == kOpCmpA ? IlScriptGroup::CmpA : op == kOpCmpB ? IlScriptGroup::CmpB : IlScriptGroup::CmpC;
    *entries = 6;
  } else if (op == kOpReflect) {
    *group = IlScriptGroup::Reflect, *entries = 2;
  } else if (op == kOpSetA || op == kOpSetB) {
    *group = IlScriptGroup::SetColumn1, *entries = 6;
  } else {
    return false;
  }
  return true;
}

std::string Check(IlScript s, Compiler* c) {
  if (s.size() < 2 || s.front() != kOpBegin || s.back() != kOpRet) return "does not begin and return";
  // The skip scan runs only in scripts that skip (cthen, celse).
  bool skips = false;
  for (size_t i = 0; i < s.size();) {
    skips = skips || s[i] == kOpCthen || s[i] == kOpCelse;
    const int32_t args = IlScriptArgumentCount(s[i], i + 1 < s.size() ? s[i + 1] : 0);
    i += 1 + static_cast<size_t>(args < 0 ? 0 : args);
  }
  int32_t conditions = 0, sources = -1;
  uint32_t cursor = 0;
  auto complete = [&] { return sources < 0 || static_cast<int32_t>(cursor) == sources + 1; };
  for (size_t i = 0; i < s.size();) {
    const int32_t op = s[i];
    const int32_t args = IlScriptArgumentCount(op, i + 1 < s.size() ? s[i + 1] : 0);
    if (args < 0) return "word " + std::to_string(i) + " is no op";
    if (i + static_cast<size_t>(args) >= s.size()) return "arguments past the end";
    for (int32_t a = 1; skips && a <= args && op != kOpNew; ++a) {
      const int32_t w = s[i + static_cast<size_t>(a)];
      if (w == kOpCelse || w == kOpCendif || w == kOpCif || w == kOpNew)
        return "argument " + std::to_string(i + static_cast<size_t>(a)) + " looks like a skip-scan op";
    }
    IlScriptGroup group;
    uint32_t entries = 0;
    if (op == kOpNew || op == kOpRet || op == kOpCif || op == kOpCthen || op == kOpCelse || op == kOpCendif ||
        CalledGroup(op, &group, &entries)) {
      if (!complete()) return "instruction before word " + std::to_string(i) + " is not filled";
      if (op != kOpNew) sources = -1;
    }
    if (CalledGroup(op, &group, &entries)) {
      if (op == kOpSetA || op == kOpSetB) {
        for (IlScriptGroup g : {IlScriptGroup::SetColumn1, IlScriptGroup::SetColumn2, IlScriptGroup::SetColumn3})
          if (IlGroupSize(g) < entries) return "set group too small";
      } else if (IlGroupSize(group) < entries) {
        return "called group " + std::to_string(static_cast<uint32_t>(group)) + " lacks entries";
      }
    }
    if (op == kOpNew) {
      const int32_t ir = s[i + 1];
      if (ir <= 0 || ir >= static_cast<int32_t>(kOpcodeTableSize)) return "new names no opcode";
      IRInst* inst = NewIRInst(static_cast<uint32_t>(ir), c);
      if (!inst->info) return "new names an opcode without information";
      sources = inst->NumSources();
      cursor = 0;
    }
    if (FillsOperand(op)) {
      if (sources < 0) return "operand " + std::to_string(i) + " outside an instruction";
      ++cursor;
    }
    if (op == kOpCif) ++conditions;
    if ((op == kOpCthen || op == kOpCelse) && conditions == 0) return "then/else outside a condition";
    if (op == kOpCendif && --conditions < 0) return "unbalanced cendif";
    i += 1 + static_cast<size_t>(args);
  }
  if (conditions != 0) return "unbalanced cif";
  return "";
}

TEST(IlScripts, CatalogueIsWellFormed) {
  // Source counts of some opcodes depend on the chip: the Ondrel family's
  // scripts are filled on a chip with the scalar back end, the others on one without.
  IlBuildFixture f, scalar;
  static_cast<TestChip*>(scalar.c->chip)->config.scalarBackEnd = true;
  size_t n = 0;
  for (const IlCatalogueEntry& e : IlCatalogue()) {
    if (e.families & ~script_words::kOndrel) { EXPECT_EQ(Check(e.script, f.c), "") << "script " << n; }
    if (e.families & script_words::kOndrel) { EXPECT_EQ(Check(e.script, scalar.c), "") << "script " << n << " (scalar)"; }
    ++n;
  }
  EXPECT_GT(n, 100u);
  EXPECT_TRUE(IlCatalogueNamesKnown());
  // The reader's matrix forms have scripts.
  EXPECT_FALSE(IlScriptFor(IlScriptId(IlTableFamily::Kivo, kIlOpMatrix4x4)).empty());
  EXPECT_FALSE(IlScriptFor(IlScriptId(IlTableFamily::SoftIl, kIlOpMatrix4x4 + 4)).empty());
}

TEST(IlScripts, EverySamplingOpcodeRunsTheSampleOp) {
  for (const char* name : {"texld", "texldb", "texldd", "texldms", "load", "sample", "sample_b", "sample_g",
                           "sample_l", "sample_c", "sample_c_lz", "sample_c_l", "sample_c_g", "sample_c_b",
                           "fetch4", "getlod", "load_fptr"}) {
    uint32_t op = 0;
    const auto& names = il::IlOpcodeNames();
    for (uint32_t k = 0; k < names.size(); ++k)
      if (names[k].name && std::string(names[k].name) == name) op = k;
    ASSERT_NE(op, 0u) << name;
    for (uint32_t family = 0; family < kIlTableFamilyCount; ++family) {
      const IlScript s = IlScriptFor(IlScriptId(static_cast<IlTableFamily>(family), op));
      ASSERT_EQ(s.size(), 3u) << name << " " << family;
      EXPECT_EQ(s[1], kOpSample) << name;
    }
  }
  // Unknown references find nothing.
  EXPECT_TRUE(IlScriptFor(0).empty());
  EXPECT_TRUE(IlScriptFor(IlScriptId(IlTableFamily::Kivo, 600)).empty());
}

// Every script row of the three tables finds its script, except the
// append-buffer forms, not written yet, the Kivo family's GDS
// compare-exchange and SoftIL's kill and fwidth.
TEST(IlScripts, EveryScriptRowHasAScript) {
  const auto& names = il::IlOpcodeNames();
  for (uint32_t family = 0; family < kIlTableFamilyCount; ++family) {
    const auto f = static_cast<IlTableFamily>(family);
    std::string missing;
    for (uint32_t op = 0; op < kIlOpcodeRowCount; ++op) {
      const IlTranslationRow row = IlTranslationTable(f)[op];
      if (row.translationClass != static_cast<uint32_t>(IlTranslationClass::Script)) continue;
      if (!IlScriptFor(row.script).empty()) continue;
      const std::string name = op < names.size() && names[op].name ? names[op].name : std::to_string(op);
      if (name.rfind("append_buf", 0) == 0) continue;
      missing += name + " ";
    }
    const char* const expected[] = {"gds_read_cmp_xchg ", "", "fwidth kill "};
    EXPECT_EQ(missing, expected[family]) << "family " << family;
  }
}

}  // namespace
}  // namespace orv::sc::testing

#include "sc/ilreader/tests/il_translate_fixture.h"
#include "sc/ilreader/tests/ir_evaluator.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

// A compute shader of 64 threads with 8 dwords of LDS per thread and two
// allocations (id 1 plain at byte 0, id 2 of 16-byte elements at 1024),
// one vector LDS instruction after them.
struct VectorLdsRun {
  IlTranslateFixture f;
  int32_t status = -1;
  std::vector<uint32_t> ops;  // the instruction's own block
  std::vector<IRInst*> loads;
  Block* body = nullptr;

  VectorLdsRun(const std::string& il, bool ondrel, const std::string& extra = "") {
    f.chipSetup = [&](HwLimits& chip) {
      TestChip& t = static_cast<TestChip&>(chip);
      t.config.scratchLimit = 1024;
      t.config.wavefrontSize = 64;
      t.config.threadIndexRegister = 0;
      if (!ondrel) return;
      InstallIlTranslationTable(IlTableFamily::Ondrel, chip);
      t.config.scalarBackEnd = true;
    };
    f.cfg->stage = 3;
    status = f.Translate("dcl_num_thread_per_group 64, 1, 1\ndcl_lds_size_per_thread 4\n" + extra +
                             "dcl_lds_id(1) 256\ndcl_struct_lds_id(2) 16, 64\n" + il,
                         "il_cs_2_0");
    if (status != 0) return;
    body = f.cfg->NextBlock(f.cfg->FirstBlock());
    for (IRInst* i = body->FirstInst(); i; i = body->NextInst(i)) {
      ops.push_back(i->Opcode());
      if (i->Opcode() == IrDSLoad) loads.push_back(i);
    }
  }
};

// The vector LDS forms of both families: the Kivo family reads whole rows
// (lane and row address), the Ondrel family one dword per written channel.
TEST(IlScripts, VectorLdsForms) {
  struct Case {
    const char* il;
    bool ondrel;
    std::vector<uint32_t> ops;
  };
  const Case cases[] = {
      // Row = (S0.x >> 2) × per-thread size + S0.y, plus the group's share.
      {"lds_read_vec r0, r1", false,
       {IrAndInt, IrLshrInt, IrMulLowInt, IrAddInt, IrAndInt, IrMulLowInt, IrAddInt, IrDSLoad}},
      // Absolute sharing: the lane mask of the wave, no group share.
      {"lds_read_vec_neighborExch_sharingMode(abs) r0, r1", false,
       {IrAndInt, IrAndInt, IrLshrInt, IrMulLowInt, IrAddInt, IrDSLoad}},
      {"lds_load_vec_id(1) r0, r1, r2", false,
       {IrAndInt, IrAddInt, IrLshrInt, IrAndInt, IrSubInt, IrLshrInt, IrMulLowInt, IrAndInt, IrMulLowInt,
        IrAddInt, IrAddInt, IrAddInt, IrDSLoad, IrDSLoad, IrMovFloat, IrMovFloat, IrMovFloat, IrMovFloat,
        IrMovFloat, IrMovFloat, IrSetNEInt, IrSetNEInt, IrCndEInt, IrCndEInt, IrCndEInt}},
      {"lds_read_vec r0.xz, r1", true, {IrMulLowInt, IrAddInt, IrLshlInt, IrLDSRead, IrAddInt, IrLDSRead}},
      {"lds_write_vec_lOffset(3) r0.xy, r1", true,
       {IrMulLowInt, IrAddInt, IrLshlInt, IrLDSWrite, IrAddInt, IrLDSWrite}},
      // A structured allocation: element S0 × 16 + byte S1, at the allocation's offset.
      {"lds_load_vec_id(2) r0.yw, r1, r2", true,
       {IrMulLowInt, IrAddInt, IrAddInt, IrMovFloat, IrAddInt, IrLDSRead, IrAddInt, IrLDSRead}},
      {"lds_store_vec_id(1) r0.xyzw, r1, r2, r3", true,
       {IrAddInt, IrMovFloat, IrLDSWrite, IrAddInt, IrLDSWrite, IrAddInt, IrLDSWrite, IrAddInt, IrLDSWrite}},
  };
  for (const Case& k : cases) {
    VectorLdsRun run(k.il, k.ondrel);
    ASSERT_EQ(run.status, 0) << k.il;
    EXPECT_EQ(run.ops, k.ops) << k.il << "\n" << run.f.Listing();
    for (IRInst* load : run.loads) {
      EXPECT_EQ(load->GetOperand(1)->kind, 90u) << k.il;
      EXPECT_EQ(load->wideSource, 0u) << k.il;  // IL source 1 is a plain temporary
    }
    run.f.ExpectValid();
  }
  {
    SCOPED_TRACE("element address and byte offset of the structured allocation");
    VectorLdsRun run("lds_load_vec_id(2) r0.yw, r1, r2", true);
    ASSERT_EQ(run.status, 0);
    const std::string listing = run.f.Listing();
    EXPECT_NE(listing.find("IrAddInt r0:-2.xyzw, r0:-2.xyzw, r0:2.xyzw\n  IrAddInt r0:-2.xyzw, r0:-2.xyzw, r13:"),
              std::string::npos)
        << listing;
  }
}

// `ldsmode`: the absolute sharing mode marks the read and the shader; the
// neighbour-exchange bit is the read's own flag.
TEST(IlScripts, LdsModeMarksTheReadAndTheShader) {
  struct Case {
    const char* il;
    uint8_t mode, exchange;
    int32_t shaderMode;
  };
  const Case cases[] = {
      {"lds_read_vec r0, r1", 0, 0, 0},
      {"lds_read_vec_neighborExch r0, r1", 0, 1, 0},
      {"lds_read_vec_sharingMode(abs) r0, r1", 1, 0, 1},
      {"lds_read_vec_neighborExch_sharingMode(abs) r0, r1", 1, 1, 1},
  };
  for (const Case& k : cases) {
    VectorLdsRun run(k.il, false);
    ASSERT_EQ(run.status, 0) << k.il;
    ASSERT_EQ(run.loads.size(), 1u) << k.il;
    EXPECT_EQ(run.loads[0]->ldsElementMode, k.mode) << k.il;
    EXPECT_EQ(run.loads[0]->ldsNeighbourExchange, k.exchange) << k.il;
    EXPECT_EQ(run.f.cfg->ldsSharingMode, k.shaderMode) << k.il;
  }
  // The marks survive a copy of the instruction.
  VectorLdsRun run("lds_read_vec_neighborExch_sharingMode(abs) r0, r1", false);
  ASSERT_EQ(run.status, 0);
  IRInst* copy = CloneDetached(*run.loads[0], run.f.c, false);
  EXPECT_EQ(copy->ldsElementMode, 1u);
  EXPECT_EQ(copy->ldsNeighbourExchange, 1u);
}

// The Kivo family's unaligned vector load returns the four dwords from the
// dword offset on, whichever of the four positions in a row it starts at
// (rows read as four dwords from the row address; thread 0, no group share).
TEST(IlScripts, KivoVectorLoadWindowsFollowTheOffset) {
  uint32_t first = 0;  // the dword the allocation starts at
  for (uint32_t byteOffset : {0u, 4u, 8u, 12u, 16u, 20u, 44u}) {
    VectorLdsRun run("lds_load_vec_id(1) r0, r1, r2", false, "dcl_lds_sharing_mode _wavefrontAbs\n");
    ASSERT_EQ(run.status, 0);
    IrEvaluator e{run.f.cfg};
    std::array<uint32_t, 2048> lds{};
    for (uint32_t k = 0; k < lds.size(); ++k) lds[k] = k;
    e.special = [&](const IrEvaluator& ev, const IRInst* i, Vec* out) {
      if (i->Opcode() != IrDSLoad) return false;
      const uint32_t row = ev.Read(i, 2, 1);
      EXPECT_EQ(row % 4, 0u) << "rows are whole";
      for (uint32_t c = 0; c < 4; ++c) (*out)[c] = row + c < lds.size() ? lds[row + c] : 0;
      return true;
    };
    e.regs[{0, 1}] = {0, 0, 0, 0};           // thread 0
    e.regs[{0, 2}] = {byteOffset, 0, 0, 0};  // S1.x: the byte address
    e.Run(run.body);
    const Vec d0 = e.regs[{0, 0}];
    if (byteOffset == 0) first = d0[0];
    const uint32_t o = first + byteOffset / 4;
    EXPECT_EQ(d0, (Vec{o, o + 1, o + 2, o + 3})) << byteOffset << "\n" << run.f.Listing();
  }
}

}  // namespace
}  // namespace orv::sc::testing
