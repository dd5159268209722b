// Scratch-array promotion after allocation: constant-offset arrays become
// register moves (run before and after in the wave runner), arrays with an
// atomic, byte, 64-bit, indexed or out-of-range access stay, register
// offsets become a compare-and-select chain or read_array by size, the
// smaller of two arrays that do not both fit is placed, table sizes whose
// 32-bit product or sum would wrap are not placed.
#include <gtest/gtest.h>

#include <string>

#include "sc/core/tests/test_chip.h"
#include "sc/sv/regalloc/sc_scratch_promotion.h"
#include "sc/sv/regalloc/tests/sc_regalloc_fixture.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/tests/sc_wave_interpreter.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;
using K = SCOperandKind;

SCOperand* Out(SCInst* i) { return i->GetDstOperand(0); }

int32_t Ops(SCCFG* cfg, O op) {
  int32_t count = 0;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    for (SCInst* i = static_cast<SCBlock*>(n)->FirstInst(); i; i = SCBlock::Next(i)) count += i->opcode == op;
  }
  return count;
}

// One scratch array of the stage: its record, its first state and the
// current state as accesses chain through it.
struct Array {
  int32_t id = 0;
  SCOperand* state = nullptr;
};

struct ScratchProgram {
  ProgramBuilder p;
  bool lowered = false;
  ScratchProgram() {
    SetOption(p.f.C(), Option::RegisterSpilling, true);
    p.f.compiler.scShaderInfo = MakeSCShaderInfo(p.f.C(), 0);
  }
  Array NewArray(uint32_t count, uint32_t dwords) {
    Array a;
    a.id = static_cast<int32_t>(p.f.compiler.scShaderInfo->AddScratchArray(count, dwords));
    SCInst* init = p.f.New(O::init_opnd);
    init->SetDstReg(p.f.C(), 0, K::MemScratch, a.id, 4);
    a.state = Out(p.Emit(init));
    return a;
  }
  uint32_t Base(const Array& a) const { return p.f.compiler.scShaderInfo->ScratchRecordAt(static_cast<uint32_t>(a.id))->offsetDwords; }
  SCInstMemBuf* Store(Array* a, int32_t element, SCOperand* value, O op = O::buffer_store_dword, SCOperand* address = nullptr) {
    auto* s = static_cast<SCInstMemBuf*>(p.f.New(op));
    s->SetDstReg(p.f.C(), 0, K::MemScratch, a->id, 4);
    s->offen = address ? 1 : 0;
    s->offset = static_cast<int32_t>(4 * (Base(*a) + static_cast<uint32_t>(element)));
    if (address) {
      s->SetSrcOperand(0, address, p.f.C());
    } else {
      s->SetSrcImmed(0, 0, p.f.C());
    }
    s->SetSrcOperand(1, value, p.f.C());
    s->SetSrcImmed(2, 0, p.f.C());
    s->SetSrcImmed(3, 0, p.f.C());
    s->SetSrcOperand(4, a->state, p.f.C());
    p.Emit(s);
    a->state = Out(s);
    return s;
  }
  SCInstMemBuf* Load(const Array& a, int32_t element, O op = O::buffer_load_dword, SCOperand* address = nullptr) {
    auto* l = static_cast<SCInstMemBuf*>(p.f.Def(K::VirtualVector, op));
    if (op == O::buffer_load_dwordx2) l->GetDstOperand(0)->size = 8;
    l->offen = address ? 1 : 0;
    l->offset = static_cast<int32_t>(4 * (Base(a) + static_cast<uint32_t>(element)));
    if (address) {
      l->SetSrcOperand(0, address, p.f.C());
    } else {
      l->SetSrcImmed(0, 0, p.f.C());
    }
    l->SetSrcImmed(1, 0, p.f.C());
    l->SetSrcImmed(2, 0, p.f.C());
    l->SetSrcOperand(3, a.state, p.f.C());
    p.Emit(l);
    return l;
  }
  // Element k holds lane * (k + 1).
  void Fill(Array* a, int32_t elements) {
    for (int32_t k = 0; k < elements; ++k) {
      Store(a, k, Out(p.Vec(O::v_mul_f32, {Out(p.laneFloat), nullptr}, {static_cast<float>(k + 1)})));
    }
  }
  // Lowers (unless done), allocates with ample registers, then promotes.
  bool AllocateAndPromote(uint32_t vectorLimit = 256) {
    if (!lowered) LowerToWaveForm(p);
    LimitTarget target(p.f.C(), 104, vectorLimit);
    p.f.compiler.scTargetInfo = &target;
    SCAllocationSummary summary;
    SCRunRegisterAllocation(p.f.C(), p.cfg, &summary);
    const bool result = SCRunScratchPromotion(p.f.C(), p.cfg, {summary.highestUsed[0], summary.highestUsed[1], summary.spillArray});
    p.f.compiler.scTargetInfo = nullptr;
    return result;
  }
};

LaneWords PromotionLanes() {
  LaneWords lanes{};
  for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = static_cast<uint64_t>(l + 2);
  return lanes;
}

TEST(SCScratchPromotion, ConstantOffsetArraysBecomeRegisterMoves) {
  ScratchProgram s;
  Array a = s.NewArray(4, 1);
  s.Fill(&a, 4);
  // Element 2 written again, then every element read.
  s.Store(&a, 2, Out(s.p.Vec(O::v_add_f32, {Out(s.p.laneFloat), nullptr}, {100.0f})));
  std::vector<SCOperand*> reads;
  for (int32_t k = 3; k >= 0; --k) reads.push_back(Out(s.Load(a, k)));
  s.p.Export(0, reads);
  s.p.Finish();
  LowerToWaveForm(s.p);
  s.lowered = true;
  SCWaveInterpreter before(s.p.cfg);
  before.SetInput(s.p.laneInput->GetDstOperand(0), PromotionLanes());
  ASSERT_TRUE(before.RunWave()) << before.Error();
  ASSERT_TRUE(s.AllocateAndPromote());
  EXPECT_EQ(Ops(s.p.cfg, O::buffer_load_dword), 0);
  EXPECT_EQ(Ops(s.p.cfg, O::buffer_store_dword), 0);
  EXPECT_EQ(s.p.f.compiler.scShaderInfo->ScratchRecordCount(), 0u);
  std::string problem;
  EXPECT_TRUE(SCValidateProgram(s.p.cfg, &problem)) << problem;
  SCWaveInterpreter after(s.p.cfg);
  after.UsePhysicalFiles();
  after.SetInput(s.p.laneInput->GetDstOperand(0), PromotionLanes());
  ASSERT_TRUE(after.RunWave()) << after.Error() << "\n" << SCListProgram(s.p.cfg);
  EXPECT_TRUE(after.Exports() == before.Exports()) << SCListProgram(s.p.cfg);
  // The array sits above the registers in use and the two temporaries.
  EXPECT_GE(s.p.f.compiler.scShaderInfo->vectorRegisterCount, 4u);
}

TEST(SCScratchPromotion, ArraysWithOtherAccessesStayInScratch) {
  struct Row {
    const char* name;
    O op;
    int32_t element;  // of a 4-element array
    bool indexed;
  };
  static const Row kRows[] = {
      {"an atomic", O::buffer_atomic_add, 1, false},
      {"a byte load", O::buffer_load_ubyte, 1, false},
      {"a 64-bit load", O::buffer_load_dwordx2, 1, false},
      {"an offset past the array", O::buffer_load_dword, 4, false},
      {"the index flag", O::buffer_load_dword, 1, true},
  };
  for (const Row& row : kRows) {
    ScratchProgram s;
    Array a = s.NewArray(4, 1);
    s.Fill(&a, 4);
    SCOperand* read = nullptr;
    if (row.op == O::buffer_atomic_add) {
      SCInstMemBuf* atomic = s.Store(&a, row.element, Out(s.p.laneFloat), O::buffer_atomic_add);
      read = Out(s.Load(a, 0));
      (void)atomic;
    } else {
      SCInstMemBuf* l = s.Load(a, row.element, row.op);
      l->idxen = row.indexed ? 1 : 0;
      read = Out(l);
    }
    SCInst* use = s.p.f.Def(K::VirtualVector, O::v_mov_b32);
    use->SetSrcOperandPart(0, read, 0, 4, s.p.f.C());
    s.p.Export(0, {Out(s.p.Emit(use))});
    s.p.Finish();
    EXPECT_FALSE(s.AllocateAndPromote()) << row.name;
    EXPECT_GT(Ops(s.p.cfg, O::buffer_store_dword), 0) << row.name;
    EXPECT_EQ(s.p.f.compiler.scShaderInfo->ScratchRecordCount(), 1u) << row.name;
  }
}

// Register offsets: a vec4 array (S = 16) read through a shift by 4 (k = 2)
// takes a four-step compare-and-select chain; with 5 elements (S = 20),
// read_array with M0 untouched (unused) and EXEC saved around it.
TEST(SCScratchPromotion, RegisterOffsetsSelectOrReadArrayBySize) {
  for (const uint32_t elements : {4u, 5u}) {
    ScratchProgram s;
    Array a = s.NewArray(elements, 4);
    s.Fill(&a, static_cast<int32_t>(4 * elements));
    SCInst* shift = s.p.f.Def(K::VirtualVector, O::v_lshlrev_b32);
    shift->SetSrcImmed(0, 4, s.p.f.C());
    shift->SetSrcOperand(1, s.p.laneInput->GetDstOperand(0), s.p.f.C());
    s.p.Emit(shift);
    SCInstMemBuf* load = s.Load(a, 0, O::buffer_load_dword, Out(shift));
    s.p.Export(0, {Out(load)});
    s.p.Finish();
    ASSERT_TRUE(s.AllocateAndPromote()) << elements;
    EXPECT_EQ(Ops(s.p.cfg, O::buffer_load_dword), 0) << elements;
    if (elements == 4) {
      EXPECT_EQ(Ops(s.p.cfg, O::v_cmp_i32), 4);
      EXPECT_EQ(Ops(s.p.cfg, O::v_cndmask_b32), 4);
      EXPECT_EQ(Ops(s.p.cfg, O::read_array), 0);
    } else {
      EXPECT_EQ(Ops(s.p.cfg, O::read_array), 1);
      EXPECT_EQ(Ops(s.p.cfg, O::v_cmp_i32), 0);
    }
    std::string problem;
    EXPECT_TRUE(SCValidateProgram(s.p.cfg, &problem)) << problem << "\n" << SCListProgram(s.p.cfg);
  }
}

// Of two arrays that do not both fit under the vector limit, the smaller
// is placed and the other stays in scratch.
TEST(SCScratchPromotion, OfTwoArraysTheSmallerIsPlaced) {
  ScratchProgram s;
  Array big = s.NewArray(12, 1);
  Array small = s.NewArray(6, 1);
  s.Fill(&big, 12);
  s.Fill(&small, 6);
  s.p.Export(0, {Out(s.Load(big, 11)), Out(s.Load(small, 5))});
  s.p.Finish();
  ASSERT_TRUE(s.AllocateAndPromote(20));
  int32_t bigLeft = 0, smallLeft = 0;
  for (DListNode* n = s.p.cfg->blocks.head.next; n != s.p.cfg->blocks.End(); n = n->next) {
    for (SCInst* i = static_cast<SCBlock*>(n)->FirstInst(); i; i = SCBlock::Next(i)) {
      if (i->opcode != O::buffer_store_dword && i->opcode != O::buffer_load_dword) continue;
      const int32_t id = i->opcode == O::buffer_store_dword ? Out(i)->number : i->GetSrcOperand(3)->number;
      (id == big.id ? bigLeft : smallLeft) += 1;
    }
  }
  EXPECT_EQ(smallLeft, 0);
  EXPECT_EQ(bigLeft, 13);
  EXPECT_EQ(s.p.f.compiler.scShaderInfo->ScratchRecordCount(), 2u);
}

// Table sizes whose product or whose sum with the first register wraps in
// 32 bits: the array is larger than the file and is not placed.
TEST(SCScratchPromotion, SizesBeyondTheFileAreNotPlaced) {
  struct Row {
    const char* name;
    uint32_t count, dwords;
  };
  static const Row kRows[] = {{"product wraps to 2", 0x80000001u, 2}, {"sum with the first register wraps", 0xFFFFFFF8u, 1}};
  for (const Row& row : kRows) {
    ScratchProgram s;
    Array a = s.NewArray(2, 1);
    s.Fill(&a, 2);
    s.p.Export(0, {Out(s.Load(a, 1))});
    s.p.Finish();
    ScratchRecord* r = s.p.f.compiler.scShaderInfo->ScratchRecordAt(static_cast<uint32_t>(a.id));
    r->elementCount = row.count;
    r->elementDwords = row.dwords;
    EXPECT_FALSE(s.AllocateAndPromote()) << row.name;
    EXPECT_EQ(Ops(s.p.cfg, O::buffer_load_dword), 1) << row.name;
  }
}

}  // namespace
}  // namespace orv::sc::testing
