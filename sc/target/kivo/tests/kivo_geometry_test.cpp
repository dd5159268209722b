// Geometry shaders on Kivo: ring addressing and stream tagging after
// translation (register form), and the classification before assembly
// (linked form). The IR is built by hand; the validator runs after each pass.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/kivo_passes.h"
#include "sc/target/kivo/tests/kivo_fixture.h"

namespace orv::sc::testing {
namespace {

void ExpectValidGeometry(CFG* cfg, const char* step) {
  const IrReport report = ValidateIR(*cfg);
  EXPECT_TRUE(report.Ok()) << step << ": " << report.Text();
}

bool PlacedInGeometry(const IRInst* inst) { return inst->flags[0] & kInstInBlock; }

struct GeometryRig : KivoFixture {
  GeometryRig() {
    MakeCfg(2);
    body = cfg->NextBlock(cfg->entry);
    ring = VregFindOrCreate(c, kKindMem, 0, 0);  // the ring and its memory export
    memoryExport = cfg->FindMemoryExport();
  }
  Block* body = nullptr;
  VRegInfo* ring = nullptr;
  IRInst* memoryExport = nullptr;

  // Register form, as the translation leaves it: value, [address,] ring.
  IRInst* RingExport(Block* b, uint32_t slot, bool withAddress) {
    IrBuilder build(c);
    build.SetInsertPoint(b);
    VRegInfo* value = FreshTemporary(c);
    IRInst* def = build.Create(IrOp::IrMovFloat);
    build.SetResult(def, value, kWriteAll);
    Literal(build, def, {kValueFloat, 0x3F800000});
    VRegInfo* address = nullptr;
    if (withAddress) {
      address = FreshTemporary(c);
      IRInst* a = build.Create(IrOp::IrMovFloat);
      build.SetResult(a, address, kWriteX);
      Literal(build, a, {kValueInt, 4});
    }
    IRInst* out = build.Create(IrOp::IrExportRing);
    build.SetResult(out, ring, kWriteAll);
    out->OpWord(kWordExportRingSlot) = slot;
    build.SetSourceReg(out, 1, {value, kIdentitySwizzle});
    uint32_t next = 2;
    if (address) build.SetSourceReg(out, next++, {address, 0});
    build.SetSourceReg(out, next, {ring, 0});
    out->sourceCount = static_cast<int32_t>(next);
    return out;
  }
  static void Literal(IrBuilder& build, IRInst* inst, TypedValue v) {
    const TypedValue values[4] = {v, v, v, v};
    build.SetSourceLiteral(inst, 1, values);
  }
  IRInst* Emit(Block* b, uint32_t stream, uint32_t op = IrOp::IrEmit) {
    IrBuilder build(c);
    build.SetInsertPoint(b);
    IRInst* e = build.Create(op, ring, kWriteX, {{ring, 0}});
    e->OpWord(kWordOutputStream) = stream;
    return e;
  }
  int32_t Finish() { return c->RunArmed([&] { Chip()->FinishStageTranslation(2, c); }); }
  std::vector<IRInst*> Placed(uint32_t op) const {
    std::vector<IRInst*> found;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if ((i->flags[0] & kInstInBlock) && i->Opcode() == op) found.push_back(i);
    return found;
  }
};

const IRInst* Next(const IRInst* inst) { return inst->block->NextInst(inst); }
const IRInst* Prev(const IRInst* inst) {
  const IRInst* before = nullptr;
  for (IRInst* i = inst->block->FirstInst(); i && i != inst; i = inst->block->NextInst(i)) before = i;
  return before;
}

TEST(KivoGeometry, RingAddressesFollowOneCounterPerStream) {
  for (const bool limited : {false, true}) {
    GeometryRig r;
    r.Chip()->highestExportRegister = 2;  // three exports a vertex
    r.cfg->outputFacts.maxOutputVertices = 4;
    if (limited) r.cfg->SetFlag(18);
    IRInst* plain = r.RingExport(r.body, 0, false);
    IRInst* addressed = r.RingExport(r.body, 1, true);
    IRInst* emit = r.Emit(r.body, 0);
    ASSERT_EQ(r.Finish(), 0) << limited;
    ExpectValidGeometry(r.cfg, "FinishStageTranslation");
    // The counter starts at 0 in the entry block.
    const IRInst* start = nullptr;
    for (IRInst* i = r.cfg->entry->FirstInst(); i; i = r.cfg->entry->NextInst(i))
      if (i->Opcode() == IrOp::IrMovFloat) start = i;
    ASSERT_NE(start, nullptr);
    VRegInfo* counter = start->ops[0].reg;
    EXPECT_EQ(start->GetWriteMask(), kWriteX);
    // One source: the counter becomes the address, the ring stays last.
    ASSERT_EQ(plain->sourceCount, 3);
    EXPECT_EQ(plain->ops[2].reg, counter);
    EXPECT_EQ(plain->ops[3].reg, r.ring);
    // An address: the counter is added to it first.
    const IRInst* add = Prev(addressed);
    ASSERT_EQ(add->Opcode(), IrOp::IrAddInt);
    EXPECT_EQ(add->ops[0].reg, addressed->ops[2].reg);
    EXPECT_EQ(add->ops[2].reg, counter);
    // Each emit advances the counter by the vertex size.
    const IRInst* step = Next(emit);
    ASSERT_EQ(step->Opcode(), IrOp::IrAddInt);
    EXPECT_EQ(step->ops[0].reg, counter);
    EXPECT_EQ(step->ops[1].reg, counter);
    const IRInst* kill = Prev(emit);
    EXPECT_EQ(kill->Opcode() == IrOp::IrKillGEUint, limited);
    if (limited) {
      EXPECT_EQ(kill->ops[0].reg, r.ring);
      EXPECT_EQ(kill->ops[1].reg, counter);
    }
  }
}

TEST(KivoGeometry, AStreamWithoutCounterFailsTheCompile) {
  GeometryRig r;
  r.RingExport(r.body, 0, false);
  r.Emit(r.body, 1);
  EXPECT_EQ(r.Finish(), 13);
}

// A family member whose streams share one ring: under option 183 the count
// of emitted vertices goes to UAV 0 at the exit, which is then in use;
// without a UAV table there is nowhere to put it.
struct SharedRingKivo final : Kivo {
  using Kivo::Kivo;
  int32_t GetRingItemSize(Compiler*) override { return -1; }
};

TEST(KivoGeometry, SharedRingCountsEmitsIntoUavZero) {
  for (const bool table : {true, false}) {
    GeometryRig r;
    CfgUavRecord records[2] = {};
    if (table) {
      r.cfg->uavs = records;
      r.cfg->uavCount = 2;
    }
    r.RingExport(r.body, 0, false);
    IRInst* emit = r.Emit(r.body, 0);
    alignas(SharedRingKivo) static unsigned char storage[sizeof(SharedRingKivo)];
    auto* chip = new (storage) SharedRingKivo(r.c, 3, nullptr);
    HwLimits* saved = r.c->chip;
    r.c->chip = chip;
    SetOption(r.c, Option::MultistreamPrimcountWorkaround);
    const int32_t status = r.c->RunArmed([&] { chip->BuildGeometryRing(r.c); });
    r.c->chip = saved;
    chip->~SharedRingKivo();
    if (!table) {
      EXPECT_EQ(status, 13);
      continue;
    }
    ASSERT_EQ(status, 0);
    ExpectValidGeometry(r.cfg, "BuildGeometryRing");
    // The shared count rises after the emit.
    const IRInst* count = Next(emit);
    ASSERT_EQ(count->Opcode(), IrOp::IrAddInt);
    const IRInst* store = nullptr;
    for (IRInst* i = r.cfg->exit->FirstInst(); i; i = r.cfg->exit->NextInst(i))
      if (i->Opcode() == IrOp::IrUavStore) store = i;
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->block, r.cfg->exit);
    EXPECT_EQ(store->ops[0].kind, 96u);
    EXPECT_EQ(store->ops[0].number, 0);
    EXPECT_EQ(store->OpWord(9), 0u);
    EXPECT_EQ(store->ops[1].reg, count->ops[0].reg);
    EXPECT_EQ(store->GetOperandSwizzle(1), 0u);
    EXPECT_EQ(records[0].kind, 1);
    r.cfg->uavs = nullptr;
  }
}

// The family keeps one stream: an output declared after `dcl_stream 0` is
// an output of the shader (a descriptor, the ring's vertex size); outputs
// of the other streams have no place.
TEST(KivoGeometry, OutputsOfStreamZeroAreDeclared) {
  GeometryRig r;
  r.Chip()->exportCount = 0;
  r.Chip()->RecordOutputUse(0, 5, 2, 0xf, r.c);
  r.Chip()->RecordOutputUse(1, 5, 3, 0xf, r.c);
  EXPECT_EQ(r.Chip()->exportCount, 1);
  EXPECT_EQ(r.Chip()->exports[0].kind, 5);
  EXPECT_EQ(r.Chip()->exports[0].registerBytes[0], 2u);
  EXPECT_EQ(r.Chip()->GetExportCount(), 3);
  EXPECT_EQ(r.Chip()->GetStreamExportCount(0, r.c), 3);
}

TEST(KivoGeometry, RingExportsTakeTheStreamOfTheEmitThatSendsThem) {
  for (const bool laterEmit : {true, false}) {
    GeometryRig r;
    r.cfg->SetFlag(28);
    Block* second = NewBlock<Block>(r.c);
    r.cfg->InsertBlockAfter(r.body, second);
    RemoveEdge(r.body, r.cfg->exit);
    AddEdge(r.body, second);
    AddEdge(second, r.cfg->exit);
    IRInst* a = r.RingExport(r.body, 0, false);
    IRInst* e0 = r.Emit(r.body, 0);
    IRInst* b = r.RingExport(r.body, 1, false);
    IRInst* e1 = r.Emit(r.body, 1);  // this chip keeps one stream: no slot is written by stream 1
    IRInst* tail = r.RingExport(r.body, 2, false);
    if (laterEmit) r.Emit(second, 0);
    ASSERT_EQ(r.c->RunArmed([&] { r.Chip()->TagRingExportStreams(r.c); }), 0);
    ExpectValidGeometry(r.cfg, "TagRingExportStreams");
    EXPECT_TRUE(PlacedInGeometry(a));
    EXPECT_EQ(a->OpWord(kWordOutputStream), e0->OpWord(kWordOutputStream));
    EXPECT_FALSE(PlacedInGeometry(b)) << "stream " << e1->OpWord(kWordOutputStream) << " does not write it";
    // After the block's last emit: the emit the next blocks reach, or none.
    EXPECT_EQ(PlacedInGeometry(tail), laterEmit);
  }
}

// ---- Classification (linked form) ----

struct Vertex {
  std::vector<IRInst*> exports;
};

struct Classifier : GeometryRig {
  Classifier() { cfg->flags[0] |= kCfgLinkedMode; }
  IRInst* chain = nullptr;  // the last instruction of the ordering chain

  IRInst* Value(uint32_t bits) {
    IrBuilder build(c);
    build.SetInsertPoint(body);
    const uint32_t v[1] = {bits};
    return build.Constant(v, kValueFloat);
  }
  // A vertex: ring exports of (slot, value), then its emit.
  IRInst* AddVertex(std::initializer_list<std::pair<uint32_t, IRInst*>> outputs) {
    IrBuilder build(c);
    build.SetInsertPoint(body);
    for (const auto& [slot, value] : outputs) {
      IRInst* out = build.Create(IrOp::IrExportRing);
      build.SetResultLocation(out, 0, kKindMem);
      build.SetWriteMask(out, kWriteAll);
      out->OpWord(kWordExportRingSlot) = slot;
      build.LinkSource(out, 1, value, kIdentitySwizzle);
      build.LinkSource(out, 2, chain, 0);
      out->sourceCount = 2;
      chain = out;
    }
    IRInst* e = build.Create(IrOp::IrEmit);
    build.SetResultLocation(e, 0, kKindMem);
    build.SetWriteMask(e, kWriteX);
    build.LinkSource(e, 1, chain, 0);
    e->sourceCount = 1;
    chain = e;
    return e;
  }
  void Close() {
    IrBuilder build(c);
    build.LinkSource(memoryExport, 1, chain, 0);
  }
  int32_t Classify() {
    Close();
    return c->RunArmed([&] { Chip()->FinishGeometryShader(cfg, c); });
  }
};

TEST(KivoGeometry, ClassificationByPrimitiveAndVertexGroups) {
  const struct {
    const char* name;
    int32_t inputPrimitive, outputTopology, vertices;
    bool sameValues;
    int32_t exportRegisters;
    int32_t reasons, mode;
  } cases[] = {
      // Points in, a quad (4-vertex strip) out, no chain reads the point's own input.
      {"point to quad", 0, 2, 4, false, 1, 0, 0x18},
      {"point to quad, 17 exports", 0, 2, 4, false, 17, 0x400, 0},
      {"single vertex", 0, 0, 1, true, 1, 0, 0x12},
      {"lines, equal vertices", 1, 1, 2, true, 1, 0, 0x12},
      {"lines, different vertices", 1, 1, 2, false, 1, 0x10, 0},
      {"triangles in, two vertices", 2, 2, 2, true, 1, 0x4, 0},
      {"six vertices", 0, 2, 6, true, 1, 0x4, 0},
  };
  for (const auto& k : cases) {
    Classifier r;
    r.cfg->inputPrimitive = k.inputPrimitive;
    r.cfg->streamTopology[0] = k.outputTopology;
    r.Chip()->highestExportRegister = k.exportRegisters - 1;
    for (int32_t v = 0; v < k.vertices; ++v) {
      // Equal values through separate definitions: the chains are compared.
      IRInst* value = r.Value(k.sameValues ? 0x3F800000u : 0x3F800000u + static_cast<uint32_t>(v));
      r.AddVertex({{0, value}});
    }
    ASSERT_EQ(r.Classify(), 0) << k.name;
    ExpectValidGeometry(r.cfg, k.name);
    EXPECT_EQ(r.Chip()->geometryWord, k.reasons) << k.name;
    EXPECT_EQ(r.Chip()->geometryFlags, k.mode) << k.name;
  }
}

TEST(KivoGeometry, ChainsThatBreakTheGroupShapeSetReasonTwo) {
  // A ring export after the last emit: it belongs to no vertex.
  Classifier r;
  r.cfg->inputPrimitive = 1;
  r.cfg->streamTopology[0] = 1;
  IRInst* value = r.Value(0);
  r.AddVertex({{0, value}});
  r.AddVertex({{0, value}});
  IrBuilder build(r.c);
  build.SetInsertPoint(r.body);
  IRInst* stray = build.Create(IrOp::IrExportRing);
  build.SetResultLocation(stray, 0, kKindMem);
  build.LinkSource(stray, 1, value, kIdentitySwizzle);
  build.LinkSource(stray, 2, r.chain, 0);
  stray->sourceCount = 2;
  r.chain = stray;
  ASSERT_EQ(r.Classify(), 0);
  EXPECT_EQ(r.Chip()->geometryWord & 0x2, 0x2);
}

TEST(KivoGeometry, InputsReadAlikeByEveryVertexGoToTheBitQueue) {
  for (const bool single : {false, true}) {
    Classifier r;
    r.cfg->inputPrimitive = single ? 0 : 1;
    r.cfg->streamTopology[0] = single ? 0 : 1;
    IrBuilder build(r.c);
    build.SetInsertPoint(r.body);
    IRInst* address = r.Value(0);
    IRInst* fetch = build.Create(IrOp::IrFetchVertex);
    build.SetResultLocation(fetch, -1, 0);
    build.LinkSource(fetch, 1, address, 0);
    fetch->sourceCount = 1;
    r.c->EnsureArena(1);
    r.cfg->inputInsts = ArenaVectorNew(r.c->arenas[1]);
    ArenaVectorPush(r.cfg->inputInsts, reinterpret_cast<Slot>(r.Value(0)));  // input 0: not read
    ArenaVectorPush(r.cfg->inputInsts, reinterpret_cast<Slot>(fetch));       // input 1
    for (int32_t v = 0; v < (single ? 1 : 2); ++v) r.AddVertex({{0, fetch}});
    r.Chip()->deferredBits = 0;
    ASSERT_EQ(r.Classify(), 0);
    EXPECT_EQ(r.Chip()->geometryWord, 0);
    EXPECT_EQ(r.Chip()->geometryFlags, single ? 0x12 : 4);
    EXPECT_EQ(r.Chip()->deferredBits, single ? 0u : 2u);
  }
}

TEST(KivoGeometry, EquivalenceOfDeepSharedChainsIsBounded) {
  // Two vertices whose values are equal chains of x + x over their own
  // constants. Shallow ones are proved equal; proving deep ones walks every
  // path of the DAG, so the test gives up and the shader takes the general
  // form.
  for (const auto& [depth, reasons] : {std::pair{3, 0}, std::pair{60, 0x10}}) {
    Classifier r;
    r.cfg->inputPrimitive = 1;
    r.cfg->streamTopology[0] = 1;
    IrBuilder build(r.c);
    build.SetInsertPoint(r.body);
    std::vector<IRInst*> tops;
    for (int32_t v = 0; v < 2; ++v) {
      IRInst* x = r.Value(0x3F800000u);
      for (int32_t d = 0; d < depth; ++d) {
        IRInst* sum = build.Create(IrOp::IrAddFloat, {x, x});
        build.SetWriteMask(sum, kWriteAll);
        x = sum;
      }
      tops.push_back(x);
    }
    r.AddVertex({{0, tops[0]}});
    r.AddVertex({{0, tops[1]}});
    ASSERT_EQ(r.Classify(), 0) << depth;
    EXPECT_EQ(r.Chip()->geometryWord, reasons) << depth;
  }
}

}  // namespace
}  // namespace orv::sc::testing
