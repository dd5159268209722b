/*
 * Turns structured control flow into whole-wave form: a divergent test becomes EXEC writes and
 * branches taken when no lane is left, a uniform test a compare and a conditional branch. Run
 * prepares the entry block, then walks the block list once, and LowerBlock picks the step from the
 * block's region. Headers push onto the construct stacks, and joins and loop exits pop them;
 * breaks and continues in between create and read the masks in the top loop slots. The list must
 * therefore show a header before its body and the body before its exit. Live masks of pixel
 * shaders are applied on the same walk.
 */
#include "sc/sv/wave/wave_cfg_gen.h"

#include <unordered_map>
#include <unordered_set>

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

// How a uniform test becomes a compare and a branch taken towards the false
// target. i32/u32 tests choose the vector compare when a source is a vector.
enum class WaveTestForm : uint8_t { Compare, IntCompare, MoveToVcc };

// The branch column is the inverse of the test, because the branch leaves for the false target:
// if_wv_vccz pairs with s_cbranch_vccnz.
struct WaveTestRow {
  SCOpcode test;
  WaveTestForm form;
  SCOpcode compare;        // the compare (the scalar one for IntCompare)
  SCOpcode vectorCompare;  // IntCompare: the compare when a source is a vector
  SCOpcode branch;
};

// Both compare columns agree except in the IntCompare rows. For if_wv_bit0, s_bitcmp0_b32 sets SCC
// when the bit is clear, so SCC at 0 means the test failed and s_cbranch_scc0 goes to the false
// target.
constexpr WaveTestRow kWaveTests[] = {
    {SCOpcode::if_wv_bit0, WaveTestForm::Compare, SCOpcode::s_bitcmp0_b32, SCOpcode::s_bitcmp0_b32,
     SCOpcode::s_cbranch_scc0},
    {SCOpcode::if_wv_bit1, WaveTestForm::Compare, SCOpcode::s_bitcmp1_b32, SCOpcode::s_bitcmp1_b32,
     SCOpcode::s_cbranch_scc0},
    {SCOpcode::if_wv_f32, WaveTestForm::Compare, SCOpcode::v_cmp_f32, SCOpcode::v_cmp_f32, SCOpcode::s_cbranch_vccz},
    {SCOpcode::if_wv_f64, WaveTestForm::Compare, SCOpcode::v_cmp_f64, SCOpcode::v_cmp_f64, SCOpcode::s_cbranch_vccz},
    {SCOpcode::if_wv_i64, WaveTestForm::Compare, SCOpcode::v_cmp_i64, SCOpcode::v_cmp_i64, SCOpcode::s_cbranch_vccz},
    {SCOpcode::if_wv_u64, WaveTestForm::Compare, SCOpcode::v_cmp_u64, SCOpcode::v_cmp_u64, SCOpcode::s_cbranch_vccz},
    {SCOpcode::if_wv_i32, WaveTestForm::IntCompare, SCOpcode::s_cmp_i32, SCOpcode::v_cmp_i32,
     SCOpcode::s_cbranch_scc0},
    {SCOpcode::if_wv_u32, WaveTestForm::IntCompare, SCOpcode::s_cmp_u32, SCOpcode::v_cmp_u32,
     SCOpcode::s_cbranch_scc0},
    {SCOpcode::if_wv_vccnz, WaveTestForm::MoveToVcc, SCOpcode::s_mov_b64, SCOpcode::s_mov_b64,
     SCOpcode::s_cbranch_vccz},
    {SCOpcode::if_wv_vccz, WaveTestForm::MoveToVcc, SCOpcode::s_mov_b64, SCOpcode::s_mov_b64,
     SCOpcode::s_cbranch_vccnz},
};

// Null means the opcode is not a uniform test; the header steps rely on this to tell the cases
// apart.
const WaveTestRow* FindWaveTest(SCOpcode opcode) {
  for (const WaveTestRow& row : kWaveTests) {
    if (row.test == opcode) return &row;
  }
  return nullptr;
}

bool IsDivergentTest(const SCInst* inst) {
  return inst && (inst->opcode == SCOpcode::if_th_bit1 || inst->opcode == SCOpcode::if_th_bit0);
}

bool IsInput(const SCInst* inst) {
  return inst->opcode == SCOpcode::init_opnd || inst->opcode == SCOpcode::sys_input;
}

bool DstKind(const SCInst* inst, uint32_t i, SCOperandKind kind) {
  const SCOperand* d = inst ? inst->GetDstOperand(i) : nullptr;
  return d && d->kind == kind;
}

bool HasPredecessor(const SCBlock* block, const SCBlock* from) { return SCBlockPredecessorIndex(block, from) >= 0; }

// The list head is a sentinel inside the graph, not a block, so reaching it must yield null before
// the cast.
SCBlock* PreviousInList(const SCBlock* block) {
  const DListNode* p = block->previous;
  return p == &block->cfg->blocks.head ? nullptr : static_cast<SCBlock*>(const_cast<DListNode*>(p));
}

// The block where the sides of an if meet again, or null for a region that is not an if. The two
// kinds of if keep it in different fields.
SCBlock* IfFooter(const CFRegion* r) {
  if (r->IsIfThenElse()) return r->exit;
  if (r->IsSEME()) return static_cast<const IfWithBreak*>(r)->footer;
  return nullptr;
}

// The block's immediate dominator becomes the nearest common dominator of
// its predecessors. The first predecessor's dominator path is numbered once;
// every other walk stops at that path or at a block an earlier walk passed
// (which lies below the answer so far), so each block is walked once.
void Redominate(SCBlock* block) {
  if (!block->PredCount()) return;
  std::unordered_map<const SCBlock*, uint32_t> onPath;
  uint32_t index = 0;
  // Index 0 is the first predecessor itself, and larger indexes lie nearer the root.
  for (const SCBlock* x = SCBlockPredecessor(block, 0); x; x = x->idom) onPath.emplace(x, index++);
  std::unordered_set<const SCBlock*> walked;
  SCBlock* common = SCBlockPredecessor(block, 0);
  uint32_t commonIndex = 0;
  for (uint32_t i = 1; i < block->PredCount(); ++i) {
    for (SCBlock* x = SCBlockPredecessor(block, static_cast<int32_t>(i)); x; x = x->idom) {
      const auto at = onPath.find(x);
      if (at != onPath.end()) {
        // The highest meeting point wins, since the answer must dominate every predecessor
        // reached. With the path P=0, A=1, root=2, one walk meeting at A and another at the root
        // give the root.
        if (at->second > commonIndex) {
          common = x;
          commonIndex = at->second;
        }
        break;
      }
      // A walk that ends elsewhere comes from an unreachable block: no say.
      if (!walked.insert(x).second) break;
    }
  }
  if (common == block->idom) return;
  // The block leaves the old dominator's child list before it is hung below the new one.
  if (block->idom) SCBlockRemoveDominatorChild(block->idom, block);
  SCBlockSetImmediateDominator(common, block);
}

// Instructions of any other class are left as they are, so callers may pass whatever compare the
// table names.
void SetCondition(SCInst* inst, int32_t cc) {
  if (inst->Class() == SCClass::VectorOpc) static_cast<SCInstVectorOpc*>(inst)->condition = cc;
  if (inst->Class() == SCClass::ScalarOpc) static_cast<SCInstScalarOpc*>(inst)->condition = cc;
}

}  // namespace

SCCFG* SCWaveCFGen::Cfg() const { return compiler->scCfg; }

SCInst* SCWaveCFGen::New(SCOpcode opcode) const { return SCOpcodeTableOf(compiler)->NewInst(compiler, opcode); }

// The operand names the EXEC register itself. A save that reads it therefore gets the mask in
// force where the save stands, which nested constructs depend on, even though the definer is the
// one from the entry block.
SCOperand* SCWaveCFGen::Exec() const { return execDefinition ? execDefinition->GetDstOperand(0) : nullptr; }

// Makes an unlinked instruction that writes the full 8-byte mask, one bit for each of 64 lanes.
// The caller fills the sources and places it.
SCInst* SCWaveCFGen::NewExecWrite(SCOpcode opcode) {
  SCInst* inst = New(opcode);
  inst->SetDstReg(compiler, 0, SCOperandKind::Exec, 0, 8);
  return inst;
}

// The target label is source 0. Callers that branch on a mask or condition add it as source 1,
// which ties the branch to the value it tests.
SCInst* SCWaveCFGen::NewBranch(SCOpcode opcode, SCBlock* target) {
  SCInst* inst = New(opcode);
  inst->SetDstReg(compiler, 0, SCOperandKind::None, 0, 0);
  inst->SetSrcLabel(0, target, compiler);
  return inst;
}

// Copies EXEC to a fresh virtual lane mask. The instruction is not linked yet, and its position
// decides which mask it catches.
SCInst* SCWaveCFGen::NewExecSave() {
  SCInst* inst = New(SCOpcode::s_mov_b64);
  inst->SetDstReg(compiler, 0, SCOperandKind::VirtualLaneMask,
                  NextVirtualRegister(compiler, SCOperandKind::VirtualLaneMask), 8);
  inst->SetSrcOperand(0, Exec(), compiler);
  return inst;
}

SCInst* SCWaveCFGen::NewExecRestore(SCInst* save) {
  SCInst* inst = NewExecWrite(SCOpcode::s_mov_b64);
  inst->SetSrcOperand(0, save->GetDstOperand(0), compiler);
  return inst;
}

void SCWaveCFGen::AppendBranch(SCBlock* block, SCBlock* target) {
  SCBlockAppend(block, NewBranch(SCOpcode::s_branch, target));
}

// constructKinds holds one byte per open construct, and openDivergentCount is the number of ones
// among them. A loop also pushes one slot on each of four parallel stacks; a null slot means that
// mask has not been needed yet.
void SCWaveCFGen::PushConstruct(CFRegion* region, bool divergent, SCInst* entrySave, SCInst* breakSave,
                                SCInst* continueSave) {
  *ByteArrayGrow(&constructKinds, constructKinds.size) = divergent ? 1 : 0;
  if (divergent) ++openDivergentCount;
  if (region->IsWhileLoop()) {
    ArenaVectorPush(&loopEntrySaves, reinterpret_cast<Slot>(entrySave));
    ArenaVectorPush(&loopBreakSaves, reinterpret_cast<Slot>(breakSave));
    ArenaVectorPush(&loopContinueSaves, reinterpret_cast<Slot>(continueSave));
    ArenaVectorPush(&loopBodyMasks, 0);
  }
}

// Must be given the region that was pushed last, because only a loop drops the four mask slots. An
// empty stack is left alone.
void SCWaveCFGen::PopConstruct(CFRegion* region) {
  if (!constructKinds.size) return;
  constructKinds.size -= 1;
  // The size is already lowered, so this index is the entry just popped.
  if (constructKinds.data[constructKinds.size]) --openDivergentCount;
  if (region->IsWhileLoop() && loopEntrySaves.size) {
    ArenaVectorPop(&loopEntrySaves);
    ArenaVectorPop(&loopBreakSaves);
    ArenaVectorPop(&loopContinueSaves);
    ArenaVectorPop(&loopBodyMasks);
  }
}

bool SCWaveCFGen::InnermostDivergent() const {
  return constructKinds.size && constructKinds.data[constructKinds.size - 1];
}

// Null covers two cases: no loop is open, or the innermost loop has not made this mask.
SCInst* SCWaveCFGen::TopLoopSlot(const ArenaVector& v) const {
  return v.size ? reinterpret_cast<SCInst*>(v.data[v.size - 1]) : nullptr;
}

void SCWaveCFGen::SetTopLoopSlot(ArenaVector* v, SCInst* inst) {
  if (v->size) v->data[v->size - 1] = reinterpret_cast<Slot>(inst);
}

bool SCWaveCFGen::IsPixel() const {
  return compiler->scShaderInfo && compiler->scShaderInfo->GetStage() == kSCStagePixel;
}

// Returns whether the shader uses derivatives or discard, and reports derivatives separately. The
// stage check comes first because the cast is valid only for pixel shader info.
bool SCWaveCFGen::DerivativesOrDiscard(bool* derivatives) const {
  *derivatives = false;
  if (!IsPixel()) return false;
  const auto* ps = static_cast<const SCShaderInfoPS*>(compiler->scShaderInfo);
  *derivatives = ps->derivatives != 0;
  return ps->derivatives || ps->discard;
}

// Records that the wave can run on from the block listed just before, where the structured graph
// has no such edge. Existing edges of either sort are not doubled.
void SCWaveCFGen::AddWaveEdgeInto(SCBlock* block) {
  SCBlock* prev = PreviousInList(block);
  if (prev && !HasPredecessor(block, prev) && !SCBlockHasWaveEdge(prev, block)) SCBlockAddWaveEdge(prev, block);
}

// A save made before a loop runs where the loop is entered: before the
// preheader's own branch, if it has one.
void SCWaveCFGen::InsertSaveInPreheader(SCBlock* header, SCInst* inst) {
  // Predecessor 0 of a loop header is taken to be the preheader, so the predecessor order must
  // keep the back edge after it.
  SCBlock* pre = header ? SCBlockPredecessor(header, 0) : nullptr;
  if (pre) SCBlockInsertBeforeControlFlow(pre, inst);
}

void SCWaveCFGen::Run() {
  SCCFG* cfg = Cfg();
  if (!cfg) return;
  Arena* arena = cfg->PassArena();
  ArenaVectorInit(&loopEntrySaves, arena);
  ArenaVectorInit(&loopBreakSaves, arena);
  ArenaVectorInit(&loopContinueSaves, arena);
  ArenaVectorInit(&loopBodyMasks, arena);
  ArenaByteArrayInit(&constructKinds, arena, 2);
  openDivergentCount = 0;
  // Must come before the walk: the saves and masks made there read execDefinition.
  PrepareEntry();
  // The successor is read after LowerBlock returns, so blocks inserted behind b, such as the
  // jump-table chain, are visited too. Each step has to leave its new blocks fit for that second
  // look.
  for (SCBlock* b = static_cast<SCBlock*>(cfg->blocks.First()); b; b = SCBlockNextInList(b)) LowerBlock(b);
  bool derivatives = false;
  // Without derivatives or discard the walk has stripped the live-mask sources, so the copy has no
  // use left.
  if (liveMaskCopy && IsPixel() && !DerivativesOrDiscard(&derivatives)) SCBlockUnlink(liveMaskCopy);
  ArenaFreeLast(arena, constructKinds.data);
  ArenaFreeLast(arena, loopBodyMasks.data);
  ArenaFreeLast(arena, loopContinueSaves.data);
  ArenaFreeLast(arena, loopBreakSaves.data);
  ArenaFreeLast(arena, loopEntrySaves.data);
}

// Puts the entry block's inputs first, makes sure EXEC has a definition, and for pixel shaders
// replaces the live-mask input with a copy of EXEC.
void SCWaveCFGen::PrepareEntry() {
  SCBlock* entry = Cfg()->GetMainEntryBlock();
  if (!entry) return;
  SCInst* last = nullptr;
  SCInst* liveInput = nullptr;
  // Walking backwards makes the first input met the last one in the block. If several inputs
  // define EXEC, the earliest wins, as each later match overwrites execDefinition.
  for (SCInst* inst = entry->LastInst(); inst; inst = static_cast<SCInst*>(inst->previous == &entry->insts.head ? nullptr : inst->previous)) {
    if (inst->opcode == SCOpcode::sys_input && DstKind(inst, 0, SCOperandKind::Exec)) execDefinition = inst;
    if (inst->opcode == SCOpcode::init_opnd && DstKind(inst, 0, SCOperandKind::LiveMask)) liveInput = inst;
    if (IsInput(inst) && !last) last = inst;
  }
  if (last) {
    // Inputs lead the block; the others follow in their old order.
    SCInst* pos = last;
    // With A, in1, B, in2, C the result is in1, in2, A, B, C: pos moves along with each
    // instruction placed, which keeps A ahead of B. The walk ends at the last input, so C stays
    // put.
    for (SCInst* inst = entry->FirstInst(); inst && inst != last;) {
      SCInst* next = SCBlock::Next(inst);
      if (!IsInput(inst)) {
        SCBlockUnlink(inst);
        SCBlockInsertAfter(entry, pos, inst);
        pos = inst;
      }
      inst = next;
    }
  }
  // The program had no EXEC input, so one is made at the front. It also stands in for the last
  // input when there was none, giving the live-mask copy an anchor.
  if (!execDefinition) {
    execDefinition = NewExecWrite(SCOpcode::sys_input);
    SCBlockPrepend(entry, execDefinition);
    if (!last) last = execDefinition;
  }
  if (liveInput && IsPixel()) {
    // The copy takes over the input's destination operand, so the existing uses read it unchanged.
    // It stands before the whole-quad widening and so holds only the lanes that really started.
    SCInst* copy = New(SCOpcode::s_mov_b64);
    copy->SetDstOperand(0, liveInput->GetDstOperand(0));
    copy->SetSrcOperand(0, Exec(), compiler);
    SCBlockInsertAfter(entry, last, copy);
    bool derivatives = false;
    DerivativesOrDiscard(&derivatives);
    if (derivatives) {
      SCInst* wqm = NewExecWrite(SCOpcode::s_wqm_b64);
      wqm->SetSrcOperand(0, Exec(), compiler);
      SCBlockInsertAfter(entry, copy, wqm);
      // From here on, saves and masks are based on the widened EXEC, not on the input.
      execDefinition = wqm;
    }
    // The input may itself be the anchor of the copy, so it is unlinked only after the insertions.
    SCBlockUnlink(liveInput);
    liveInput->flags &= ~kSCInstRemoved;
    liveMaskCopy = copy;
  }
}

// Handles one block in a fixed order: whole-quad bracket, live mask, geometry messages, then the
// control flow its region asks for. The last part appends branches, so it has to come after the
// steps that add ordinary instructions.
void SCWaveCFGen::LowerBlock(SCBlock* b) {
  // Whole-quad bracket.
  if (b->flags & kSCBlockHasBody) {
    SCInst* save = NewExecSave();
    SCBlockPrepend(b, save);
    SCInst* wqm = NewExecWrite(SCOpcode::s_wqm_b64);
    wqm->SetSrcOperand(0, Exec(), compiler);
    SCBlockInsertAfter(b, save, wqm);
    // Appended before the region step runs, so a branch added there still follows the restore.
    SCBlockAppend(b, NewExecRestore(save));
  }
  if (IsPixel()) {
    bool derivatives = false;
    if (DerivativesOrDiscard(&derivatives)) {
      ApplyLiveMask(b);
    } else if (liveMaskCopy) {
      // The copy that defines the live mask is dropped at the end of Run in this case, so its uses
      // must go. One source per instruction is removed.
      for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
        for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
          const SCOperand* s = inst->GetSrcOperand(i);
          if (s && s->kind == SCOperandKind::LiveMask) {
            inst->RemoveSrc(i, compiler);
            break;
          }
        }
      }
    }
  }
  if (compiler->scShaderInfo && compiler->scShaderInfo->GetStage() == kSCStageGeometry) {
    for (SCInst* inst = b->FirstInst(); inst;) {
      SCInst* next = SCBlock::Next(inst);
      if (inst->opcode == SCOpcode::s_sendmsg && inst->SrcCount() >= 3) {
        const int32_t kind = static_cast<SCInstScalarOppMisc*>(inst)->messageKind;
        if (kind == 2 || kind == 4) {
          const SCOperand* m = inst->GetSrcOperand(2);
          // ANDing EXEC with an all-ones mask changes nothing, so such a message needs no bracket
          // and only loses its mask source.
          const bool allOnes = m && m->kind == SCOperandKind::Immediate && m->Value64() == ~0ull;
          if (!allOnes && m) {
            // s_and_saveexec_b64 stores the old EXEC and narrows it to the message's mask in one
            // step. The mask is copied from source 2 before that source is removed below.
            SCInst* save = New(SCOpcode::s_and_saveexec_b64);
            save->SetDstReg(compiler, 0, SCOperandKind::VirtualLaneMask,
                            NextVirtualRegister(compiler, SCOperandKind::VirtualLaneMask), 8);
            save->CopySrcFrom(0, inst, 2, compiler);
            SCBlockInsertBefore(b, inst, save);
            SCBlockInsertAfter(b, inst, NewExecRestore(save));
          }
          inst->RemoveSrc(2, compiler);
        }
      }
      inst = next;
    }
  }

  CFRegion* r = b->region;
  if (!r) return;
  SCBlock* next = SCBlockNextInList(b);
  SCBlock* only = b->SuccCount() == 1 ? SCBlockSuccessor(b, 0) : nullptr;
  if (r->entry == b) {
    if (r->IsIfThenElse() || r->IsSEME()) {
      LowerIfHeader(b);
    } else if (r->IsWhileLoop()) {
      LowerLoopHeader(b, static_cast<WhileLoop*>(r));
    } else if (r->IsFunction()) {
      LowerFunction(b);
    } else if (r->IsJumpTable()) {
      LowerJumpTable(b, static_cast<JumpTableRegion*>(r));
    }
    return;
  }
  // The only way on is the loop exit, which is not the next block, so falling through would run
  // the wrong code.
  if (r->IsWhileLoop() && only && only == r->exit && only != next) {
    AppendBranch(b, only);
    return;
  }
  if (r->IsSESE()) {
    // A loop's exit is where its back branch is added, as by then the walk has passed the body and
    // knows which masks its breaks and continues created.
    if (b == r->exit) {
      if (r->IsWhileLoop()) {
        LowerLoopExit(b, static_cast<WhileLoop*>(r));
      } else if (r->IsIfThenElse()) {
        PopConstruct(r);
      }
    }
    const SCInst* last = b->LastInst();
    // Ifs, loops and jump tables place their own branches. Elsewhere a sole successor that is not
    // next in the list needs a jump, unless the block already ends in one.
    if (!r->IsIfThenElse() && !r->IsWhileLoop() && !r->IsJumpTable() && only && only != next &&
        !(last && last->opcode == SCOpcode::s_branch)) {
      AppendBranch(b, only);
    }
    return;
  }
  if (r->IsSEME()) IfWithBreakStep(b);
}

// For a divergent test, both sides run one after the other under complementary masks. With EXEC
// 1111 and condition 0011, the first side runs with 0011, the second with 1100, and the join
// restores 1111. A uniform test keeps a real branch and leaves EXEC alone.
void SCWaveCFGen::LowerIfHeader(SCBlock* h) {
  CFRegion* r = h->region;
  SCInst* test = SCBlockLastControlFlowInst(h);
  SCBlock* f = SCBlockIfFalseSuccessor(h);
  SCBlock* j = IfFooter(r);
  if (IsDivergentTest(test) && f && j && Exec()) {
    SCInst* save = NewExecSave();
    SCBlockInsertBefore(h, test, save);
    SCBlockInsertAfterPhis(j, NewExecRestore(save));
    // For if_th_bit0 the first side belongs to lanes whose bit is clear, hence the AND with the
    // inverted condition.
    SCInst* mask = NewExecWrite(test->opcode == SCOpcode::if_th_bit1 ? SCOpcode::s_and_b64 : SCOpcode::s_andn2_b64);
    mask->SetSrcOperand(0, save->GetDstOperand(0), compiler);
    mask->CopySrcFrom(1, test, 0, compiler);
    SCBlockInsertBefore(h, test, mask);
    // The new block on the edge to the false side holds the switch to the other lanes. Even when
    // no lane takes the first side, the wave passes through it.
    SCBlock* n = SCBlockSplitEdge(h, f, false);
    n->region = r;
    // The test was the anchor and operand source for the instructions above, so it goes last.
    SCBlockUnlink(test);
    SCInst* skipThen = NewBranch(SCOpcode::s_cbranch_execz, n);
    skipThen->SetSrcOperand(1, mask->GetDstOperand(0), compiler);
    SCBlockAppend(h, skipThen);
    SCInst* elseMask = NewExecWrite(SCOpcode::s_andn2_b64);
    elseMask->SetSrcOperand(0, save->GetDstOperand(0), compiler);
    // Reads EXEC as the first side leaves it. Lanes that broke or continued there look like lanes
    // of the other side, and MaskWithLoopMasks takes them out again.
    elseMask->SetSrcOperand(1, mask->GetDstOperand(0), compiler);
    SCBlockAppend(n, elseMask);
    SCInst* skipElse = NewBranch(SCOpcode::s_cbranch_execz, j);
    skipElse->SetSrcOperand(1, elseMask->GetDstOperand(0), compiler);
    SCBlockAppend(n, skipElse);
    // The first side now runs on into n, although its structured edge goes to the join. The join
    // likewise gets an edge from the block before it if that block has none.
    AddWaveEdgeInto(n);
    AddWaveEdgeInto(j);
    PushConstruct(r, true, nullptr, nullptr, nullptr);
    return;
  }
  if (test && FindWaveTest(test->opcode) && f && j) {
    // LowerWaveTest expects the false target as the last source, so the label is added before the
    // call.
    test->SetSrcLabel(test->SrcCount(), f, compiler);
    LowerWaveTest(test);
    SCBlock* t = PreviousInList(f);
    // The block listed before the false side ends the true side and has to jump over it to the
    // join.
    if (t && SCBlockHasEdge(t, j)) AppendBranch(t, j);
    if (r->IsSEME() && openDivergentCount > 0) AddWaveEdgeInto(j);
  }
  // Pushed even if no test was lowered, because the join pops one entry in any case.
  PushConstruct(r, false, nullptr, nullptr, nullptr);
}

// Needs a linked test whose sources are the value, an optional second operand and, last, the false
// label. It puts a compare and a branch in the test's place.
void SCWaveCFGen::LowerWaveTest(SCInst* test) {
  const WaveTestRow* row = FindWaveTest(test->opcode);
  const uint32_t n = test->SrcCount();
  if (!row || n < 2) return;
  SCBlock* b = test->block;
  const int32_t cc = test->GetCondition();
  const bool hasB = n > 2 && test->GetSrcOperand(1);
  SCOpcode compareOp = row->compare;
  SCOpcode branchOp = row->branch;
  int32_t compareCc = cc;
  if (row->form == WaveTestForm::IntCompare) {
    const bool vector = SCOperand::IsKind1Or7(test->GetSrcOperand(0)) ||
                        (hasB && SCOperand::IsKind1Or7(test->GetSrcOperand(1)));
    if (vector) {
      compareOp = row->vectorCompare;
      branchOp = SCOpcode::s_cbranch_vccz;
    } else if (cc == static_cast<int32_t>(SCCondition::Neq)) {
      compareCc = static_cast<int32_t>(SCCondition::Eq);
      branchOp = SCOpcode::s_cbranch_scc1;
    }
  }
  SCInst* compare = New(compareOp);
  // The chosen branch decides where the compare must write: 8 bytes of VCC, or SCC.
  const bool toVcc = branchOp == SCOpcode::s_cbranch_vccz || branchOp == SCOpcode::s_cbranch_vccnz;
  compare->SetDstReg(compiler, 0, toVcc ? SCOperandKind::Vcc : SCOperandKind::Scc, 0, toVcc ? 8 : 4);
  compare->CopySrcFrom(0, test, 0, compiler);
  if (row->form != WaveTestForm::MoveToVcc) {
    SetCondition(compare, compareCc);
    if (hasB) {
      // A second operand that is not of kind 1 or 7 is first moved to a virtual vector register
      // for the vector compare. A nonzero size on the source wins over the operand's own size; a
      // 2-byte value takes the 32-bit move into 4 bytes, an 8-byte one the 64-bit move.
      if (compare->IsVector() && !SCOperand::IsKind1Or7(test->GetSrcOperand(1))) {
        const uint16_t size = test->GetSrcSize(1) ? test->GetSrcSize(1) : test->GetSrcOperand(1)->size;
        SCInst* move = New(size <= 4 ? SCOpcode::v_mov_b32 : SCOpcode::v_mov_b64);
        move->SetDstReg(compiler, 0, SCOperandKind::VirtualVector,
                        NextVirtualRegister(compiler, SCOperandKind::VirtualVector), size <= 4 ? 4 : size);
        move->CopySrcFrom(0, test, 1, compiler);
        SCBlockInsertBefore(b, test, move);
        compare->SetSrcOperand(1, move->GetDstOperand(0), compiler);
      } else {
        compare->CopySrcFrom(1, test, 1, compiler);
      }
    }
  }
  SCBlockInsertBefore(b, test, compare);
  SCInst* branch = New(branchOp);
  branch->SetDstReg(compiler, 0, SCOperandKind::None, 0, 0);
  branch->CopySrcFrom(0, test, n - 1, compiler);
  branch->SetSrcOperand(1, compare->GetDstOperand(0), compiler);
  SCBlockInsertBefore(b, test, branch);
  // The test served as insertion point and operand source until here.
  SCBlockUnlink(test);
}

// A divergent loop saves EXEC in the preheader and restores it at the exit. Each round the header
// narrows EXEC to the lanes that stay and leaves once none do.
void SCWaveCFGen::LowerLoopHeader(SCBlock* h, WhileLoop* loop) {
  SCInst* test = SCBlockLastControlFlowInst(h);
  SCBlock* x = loop->exit;
  // A header without predecessors has no preheader to hold the save, so it is not lowered this
  // way.
  if (IsDivergentTest(test) && x && Exec() && h->PredCount()) {
    SCInst* save = NewExecSave();
    InsertSaveInPreheader(h, save);
    SCBlockInsertAfterPhis(x, NewExecRestore(save));
    const SCOperand* c = test->GetSrcOperand(0);
    SCOperand* m = c && c->definer ? c->definer->GetDstOperand(0) : nullptr;
    SCInst* mask = NewExecWrite(test->opcode == SCOpcode::if_th_bit1 ? SCOpcode::s_and_b64 : SCOpcode::s_andn2_b64);
    // Each round starts from the entry save, not from the current EXEC. The condition alone
    // decides who runs, so for if_th_bit1 a lane that has left must have its bit clear.
    mask->SetSrcOperand(0, save->GetDstOperand(0), compiler);
    if (m) {
      mask->SetSrcOperand(1, m, compiler);
    } else {
      mask->CopySrcFrom(1, test, 0, compiler);
    }
    SCBlockInsertBefore(h, test, mask);
    SCBlockUnlink(test);
    SCInst* leave = NewBranch(SCOpcode::s_cbranch_execz, x);
    leave->SetSrcOperand(1, mask->GetDstOperand(0), compiler);
    SCBlockAppend(h, leave);
    // Handing over the save keeps LowerBreak from making a second one for the same loop.
    PushConstruct(loop, true, save, nullptr, nullptr);
    return;
  }
  if (test && FindWaveTest(test->opcode) && SCBlockSuccessor(h, 1)) {
    test->SetSrcLabel(test->SrcCount(), SCBlockSuccessor(h, 1), compiler);
    LowerWaveTest(test);
  }
  PushConstruct(loop, false, nullptr, nullptr, nullptr);
}

// Closes the loop with the branch from footer to header, then pops its construct. The slots must
// still be in place while the footer's mask is chosen.
void SCWaveCFGen::LowerLoopExit(SCBlock* /*exit*/, WhileLoop* loop) {
  SCBlock* t = loop->footer;
  if (t && loop->entry && t->SuccCount() >= 1) {
    SCInst* brk = TopLoopSlot(loopBreakSaves);
    SCInst* cnt = TopLoopSlot(loopContinueSaves);
    SCInst* restore = SCBlockFirstNonPhi(t);
    const bool isRestore = restore && DstKind(restore, 0, SCOperandKind::Exec);
    // The restore placed by LowerContinue brings back the body-start lanes, which include those
    // that broke out since. With start 1111, lane 0 broken and lane 1 continued, the break mask
    // 1110 brings back lane 1 but not lane 0.
    if (cnt && brk && isRestore) restore->SetSrcOperand(0, brk->GetDstOperand(0), compiler);
    SCInst* back = NewBranch(SCOpcode::s_branch, loop->entry);
    if (brk) back->SetSrcOperand(1, brk->GetDstOperand(0), compiler);
    SCBlockAppend(t, back);
  }
  PopConstruct(loop);
}

// Called for a function's entry block. The main function ends the program at its exit; any other
// gets a call at each site and a return through the address the call produced.
void SCWaveCFGen::LowerFunction(SCBlock* e) {
  auto* fn = static_cast<FuncRegion*>(e->region);
  SCBlock* x = fn->exit;
  if (!x) return;
  if (fn->isMain) {
    SCInst* end = New(SCOpcode::s_endpgm);
    end->SetDstReg(compiler, 0, SCOperandKind::None, 0, 0);
    end->SetSrcImmed(0, 0, compiler);
    end->flags |= kSCInstIrFlag1;
    SCBlockAppend(x, end);
    return;
  }
  const uint32_t sites = fn->callSites.size;
  if (!sites) return;
  auto newPair = [&](SCInst* inst) {
    inst->SetDstReg(compiler, 0, SCOperandKind::VirtualScalar,
                    NextVirtualRegister(compiler, SCOperandKind::VirtualScalar), 8);
  };
  SCInst* ret = New(SCOpcode::ret);
  ret->SetDstReg(compiler, 0, SCOperandKind::None, 0, 0);
  // A single caller's address can be used by the return directly, with no phi.
  if (sites == 1) {
    auto* site = reinterpret_cast<SCBlock*>(fn->callSites.data[0]);
    SCInst* call = New(SCOpcode::call);
    newPair(call);
    call->SetSrcLabel(0, e, compiler);
    SCBlockAppend(site, call);
    ret->SetSrcOperand(0, call->GetDstOperand(0), compiler);
    SCBlockAppend(x, ret);
    return;
  }
  SCInst* phi = New(SCOpcode::phi);
  newPair(phi);
  // The phi merges the return addresses at the function's entry. Its source i comes from callSites
  // entry i, so the two orders must stay in step.
  SCBlockPrepend(e, phi);
  ret->SetSrcOperand(0, phi->GetDstOperand(0), compiler);
  SCBlockAppend(x, ret);
  for (uint32_t i = 0; i < sites; ++i) {
    auto* site = reinterpret_cast<SCBlock*>(fn->callSites.data[i]);
    SCInst* call = New(SCOpcode::call);
    newPair(call);
    call->SetSrcLabel(0, e, compiler);
    SCBlockAppend(site, call);
    phi->SetSrcOperand(i, call->GetDstOperand(0), compiler);
  }
}

// Replaces the table jump with a chain of blocks, each testing one case value. For cases 3, 5 and
// 9 the chain tests 3, then 5, and then jumps to the target of 9 without a test, so a value that
// matches none ends there too.
void SCWaveCFGen::LowerJumpTable(SCBlock* h, JumpTableRegion* table) {
  SCInst* tab = SCBlockLastControlFlowInst(h);
  SCBlock* x = table->exit;
  const uint32_t n = h->SuccCount();
  if (!tab || tab->opcode != SCOpcode::tabjmp || !x || n == 0) return;
  // Case j's target: the last successor whose case value equals v_j. Mapped
  // over the n cases themselves, so no value sizes or indexes anything.
  Arena* arena = Cfg()->PassArena();
  auto* targets = static_cast<SCBlock**>(ArenaAlloc(arena, sizeof(SCBlock*) * n));
  std::unordered_map<int32_t, SCBlock*> lastWithValue;
  // Counting down with emplace keeps the first entry for each value, the one with the highest
  // index. For 3, 5, 3 both cases of 3 lead to successor 2.
  for (uint32_t j = n; j-- > 0;) lastWithValue.emplace(table->GetCase(j), SCBlockSuccessor(h, static_cast<int32_t>(j)));
  for (uint32_t j = 0; j < n; ++j) targets[j] = lastWithValue[table->GetCase(j)];
  SCBlock* b = h;
  for (uint32_t j = 0; j < n; ++j) {
    SCBlock* c = targets[j];
    SCBlock* d = Cfg()->NewBlockAfter(b);
    d->region = table;
    // Cases may share a target, so the direct edge may already be gone.
    if (SCBlockHasEdge(h, c)) SCBlockRemoveEdge(h, c);
    SCBlockAddEdge(b, d);
    SCBlockAddEdge(d, c);
    SCBlockSetImmediateDominator(b, d);
    if (j + 1 < n) {
      auto* test = static_cast<SCInstInternalCF*>(New(SCOpcode::if_wv_u32));
      // The case target is the label for a failed "not equal", so it is taken on a match, while a
      // mismatch falls through to the next link.
      test->condition = static_cast<int32_t>(SCCondition::Neq);
      test->CopySrcFrom(0, tab, 0, compiler);
      test->SetSrcImmed(1, static_cast<uint32_t>(table->GetCase(j)), compiler);
      test->SetSrcLabel(2, c, compiler);
      SCBlockAppend(d, test);
      LowerWaveTest(test);
    } else {
      AppendBranch(d, c);
    }
    b = d;
  }
  // The targets and X hang below the nearest dominator of their new
  // predecessors: a repeated case value reaches its block from two links
  // of the chain, and X is reached through every case.
  for (uint32_t j = 0; j < n; ++j) Redominate(targets[j]);
  Redominate(x);
  // Each predecessor gets an explicit jump, whatever its place in the list.
  for (uint32_t i = 0; i < x->PredCount(); ++i) AppendBranch(SCBlockPredecessor(x, static_cast<int32_t>(i)), x);
  // The chain copied the selector from this instruction, so it is dropped only now.
  SCBlockUnlink(tab);
}

// Handles the blocks after the header of an if whose sides may leave a loop. It trims EXEC at the
// false side and the join, then turns an edge to a loop footer into a continue and one to a loop
// exit into a break.
void SCWaveCFGen::IfWithBreakStep(SCBlock* b) {
  auto* r = static_cast<IfWithBreak*>(b->region);
  SCBlock* j = r->footer;
  const bool isFooter = b == j;
  if (isFooter) {
    // Must come before the pop, since the masking looks at whether the innermost open construct is
    // divergent.
    MaskWithLoopMasks(j);
    PopConstruct(r);
  } else if (SCBlockIsIfFalseSuccessor(b)) {
    MaskWithLoopMasks(b);
  }
  bool found = false;
  for (uint32_t i = 0; i < b->SuccCount() && !found; ++i) {
    SCBlock* s = SCBlockSuccessor(b, static_cast<int32_t>(i));
    if (!s || !s->region || !s->region->IsWhileLoop()) continue;
    auto* loop = static_cast<WhileLoop*>(s->region);
    if (s == loop->footer) {
      LowerContinue(loop, b);
      found = true;
    } else if (s == loop->exit) {
      LowerBreak(loop, b);
      found = true;
    }
  }
  if (!found || isFooter || !j || SCBlockHasWaveEdge(b, j) || openDivergentCount <= 0) return;
  // An if whose header ends in an EXEC branch was lowered as divergent and already has its run-on
  // edges. Only a uniform if inside an open divergent construct needs the extra block below.
  const SCInst* headerBranch = r->entry ? SCBlockLastControlFlowInst(r->entry) : nullptr;
  if (headerBranch &&
      (headerBranch->opcode == SCOpcode::s_cbranch_execz || headerBranch->opcode == SCOpcode::s_cbranch_execnz)) {
    return;
  }
  SCBlock* first = SCBlockSuccessor(b, 0);
  // After the break or continue the wave may still have other lanes to run, so the new block on
  // that edge leads it to the join.
  SCBlock* n = first ? SCBlockSplitEdge(b, first, true) : nullptr;
  if (!n) return;
  n->region = r;
  SCBlockAddWaveEdge(n, j);
  AppendBranch(n, j);
}

// An EXEC write at the start of an else side or join is built from the if's save and so revives
// lanes that broke or continued inside. This removes them: 1111 with break mask 1110 and continue
// mask 1101 leaves 1100.
void SCWaveCFGen::MaskWithLoopMasks(SCBlock* b) {
  if (!InnermostDivergent()) return;
  SCInst* f = SCBlockFirstNonPhi(b);
  if (!f || !DstKind(f, 0, SCOperandKind::Exec)) return;
  SCInst* brk = TopLoopSlot(loopBreakSaves);
  SCInst* cnt = TopLoopSlot(loopContinueSaves);
  SCInst* last = f;
  // Each AND reads the result of the one before, and a mask the loop has not created is skipped.
  for (SCInst* mask : {brk, cnt}) {
    if (!mask) continue;
    SCInst* inst = NewExecWrite(SCOpcode::s_and_b64);
    inst->SetSrcOperand(0, last->GetDstOperand(0), compiler);
    inst->SetSrcOperand(1, mask->GetDstOperand(0), compiler);
    SCBlockInsertAfter(b, last, inst);
    last = inst;
  }
}

// Without an open divergent construct the lanes leave together and a plain jump is enough.
// Otherwise break_ gets the exit label, the break mask and the current EXEC.
void SCWaveCFGen::LowerBreak(WhileLoop* loop, SCBlock* b) {
  if (openDivergentCount == 0 || !loopEntrySaves.size || !loop->exit || !loop->entry || !Exec()) {
    if (loop->exit) AppendBranch(b, loop->exit);
    return;
  }
  SCBlock* h = loop->entry;
  // The entry save and its restore at the exit are made by the first break. A divergent header has
  // already filled the slot.
  if (!TopLoopSlot(loopEntrySaves)) {
    SCInst* save = NewExecSave();
    InsertSaveInPreheader(h, save);
    SCBlockInsertAfterPhis(loop->exit, NewExecRestore(save));
    SetTopLoopSlot(&loopEntrySaves, save);
  }
  if (!TopLoopSlot(loopBreakSaves)) {
    // Made in the preheader, so it starts with the lanes that enter the loop and is not reset
    // between rounds, unlike the continue mask.
    SCInst* brk = NewExecSave();
    InsertSaveInPreheader(h, brk);
    SetTopLoopSlot(&loopBreakSaves, brk);
  }
  SCInst* inst = New(SCOpcode::break_);
  inst->SetDstReg(compiler, 0, SCOperandKind::None, 0, 0);
  inst->SetSrcLabel(0, loop->exit, compiler);
  inst->SetSrcOperand(1, TopLoopSlot(loopBreakSaves)->GetDstOperand(0), compiler);
  inst->SetSrcOperand(2, Exec(), compiler);
  if (SCInst* live = FindLiveMaskWriter(h, b)) {
    for (uint32_t i = 0; i < live->DstCount(); ++i) {
      SCOperand* d = live->GetDstOperand(i);
      if (d && d->kind == SCOperandKind::LiveMask) {
        inst->SetSrcOperand(3, d, compiler);
        break;
      }
    }
  }
  SCBlockAppend(b, inst);
}

// Mirrors LowerBreak with the footer as target: a plain jump while nothing divergent is open,
// otherwise continue_ with the continue mask and EXEC.
void SCWaveCFGen::LowerContinue(WhileLoop* loop, SCBlock* b) {
  if (openDivergentCount == 0 || !loopEntrySaves.size || !loop->footer || !loop->entry || !Exec()) {
    if (loop->footer) AppendBranch(b, loop->footer);
    return;
  }
  if (!TopLoopSlot(loopContinueSaves)) {
    // Successor 0 of the header is taken as the body. Both masks are written there, so the
    // continue mask is full again in each round.
    SCBlock* body = SCBlockSuccessor(loop->entry, 0);
    if (!body) return;
    // The body-start mask stays unchanged; the continue mask loses the lanes
    // that continue, and the footer brings all of them back.
    SCInst* start = NewExecSave();
    SCBlockInsertAfterPhis(body, start);
    SCInst* cnt = New(SCOpcode::s_mov_b64);
    cnt->SetDstReg(compiler, 0, SCOperandKind::VirtualLaneMask,
                   NextVirtualRegister(compiler, SCOperandKind::VirtualLaneMask), 8);
    cnt->SetSrcOperand(0, start->GetDstOperand(0), compiler);
    SCBlockInsertAfter(body, start, cnt);
    // Lands as the first instruction after the footer's phis, where LowerLoopExit looks for it to
    // swap in the break mask.
    SCBlockInsertAfterPhis(loop->footer, NewExecRestore(start));
    SetTopLoopSlot(&loopContinueSaves, cnt);
    SetTopLoopSlot(&loopBodyMasks, start);
  }
  SCInst* inst = New(SCOpcode::continue_);
  inst->SetDstReg(compiler, 0, SCOperandKind::None, 0, 0);
  inst->SetSrcLabel(0, loop->footer, compiler);
  inst->SetSrcOperand(1, TopLoopSlot(loopContinueSaves)->GetDstOperand(0), compiler);
  inst->SetSrcOperand(2, Exec(), compiler);
  SCBlockAppend(b, inst);
}

// Finds the nearest live-mask write that dominates a break, by climbing from b through the
// immediate dominators. Null unless a pixel shader's loop header has a phi whose first source is a
// live mask.
SCInst* SCWaveCFGen::FindLiveMaskWriter(SCBlock* h, SCBlock* b) {
  if (!IsPixel() || !h) return nullptr;
  bool found = false;
  for (SCInst* inst = h->FirstInst(); inst && inst->opcode == SCOpcode::phi && !found; inst = SCBlock::Next(inst)) {
    const SCOperand* s = inst->GetSrcOperand(0);
    found = s && s->kind == SCOperandKind::LiveMask;
  }
  if (!found) return nullptr;
  uint32_t steps = 0;
  // The step limit ends the climb even if the dominator links should form a cycle.
  for (SCBlock* at = b; at && steps <= static_cast<uint32_t>(Cfg()->blockCounter); at = at->idom, ++steps) {
    for (SCInst* inst = at->LastInst(); inst;
         inst = inst->previous == &at->insts.head ? nullptr : static_cast<SCInst*>(inst->previous)) {
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        const SCOperand* d = inst->GetDstOperand(i);
        if (d && d->kind == SCOperandKind::LiveMask) return inst;
      }
    }
    // The header is searched as well before the climb stops, so its own writers can be the answer.
    if (at == h) break;
  }
  return nullptr;
}

// Narrows EXEC to live lanes around the instructions that must not act for other lanes, and widens
// it again afterwards. The flag exact records that EXEC has already been narrowed in this block,
// so neighbouring stores share one AND.
void SCWaveCFGen::ApplyLiveMask(SCBlock* b) {
  bool derivatives = false;
  DerivativesOrDiscard(&derivatives);
  const SCBlock* mainEntry = Cfg()->GetMainEntryBlock();
  // True only for blocks directly in the main function's region. Inside a nested construct EXEC
  // may hold a narrower mask that the widening below must not disturb.
  const bool inMain = b->region && b->region->IsFunction() && b->region->entry == mainEntry;
  bool exact = false;
  for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
    if (inst->opcode == SCOpcode::killz && Exec()) {
      // Rewrites a kill on clear bits as a kill on set bits, limited to the active lanes: EXEC
      // 1111 with source 0101 gives 1010. The rewritten instruction then falls into the killnz
      // case below.
      SCInst* t = New(SCOpcode::s_andn2_b64);
      t->SetDstReg(compiler, 0, SCOperandKind::VirtualLaneMask,
                   NextVirtualRegister(compiler, SCOperandKind::VirtualLaneMask), 8);
      t->SetSrcOperand(0, Exec(), compiler);
      t->CopySrcFrom(1, inst, 0, compiler);
      SCBlockInsertBefore(b, inst, t);
      inst->SetOpcode(SCOpcode::killnz);
      inst->SetSrcOperand(0, t->GetDstOperand(0), compiler);
    }
    if (inst->opcode == SCOpcode::killnz) {
      // The kill changes who is live, so the next store has to mask again.
      exact = false;
      continue;
    }
    if (inst->IsVector() && (inst->IsStore() || inst->IsAtomic())) {
      int32_t at = -1;
      for (uint32_t i = 0; i < inst->SrcCount() && at < 0; ++i) {
        const SCOperand* s = inst->GetSrcOperand(i);
        if (s && s->kind == SCOperandKind::LiveMask) at = static_cast<int32_t>(i);
      }
      if (at >= 0) {
        SCOperand* live = inst->GetSrcOperand(static_cast<uint32_t>(at));
        // The store is governed by EXEC from here on, so the explicit source goes. Its operand is
        // fetched first for the AND.
        inst->RemoveSrc(static_cast<uint32_t>(at), compiler);
        if (!exact && Exec()) {
          SCInst* mask = NewExecWrite(SCOpcode::s_and_b64);
          mask->SetSrcOperand(0, Exec(), compiler);
          mask->SetSrcOperand(1, live, compiler);
          SCBlockInsertBefore(b, inst, mask);
          exact = true;
        }
        continue;
      }
    }
    const bool mbcnt = inst->opcode == SCOpcode::v_mbcnt_lo_u32_b32 || inst->opcode == SCOpcode::v_mbcnt_hi_u32_b32;
    const SCOperand* s0 = inst->GetSrcOperand(0);
    const SCOperand* s2 = inst->GetSrcOperand(2);
    if (mbcnt && s0 && s0->kind == SCOperandKind::Exec && s2 && s2->kind == SCOperandKind::LiveMask) {
      if (!exact) {
        SCInst* mask = NewExecWrite(SCOpcode::s_and_b64);
        mask->CopySrcFrom(0, inst, 0, compiler);
        mask->CopySrcFrom(1, inst, 2, compiler);
        SCBlockInsertBefore(b, inst, mask);
        // The size and offset of the old source are kept, because the lo and hi forms each read
        // their own half of the 64-bit mask.
        const uint16_t size = inst->GetSrcSize(0);
        const uint16_t offset = inst->GetSrcOffset(0);
        inst->SetSrcOperandPart(0, mask->GetDstOperand(0), offset, size, compiler);
        exact = true;
      }
      inst->RemoveSrc(2, compiler);
      continue;
    }
    // The first instruction that needs no narrowing gets whole quads back, since derivatives read
    // neighbouring lanes. A quad left with 0001 becomes 1111.
    if (exact && derivatives && inMain && execDefinition) {
      SCInst* wqm = NewExecWrite(SCOpcode::s_wqm_b64);
      wqm->CopySrcFrom(0, execDefinition, 0, compiler);
      SCBlockInsertBefore(b, inst, wqm);
      exact = false;
    }
  }
}

}  // namespace orv::sc
