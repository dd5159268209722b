// Constant-buffer loads: an IrCbLoad whose buffer is a constant buffer (or
// the buffer the CF index selects) becomes a vertex-fetch word reading the
// element its index register names. Loads from scratch and scatter memory
// are buffer-form read CF words (memory.cpp).
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

constexpr int32_t kStatusResource = 5;
constexpr uint32_t kInstNoValidPixel = 0x1000;
constexpr uint32_t kBufferIdBase = 128;  // constant buffers follow the 128 resources
constexpr uint32_t kFetchTypeNoIndexOffset = 2;
constexpr uint32_t kMegaFetchBytes = 16;

constexpr EncField kDstSel[4] = {EncField::VtxDstSelX, EncField::VtxDstSelY, EncField::VtxDstSelZ,
                                 EncField::VtxDstSelW};

// How a buffer register kind is read.
enum class CbSource : uint8_t { Memory, ConstBuffer, CfIndexed };
struct CbKind {
  uint32_t kind;
  CbSource source;
};
constexpr CbKind kCbKinds[] = {
    {63 /* SMB */, CbSource::Memory},
    {79 /* P */, CbSource::Memory},
    {80 /* G */, CbSource::Memory},
    {65 /* cb */, CbSource::ConstBuffer},
    {93 /* CF_INDEX */, CbSource::CfIndexed},
};

const CbKind* FindCbKind(uint32_t kind) {
  for (const CbKind& k : kCbKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// The constant a load reads, as far as the code knows it: a known index, or
// the known part of an IrAddInt address (the base of an indexed read);
// moves are followed. An index with neither reads from base 0.
uint32_t ReadConstantIndex(IRInst* d, uint32_t ch) {
  for (int guard = 0; d && ch < 4 && guard < 16; ++guard) {
    if ((d->knownBits >> ch) & 1) return GetConstComponent(d, ch);
    if (d->Opcode() == IrOp::IrAddInt) {
      for (uint32_t k = 1; k <= 2; ++k) {
        IRInst* s = d->GetSourceInst(k);
        const IROperand* op = d->GetOperand(k);
        const uint32_t sc = op ? (op->swizzle >> (8 * ch)) & 0xffu : 4;
        if (s && sc < 4 && ((s->knownBits >> sc) & 1)) return GetConstComponent(s, sc);
      }
      return 0;
    }
    if (!d->info || !d->info->Has(OpProp::IsMove) || !d->GetOperand(1)) return 0;
    ch = (d->GetOperand(1)->swizzle >> (8 * ch)) & 0xffu;
    d = d->GetSourceInst(1);
  }
  return 0;
}

}  // namespace

int32_t TovanProgramAssembler::EmitCbLoad(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  const IROperand* bufferOp = inst->GetOperand(1);
  const IROperand* indexOp = inst->GetOperand(2);
  if (!bufferOp || !indexOp) c->Fail(kStatusAssemblerContract, inst->Opcode());
  const CbKind* k = FindCbKind(bufferOp->kind);
  // A buffer register of another kind produces no word.
  if (!k) return 0;
  if (k->source == CbSource::Memory) {
    EmitMemoryRead(inst, k->kind);
    return 0;
  }
  RequireDirectOperands(inst);

  // The fetch unit reads the index from a register: trace the channel to the
  // instruction that really wrote it.
  IRInst* index = inst->GetSourceInst(2);
  uint32_t indexChannel = indexOp->swizzle & 0xffu;
  if (indexChannel > 3) indexChannel = 0;
  // The client loads the buffer's constants only where the compile says they
  // are read: the literal buffer, or buffer 0 on chips that keep none.
  if (k->source == CbSource::ConstBuffer && c->chip) {
    const int32_t literalBuffer = c->chip->IsLiteralCbRequested() ? c->chip->GetLiteralCbId(c) : 0;
    if (bufferOp->number == literalBuffer) c->MarkOutputBitB(ReadConstantIndex(index, indexChannel));
  }
  if (index) {
    uint32_t defChannel = indexChannel;
    if (IRInst* def = FindChannelDef(index, indexChannel, &defChannel)) {
      index = def;
      indexChannel = defChannel;
    }
  }
  const int32_t src = index && HasPlainRegisterResult(index) ? DestGpr(index) : -1;
  // A constant index the allocator left outside the register file cannot be fetched from.
  if (src < 0 || src > 127) c->Fail(kStatusAssemblerContract, inst->Opcode());
  const int32_t dst = DestGpr(inst);
  if (dst < 0 || dst > 127) c->Fail(kStatusAssemblerContract, inst->Opcode());

  ClauseKind kind = ClauseKindOf(OpenClauseKind(), inst);
  if (kind == kClauseNone || kind == kClauseAlu) kind = kClauseVertex;
  const int32_t hw = HwOpcode(IrOp::IrCbLoad);
  if (hw < 0) c->Fail(kStatusAssemblerContract, inst->Opcode());

  // Buffer id and the statistics block's constant-buffer word: checked to fit, never truncated.
  uint32_t bufferId = 0;
  uint32_t indexMode = 0;
  if (k->source == CbSource::ConstBuffer) {
    const int32_t reg = bufferOp->number;
    if (reg < 0 || reg >= 32) c->Fail(kStatusResource, static_cast<uint32_t>(reg));
    bufferId = static_cast<uint32_t>(reg) + kBufferIdBase;
  } else {
    const uint32_t field = inst->OpWord(kWordFetchResource);
    if (field > 0xffu) c->Fail(kStatusResource, field);
    bufferId = field + kBufferIdBase;
    indexMode = static_cast<uint32_t>(bufferOp->number) + 1;
    // Only the generations with a buffer index mode select the buffer by the CF index.
    if (!Enc().HasField(EncField::VtxBufferIndexMode) || !Enc().FieldFits(EncField::VtxBufferIndexMode, indexMode))
      c->Fail(kStatusResource, indexMode);
  }
  if (!Enc().FieldFits(EncField::VtxBufferId, bufferId)) c->Fail(kStatusResource, bufferId);

  BeginFetchWord(kind);
  Enc().Set(EncField::VtxInst, fetch_, static_cast<uint32_t>(hw));
  Enc().Set(EncField::VtxSrcGpr, fetch_, static_cast<uint32_t>(src));
  Enc().Set(EncField::VtxSrcRel, fetch_, 0);
  Enc().Set(EncField::VtxSrcSelX, fetch_, indexChannel);
  if (target()->megaFetch) {
    Enc().Set(EncField::VtxMegaFetch, fetch_, 1);
    Enc().Set(EncField::VtxMegaFetchCount, fetch_, kMegaFetchBytes - 1);
  }
  Enc().Set(EncField::VtxUseConstFields, fetch_, 1);
  Enc().Set(EncField::VtxBufferId, fetch_, bufferId);
  if (Enc().HasField(EncField::VtxBufferIndexMode)) Enc().Set(EncField::VtxBufferIndexMode, fetch_, indexMode);
  if (stats_) {
    if (k->source == CbSource::ConstBuffer) stats_[kStatConstBuffers] |= static_cast<int32_t>(1u << bufferOp->number);
    else stats_[kStatConstBuffers] = -1;
  }
  Enc().Set(EncField::VtxOffset, fetch_, 0);
  Enc().Set(EncField::VtxDstGpr, fetch_, static_cast<uint32_t>(dst));
  for (uint32_t ch = 0; ch < 4; ++ch) Enc().Set(kDstSel[ch], fetch_, FetchDestSelect(inst, ch));
  Enc().Set(EncField::VtxFetchType, fetch_, kFetchTypeNoIndexOffset);
  if (inst->flags[0] & kInstNoValidPixel) SetNoValidPixel();
  return 0;
}

}  // namespace orv::sc::vliw
