// IRTranslator: data-share (LDS) reads, writes and atomics.
//
// Each LDS opcode is one SC instruction for its whole result: the fixed IR
// sources in order (address, then data), then the memory states the IR
// instruction follows (its extra LDS, GDS and GWS sources), then M0. A
// write's result is the new LDS state. M0 bounds the accesses: in a pixel
// shader it holds the primitive mask (the parameters live in LDS), in other
// stages one `s_mov_b32` of 0x8000 in the entry block serves the program.
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/sv/ir_to_sc_table.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

constexpr uint32_t kNoValue = 0xffffffffu;
constexpr uint32_t kLdsLimit = 0x8000;
constexpr uint32_t kMaxFixedSources = 3;

// The extra sources a data-share instruction follows.
constexpr bool IsDataShareState(SCOperandKind kind) {
  return kind == SCOperandKind::MemLds || kind == SCOperandKind::MemGds || kind == SCOperandKind::MemWaveSync;
}

}  // namespace

SCOperand* IRTranslator::DataShareM0() {
  if (info->IsPS()) {
    if (!primitiveMaskM0) compiler->Fail(kStatusInternal, kNoValue);
    return primitiveMaskM0;
  }
  if (!dataShareM0) {
    Compiler* c = compiler;
    SCBlock* entry = scCfg->GetMainEntryBlock();
    if (!entry) c->Fail(kStatusInternal, kNoValue);
    SCInst* move = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_mov_b32);
    move->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualM0, NextVirtualRegister(c, SCOperandKind::VirtualM0));
    move->SetSrcImmed(0, kLdsLimit, c);
    move->flags |= kSCInstCopy;
    SCBlockAppend(entry, move);
    dataShareM0 = move->GetDstOperand(0);
  }
  return dataShareM0;
}

void IRTranslator::TranslateDataShare(IRInst* inst) {
  Compiler* c = compiler;
  const uint32_t op = inst->Opcode();
  const int32_t scOpcode = IrToScOpcode(op);
  const int32_t sources = inst->NumSources();
  // GDS accesses (which sources hold address and data is not settled: a
  // GDS write has one fixed source) and the paired and relative reads have
  // no translation here.
  if (scOpcode == kNoScOpcode || sources < 0 || static_cast<uint32_t>(sources) > kMaxFixedSources ||
      (inst->info && inst->info->Has(OpProp::IsGds)))
    NotBuilt(inst);
  SCInst* sc = SCOpcodeTableOf(c)->NewInst(c, static_cast<SCOpcode>(scOpcode));
  if (!sc->IsDataShare()) NotBuilt(inst);
  auto* ds = static_cast<SCInstDataShare*>(sc);
  if (op == IrOp::IrLDSWriteRel) {
    ds->offset0 = 0;
    ds->offset1 = static_cast<int32_t>(inst->OpWord(kWordAux));
  }
  // A read returns one dword; spreading it over channels is not built.
  if (MemoryStateKind(inst->ops[0].kind) == SCOperandKind::None && WrittenCount(inst) != 1) NotBuilt(inst);
  CopyIRFlags(inst, sc);
  BindResult(inst, sc, -1, 0);
  uint32_t next = 0;
  for (int32_t i = 1; i <= sources; ++i, ++next) {
    // Address and data are one dword each.
    BindSourceChannel(inst, static_cast<uint32_t>(i), sc, next, 0);
  }
  bool follows = false;
  for (int32_t i = sources + 1; i <= inst->sourceCount; ++i) {
    const IROperand* operand = inst->GetOperand(static_cast<uint32_t>(i));
    const IRInst* def = inst->GetSourceInst(static_cast<uint32_t>(i));
    const uint32_t kind = def ? def->ops[0].kind : operand ? operand->kind : 0;
    if (!IsDataShareState(MemoryStateKind(kind))) continue;
    BindMemorySource(inst, static_cast<uint32_t>(i), sc, next++);
    follows = true;
  }
  // An access that names no state follows the chain's entry state, so the
  // state is always the source after the data.
  if (!follows) sc->SetSrcOperand(next++, MemoryRoot(SCOperandKind::MemLds, 0), c);
  sc->SetSrcOperand(next, DataShareM0(), c);
  Place(sc);
}

}  // namespace orv::sc
