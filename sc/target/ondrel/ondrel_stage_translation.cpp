// Ondrel's rewrite of a shader's IR right after IL translation: the stage's
// own set-up, then what every stage gets: ordering sources on kill-like and
// GDS instructions, scratch buffers into registers, and the descriptor of
// every resource and sampler access loaded from the two pseudo constant
// buffers the scalar back end reads.
#include <cstdint>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/kivo_passes.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

namespace {

// Register kinds as ResultKind and OperandKind report them. Some are also passed to
// VregFindOrCreate, where the number beside the kind tells its registers apart.
constexpr uint32_t kKindKn = 36;
constexpr uint32_t kKindCli = 45;
constexpr uint32_t kKindCb = 65;
constexpr uint32_t kKindIcb = 72;
constexpr uint32_t kKindG = 80;
constexpr uint32_t kKindUav = 96;
constexpr uint32_t kKindAcMask = 101;
constexpr uint32_t kKindStencil = 9;  // `EZS`

// A bit number for TestFlag, not a mask.
constexpr uint32_t kCfgMultiStreamBit = 28;
constexpr uint32_t kSpecialStencil = 41;
constexpr uint32_t kSpecialStencilOp = 42;

// Instructions the entry block keeps ahead of the descriptor definitions.
constexpr uint32_t kInstEntryPrologue = 0x10000;
// The tag the back end reads on constant-buffer definitions and on the
// condition of a static if.
constexpr uint32_t kCbDefinitionTag = 0x14;
constexpr uint32_t kStaticIfLiteral = 21;

bool Active(const IRInst* inst) { return PlacedInBlock(inst); }

// Takes the larger of the two counts, so the last source is found whichever of them is ahead.
int32_t SourcesOf(const IRInst* inst) {
  return inst->NumSources() > inst->sourceCount ? inst->NumSources() : inst->sourceCount;
}

// The number goes in the high half and the tag in the low half: buffer 3 gives 0x00030014.
uint32_t BufferLiteral(int32_t buffer) { return (static_cast<uint32_t>(buffer) << 16) | kCbDefinitionTag; }

// Source 1 := the buffer's tagged number, then `reg` appended as a source.
// A definition made without sources gets its first one here.
void TagBufferDefinition(IRInst* inst, CFG* cfg, int32_t buffer, VRegInfo* reg) {
  // The literal needs a source 1 to go into. The register is appended again afterwards because the
  // literal takes its place there.
  if (inst->sourceCount < 1) inst->AppendSourceReg(reg, cfg->compiler);
  const uint32_t v = BufferLiteral(buffer);
  SetSourceLiteralBits(inst, cfg, 1, v, v, v, v);
  inst->AppendSourceReg(reg, cfg->compiler);
}

bool IsInputDeclaration(const IRInst* inst) { return inst->info && inst->info->Has(OpProp::IsLoadInterp); }

// The entry block's first instruction after its prologue and declarations;
// null: the block's end.
IRInst* DescriptorInsertionPoint(CFG* cfg) {
  for (IRInst* inst = cfg->entry->FirstInst(); inst; inst = cfg->entry->NextInst(inst))
    if (Active(inst) && !(inst->flags[0] & kInstEntryPrologue) && !IsInputDeclaration(inst)) return inst;
  return nullptr;
}

// Buffer definitions go to one place in the entry block, found at construction, while each load
// goes right before the instruction that needs it. The entry block runs first, so a definition
// there reaches the loads in later blocks. The instruction in at_ has to stay in place while the
// object is in use.
class DescriptorLoads {
 public:
  explicit DescriptorLoads(CFG* cfg) : cfg_(cfg), c_(cfg->compiler), at_(DescriptorInsertionPoint(cfg)) {}

  // {cb, n} defined once before the insertion point; untagged, the walk
  // over the instructions tags it when it gets there.
  VRegInfo* Define(int32_t buffer, bool tag = true) {
    VRegInfo* reg = VregFindOrCreate(c_, kKindCb, buffer, 0);
    // A register that already has a definition is returned as it is. Each buffer is therefore
    // defined once however many accesses ask for it, and `tag` matters only on the call that
    // creates the definition.
    if (reg->NumDefs() != 0) return reg;
    IrBuilder build(c_);
    if (at_) build.SetInsertBefore(at_);
    else build.SetInsertPoint(cfg_->entry);
    IRInst* def = build.Create(IrOp::IrMemInit);
    build.SetResult(def, reg, kWriteAll);
    reg->AddDef(def, c_);
    // A definition made during the walk normally lands behind the current instruction, where the
    // walk does not come again, so it is tagged at once.
    if (tag) TagBufferDefinition(def, cfg_, buffer, reg);
    return reg;
  }

  // t := {cb, buffer}[offset] before `inst`, appended to it; an indexed
  // access adds its index source to the offset.
  void Load(IRInst* inst, int32_t buffer, int32_t offset, int32_t indexSource) {
    VRegInfo* cb = Define(buffer);
    IrBuilder build(c_);
    build.SetInsertBefore(inst);
    VRegInfo* address = nullptr;
    // Operand 0 is the result, so 0 can stand for "no index". With 2 in the index register and
    // offset 5, the add makes address 7.
    if (indexSource > 0) {
      address = FreshTemporary(c_);
      IRInst* add = build.Create(IrOp::IrAddInt, address, kWriteAll,
                                 {{inst->GetOperandReg(static_cast<uint32_t>(indexSource)),
                                   inst->GetOperandSwizzle(static_cast<uint32_t>(indexSource))}});
      SetSourceLiteralInt(add, cfg_, 2, offset, offset, offset, offset);
      address->AddDef(add, c_);
    }
    VRegInfo* t = FreshTemporary(c_);
    IRInst* load = build.Create(IrOp::IrCbLoad, t, kWriteAll, {{cb, kIdentitySwizzle}});
    if (address) build.SetSourceReg(load, 2, {address, kIdentitySwizzle});
    else SetSourceLiteralInt(load, cfg_, 2, offset, offset, offset, offset);
    t->AddDef(load, c_);
    // This lengthens the source list, so a position counted from its end shifts by one after each
    // call.
    inst->AppendSourceReg(t, c_);
  }

 private:
  CFG* cfg_;
  Compiler* c_;
  IRInst* at_;
};

bool IsBufferLoad(uint32_t op) {
  using enum IrOp;
  return op == IrLdBuffer || op == IrLdBufferExt || op == IrLdSrvBufferZelvan || op == IrLdSrvBufferZelvanExt ||
         op == IrLdSrvStructBufferZelvan || op == IrLdSrvStructBufferZelvanExt;
}
bool IsBufferInfo(uint32_t op) { return op == IrOp::IrGetBufferInfo || op == IrOp::IrGetBufferInfoExt; }
bool IsFetchLoad(uint32_t op) {
  using enum IrOp;
  return op == IrFetchLoad || op == IrFetchLoadExt || op == IrFetchLoadFptr || op == IrFetchLoadFptrExt;
}

// The index source of an indexed access (0: not indexed): the last source,
// for sampling opcodes other than the fetch loads the one before it.
int32_t IndexSource(const IRInst* inst, bool sampling) {
  const uint32_t op = inst->Opcode();
  if (!inst->info || !(IsSampleExt(inst->info) || IsResourceLoadExtOpcode(op))) return 0;
  const int32_t last = SourcesOf(inst);
  // An indexed sampling opcode carries the sampler's index last: with 4 sources the resource index
  // is source 3, and source 4 is left for the sampler load.
  const int32_t i = sampling && !IsFetchLoad(op) ? last - 1 : last;
  // A source that holds no register counts as not indexed, and the access then uses its plain
  // offset.
  return i >= 1 && inst->GetOperandReg(static_cast<uint32_t>(i)) ? i : 0;
}

// Step 7 on one instruction.
void AddDescriptorSources(IRInst* inst, DescriptorLoads& loads, Ondrel* chip, CFG* cfg) {
  Compiler* c = cfg->compiler;
  const uint32_t op = inst->Opcode();
  const uint32_t result = ResultKind(inst);
  // The loop index takes the literal buffer's register as a source; Define makes sure that
  // register has a definition.
  if (op == IrOp::IrLoopIndex && result == kKindCli) {
    VRegInfo* reg = loads.Define(chip->GetLiteralCbId(c));
    inst->AppendSourceReg(reg, c);
    return;
  }
  // Buffer definitions already in the shader, and the two that AddDescriptorLoads makes untagged,
  // get their tag here. The register's own number is the buffer.
  if (op == IrOp::IrMemInit && result == kKindCb) {
    VRegInfo* own = inst->ops[0].reg;
    if (!own) return;
    TagBufferDefinition(inst, cfg, own->number, own);
    return;
  }
  // Unlike the case above, the buffer number comes from the descriptor and not from the register.
  if (op == IrOp::IrImmedConstBuffer && result == kKindIcb) {
    VRegInfo* own = inst->ops[0].reg;
    if (!own) return;
    TagBufferDefinition(inst, cfg, chip->GetImmediateCbId(c), own);
    return;
  }
  // The load already names its buffer, so all it may lack is the buffer's definition.
  if (op == IrOp::IrCbLoad && inst->NumSources() >= 1 && OperandKind(inst, 1) == kKindCb) {
    if (VRegInfo* cb = inst->GetOperandReg(1)) loads.Define(cb->number);
    return;
  }
  const bool sampling = inst->info->Has(OpProp::IsSampleInst);
  const uint32_t resourceWord = inst->OpWord(kWordTextureResource);
  if (IsBufferLoad(op) || IsBufferInfo(op)) {
    // Buffer accesses use only the low 16 bits of the resource word: 0x00020005 gives offset 5.
    // Texture accesses below use the whole word.
    loads.Load(inst, kOndrelResourceCb, static_cast<int32_t>(resourceWord & 0xffffu), IndexSource(inst, false));
    return;
  }
  if (!inst->info->Has(OpProp::IsTextureInst) || inst->TextureValidByte() == 0) return;
  // The resource load has to come before the sampler load, whose index position is worked out from
  // the lengthened list.
  loads.Load(inst, kOndrelResourceCb, static_cast<int32_t>(resourceWord), IndexSource(inst, sampling));
  if (sampling && !IsFetchLoad(op) && inst->sampler) {
    // With 4 sources at first there are 5 after the resource load, and 5 - 1 = 4 is the sampler's
    // index. An access that is not indexed gets 0.
    const int32_t index = IsSampleExt(inst->info) && SourcesOf(inst) >= 1 ? SourcesOf(inst) - 1 : 0;
    // The resource load appended one source: the sampler index is the one
    // that was last before it.
    loads.Load(inst, kOndrelSamplerCb, static_cast<int32_t>(inst->sampler->samplerId),
               index >= 1 && inst->GetOperandReg(static_cast<uint32_t>(index)) ? index : 0);
  }
}

}  // namespace

// Order is expressed as data dependence: an instruction that reads a register has to stay behind
// the earlier writer of that register. No value is computed from the sources added here.
void Ondrel::AddOrderingSources(CFG* cfg) {
  Compiler* c = cfg->compiler;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!Active(inst)) continue;
      const OpcodeInfo* info = inst->info;
      if (info->Has(OpProp::IsKill) && ResultKind(inst) == kKindKn) {
        // The instruction reads the register it also writes, which chains it to the kill before
        // it.
        if (VRegInfo* own = inst->ops[0].reg) inst->AppendSourceReg(own, c);
        // UAV slots with no record, or with a record of kind 0, add no source.
        for (int32_t u = 0; u < uavSlotCount; ++u)
          if (const CfgUavRecord* r = cfg->UavRecord(u); r && r->kind != 0)
            inst->AppendSourceReg(VregFindOrCreate(c, kKindUav, u, 0), c);
        continue;
      }
      // Only pixel shaders (stage 1) go on from here; the kill case above applies to every stage.
      if (cfg->stage != 1 || info->Has(OpProp::IsExport) || info->Has(OpProp::IsUavStore)) continue;
      if (info->Has(OpProp::IsScratchStore) && ResultKind(inst) == kKindG) continue;
      const uint32_t op = inst->Opcode();
      // A bit count is tied to the kill register only when it counts a mask of kind 101; other
      // counts keep their sources.
      const bool counted = op == IrOp::IrMbcnt64 && inst->NumSources() >= 1 && OperandKind(inst, 1) == kKindAcMask;
      if (counted || op == IrOp::IrGdsAlloc || op == IrOp::IrGdsConsume)
        inst->AppendSourceReg(VregFindOrCreate(c, kKindKn, 0, 0), c);
    }
}

// The last step of FinishStageTranslation, so accesses created by earlier steps get their
// descriptors too. Both pseudo buffers are defined even when the shader has no access that loads
// from them.
void Ondrel::AddDescriptorLoads(CFG* cfg) {
  if (!cfg->entry) return;
  DescriptorLoads loads(cfg);
  // The walk below reaches these two and tags them.
  loads.Define(kOndrelSamplerCb, false);
  loads.Define(kOndrelResourceCb, false);
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (!b->IsIfHeader() || !b->IsStatic()) continue;
    IRInst* condition = static_cast<IfHeader*>(b)->condition;
    if (!Active(condition) || condition->NumSources() < 1) continue;
    // This has to be read before the literal overwrites source 1. Appending it afterwards keeps
    // the condition a user of the register.
    VRegInfo* former = condition->GetOperandReg(1);
    SetSourceLiteralBits(condition, cfg, 1, kStaticIfLiteral, kStaticIfLiteral, kStaticIfLiteral, kStaticIfLiteral);
    if (former) condition->AppendSourceReg(former, cfg->compiler);
  }
  // New loads go in before the current instruction and the walk continues after it, so it does not
  // visit the loads it has just made.
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
      if (Active(inst)) AddDescriptorSources(inst, loads, this, cfg);
}

void Ondrel::MergeVertexFlagOutputs(CFG* cfg) { MergeExport50Into49(cfg); }

// Source 1 of an export read through channel `ch` of its own swizzle.
static void ReadExportChannel(IRInst* into, uint32_t i, IRInst* from, uint32_t ch, Compiler* c) {
  into->CopyOperand(i, *from, 1, c);
  // Repeats one selector byte in all four channels: with an identity swizzle, channel 1 gives
  // 0x01010101.
  into->SetOperandSwizzle(i, from->GetOperandSwizzleByte(1, ch) * 0x01010101u);
}

// Packs the stencil op and the stencil value into one export: the op's second channel shifted left
// by 8, OR-ed with the stencil's first channel. Op 0x3 and stencil 0x41 make 0x341. The stencil
// has to fit in 8 bits to stay clear of the op.
void Ondrel::PackStencilExport(CFG* cfg) {
  IRInst* op = cfg->special[kSpecialStencilOp];
  // Without a stencil op there is nothing to pack, and a stencil export stays as it is.
  if (!Active(op) || op->NumSources() < 1) return;
  Compiler* c = cfg->compiler;
  // The arithmetic goes into the exit block's predecessor, so the packed value is ready when the
  // exit block starts. With no predecessor both exports are left alone.
  Block* last = cfg->exit && cfg->exit->HasPredecessors() ? cfg->exit->Predecessor(0) : nullptr;
  if (!last) return;
  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  build.SetInsertPoint(last);
  IRInst* shift = build.Create(IrOp::IrLshlInt);
  build.SetResult(shift, t, kWriteX);
  ReadExportChannel(shift, 1, op, 1, c);
  SetSourceLiteralInt(shift, cfg, 2, 8, 8, 8, 8);
  IRInst* stencil = cfg->special[kSpecialStencil];
  if (Active(stencil) && stencil->NumSources() >= 1) {
    IRInst* both = build.Create(IrOp::IrOrInt);
    build.SetResult(both, t, kWriteX);
    build.SetSourceReg(both, 1, {t, 0});
    // The stencil's old source has to be read before the next line points the export at the packed
    // value.
    ReadExportChannel(both, 2, stencil, 0, c);
    build.SetSourceReg(stencil, 1, {t, 0});
    // A negate or absolute value left over from the old source would alter the packed integer.
    stencil->SetOperandNeg(1, false);
    stencil->SetOperandAbs(1, false);
    cfg->UntrackInstruction(op);
    op->RemoveWithUses(c);
    // The op's export has been removed, so its slot is pointed at the surviving one; otherwise a
    // later lookup would find a removed instruction.
    cfg->special[kSpecialStencilOp] = stencil;
    return;
  }
  build.SetSourceReg(op, 1, {t, 0});
  op->SetOperandNeg(1, false);
  op->SetOperandAbs(1, false);
  // With no stencil export to join, the op's own export becomes one. Its low 8 bits are zero after
  // the shift, and both special slots then name it.
  op->ops[0].kind = kKindStencil;
  op->ops[0].number = 0;
  cfg->special[kSpecialStencil] = op;
}

// The stage's own steps come first, so the shared ones at the end also cover the instructions they
// add. Compute (3) and hull (4) shaders get only the shared steps. A null `c` falls back to the
// model's own compiler.
void Ondrel::FinishStageTranslation(int32_t stageKind, Compiler* c) {
  Compiler* owner = c ? c : compiler;
  CFG* cfg = owner ? owner->cfg : nullptr;
  if (!cfg || !cfg->entry) return;
  switch (stageKind) {
    case 0:
      if (owner->IsOption(Option::GroupSpecialInputReads)) {
        if (!groupSpecialInputReads) NotBuilt(OndrelStep::SpecialInputGroups, owner);
        groupSpecialInputReads(cfg);
      }
      // The primitive id output is added before the export merges, so they work on the complete
      // set of outputs.
      MaterializeSystemValues(cfg);
      MergeVertexSpecialExports(cfg);
      MergeVertexFlagOutputs(cfg);
      break;
    case 1:
      SetUpPixelInputs(cfg);
      MaterializeSystemValues(cfg);
      ClampDepthExport(cfg);
      MergePixelSpecialExports(cfg);
      ReinterpolateKind18Input(cfg);
      PackStencilExport(cfg);
      break;
    case 2:
      // DeclareStreamOutputs reads selectedStream, so the stream has to be chosen first.
      SelectOutputStream(owner);
      if (cfg->TestFlag(kCfgMultiStreamBit)) {
        DeclareStreamOutputs(owner);
        TagRingExportStreams(owner);
      }
      LowerGeometryRingExports(owner);
      break;
    case 5:
      if (HasDescriptorFlag(owner)) InsertStagePrologue(owner);
      SetUpDomainInputs(owner);
      MergeVertexSpecialExports(cfg);
      if (owner->IsOption(Option::SpiNullWaveBug335260Workaround)) InsertPatchCullCheck(owner);
      break;
    default:
      break;
  }
  if (IsVsLocalShader(owner)) WriteOutputsToLds(owner);
  AddOrderingSources(cfg);
  PromoteScratchToTemporaries(owner, true);
  AddDescriptorLoads(cfg);
}

bool Ondrel::EmitDefaultPosition(IRInst* output, CFG* cfg, Compiler* c) {
  return EmitDefaultPositionExport(this, output, cfg, c);
}

void Ondrel::MaterializeSystemValues(CFG* cfg) {
  Compiler* c = cfg ? cfg->compiler : nullptr;
  if (!c || !cfg->regTable || !cfg->entry) return;
  // Both tests read the same flag bit but ask for different stages, so at most one of the two
  // runs.
  if (VsPassesPrimitiveId(c)) AddVertexPrimitiveIdOutput(cfg);
  if (PsReadsPrimitiveId(c)) ReadPixelPrimitiveIdInput(cfg);
}

}  // namespace orv::sc
