// Fetch-unit words: vertex and buffer fetches and texture samples. Each
// builds the assembler's pending fetch word, which FlushGroup appends.
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

constexpr int32_t kStatusResource = 5;
constexpr uint32_t kKindCfIndex = 93;
constexpr uint32_t kFetchSelectMasked = 7;
constexpr uint32_t kFetchSelectZero = 4;
// The buffer id of resource 0 in the UAV numbering.
constexpr int64_t kFirstUavBufferId = 154;
constexpr uint32_t kFetchSelectOne = 5;
// The auxiliary word's codes for the constants 0 and 1.
constexpr uint32_t kAuxSelectZero = 5;
constexpr uint32_t kAuxSelectOne = 6;
// The buffer the program's immediate constants are read from.
constexpr uint32_t kImmediateConstantBuffer = 143;
// A resource load's flag word and its extended-cache flag.
constexpr uint32_t kWordUavLoadFlags = 13;
constexpr uint32_t kUavLoadExtendedCache = 0x10;

// The sampler record's first texel-offset field (x, y, z follow) and the
// range of the sample word's five-bit offset fields.
constexpr uint32_t kSamplerTexelOffset = 12;
constexpr int32_t kTexelOffsetLowest = -16;
constexpr int32_t kTexelOffsetHighest = 15;

// Gathers whose offsets need a set-up word of their own.
bool IsGatherWithOffsets(uint32_t op) {
  return op == IrOp::IrGather4_O || op == IrOp::IrGather4_C_O || op == IrOp::IrGather4_O_EXT ||
         op == IrOp::IrGather4_C_O_EXT;
}
bool IsGather4(uint32_t op) {
  return (op >= IrOp::IrFetch4 && op <= IrOp::IrGather4_C_O) || (op >= IrOp::IrFetch4Ext && op <= IrOp::IrGather4_C_O_EXT);
}

bool IsLdBufferOpcode(uint32_t op) { return op >= IrOp::IrLdBuffer && op <= IrOp::IrLdBuffer + 5; }

constexpr EncField kVtxDstSel[4] = {EncField::VtxDstSelX, EncField::VtxDstSelY, EncField::VtxDstSelZ,
                                    EncField::VtxDstSelW};
constexpr EncField kTexDstSel[4] = {EncField::TexDstSelX, EncField::TexDstSelY, EncField::TexDstSelZ,
                                    EncField::TexDstSelW};
constexpr EncField kTexSrcSel[4] = {EncField::TexSrcSelX, EncField::TexSrcSelY, EncField::TexSrcSelZ,
                                    EncField::TexSrcSelW};
constexpr uint32_t kResourceClassUnnormalised = 1;
constexpr EncField kTexCoordType[4] = {EncField::TexCoordTypeX, EncField::TexCoordTypeY, EncField::TexCoordTypeZ,
                                       EncField::TexCoordTypeW};

}  // namespace

uint32_t TovanProgramAssembler::FetchDestSelect(const IRInst* inst, uint32_t channel) const {
  if (!HasPlainRegisterResult(inst) || !Writes(inst, channel)) return kFetchSelectMasked;
  // Samples and fetches name each channel's component in their auxiliary
  // word (identity when made); other memory reads write their own channel.
  const bool selects = inst->info && (inst->info->Has(OpProp::IsTextureInst) || inst->info->Has(OpProp::IsVertexFetch));
  if (!selects) return channel;
  const uint32_t sel = ChannelByte(GetAuxValue(inst), channel);
  if (sel == kAuxSelectZero) return kFetchSelectZero;
  if (sel == kAuxSelectOne) return kFetchSelectOne;
  return sel <= kFetchSelectZero ? sel : kFetchSelectMasked;
}

uint32_t TovanProgramAssembler::ComponentCount(const uint32_t selects[4]) {
  uint32_t n = 0;
  for (int c = 0; c < 4; ++c)
    if (selects[c] <= 3 && selects[c] + 1 > n) n = selects[c] + 1;
  return n;
}

void TovanProgramAssembler::BeginFetchWord(ClauseKind kind) {
  // A second fetch word in one group would overwrite the first.
  if (fetchPending_) compiler()->Fail(kStatusAssemblerContract, 0);
  fetch_[0] = fetch_[1] = fetch_[2] = fetch_[3] = 0;
  Enc().Set(EncField::FetchPadding, fetch_, 0x0DEADFEC);
  fetchKind_ = kind;
  fetchPending_ = true;
}

void TovanProgramAssembler::BeginMemoryRead(IRInst* inst, bool waitForWrites) {
  if (waitForWrites) {
    if (slotMask_ != 0) compiler()->Fail(kStatusAssemblerContract, inst->Opcode());
    for (SlotResult& r : previous_) r = SlotResult{};
    if (OpenClauseKind() != kClauseNone) CloseClause();
    EmitWaitAck();
  }
  ClauseKind clause = ClauseKindOf(OpenClauseKind(), inst);
  if (clause == kClauseNone || clause == kClauseAlu) clause = kClauseVertex;
  BeginFetchWord(clause);
}

// The buffer comes from CF-index register 0; the older generations have no
// field for it, and reading the buffer the word names would be wrong.
void TovanProgramAssembler::SetBufferIndexMode(const IRInst* inst) {
  if (!Enc().HasField(EncField::VtxBufferIndexMode)) compiler()->Fail(kStatusAssemblerContract, inst->Opcode());
  Enc().Set(EncField::VtxBufferIndexMode, fetch_, 1);
}

int32_t TovanProgramAssembler::EmitFetch(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  RequireDirectOperands(inst);
  ClauseKind kind = ClauseKindOf(OpenClauseKind(), inst);
  if (kind == kClauseNone) kind = kClauseVertex;
  BeginFetchWord(kind);
  const int32_t hw = HwOpcode(op);
  if (hw < 0) c->Fail(kStatusAssemblerContract, op);
  const int32_t dst = DestGpr(inst);
  if (dst < 0 || dst > 127) c->Fail(kStatusAssemblerContract, op);
  Enc().Set(EncField::VtxInst, fetch_, static_cast<uint32_t>(hw));
  Enc().Set(EncField::VtxDstGpr, fetch_, static_cast<uint32_t>(dst));
  uint32_t sel[4];
  for (uint32_t ch = 0; ch < 4; ++ch) {
    sel[ch] = FetchDestSelect(inst, ch);
    Enc().Set(kVtxDstSel[ch], fetch_, sel[ch]);
  }
  // A buffer query reads the size of the buffer its resource names.
  if (op == IrOp::IrGetBufferInfo || op == IrOp::IrGetBufferInfoExt) {
    const uint32_t id = HasResourceId(inst) ? FetchResourceId(inst) : inst->OpWord(kWordFetchResource);
    if (!Enc().FieldFits(EncField::VtxBufferId, id)) c->Fail(kStatusResource, id);
    Enc().Set(EncField::VtxBufferId, fetch_, id);
    Enc().Set(EncField::VtxUseConstFields, fetch_, 1);
    if (op == IrOp::IrGetBufferInfoExt) SetBufferIndexMode(inst);
    return 0;
  }
  const bool megaFetch = target()->megaFetch;
  auto setMega = [&](uint32_t bytes) {
    if (!megaFetch || bytes == 0) return;
    Enc().Set(EncField::VtxMegaFetch, fetch_, 1);
    Enc().Set(EncField::VtxMegaFetchCount, fetch_, bytes - 1);
  };
  const uint32_t resourceField = inst->OpWord(kWordFetchResource);
  IRInst* address = inst->GetSourceInst(1);
  if (address) {
    const int32_t src = DestGpr(address);
    if (src < 0 || src > 127) c->Fail(kStatusAssemblerContract, op);
    Enc().Set(EncField::VtxSrcGpr, fetch_, static_cast<uint32_t>(src));
    Enc().Set(EncField::VtxFetchType, fetch_, 2);
    Enc().Set(EncField::VtxSrcSelX, fetch_, inst->GetOperandSwizzleByte(1, 0) & 3u);
    setMega(16);
    Enc().Set(EncField::VtxUseConstFields, fetch_, 1);
    const uint64_t offset = 16ull * resourceField;
    // The offset field holds 16 bits: a larger resource index cannot be encoded.
    if (offset > 0xffffu) c->Fail(kStatusResource, resourceField);
    Enc().Set(EncField::VtxOffset, fetch_, static_cast<uint32_t>(offset));
  } else {
    Enc().Set(EncField::VtxUseConstFields, fetch_, 1);
  }
  // Buffer loads and immediate-constant loads read as many bytes as the
  // components they write, from offset 0 of their buffer.
  const uint32_t bytes = 4 * ComponentCount(sel);
  if (IsLdBufferOpcode(op)) {
    // The buffer id field holds 8 bits: a larger index cannot be encoded.
    if (!Enc().FieldFits(EncField::VtxBufferId, resourceField)) c->Fail(kStatusResource, resourceField);
    Enc().Set(EncField::VtxOffset, fetch_, 0);
    Enc().Set(EncField::VtxBufferId, fetch_, resourceField);
    setMega(bytes);
    if (op == IrOp::IrLdBufferExt) SetBufferIndexMode(inst);
    const CfgResourceRecord* r = c->cfg ? c->cfg->ResourceRecord(static_cast<int32_t>(resourceField)) : nullptr;
    if (r && r->type != 0 && resourceField < 256) HwLimits::MarkResourceUsed(resourceField, c);
  } else if (op == IrOp::IrImmedConstLoad) {
    Enc().Set(EncField::VtxOffset, fetch_, 0);
    Enc().Set(EncField::VtxBufferId, fetch_, kImmediateConstantBuffer);
    setMega(bytes);
  }
  return 0;
}

uint32_t TovanProgramAssembler::FetchResourceId(const IRInst* inst) {
  Compiler* c = compiler();
  const uint8_t b20 = inst->info->FlagByte(20);
  int64_t a = -1;
  if (b20 >= 32) a = static_cast<int16_t>(inst->OpWord(kWordTextureResource) & 0xffffu);
  else if (HasResourceId(inst)) a = GetResourceId(inst);
  // Extended-cache resource loads take the chip's own encoding of the
  // resource, which the stage descriptor gives; none is refused.
  if ((b20 & 0x20) && (inst->OpWord(kWordUavLoadFlags) & kUavLoadExtendedCache)) {
    const int32_t index = static_cast<int32_t>(a);
    const int32_t id = c->chip ? c->chip->EncodeBrollaOperand(inst, index, c) : -1;
    if (id < 0 || !Enc().FieldFits(EncField::VtxBufferId, static_cast<uint64_t>(id)))
      c->Fail(kStatusResource, static_cast<uint32_t>(index));
    c->chip->MarkBrollaResource(index, c);
    return static_cast<uint32_t>(id);
  }
  // The chip's own resource maps (dynamic UAV mapping, the global return
  // buffer) are not described: such ids are refused, never guessed.
  if (a < 0 || Option(sc::Option::GlobalReturnBuffer) || Option(sc::Option::DynamicUavResourceMapping))
    c->Fail(kStatusAssemblerContract, inst->Opcode());
  // Each resource has two buffer ids from the first UAV id; bit 7 of the
  // flag byte picks the second.
  const int64_t id = kFirstUavBufferId + 2 * a + ((b20 >> 7) & 1);
  if (!Enc().FieldFits(EncField::VtxBufferId, static_cast<uint64_t>(id))) c->Fail(kStatusResource, static_cast<uint32_t>(a));
  return static_cast<uint32_t>(id);
}

void TovanProgramAssembler::SetTextureResource(const IRInst* inst, bool markUsed) {
  Compiler* c = compiler();
  const int32_t resource = GetResourceId(inst);
  // The resource and sampler fields hold 8 and 5 bits: larger ids cannot be encoded.
  if (resource > 0xff) c->Fail(kStatusResource, static_cast<uint32_t>(resource));
  if (resource >= 0) {
    Enc().Set(EncField::TexResourceId, fetch_, static_cast<uint32_t>(resource));
    if (markUsed) HwLimits::MarkResourceUsed(static_cast<uint32_t>(resource), c);
  }
  const uint32_t sampler = inst->sampler ? inst->sampler->samplerId : 0;
  if (!Enc().FieldFits(EncField::TexSamplerId, sampler)) c->Fail(kStatusResource, sampler);
  Enc().Set(EncField::TexSamplerId, fetch_, sampler);
}

// The sampler record's three texel offsets, in half texels. The fields hold
// five signed bits: an offset past them cannot be encoded.
void TovanProgramAssembler::SetTexelOffsets(const IRInst* inst) {
  if (!inst->sampler) return;
  static constexpr EncField kOffset[3] = {EncField::TexOffsetX, EncField::TexOffsetY, EncField::TexOffsetZ};
  for (uint32_t k = 0; k < 3; ++k) {
    const auto halfTexels = static_cast<int8_t>(inst->sampler->fields[kSamplerTexelOffset + k] & 0xffu);
    if (halfTexels < kTexelOffsetLowest || halfTexels > kTexelOffsetHighest)
      compiler()->Fail(kStatusProgramLimit, static_cast<uint32_t>(halfTexels));
    Enc().Set(kOffset[k], fetch_, static_cast<uint32_t>(halfTexels) & 0x1fu);
  }
}

// The source of a word that only feeds the next sample (gradients, cube-array
// index): the register that wrote `operand`, nothing written back.
void TovanProgramAssembler::SetAuxiliaryFetchSource(IRInst* inst, uint32_t operand, uint32_t coordType) {
  SetTextureResource(inst, false);
  IRInst* source = inst->GetSourceInst(operand);
  // A CF-index value holds no register to read.
  const int32_t src = source && ResultKind(source) != kKindCfIndex ? DestGpr(source) : -1;
  if (src < 0 || src > 127) compiler()->Fail(kStatusAssemblerContract, inst->Opcode());
  Enc().Set(EncField::TexSrcGpr, fetch_, static_cast<uint32_t>(src));
  const uint32_t swizzle = SwizzleFillUnused(inst->GetOperandSwizzle(operand));
  for (uint32_t ch = 0; ch < 4; ++ch) {
    Enc().Set(kTexSrcSel[ch], fetch_, (swizzle >> (8 * ch)) & 7u);
    Enc().Set(kTexDstSel[ch], fetch_, kFetchSelectMasked);
    Enc().Set(kTexCoordType[ch], fetch_, coordType);
  }
}

// Extended samples take their resource from CF-index register 0 and their
// sampler from register 1; extended resource loads only the resource. The
// older generations have no index-mode fields: such words cannot be encoded.
void TovanProgramAssembler::SetFetchArrayFlags(const IRInst* inst) {
  constexpr uint32_t kIndexZero = 1, kIndexOne = 2;
  const bool sample = IsSampleExt(inst->info);
  const uint32_t resourceMode = sample || IsResourceLoadExt(inst) ? kIndexZero : 0;
  const uint32_t samplerMode = sample ? kIndexOne : 0;
  if (!Enc().HasField(EncField::TexResourceIndexMode)) {
    if (resourceMode != 0) compiler()->Fail(kStatusAssemblerContract, inst->Opcode());
    return;
  }
  Enc().Set(EncField::TexResourceIndexMode, fetch_, resourceMode);
  Enc().Set(EncField::TexSamplerIndexMode, fetch_, samplerMode);
}

void TovanProgramAssembler::EmitSetGradients(IRInst* inst, uint32_t operand) {
  Compiler* c = compiler();
  BeginFetchWord(kClauseTexture);
  const int32_t hw = HwOpcode(operand == 2 ? IrOp::IrSetGradientsH : IrOp::IrSetGradientsV);
  if (hw < 0) c->Fail(kStatusAssemblerContract, inst->Opcode());
  Enc().Set(EncField::TexInst, fetch_, static_cast<uint32_t>(hw));
  SetAuxiliaryFetchSource(inst, operand, 1);
  SetFetchArrayFlags(inst);
  Enc().Set(EncField::TexFetchWholeQuad, fetch_, Option(sc::Option::SetGradWholeQuad) ? 1 : 0);
}

// The per-pixel texel offsets of a gather, from a register, for the gather
// word that follows. Only the newer generations have the set-up opcode.
void TovanProgramAssembler::EmitTextureOffsets(IRInst* inst, uint32_t operand) {
  if (!Enc().HasField(EncField::TexD0Bits5)) compiler()->Fail(kStatusAssemblerContract, inst->Opcode());
  BeginFetchWord(kClauseTexture);
  Enc().SetTexInst9(fetch_);
  Enc().Set(EncField::TexFetchWholeQuad, fetch_, wholeQuad_ ? 1 : 0);
  SetAuxiliaryFetchSource(inst, operand, 1);
  const int32_t type = GetResourceType(inst, compiler());
  if (type >= 8 && type <= 10) Enc().Set(EncField::TexCoordTypeZ, fetch_, 0);
  SetFetchArrayFlags(inst);
}

// Which component a gather collects sits in the newer generations' modifier
// field; the older ones have no such field and gather the first only.
void TovanProgramAssembler::SetGatherComponent(const IRInst* inst) {
  const uint32_t component = FetchGatherComponent(inst);
  if (!Enc().HasField(EncField::TexD0Bits5)) {
    if (component != 0) compiler()->Fail(kStatusAssemblerContract, inst->Opcode());
    return;
  }
  if (!Enc().FieldFits(EncField::TexD0Bits5, component)) compiler()->Fail(kStatusAssemblerContract, inst->Opcode());
  Enc().Set(EncField::TexD0Bits5, fetch_, component);
}

// The word returns a depth comparison in x only: every channel the
// instruction takes from it reads x. Gathers return their texels in the
// order the instruction names them, like the other samples (identity).
void TovanProgramAssembler::TextureSourceSwizzle(IRInst* inst) {
  constexpr uint32_t kReplicateX = 0;
  if (IsCompareSample(inst->Opcode())) SetAuxValue(inst, SwizzleCompose(kReplicateX, GetAuxValue(inst)));
}

void TovanProgramAssembler::EmitCubeArrayIndex(IRInst* inst, uint32_t operand) {
  BeginFetchWord(kClauseTexture);
  Enc().Set(EncField::TexInst, fetch_, static_cast<uint32_t>(Enc().Query(EncQuery::TexCubeArrayIndex)));
  SetAuxiliaryFetchSource(inst, operand, 0);
  Enc().Set(EncField::TexFetchWholeQuad, fetch_, wholeQuad_ ? 1 : 0);
}

int32_t TovanProgramAssembler::EmitTexture(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  const OpcodeInfo* info = inst->info;
  RequireDirectOperands(inst);
  if (((info->FlagByte(16) >> 4) & 1) && GradientSetupSlots(inst) > 0) {
    EmitSetGradients(inst, 2);
    FlushGroup();
    EmitSetGradients(inst, 3);
    FlushGroup();
  }
  // A gather with per-pixel offsets reads them from its last source first;
  // extended forms end with the two CF-index sources of their set-up count.
  if (IsGatherWithOffsets(op)) {
    const int32_t k = IsSampleExt(info) ? inst->sourceCount - 2 : inst->NumSources();
    if (k < 2) c->Fail(kStatusAssemblerContract, op);
    EmitTextureOffsets(inst, static_cast<uint32_t>(k));
    FlushGroup();
  }
  // A cube-map array sample reads its array index from its last source first.
  if (IsSampleCA(info)) {
    const int32_t n = inst->NumSources();
    if (n < 2) c->Fail(kStatusAssemblerContract, op);
    EmitCubeArrayIndex(inst, static_cast<uint32_t>(n));
    FlushGroup();
  }
  BeginFetchWord(kClauseTexture);
  const int32_t hw = HwOpcode(op);
  if (hw < 0) c->Fail(kStatusAssemblerContract, op);
  Enc().Set(EncField::TexInst, fetch_, static_cast<uint32_t>(hw));
  Enc().Set(EncField::TexFetchWholeQuad, fetch_, wholeQuad_ ? 1 : 0);
  SetTextureResource(inst, true);
  SetFetchArrayFlags(inst);
  SetTexelOffsets(inst);
  if (IsGather4(op)) SetGatherComponent(inst);
  IRInst* coord = inst->GetSourceInst(1);
  const int32_t src = coord && ResultKind(coord) != kKindCfIndex ? DestGpr(coord) : -1;
  if (src < 0 || src > 127) c->Fail(kStatusAssemblerContract, op);
  Enc().Set(EncField::TexSrcGpr, fetch_, static_cast<uint32_t>(src));
  const uint32_t swizzle = SwizzleFillUnused(inst->GetOperandSwizzle(1));
  for (uint32_t ch = 0; ch < 4; ++ch) Enc().Set(kTexSrcSel[ch], fetch_, (swizzle >> (8 * ch)) & 7u);
  const int32_t type = GetResourceType(inst, c);
  const bool plainSample = ((info->FlagByte(16) & 0x5) == 0x1);
  if ((type >= 8 && type <= 10) || type == 1 || type == 2 || type == 5) Enc().Set(EncField::TexOffsetZ, fetch_, 0);
  if ((type == 1 || type == 2 || type == 5) && plainSample) Enc().Set(EncField::TexSrcSelZ, fetch_, kFetchSelectZero);
  // The fragment-pointer load is the load word with the modifier set and w
  // read as 0; the older generations have no modifier field.
  if (op == IrOp::IrFetchLoadFptr) {
    if (!Enc().HasField(EncField::TexD0Bits5)) c->Fail(kStatusAssemblerContract, op);
    Enc().Set(EncField::TexD0Bits5, fetch_, 1);
    Enc().Set(EncField::TexSrcSelW, fetch_, kFetchSelectZero);
  }
  const int32_t dst = DestGpr(inst);
  if (dst < 0 || dst > 127) c->Fail(kStatusAssemblerContract, op);
  Enc().Set(EncField::TexDstGpr, fetch_, static_cast<uint32_t>(dst));
  TextureSourceSwizzle(inst);
  // Resource class 1 (a rectangle's texel coordinates, the loads) reads its
  // coordinates unnormalised.
  const bool unnormalised = FetchResourceClass(inst) == kResourceClassUnnormalised;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    Enc().Set(kTexDstSel[ch], fetch_, FetchDestSelect(inst, ch));
    Enc().Set(kTexCoordType[ch], fetch_, unnormalised || (ch == 2 && type >= 8 && type <= 10) ? 0 : 1);
  }
  return 0;
}

}  // namespace orv::sc::vliw
