// The optimisation driver: which slots run under which options, and the
// passes of its own.
#include "sc/opt/optimize_cfg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/core/options.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// The slots log their names; the value numbering and OSR answers are set
// per case.
std::vector<std::string> g_log;
int32_t g_osrRewrites = 0;
bool g_idvChanged = false;
bool g_unrolled = false;

OptimizerSlots LoggingSlots() {
  OptimizerSlots s;
#define ORV_LOG_SLOT(name) s.name = [](CFG*) { g_log.push_back(#name); }
  ORV_LOG_SLOT(removeRedundantPhis);
  ORV_LOG_SLOT(mergeUavLoads);
  ORV_LOG_SLOT(mergeUavStores);
  ORV_LOG_SLOT(removeOverwrittenStores);
  ORV_LOG_SLOT(peepholeWalk);
  ORV_LOG_SLOT(optimizeIfConstructs);
  ORV_LOG_SLOT(removeUnexecutedBlocks);
  ORV_LOG_SLOT(dropUnusedScratchInit);
  ORV_LOG_SLOT(narrowSourceDefinitions);
  ORV_LOG_SLOT(orderInterpolantLoads);
  ORV_LOG_SLOT(simplifyDataflow);
  ORV_LOG_SLOT(runSccGcm);
#undef ORV_LOG_SLOT
  s.sccBlk = [](CFG*, bool loop) {
    g_log.push_back(loop ? "sccBlkLoop" : "sccBlk");
    return true;
  };
  s.osr = [](CFG*) {
    g_log.push_back("osr");
    return g_osrRewrites;
  };
  s.runInductionVariables = [](CFG*) {
    g_log.push_back("idv");
    return g_idvChanged;
  };
  s.unrollLoops = [](CFG*) {
    g_log.push_back("unroll");
    return g_unrolled;
  };
  return s;
}

std::string Joined() {
  std::string out;
  for (const std::string& s : g_log) out += (out.empty() ? "" : " ") + s;
  return out;
}

struct OneBlock : OptFixture {
  Block* body;
  OneBlock() {
    cfg->flags[0] |= kCfgKeepExitEdges;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    build.SetInsertPoint(body);
    IRInst* k = Const(1);
    IRInst* x = build.Create(IrOp::IrMulFloat, {k, k});
    Keep(build.Create(IrOp::IrExportFloat, {x}));
    for (Option o : {Option::ConvertIfs, Option::SecondValueNumbering, Option::RemoveTrivialPhis,
                     Option::RemoveOverwrittenStores, Option::InductionVariables, Option::ForceLoopTransforms,
                     Option::LoopValueNumbering, Option::IfConversion, Option::PackInputDeclarations})
      SetOption(c, o, false);
  }
};

TEST(OptimizeCFG, OptionsPickTheSlotsInOrder) {
  const struct {
    std::vector<Option> on;
    int32_t osr;
    bool idv, unrolled;
    const char* expected;
  } cases[] = {
      // Option 16 off: still OSR and the closing steps.
      {{}, 0, false, false, "osr simplifyDataflow runSccGcm"},
      {{Option::ConvertIfs}, 0, false, false,
       "sccBlk mergeUavLoads mergeUavStores peepholeWalk optimizeIfConstructs osr simplifyDataflow runSccGcm"},
      {{Option::ConvertIfs, Option::SecondValueNumbering, Option::RemoveTrivialPhis, Option::RemoveOverwrittenStores},
       0, false, false,
       "sccBlk sccBlk removeRedundantPhis mergeUavLoads mergeUavStores removeOverwrittenStores peepholeWalk "
       "optimizeIfConstructs osr simplifyDataflow runSccGcm"},
      // OSR re-runs value numbering only after a rewrite.
      {{}, 2, false, false, "osr sccBlk simplifyDataflow runSccGcm"},
      // Induction variables changing nothing, no forced transforms: no unrolling.
      {{Option::InductionVariables}, 0, false, false, "idv osr simplifyDataflow runSccGcm"},
      {{Option::InductionVariables, Option::ForceLoopTransforms}, 0, false, false,
       "idv osr unroll simplifyDataflow runSccGcm"},
      {{Option::InductionVariables, Option::LoopValueNumbering}, 0, true, true,
       "idv osr unroll sccBlkLoop removeUnexecutedBlocks dropUnusedScratchInit narrowSourceDefinitions "
       "mergeUavStores mergeUavLoads simplifyDataflow runSccGcm"},
      {{Option::PackInputDeclarations}, 0, false, false, "osr orderInterpolantLoads simplifyDataflow runSccGcm"},
  };
  for (const auto& row : cases) {
    OneBlock f;
    for (Option o : row.on) SetOption(f.c, o);
    g_log.clear();
    g_osrRewrites = row.osr;
    g_idvChanged = row.idv;
    g_unrolled = row.unrolled;
    const std::string before = f.Listing();
    OptimizeCFG(f.cfg, LoggingSlots());
    EXPECT_EQ(Joined(), row.expected);
    // The logging slots change nothing: the one-block shader stays as it was.
    EXPECT_EQ(f.Listing(), before);
    EXPECT_FALSE(f.cfg->flags[0] & kCfgUseLists);
    EXPECT_EQ(f.c->tempArena, nullptr);
    f.ExpectValid();
  }
}

TEST(OptimizeCFG, EmptySlotsLeaveAOneBlockShaderValid) {
  OneBlock f;
  for (Option o : {Option::ConvertIfs, Option::InductionVariables, Option::IfConversion, Option::RemoveTrivialPhis})
    SetOption(f.c, o);
  const std::string before = f.Listing();
  OptimizeCFG(f.cfg);
  EXPECT_EQ(f.Listing(), before);
  f.ExpectValid();
}

// A while loop with breaks: header -> skip -> r on its exit edge, and the
// break reaching r as well; r holds one phi per value carried out.
struct WhileLoop : OptFixture {
  LoopHeader* header;
  Block* skip;
  Block* r;
  BreakBlock* brk = nullptr;
  std::vector<IRInst*> phis;
  IRInst* phi;
  IRInst *a, *b;
  explicit WhileLoop(bool withBreak, bool extraBeforePhi = false, int32_t phiCount = 1) {
    header = Linked<LoopHeader>();
    header->isWhile = 1;
    Block* body = Plain();
    skip = Plain();
    r = Plain();
    AddEdge(entry, header);
    AddEdge(header, body);
    AddEdge(header, skip);
    AddEdge(skip, r);
    if (withBreak) {
      brk = NewBlock<BreakBlock>(c, header, 0);
      cfg->InsertBlockBefore(skip, brk);
      AddEdge(body, brk);
      AddEdge(brk, r);
    } else {
      AddEdge(body, r);
    }
    AddEdge(r, exit);
    build.SetInsertPoint(entry);
    a = Const(1);
    b = Const(1);
    build.SetInsertPoint(r);
    if (extraBeforePhi) build.Create(IrOp::IrMovFloat, {a});
    for (int32_t i = 0; i < phiCount; ++i) {
      IRInst* p = build.Create(IrOp::IrPhi);
      build.SetResultLocation(p, 5 + i, 0);
      build.AppendSource(p, b);
      build.AppendSource(p, a);
      phis.push_back(p);
    }
    phi = phis.front();
    for (IRInst* p : phis) Keep(build.Create(IrOp::IrExportFloat, {p}));
  }
};

TEST(RemoveWhileLoopSkipEdges, SkipEdgeGoesAndEveryPhiBecomesACopy) {
  // Several values carried out of one loop: the copy made of the first phi
  // must not keep the ones below it phis (left with one source in a block of
  // one predecessor, nothing would write their registers).
  for (int32_t count : {1, 3}) {
    WhileLoop f(true, false, count);
    RemoveWhileLoopSkipEdges(f.cfg);
    EXPECT_EQ(f.header->NumSuccessors(), 1u);
    EXPECT_EQ(f.r->NumPredecessors(), 1u);
    for (IRInst* p : f.phis) {
      EXPECT_EQ(p->sourceCount, 1) << count;
      EXPECT_EQ(p->Opcode(), uint32_t{IrOp::IrMovFloat}) << count;
    }
    f.ExpectValid();
  }
}

TEST(RemoveWhileLoopSkipEdges, LoopsLeftAlone) {
  {
    WhileLoop f(false);  // no break
    RemoveWhileLoopSkipEdges(f.cfg);
    EXPECT_EQ(f.header->NumSuccessors(), 2u);
  }
  {
    WhileLoop f(true);
    // The skip block holds code: it is not a bare edge.
    f.build.SetInsertPoint(f.skip);
    f.build.Create(IrOp::IrMovFloat, {f.a});
    RemoveWhileLoopSkipEdges(f.cfg);
    EXPECT_EQ(f.header->NumSuccessors(), 2u);
    f.ExpectValid();
  }
  {
    // A phi below a non-phi stays a phi, though its operand goes.
    WhileLoop f(true, true);
    RemoveWhileLoopSkipEdges(f.cfg);
    EXPECT_EQ(f.phi->Opcode(), uint32_t{IrOp::IrPhi});
    EXPECT_EQ(f.phi->sourceCount, 1);
  }
}

}  // namespace
}  // namespace orv::sc::testing
