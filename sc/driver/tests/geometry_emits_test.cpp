// Emit chains of geometry shaders against the declared vertex limit, on
// hand-built linked chains (straight line); the paths that merge in phis
// come from real IL in the end-to-end test of the slice.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"
#include "sc/driver/geometry_emits.h"

namespace orv::sc::testing {
namespace {

// Each test builds one straight-line chain of ring writes, emits, cuts and kills in a single
// block, where every ordering instruction reads the one before it and the memory export in the
// exit block reads the last. Run closes the chain, runs LimitEmitChains and then
// OptimizeGeometryEmits on it, and validates the IR. The tests then count what is left in the
// block and check which instruction the export, an emit or a ring write now reads. The vertex
// limit must be set in outputFacts before Run.
constexpr uint32_t kKindMem = 49;
constexpr uint32_t kKindTemp = 0;  // R
constexpr uint32_t kReplicateX = 0x00000000;
constexpr uint32_t kFlagEmitChainUnknown = 1u << 24;

struct Chain : CfgFixture {
  Chain() {
    cfg->stage = 2;
    VregFindOrCreate(c, kKindMem, 0, 0);  // the ring and its memory export
    cfg->flags[0] |= kCfgLinkedMode;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    memoryExport = cfg->FindMemoryExport();
    // An export made here gets no source yet, though its count is already 1; Run links source 1
    // once the chain is complete.
    if (!memoryExport) {
      IrBuilder build(c);
      build.SetInsertPoint(exit);
      memoryExport = build.Create(IrOp::IrExportFloat);
      build.SetResultLocation(memoryExport, 0, kKindMem);
      build.SetWriteMask(memoryExport, kWriteX);
      memoryExport->sourceCount = 1;
      cfg->TrackInstruction(memoryExport);
    }
    top = Value();  // the ring before any vertex: no sources
  }
  Block* body = nullptr;
  IRInst* memoryExport = nullptr;
  IRInst* top = nullptr;  // the chain's last instruction

  IRInst* Value() {
    IrBuilder build(c);
    build.SetInsertPoint(body);
    const uint32_t v[1] = {0x3F800000u};
    return build.Constant(v, kValueFloat);
  }
  // An ordering instruction on the chain: its chain source is the top.
  IRInst* Add(uint32_t op) {
    IrBuilder build(c);
    build.SetInsertPoint(body);
    IRInst* inst = build.Create(op);
    build.SetResultLocation(inst, 0, kKindMem);
    build.SetWriteMask(inst, op == IrOp::IrExportRing ? kWriteAll : kWriteX);
    // The chain source comes last: a ring write or kill holds a value in source 1 and the chain in
    // source 2, while emits and cuts have the chain as their single source.
    if (op == IrOp::IrExportRing || op == IrOp::IrKillGEUint) {
      build.LinkSource(inst, 1, Value(), kIdentitySwizzle);
      build.LinkSource(inst, 2, top, 0);
      inst->sourceCount = 2;
    } else {
      build.LinkSource(inst, 1, top, 0);
      inst->sourceCount = 1;
    }
    top = inst;
    return inst;
  }
  // A ring write whose element index (source 2) is `index`.
  IRInst* IndexedRingWrite(IRInst* index) {
    IrBuilder build(c);
    build.SetInsertPoint(body);
    IRInst* inst = build.Create(IrOp::IrExportRing);
    build.SetResultLocation(inst, 0, kKindMem);
    build.SetWriteMask(inst, kWriteAll);
    build.LinkSource(inst, 1, Value(), kIdentitySwizzle);
    build.LinkSource(inst, 2, index, kReplicateX);
    // The index takes source 2, so the chain link moves to source 3, unlike in the ring writes
    // made by Add.
    build.LinkSource(inst, 3, top, 0);
    inst->sourceCount = 3;
    top = inst;
    return inst;
  }
  IRInst* Move(IRInst* from) {
    IrBuilder build(c);
    build.SetInsertPoint(body);
    IRInst* move = build.Create(IrOp::IrMovFloat, {from});
    // The decrement comes first, so the moves of one fixture write temps -101, -102 and so on, and
    // no two share a register.
    build.SetResultLocation(move, --temps, kKindTemp);
    build.SetWriteMask(move, kWriteAll);
    return move;
  }
  int32_t temps = -100;
  IRInst* Vertex() {
    Add(IrOp::IrExportRing);
    return Add(IrOp::IrEmit);
  }
  // Returns what LimitEmitChains reported; a change made by OptimizeGeometryEmits alone does not
  // show in the result.
  bool Run() {
    IrBuilder build(c);
    // The export must read the top before the passes run, since this link joins the chain to its
    // end.
    build.LinkSource(memoryExport, 1, top, 0);
    bool changed = false;
    EXPECT_EQ(c->RunArmed([&] {
      changed = LimitEmitChains(cfg);
      OptimizeGeometryEmits(cfg);
    }),
              0);
    const IrReport report = ValidateIR(*cfg);
    EXPECT_TRUE(report.Ok()) << report.Text();
    return changed;
  }
  int32_t Count(uint32_t op) const {
    int32_t n = 0;
    // An instruction counts while its in-block flag is set, so one still linked in the list
    // without the flag is skipped.
    for (IRInst* i = body->FirstInst(); i; i = body->NextInst(i))
      if ((i->flags[0] & kInstInBlock) && i->Opcode() == op) ++n;
    return n;
  }
};

TEST(GeometryEmits, EmitsPastTheLimitGoWithTheirExports) {
  // A limit of 2 keeps two of three vertices; three vertices at a limit of 3 all stay and Run
  // reports no change; a limit of 0 means no limit, so all five stay.
  const struct {
    int32_t limit, vertices, kept;
  } cases[] = {{2, 3, 2}, {1, 4, 1}, {3, 3, 3}, {0, 5, 5}};
  for (const auto& k : cases) {
    Chain f;
    f.cfg->outputFacts.maxOutputVertices = k.limit;
    std::vector<IRInst*> emits;
    for (int32_t v = 0; v < k.vertices; ++v) emits.push_back(f.Vertex());
    EXPECT_EQ(f.Run(), k.kept != k.vertices) << k.limit << "/" << k.vertices;
    EXPECT_EQ(f.Count(IrOp::IrEmit), k.kept) << k.limit;
    EXPECT_EQ(f.Count(IrOp::IrExportRing), k.kept) << k.limit;
    // The end of the chain reads the last vertex kept.
    EXPECT_EQ(f.memoryExport->GetSourceInst(1), emits[static_cast<size_t>(k.kept - 1)]) << k.limit;
    EXPECT_EQ(f.cfg->flags[0] & kFlagEmitChainUnknown, 0u);
  }
}

TEST(GeometryEmits, TrailingCutsGoAndTheLastEmitCutsNoMore) {
  Chain f;
  // Two vertices stay below the limit of 4, so the change Run reports comes from the cuts and not
  // from dropped vertices.
  f.cfg->outputFacts.maxOutputVertices = 4;
  f.Vertex();
  f.Add(IrOp::IrExportRing);
  IRInst* last = f.Add(IrOp::IrEmitThenCut);
  f.Add(IrOp::IrCut);
  f.Add(IrOp::IrCut);
  EXPECT_TRUE(f.Run());
  EXPECT_EQ(f.Count(IrOp::IrCut), 0);
  EXPECT_EQ(f.memoryExport->GetSourceInst(1), last);
  // The same instruction stays in place and only its opcode changes, from emit-then-cut to plain
  // emit.
  EXPECT_EQ(last->Opcode(), IrOp::IrEmit);
}

TEST(GeometryEmits, TheLimitKillGoesWhereNoPathReachesTheLimit) {
  for (const bool within : {true, false}) {
    Chain f;
    // The chain has two vertices, so a limit of 2 is just enough and a limit of 1 drops the
    // second.
    f.cfg->outputFacts.maxOutputVertices = within ? 2 : 1;
    f.Vertex();
    IRInst* ring = f.Add(IrOp::IrExportRing);
    f.Add(IrOp::IrKillGEUint);
    IRInst* emit = f.Add(IrOp::IrEmit);
    f.Run();
    if (within) {
      EXPECT_EQ(f.Count(IrOp::IrKillGEUint), 0);
      // The emit read the kill before; with the kill gone its chain source must be the ring write
      // ahead of it.
      EXPECT_EQ(emit->GetSourceInst(1), ring);
    } else {
      // Past the limit on every path: the vertex goes, kill and all.
      EXPECT_EQ(f.Count(IrOp::IrEmit), 1);
      EXPECT_EQ(f.Count(IrOp::IrKillGEUint), 0);
    }
  }
}

TEST(GeometryEmits, ExactCountsLetRingWritesReadTheirConstantElement) {
  enum class Index { ConstantMove, NegatedMove, MoveOfMove };
  const struct {
    int32_t limit;
    Index index;
    bool bypassed;
  } cases[] = {
      {2, Index::ConstantMove, true},   // within the limit, kill goes, exact counts
      {2, Index::NegatedMove, false},   // the move changes the value
      {2, Index::MoveOfMove, false},    // the element is not a constant
      {0, Index::ConstantMove, false},  // no limit: nothing changes
  };
  for (const auto& k : cases) {
    Chain f;
    f.cfg->outputFacts.maxOutputVertices = k.limit;
    f.Vertex();
    const uint32_t three[1] = {3};
    IRInst* constant = [&] {
      IrBuilder build(f.c);
      build.SetInsertPoint(f.body);
      return build.Constant(three, kValueInt);
    }();
    // For MoveOfMove the ring write reads the outer move, whose source is the inner move and not
    // the constant.
    IRInst* move = f.Move(k.index == Index::MoveOfMove ? f.Move(constant) : constant);
    if (k.index == Index::NegatedMove) move->SetOperandNeg(1, true);
    IRInst* ring = f.IndexedRingWrite(move);
    f.Add(IrOp::IrKillGEUint);
    f.Add(IrOp::IrEmit);
    f.Run();
    IRInst* element = ring->GetSourceInst(2);
    if (k.bypassed) {
      EXPECT_EQ(element, constant) << k.limit;
      EXPECT_EQ(ring->GetOperandSwizzle(2), kReplicateX);
    } else {
      EXPECT_NE(element, constant) << k.limit << " " << static_cast<int>(k.index);
    }
  }
}

TEST(GeometryEmits, LongChainsNeedNoDeepStack) {
  Chain f;
  // This makes 40000 chained instructions, so a walk that recursed once per link would need as
  // many stack frames; 18976 vertices have to go.
  const int32_t vertices = 20000;
  f.cfg->outputFacts.maxOutputVertices = 1024;
  for (int32_t v = 0; v < vertices; ++v) f.Vertex();
  EXPECT_TRUE(f.Run());
  EXPECT_EQ(f.Count(IrOp::IrEmit), 1024);
}

}  // namespace
}  // namespace orv::sc::testing
