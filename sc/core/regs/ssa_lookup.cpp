/*
 * Finds the definition of a register that is current at a block while the CFG is being renamed,
 * and creates the instructions this needs. A lookup starts from the top of the register's
 * definition stack, or from an entry definition when the stack is empty. It then climbs out of
 * subroutines whose call is finished and descends through the call sites that lead to the asking
 * block, leaving a phi at each subroutine entry on the way. It relies on the renaming epochs and
 * pending counts that blocks hold at that moment. The block-side functions save and restore the
 * stack tops a block left behind.
 */
#include "sc/core/regs/ssa_lookup.h"

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/value_numbering.h"

namespace orv::sc {

namespace {

constexpr uint32_t kPixelStage = 1;
constexpr uint32_t kKindVertexInput = 29;

// The instruction that defines a register on entry, per register class.
struct EntryDefRow {
  VRegClass cls;
  uint32_t opcode;
  bool maskAll;        // write mask 0: every channel written
  bool numberInWord;   // the register number goes into the first per-opcode word
  bool clearFlag15;
  bool pixelOnly;
};
// A class without a row is not an error: CreateEntryDef then asks the chip for vertex inputs,
// shares the default value among other temporaries and returns null for the rest.
constexpr EntryDefRow kEntryDefs[] = {
    {VRegClass::VertexRegister, IrOp::IrLoad, true, true, false, false},
    {VRegClass::SharedRegister, IrOp::IrMemInit, true, false, false, false},
    {VRegClass::ExportSlot, IrOp::IrMemInit, true, false, true, false},
    {VRegClass::Resource, IrOp::IrLoadTemp, false, false, false, false},
    {VRegClass::FixedValue, IrOp::IrLoadConst, false, false, false, false},
    {VRegClass::Interpolator, IrOp::IrLoadInterp, true, true, false, true},
    {VRegClass::ImmedConstBuffer, IrOp::IrLoadConst, false, false, false, false},
};

ValueNumbering& Ops(Compiler* c) {
  if (!c->cfg) c->Fail(kStatusInternal, 0);
  return InstalledValueNumbering(c);
}

IRInst* InstOf(const CurrentValue* v, Compiler* c) { return v ? Ops(c).Instruction(*v) : nullptr; }

// The subroutine (or main program) a block belongs to.
Block* ContextOf(Block* b, Compiler* c) {
  // A block that has no subroutine entry and is no entry itself counts as part of the main
  // program.
  if (b->subroutineEntry) return b->subroutineEntry;
  if (b->IsSubrEntry() || b->IsEntry()) return b;
  return c->cfg->entry;
}

// The position is a renaming epoch: it indexes the call sites of a subroutine entry. Main-program
// blocks and epochs outside the list give null, which ends the walks through callers.
CallBlock* CallSiteAt(Block* s, int32_t position) {
  if (!s->IsSubrEntry() || position < 0) return nullptr;
  ArenaVector* sites = static_cast<SubrEntryBlock*>(s)->callSites;
  if (!sites || static_cast<uint32_t>(position) >= sites->size) return nullptr;
  return reinterpret_cast<CallBlock*>(sites->data[position]);
}

uint32_t CallSiteCount(Block* s) {
  ArenaVector* sites = s->IsSubrEntry() ? static_cast<SubrEntryBlock*>(s)->callSites : nullptr;
  return sites ? sites->size : 0;
}

// A subroutine together with the call site it is renamed for. Two calls of one subroutine share
// the block and differ in the epoch, so both must match.
struct Context {
  Block* block;
  int32_t epoch;
  bool operator==(const Context&) const = default;
};

}  // namespace

namespace {

// The entry instruction of a register class of the table above; null when
// the class has none in this stage.
IRInst* MakeEntryInst(const EntryDefRow& row, VRegInfo* reg, Compiler* c) {
  if (row.pixelOnly && (!c->cfg || c->cfg->stage != static_cast<int32_t>(kPixelStage))) return nullptr;
  IRInst* inst = NewIRInst(row.opcode, c);
  if (row.maskAll) inst->ops[0].swizzle = 0;
  if (row.numberInWord) inst->OpWord(9) = static_cast<uint32_t>(reg->number);
  if (row.clearFlag15) inst->ClearFlag(15);
  if (row.cls == VRegClass::ImmedConstBuffer) {
    // Entry n holds data words 4n..4n+3; words past the data read as 0.
    for (uint32_t ch = 0; ch < 4; ++ch) {
      // Widened to 64 bits so that a large register number cannot overflow. With 9 data words,
      // entry 2 covers words 8 to 11: x gets word 8, the other channels 0.
      const int64_t w = 4 * static_cast<int64_t>(reg->number) + ch;
      const bool inside = w >= 0 && w < static_cast<int64_t>(c->cfg->icbCount) && c->cfg->icbWords;
      SetConstComponent(inst, ch, 3, inside ? c->cfg->icbWords[w] : 0);
    }
  }
  return inst;
}

}  // namespace

// Builds the instruction, declares it in the block and returns its record. Except for the shared
// default value, nothing here enters it in the block's definitions; LookupCurrentDef does so when
// the stack was empty.
CurrentValue* CreateEntryDef(VRegInfo* reg, Block* block, Compiler* c) {
  if (!block) return nullptr;
  const VRegClass cls = RegKindClass(reg->kind);
  const EntryDefRow* row = nullptr;
  for (const EntryDefRow& r : kEntryDefs) {
    if (r.cls == cls) row = &r;
  }
  IRInst* inst = nullptr;
  if (row) {
    inst = MakeEntryInst(*row, reg, c);
  } else if (reg->IsTempValue() && reg->kind == kKindVertexInput) {
    // The chip knows how a `V` value is loaded; it leaves the result to us.
    inst = c->chip ? c->chip->MakeLoadInst(reg->number, c) : nullptr;
    if (inst) inst->ops[0].swizzle = 0;
  } else if (reg->IsTempValue()) {
    // Other temporaries share the shader's default value.
    return c->cfg->DefaultTempValue(block, reg);
  }
  if (!inst) return nullptr;
  ValueNumbering& ops = Ops(c);
  inst->ops[0].reg = reg;
  block->InsertDeclaration(inst);
  CurrentValue* record = ops.MakeRecord(inst, c);
  reg->AddDef(inst, c);
  // A fixed-location register keeps its own number and kind in the result operand. A temporary is
  // named after the instruction instead, so instruction 57 writes number 57 of kind 0.
  if (reg->flags & kVRegFixedLocation) {
    inst->ops[0].number = reg->location;
    inst->ops[0].kind = reg->kind;
    inst->SetFlag(6);
  } else if (reg->IsTempValue()) {
    inst->ops[0].number = inst->id;
    inst->ops[0].kind = 0;
  }
  return record;
}

// Returns null only when the register has no value to offer. The work has three steps: choose a
// starting value and its context, climb out of finished calls, then carry the value down to the
// block's context.
CurrentValue* LookupCurrentDef(VRegInfo* reg, Block* block, Compiler* c) {
  CFG* cfg = c->cfg;
  if (!cfg || !cfg->entry || !block) c->Fail(kStatusInternal, 0);
  Block* entry = cfg->entry;
  CurrentValue* value;
  Context context;
  if (reg->StackDepth()) {
    uint32_t index = reg->StackDepth() - 1;
    value = reinterpret_cast<CurrentValue*>(reg->defStack->data[index]);
    // Only temporaries need merging per call site; for other classes the top of the stack holds
    // everywhere.
    if (!reg->IsTempValue()) return value;
    // Phis at subroutine entries whose call is not being renamed give way
    // to the older values beneath them.
    for (;;) {
      IRInst* inst = InstOf(value, c);
      Block* d = inst ? inst->block : nullptr;
      if (!inst || inst->Opcode() != IrOp::IrPhi || !d || !d->IsSubrEntry()) break;
      CallBlock* call = CallSiteAt(d, d->renamingEpoch);
      if (call && call->pendingCount > 0) break;
      // Every stacked value was such a phi, so the register counts as undefined so far and gets
      // its entry definition.
      if (index == 0) return CreateEntryDef(reg, entry, c);
      value = reinterpret_cast<CurrentValue*>(reg->defStack->data[--index]);
    }
    IRInst* inst = InstOf(value, c);
    Block* d = inst && inst->block ? inst->block : entry;
    Block* s = ContextOf(d, c);
    context = {s, s->renamingEpoch};
  } else {
    value = CreateEntryDef(reg, entry, c);
    // Recorded on the entry block so that later lookups find it on the stack instead of creating
    // another.
    if (value) entry->RecordDef(reg, value);
    if (!value || ContextOf(block, c) == entry || !reg->IsTempValue()) return value;
    context = {entry, entry->renamingEpoch};
  }

  // Out of the subroutines that are not being renamed, through their callers.
  CallBlock* climbed = nullptr;
  const uint32_t blockCount = cfg->NumBlocks();
  // The guard bounds the climb by the block count, so a cycle in the call sites cannot loop
  // forever. A call with pending work stops it: that subroutine is still being renamed.
  for (uint32_t guard = 0; context.block->IsSubrEntry() && guard <= blockCount; ++guard) {
    CallBlock* call = CallSiteAt(context.block, context.epoch);
    if (!call || call->pendingCount > 0) break;
    Block* s = ContextOf(call, c);
    context = {s, call->renamingEpoch};
    climbed = call;
  }
  // Only the outermost finished call matters. The value is redefined once, at the head of the
  // block after that call, which gives it a definition in the caller's context. Without such a
  // successor it is used unchanged.
  if (climbed) {
    if (Block* after = climbed->FirstSimpleOrExitSuccessor()) {
      IRInst* def = NewIRInst(IrOp::IrCalleeDef, c);
      def->ops[0].reg = reg;
      def->ops[0].number = def->id;
      def->ops[0].swizzle = 0;
      def->SetOperandSource(1, InstOf(value, c), c);
      after->Prepend(def);
      reg->AddDef(def, c);
      value = Ops(c).MakeRecord(def, c);
      after->RecordDef(reg, value);
    }
  }

  const Context target{ContextOf(block, c), block->renamingEpoch};
  if (context == target) return value;

  // The chain of call contexts from the block out to the definition's.
  Context path[64];
  // Contexts are collected from the innermost outwards, so the loop below runs backwards and each
  // phi feeds the next one further in.
  uint32_t depth = 0;
  for (Context at = target; !(at == context) && depth < 64;) {
    path[depth++] = at;
    CallBlock* call = CallSiteAt(at.block, at.epoch);
    if (!call) break;
    at = {ContextOf(call, c), call->renamingEpoch};
  }
  ValueNumbering& ops = Ops(c);
  while (depth-- > 0) {
    Block* s = path[depth].block;
    const auto p = static_cast<uint32_t>(path[depth].epoch);
    IRInst* phi = s->FirstInst();
    // A phi already heading the block for this register is reused, so another call site fills a
    // further source of it.
    if (!phi || phi->Opcode() != IrOp::IrPhi || phi->GetOperandReg(0) != reg) {
      phi = NewIRInst(IrOp::IrPhi, c);
      const uint32_t sites = CallSiteCount(s);
      phi->sourceCount = static_cast<int32_t>(sites);
      if (sites) phi->GrowOperand(sites, c);
      phi->ops[0].reg = reg;
      phi->ops[0].swizzle = 0;
      s->Prepend(phi);
      reg->AddDef(phi, c);
    }
    // Operand 0 is the result, so the call site at epoch p owns source p + 1; epoch 2 fills source
    // 3.
    phi->SetOperandSource(p + 1, InstOf(value, c), c);
    ops.SetPhiSourceValue(phi, p + 1, value);
    CurrentValue* merged = ops.MakeRecord(phi, c);
    s->RecordDef(reg, merged);
    ops.SetPhiPreviousValue(phi, value);
    value = merged;
  }
  return value;
}

// Acts only on a register's first definition in the block. Both lists grow together, so entry i of
// each belongs to the same register.
void RecordFirstDef(Block* block, VRegInfo* reg, CurrentValue* value, Compiler* c) {
  const auto key = reinterpret_cast<Slot>(reg);
  if (!block->definedSet.InsertNew(key)) return;
  ArenaVectorPush(&block->definedRegs, key);
  ArenaVectorPush(&block->defValues, reinterpret_cast<Slot>(InstOf(value, c)));
  reg->PushCurrentDef(block, value);
}

// Replaces the first definitions with the current tops, in the order of definedRegs. It must run
// while the block's values are still on the stacks. Instructions are stored, since RestoreDefTops
// obtains the records anew.
void SaveDefTops(Block* block, Compiler* c) {
  block->defValues.size = 0;
  for (uint32_t i = 0; i < block->definedRegs.size; ++i) {
    auto* reg = reinterpret_cast<VRegInfo*>(block->definedRegs.data[i]);
    ArenaVectorPush(&block->defValues, reinterpret_cast<Slot>(InstOf(reg->TopCurrentDef(), c)));
  }
}

void RestoreDefTops(Block* block, Compiler* c) {
  ValueNumbering& ops = Ops(c);
  for (uint32_t i = 0; i < block->definedRegs.size && i < block->defValues.size; ++i) {
    auto* reg = reinterpret_cast<VRegInfo*>(block->definedRegs.data[i]);
    auto* inst = reinterpret_cast<IRInst*>(block->defValues.data[i]);
    if (!inst) continue;
    // A phi carries its own record; other instructions get a fresh one.
    CurrentValue* record = inst->Opcode() == IrOp::IrPhi ? ops.PhiRecord(inst, c) : ops.MakeRecord(inst, c);
    reg->PushCurrentDef(block, record);
  }
}

// True when every definition above `stop` has a known constant, found through its source producer,
// that differs from v. With v = 4, constants 1 and 2 pass; a 4 or a non-constant fails. An empty
// range passes, and a `stop` not on the stack means the whole stack is checked.
bool VRegInfo::ConstDefsAbove(int32_t v, const CurrentValue* stop) const {
  ValueNumbering& ops = Ops(compiler);
  for (uint32_t i = StackDepth(); i-- > 0;) {
    const auto* record = reinterpret_cast<const CurrentValue*>(defStack->data[i]);
    if (record == stop) break;
    IRInst* producer = ops.SourceProducer(*record, 2);
    IRInst* def = producer ? producer->GetSourceInst(1) : nullptr;
    if (!HasConstComponent(def, 0) || static_cast<int32_t>(GetConstComponent(def, 0)) == v) return false;
  }
  return true;
}

}  // namespace orv::sc
