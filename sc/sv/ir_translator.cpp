/*
 * Translates a shader's IR control-flow graph into the SC graph, one SC block per IR block, and
 * builds the region tree and dominator tree over it. Attach resets the state, and BeginProgram
 * then creates the target, stage record and interface layout, builds the blocks and lays out the
 * inputs. BeginBlock picks the SC block that receives code, and TranslateBlock sends each live IR
 * instruction to its translation. EndProgram adds default exports, completes deferred work and
 * drops the block tables. The parallel vectors irBlocks, scBlocks and regionAt share one index,
 * the position in walk order, and positionById maps an IR block id to it.
 */
#include "sc/sv/ir_translator.h"

#include <algorithm>
#include <unordered_map>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/target/literal_recording.h"
#include "sc/sv/interface_layout.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/target_info.h"

namespace orv::sc {

namespace {

// Passed to Fail as the detail when no opcode can be named.
constexpr uint32_t kNoValue = 0xffffffffu;
constexpr uint16_t kExportBytes = 16;
// Lower bounds on the vector register count, applied in EndProgram.
constexpr uint32_t kVertexStageMinVectors = 4;
constexpr uint32_t kComputeMinVectors = 3;
constexpr uint32_t kIrKindInt = 4;

// Both region walks test headers and footers through this pair, so their stacks push and pop at
// the same blocks. A block kind added to one test needs its counterpart in the other, or the stack
// is left unbalanced and the compile fails.
bool OpensRegion(const Block* b) {
  return b->IsEntry() || b->IsSubrEntry() || b->IsIfHeader() || b->IsLoopHeader() || b->IsJumpTableHeader();
}
bool ClosesRegion(const Block* b) {
  return b->IsExit() || b->IsSubrExit() || b->IsIfFooter() || b->IsPostLoopFooter() || b->IsJumpTableFooter();
}

}  // namespace

IRTranslator::IRTranslator(int32_t generation) : generationIndex(generation) {}

// Clears the per-program state so nothing from an earlier shader is seen. A null record is
// accepted here and leaves irCfg null, which BeginProgram then turns into a failure.
void IRTranslator::Attach(MachineAssemblerDriver* record, int32_t value, Compiler* c) {
  MachineAssembler::Attach(record, value, c);
  irCfg = record ? record->cfg : nullptr;
  scCfg = nullptr;
  info = nullptr;
  irBlocks.clear();
  scBlocks.clear();
  positionById.clear();
  regionAt.clear();
  current = nullptr;
  currentIr = nullptr;
  positionExported = 0;
  bindings.clear();
  definitionMemo.clear();
  walkPath.clear();
  deferred.clear();
  undefinedValue = nullptr;
  insertBefore = nullptr;
  interfaceLayout = nullptr;
  readsRings = false;
  descriptors.clear();
  memoryRoots.clear();
  atomicReturns.clear();
  dataShareM0 = nullptr;
  addressMerges.clear();
  ResetInputs();
}

// Ends the compile, naming the instruction's opcode, or kNoValue when there is no instruction.
// Callers do not test a result: code after a Fail or NotBuilt relies on control not coming back.
int32_t IRTranslator::NotBuilt(const IRInst* inst) {
  compiler->Fail(kStatusInternal, inst ? inst->Opcode() : kNoValue);
}

// Answers null for a null block, a negative id, an id past the table, or an id whose slot belongs
// to a different block. The last comparison is what stops a block outside this walk from aliasing
// one that has the same id.
SCBlock* IRTranslator::BlockOf(const Block* block) const {
  if (!block || block->id < 0 || static_cast<size_t>(block->id) >= positionById.size()) return nullptr;
  const int32_t at = positionById[block->id];
  return at < 0 || irBlocks[at] != block ? nullptr : scBlocks[at];
}

void IRTranslator::BeginProgram() {
  Compiler* c = compiler;
  if (!irCfg) c->Fail(kStatusInternal, kNoValue);
  // The target comes first: a chip without one fails before anything is made.
  SCTargetInfo* target = MakeSCTargetInfo(c, generationIndex);
  // The new graph and the zeroed counters go into the compiler before any block or instruction is
  // made, so numbering starts from 0 for each program.
  scCfg = ArenaMake<SCCFG>(c->arenas[kSCShaderArena], c);
  c->scCfg = scCfg;
  c->scTargetInfo = target;
  c->scNextInstId = 0;
  c->scNextScalarReg = c->scNextVectorReg = c->scNextLaneMaskReg = c->scNextM0Reg = 0;
  for (SCShaderInfo*& stageInfo : c->scStageInfo) stageInfo = nullptr;
  if (irCfg->stage == kSCStagePixel) c->chip->FinalizeOutputs(c);
  info = MakeSCShaderInfo(c, irCfg->stage);
  AddScratchRecords();
  FillStageInfo();
  positionExported = 0;
  bindings.clear();
  definitionMemo.clear();
  deferred.clear();
  undefinedValue = nullptr;
  insertBefore = nullptr;
  descriptors.clear();
  memoryRoots.clear();
  atomicReturns.clear();
  dataShareM0 = nullptr;
  addressMerges.clear();
  ResetInputs();
  readsRings = false;
  // Made before BuildBlocksAndRegions, whose walk runs the interface pre-scan on each block.
  interfaceLayout = ArenaMake<SCInterfaceLayout>(c->arenas[kSCShaderArena], c);
  BuildBlocksAndRegions();
  JoinBlocks();
  SetDominators();
  if (info->IsPS()) LayOutPixelInputs();
  // Last, because the layout runs once and needs the interface uses recorded first; the pre-scan
  // in BuildBlocksAndRegions has finished by now.
  LayOutUserData();
}

// First walk: one SC block per IR block, and the regions the headers and
// footers delimit. Every footer needs the matching open header.
void IRTranslator::BuildBlocksAndRegions() {
  Compiler* c = compiler;
  Arena* arena = c->arenas[kSCShaderArena];
  for (Block* b = irCfg->FirstBlock(); b; b = irCfg->NextBlock(b)) {
    const int32_t at = static_cast<int32_t>(irBlocks.size());
    irBlocks.push_back(b);
    SCBlock* sc = scCfg->NewBlock();
    if (b->IsAny() && b->FirstInst()) sc->flags |= kSCBlockHasBody;
    scBlocks.push_back(sc);
    PreScanInterface(b);
    if (b->id < 0) c->Fail(kStatusInternal, kNoValue);
    // Ids may have gaps, and the slots between are filled with -1, which BlockOf reads as absent.
    // With ids 0 and 5 the table grows to six entries and slots 1 to 4 stay -1.
    if (static_cast<size_t>(b->id) >= positionById.size()) positionById.resize(b->id + 1, -1);
    positionById[b->id] = at;
  }
  regionAt.assign(irBlocks.size(), nullptr);

  // A header waiting for its footer: its walk position, and whether a break or continue leaves
  // through it.
  struct Open {
    int32_t at;
    uint8_t hasBreak;
  };
  std::vector<Open> stack;
  // A footer with nothing open fails here rather than reading an empty stack.
  auto top = [&]() -> Open& {
    if (stack.empty()) c->Fail(kStatusInternal, kNoValue);
    return stack.back();
  };
  for (size_t at = 0; at < irBlocks.size(); ++at) {
    Block* b = irBlocks[at];
    SCBlock* sc = scBlocks[at];
    if ((b->IsBreak() || b->IsContinue()) && !stack.empty()) {
      // The ifs between the break and its loop leave through it.
      size_t k = stack.size();
      while (k > 0 && irBlocks[stack[k - 1].at]->IsIfHeader()) --k;
      if (k > 0 && irBlocks[stack[k - 1].at]->IsLoopHeader())
        for (size_t j = k; j < stack.size(); ++j) stack[j].hasBreak = 1;
      continue;
    }
    if (OpensRegion(b)) {
      stack.push_back({static_cast<int32_t>(at), 0});
      continue;
    }
    if (!ClosesRegion(b)) continue;
    const Open open = top();
    Block* header = irBlocks[open.at];
    SCBlock* headerSc = scBlocks[open.at];
    CFRegion* region = nullptr;
    if (b->IsIfFooter()) {
      if (!header->IsIfHeader()) c->Fail(kStatusInternal, kNoValue);
      // The choice can wait until the footer because any break inside the if has been walked by
      // then.
      region = open.hasBreak ? static_cast<CFRegion*>(ArenaMake<IfWithBreak>(arena, headerSc, sc))
                             : ArenaMake<IfThenElse>(arena, headerSc, sc);
    } else if (b->IsJumpTableFooter()) {
      if (!header->IsJumpTableHeader()) c->Fail(kStatusInternal, kNoValue);
      region = ArenaMake<JumpTableRegion>(arena, headerSc, sc);
    } else if (b->IsPostLoopFooter()) {
      auto* loop = header->IsLoopHeader() ? static_cast<LoopHeader*>(header) : nullptr;
      // The lookup works wherever the loop footer stands in the walk, since every block was
      // entered in the tables by the loop above. The region closes at the post-loop footer, so the
      // loop footer is a third block that has to be given the region.
      SCBlock* footer = loop ? BlockOf(loop->footer) : nullptr;
      if (!footer) c->Fail(kStatusInternal, kNoValue);
      region = ArenaMake<WhileLoop>(arena, headerSc, sc, footer);
      footer->region = region;
    } else {
      if (!header->IsEntry() && !header->IsSubrEntry()) c->Fail(kStatusInternal, kNoValue);
      auto* function = ArenaMake<FuncRegion>(arena, headerSc, sc);
      // Only the function closed by the graph's own exit is the main one; other functions close at
      // a subroutine exit.
      if (b == irCfg->exit) function->isMain = 1;
      region = function;
    }
    headerSc->region = sc->region = region;
    // Stored at the header's position, where JoinBlocks picks it up when it reopens the region.
    regionAt[open.at] = region;
    stack.pop_back();
  }
  // A header whose footer never came leaves its region open.
  if (!stack.empty()) c->Fail(kStatusInternal, kNoValue);
}

// Second walk: edges in predecessor order, and the region tree.
void IRTranslator::JoinBlocks() {
  Compiler* c = compiler;
  std::vector<CFRegion*> stack;
  for (size_t at = 0; at < irBlocks.size(); ++at) {
    Block* b = irBlocks[at];
    SCBlock* sc = scBlocks[at];
    if (b->IsCall()) NotBuilt(nullptr);
    // Function entries take no incoming edges. For other blocks, a predecessor that BlockOf does
    // not know is skipped.
    if (!b->IsEntry() && !b->IsSubrEntry())
      for (uint32_t i = 0; i < b->NumPredecessors(); ++i)
        if (SCBlock* from = BlockOf(b->Predecessor(i))) SCBlockAddEdge(from, sc);
    if (OpensRegion(b)) {
      CFRegion* region = regionAt[at];
      if (!region) c->Fail(kStatusInternal, kNoValue);
      if (stack.empty()) {
        // Regions with no parent form the graph's root list, which SetDominators walks as its list
        // of functions.
        scCfg->regions.PushBack(region);
      } else {
        region->parent = stack.back();
      }
      // The parent link is set just above because the depth is read through it. A loop without a
      // parent gets depth 1, and one whose parent reports depth 1 gets 2.
      if (region->IsWhileLoop()) static_cast<WhileLoop*>(region)->depth = (region->parent ? region->parent->LoopDepth() : 0) + 1;
      stack.push_back(region);
      continue;
    }
    if (ClosesRegion(b)) {
      if (stack.empty()) c->Fail(kStatusInternal, kNoValue);
      stack.pop_back();
      continue;
    }
    if (stack.empty()) c->Fail(kStatusInternal, kNoValue);
    // Blocks that neither open nor close a region belong to the innermost open one. Headers and
    // closing footers never get here and keep the region set in the first walk.
    sc->region = stack.back();
  }
}

// Immediate dominators of each function from its entry over the SC edges
// (iterative, in reverse post-order): the same tree the IR's links give when
// they are current, without relying on them.
void IRTranslator::SetDominators() {
  const size_t n = scBlocks.size();
  // Post-order number of each block within the function at hand, -1 when not reached from its
  // entry.
  std::vector<int32_t> order(n, -1);
  std::vector<int32_t> post;
  std::unordered_map<const SCBlock*, int32_t> position;
  for (size_t i = 0; i < n; ++i) position.emplace(scBlocks[i], static_cast<int32_t>(i));
  auto at = [&](const SCBlock* b) {
    const auto it = position.find(b);
    return it == position.end() ? -1 : it->second;
  };
  std::vector<int32_t> idom(n, -1);
  for (DListNode* r = scCfg->regions.head.next; r != scCfg->regions.End(); r = r->next) {
    const SCBlock* entry = static_cast<CFRegion*>(r)->entry;
    if (!entry) continue;
    post.clear();
    // Depth-first walk on an explicit stack, so deep graphs do not use up the call stack. Each
    // element holds a block and the index of its next successor to visit.
    std::vector<std::pair<int32_t, uint32_t>> walk{{at(entry), 0}};
    std::vector<uint8_t> seen(n, 0);
    seen[walk.back().first] = 1;
    while (!walk.empty()) {
      auto& [b, next] = walk.back();
      const SCBlock* block = scBlocks[b];
      if (next < block->succs.size) {
        // The index is advanced before the push below, because push_back may move the storage that
        // b and next refer to. Neither may be used after it.
        const int32_t s = at(reinterpret_cast<const SCBlock*>(block->succs.data[next++]));
        if (s >= 0 && !seen[s]) {
          seen[s] = 1;
          walk.push_back({s, 0});
        }
        continue;
      }
      order[b] = static_cast<int32_t>(post.size());
      post.push_back(b);
      walk.pop_back();
    }
    const int32_t e = at(entry);
    // The entry is its own dominator while iterating, which gives intersect a place to stop. It is
    // set back to -1 afterwards so that it gets no dominator link.
    idom[e] = e;
    // Finds the nearest common dominator by moving whichever side has the lower post-order number
    // up to its dominator. In a diamond with join 0, arms 1 and 2 and entry 3, both arms climb to
    // 3, so the entry dominates the join.
    auto intersect = [&](int32_t a, int32_t b) {
      while (a != b) {
        while (order[a] < order[b]) a = idom[a];
        while (order[b] < order[a]) b = idom[b];
      }
      return a;
    };
    for (bool changed = true; changed;) {
      changed = false;
      for (auto it = post.rbegin(); it != post.rend(); ++it) {
        const int32_t b = *it;
        if (b == e) continue;
        int32_t d = -1;
        const SCBlock* block = scBlocks[b];
        for (uint32_t i = 0; i < block->preds.size; ++i) {
          const int32_t p = at(reinterpret_cast<const SCBlock*>(block->preds.data[i]));
          // Skips predecessors not reached from this entry and those without a dominator yet, such
          // as the source of a back edge on the first pass. Later passes take those in, and the
          // loop repeats until no dominator changes.
          if (p < 0 || !seen[p] || idom[p] < 0) continue;
          d = d < 0 ? p : intersect(p, d);
        }
        if (d >= 0 && idom[b] != d) {
          idom[b] = d;
          changed = true;
        }
      }
    }
    idom[e] = -1;
    // Blocks not reached from the entry are not in post and get no dominator link.
    for (int32_t b : post)
      if (b != e && idom[b] >= 0) SCBlockSetImmediateDominator(scBlocks[idom[b]], scBlocks[b]);
    for (int32_t b : post) order[b] = -1;
  }
}

void IRTranslator::BeginBlock(Block* block) {
  current = BlockOf(block);
  if (!current) compiler->Fail(kStatusInternal, kNoValue);
  currentIr = block;
  // System inputs are created once current points at the entry's SC block and before any of its
  // instructions is translated.
  if (block == irCfg->entry) CreateSystemInputs();
  MachineAssembler::BeginBlock(block);
}

// Works on the block BeginBlock stored, not on its arguments, so BeginBlock has to run first.
void IRTranslator::TranslateBlock(DList*, bool) { TranslateInstructions(currentIr); }

// Dispatches by the first test that matches, so order matters: single opcodes come before the
// property tests, and what nothing claims goes to EmitAlu. Instructions without flag 0, and the
// one passed as skip, are passed over.
void IRTranslator::TranslateInstructions(Block* block, const IRInst* skip) {
  if (!block) return;
  for (IRInst* inst = block->FirstInst(); inst; inst = block->NextInst(inst)) {
    if (!inst->TestFlag(0) || inst == skip) continue;
    const uint32_t op = inst->Opcode();
    if (op == static_cast<uint32_t>(IrOp::IrLoopIndex)) {
      if (SCBlockLoopDepth(current) <= 0) compiler->Fail(kStatusLoopIndexOutsideLoop, kNoValue);
      // The header's index is bound with the loop counter; relative
      // addressing elsewhere is not built.
      if (block->IsLoopHeader()) continue;
      NotBuilt(inst);
    }
    // Emits nothing for an immediate literal. This must precede the integer test below, which
    // would otherwise record such a load as well.
    if (op == static_cast<uint32_t>(IrOp::IrLoadConst) && IsImmediateLiteral(inst)) continue;
    // An integer constant register (a loop's trip count, start and step):
    // its literals go to the stage record, the loop counter reads them.
    if (op == static_cast<uint32_t>(IrOp::IrLoadConst) && inst->ops[0].kind == kIrKindInt) {
      RecordInstLiterals(inst, this, compiler);
      continue;
    }
    // The loop counter reads the loop start's constant itself.
    if (op == static_cast<uint32_t>(IrOp::IrLoopStart) || op == static_cast<uint32_t>(IrOp::IrWhileStart)) {
      // Accepted only in a loop header, where the loop counter takes over its work; anywhere else
      // the compile fails.
      if (!block->IsLoopHeader()) NotBuilt(inst);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrUndefined)) {
      TranslateUndefined(inst);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrPhi)) {
      TranslatePhi(inst);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrLoadInterp)) {
      TranslateLoadInterp(inst);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrLoadTemp)) {
      TranslateLoadTemp(inst);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrLoad)) {
      TranslateVertexInput(inst);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrMemInit)) {
      TranslateMemInit(inst);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrCbLoad)) {
      EmitCbLoad(inst, 0, compiler);
      continue;
    }
    // A range test: it depends on the buffer load opcodes being numbered contiguously between
    // these two.
    if (op >= static_cast<uint32_t>(IrOp::IrLdBuffer) && op <= static_cast<uint32_t>(IrOp::IrLdSrvStructBufferZelvanExt)) {
      EmitFetch(inst, 0, compiler);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrFetchVertex)) {
      EmitFetch(inst, 0, compiler);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrExportRing)) {
      EmitExportRing(inst, 0, compiler);
      continue;
    }
    if (IsRingMessage(op)) {
      TranslateMessage(inst);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrScratchLoad)) {
      EmitScratchLoad(inst, 0, compiler);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrScratchStore)) {
      EmitScratchStore(inst, 0, compiler);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrMerge)) {
      TranslateMerge(inst);
      continue;
    }
    if (op == static_cast<uint32_t>(IrOp::IrProjection)) {
      // The instruction behind source 1 decides the meaning: a fence's projection needs the
      // instruction that defines the fence's token, so the fence must already be bound. Any other
      // projection is handled as an atomic's return value.
      const IRInst* projected = inst->GetSourceInst(1);
      if (projected && projected->Opcode() == static_cast<uint32_t>(IrOp::IrFence)) {
        const SCOperand* token = BoundOperand(projected, 0);
        if (!token || !token->definer) NotBuilt(inst);
        TranslateFenceProjection(inst, token->definer);
      } else {
        TranslateAtomicReturn(inst);
      }
      continue;
    }
    if (inst->info && inst->info->Has(OpProp::IsFenceOrTimer)) {
      EmitFenceOrTimer(inst, 0, compiler);
      continue;
    }
    // Export-slot allocations order the VLIW chips' exports; an `exp` names
    // its target itself, so they have no SC form (their category emits
    // nothing) and the exports reading them ignore that source.
    if (inst->info && inst->info->Has(OpProp::IsAlloc)) continue;
    if (inst->info && inst->info->Has(OpProp::IsExport)) {
      EmitExport(inst, 0, compiler);
      continue;
    }
    if (inst->info && inst->info->Has(OpProp::IsUavLoad)) {
      EmitUavLoad(inst, 0, compiler);
      continue;
    }
    if (inst->info && inst->info->Has(OpProp::IsUavStore)) {
      // The combined store (the VLIW chips' three-channel form) is not one here.
      if (op == static_cast<uint32_t>(IrOp::IrUavStoreCombined)) NotBuilt(inst);
      EmitUavStore(inst, 0, compiler);
      continue;
    }
    if (IsTextureTranslation(op)) {
      EmitTexture(inst, 0, compiler);
      continue;
    }
    EmitAlu(inst, 0, compiler);
  }
}

// Emits no code. It checks that the header holds no live instruction besides immediate literals
// and fails the compile on the first other one.
void IRTranslator::TranslateHeaderWithoutBranch(Block* block) {
  if (!block) return;
  for (IRInst* inst = block->FirstInst(); inst; inst = block->NextInst(inst))
    if (inst->TestFlag(0) && !IsImmediateLiteral(inst)) NotBuilt(inst);
}

// Appends an export writing value to the first three channels and w to the fourth, with all four
// enabled. The default position is thus (0, 0, 0, 1) and the default parameter (1, 1, 1, 1).
SCInst* IRTranslator::AppendExport(SCBlock* block, int32_t kind, float value, float w) {
  Compiler* c = compiler;
  auto* exp = static_cast<SCInstExport*>(SCOpcodeTableOf(c)->NewInst(c, SCOpcode::exp));
  exp->SetDstReg(c, 0, static_cast<SCOperandKind>(kind), 0, kExportBytes);
  for (uint32_t i = 0; i < 3; ++i) exp->SetSrcFloat(i, value, c);
  exp->SetSrcFloat(3, w, c);
  for (uint8_t& channel : exp->channels) channel = 1;
  SCBlockAppend(block, exp);
  scCfg->Pin(exp);
  return exp;
}

// Gives a vertex-exporting shader a position and at least one parameter when translation produced
// none. A vertex shader running as ES or LS and a domain shader running as ES are left alone, as
// are the other stages.
void IRTranslator::AddDefaultExports() {
  const uint32_t hw = info->GetHardwareStage();
  const bool es = hw == static_cast<uint32_t>(SCHardwareStage::ES);
  const bool ls = hw == static_cast<uint32_t>(SCHardwareStage::LS);
  const bool exportsVertex = (info->IsVS() && !es && !ls) || (info->IsDS() && !es);
  if (!exportsVertex) return;
  SCBlock* exit = scCfg->GetMainExitBlock();
  if (!exit) compiler->Fail(kStatusInternal, kNoValue);
  if (!positionExported) AppendExport(exit, static_cast<int32_t>(SCOperandKind::ExportPosition), 0.0f, 1.0f);
  auto* vs = static_cast<SCShaderInfoVS*>(info);
  if (compiler->scParameterExportCount == 0) {
    AppendExport(exit, static_cast<int32_t>(SCOperandKind::ExportParam), 1.0f, 1.0f);
    // The compiler's count and the stage record's copy are updated together so that both include
    // the added export.
    ++compiler->scParameterExportCount;
    vs->parameterExportCount = static_cast<uint32_t>(compiler->scParameterExportCount);
  }
}

// Runs after the last block. The default exports need the finished positionExported flag and
// parameter count, and deferred work is completed before the system inputs are numbered. The SC
// graph and stage record stay, while the IR block tables are emptied, so BlockOf answers null from
// here on.
void IRTranslator::EndProgram() {
  if (!scCfg || !info) compiler->Fail(kStatusInternal, kNoValue);
  AddDefaultExports();
  CompleteDeferred();
  NumberSystemInputs();
  const uint32_t minVectors =
      info->IsVertexStage() || info->IsGS() ? kVertexStageMinVectors : info->IsCS() ? kComputeMinVectors : 0;
  // Raises the count but never lowers it: a compute shader with 2 vector registers gets 3, one
  // with 5 keeps 5, and a pixel shader's minimum of 0 changes nothing.
  info->vectorRegisterCount = std::max(info->vectorRegisterCount, minVectors);
  irBlocks.clear();
  scBlocks.clear();
  positionById.clear();
  regionAt.clear();
  definitionMemo.clear();
  deferred.clear();
}

}  // namespace orv::sc
