// IRTranslator: system values and pixel-shader inputs.
//
// Hardware inputs enter the program in its entry block as `sys_input`
// instructions writing physical registers: scalar system values (numbered
// at EndProgram after the user data, in the hardware stage's fixed order,
// with a register reserved for an absent one where the order needs it) and
// the pixel shader's interpolation inputs (vector registers laid out at
// BeginProgram from the inputs the program enables).
#include <algorithm>
#include <array>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

constexpr uint16_t kRegisterBytes = 4;
// A fixed input register n holds vector registers 4n to 4n + 3 of 256.
constexpr uint32_t kInputRegisterChannels = 4;
constexpr uint32_t kVectorRegisterFile = 256;

// Vector registers of pixel input i: the seven interpolation modes, then
// the single-register values (line stipple, position x-w, front face,
// ancillary, sample coverage).
constexpr std::array<uint32_t, kSCPixelInputs> kPixelInputRegisters = {2, 2, 2, 3, 2, 2, 2, 1,
                                                                        1, 1, 1, 1, 1, 1, 1, 1};
constexpr uint32_t kInterpolationModes = 7;
constexpr uint32_t kInterpolationModeMask = (1u << kInterpolationModes) - 1;
// Perspective center: enabled when a pixel shader interpolates nothing.
constexpr uint32_t kDefaultPixelInput = 1;
// Input of interpolation mode m.
constexpr std::array<uint32_t, kInterpolationModes> kModeInput = {0, 1, 2, 4, 5, 6, 3};
// Centroid barycentrics and the center ones they fall back to, one input
// before them.
constexpr uint32_t kPerspectiveCenterInput = 1;
constexpr uint32_t kPerspectiveCentroidInput = 2;
constexpr uint32_t kLinearCenterInput = 5;
constexpr uint32_t kLinearCentroidInput = 6;
constexpr bool IsCentroidInput(uint32_t input) {
  return input == kPerspectiveCentroidInput || input == kLinearCentroidInput;
}
constexpr uint32_t BothEnabled(uint32_t a, uint32_t b) { return (1u << a) | (1u << b); }
constexpr uint32_t kBarycentricChannels = 2;
// The sign of the primitive mask: the mask as the high word of a 64-bit
// value, shifted down arithmetically.
constexpr uint32_t kSignShift = 63;
constexpr uint16_t kPairBytes = 8;
constexpr uint32_t kPositionInput = 8;
constexpr uint32_t kLineStippleInput = 7;
constexpr uint32_t kFrontFaceInput = 12;
constexpr uint32_t kAncillaryInput = 13;
constexpr uint32_t kCoverageInput = 14;

// Component kinds of interpolated loads. The ancillary value packs three
// fields, each read with a bit-field extract (offset, width; width 0: the
// whole register).
struct ComponentInput {
  uint32_t componentKind;
  int32_t input;  // -1: the channel's position input
  uint32_t fieldOffset = 0;
  uint32_t fieldWidth = 0;
};
constexpr ComponentInput kComponentInputs[] = {
    {0, -1},
    {10, -1},
    {5, kCoverageInput},
    {9, kFrontFaceInput},
    {17, kFrontFaceInput},
    {18, kAncillaryInput, 8, 4},
    {20, kAncillaryInput, 0, 2},
    {21, kAncillaryInput, 16, 11},
    {22, kLineStippleInput},
};
constexpr const ComponentInput* ComponentInputOf(uint32_t kind) {
  for (const ComponentInput& row : kComponentInputs)
    if (row.componentKind == kind) return &row;
  return nullptr;
}
constexpr bool IsPositionComponent(uint32_t kind) { return kind == 0 || kind == 10; }

// An interpolated load of the barycentrics: its register, of the
// barycentric kind, is numbered by the interpolation mode (the chip may
// have moved the load itself to the register it packs the pairs in).
constexpr uint32_t kIrKindBarycentric = 104;
bool IsBarycentricLoad(const IRInst* inst) {
  const VRegInfo* reg = inst->ops[0].reg;
  return inst->Opcode() == static_cast<uint32_t>(IrOp::IrLoadInterp) &&
         ((reg && reg->kind == kIrKindBarycentric) || inst->ops[0].kind == kIrKindBarycentric);
}
// A mode outside the seven has no input: the compile fails.
uint32_t InterpolationModeOf(const IRInst* inst, Compiler* c) {
  const VRegInfo* reg = inst->ops[0].reg;
  const int64_t mode = reg && reg->kind == kIrKindBarycentric ? reg->number : inst->ops[0].number;
  if (mode < 0 || mode >= kInterpolationModes) c->Fail(kStatusInternal, inst->Opcode());
  return static_cast<uint32_t>(mode);
}

// IR result kinds of system-value loads: a temporary the chip fixed to an
// input register, or the physical register itself.
constexpr uint32_t kIrKindR = 0;
constexpr uint32_t kIrKindP = 19;

// The IR kinds of the thread-group id and the thread id in the group: the
// chip names the physical register of each.
constexpr int32_t kIrKindGroupId = 87;
constexpr int32_t kIrKindThreadId = 83;
constexpr uint32_t kComputeDimensions = 3;

// Hull and domain inputs: register 0's channels, one vector register each
// (a hull shader's in v0, v1, v1, v0); a domain shader's register 2 holds
// the third coordinate in z; a hull shader's register 1 the two ids packed
// in v1, each unpacked with a bit-field extract.
constexpr int32_t kTessellationRegister = 0;
constexpr std::array<int32_t, 4> kHullRegisterZero = {0, 1, 1, 0};
constexpr int32_t kDomainCoordinateRegister = 2;
constexpr uint32_t kDomainCoordinateChannel = 2;
constexpr int32_t kHullPackedRegister = 1;
struct PackedField {
  uint32_t channel;
  uint32_t offset;
  uint32_t width;
};
constexpr PackedField kHullPackedFields[] = {{1, 0, 8}, {2, 8, 5}};

// Attribute parameters: channel c of attribute a is parameter slot 4a + c,
// which the interpolation instruction's six-bit attribute field holds.
constexpr int32_t kAttributeCount = 64;
// Interpolation flags of an input declaration: constant (flat) inputs
// take the provoking vertex's parameter, P0.
constexpr uint32_t kInterpFlat = 0x4;
constexpr uint32_t kParameterP0 = 2;

}  // namespace

void IRTranslator::ResetInputs() {
  primitiveMask = exportRingOffset = gsRingOffset = gsWaveId = scratchOffset = threadGroupId = nullptr;
  domainCoordinateZ = hullPackedIds = nullptr;
  primitiveMaskM0 = gsWaveIdM0 = primitiveMaskSign = nullptr;
  std::fill(std::begin(psInputOffset), std::end(psInputOffset), -1);
  std::fill(std::begin(psInputLoad), std::end(psInputLoad), nullptr);
  psInputTotal = 0;
  nextInputScalar = 0;
}

void IRTranslator::PreScanPixelInput(IRInst* inst) {
  auto* ps = static_cast<SCShaderInfoPS*>(info);
  if (IsBarycentricLoad(inst)) {
    ps->enabledInputs |= 1u << kModeInput[InterpolationModeOf(inst, compiler)];
    return;
  }
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
    if (!WritesChannel(inst, ch)) continue;
    const uint32_t kind = GetComponentKind(inst, ch);
    if (const ComponentInput* row = ComponentInputOf(kind)) {
      ps->enabledInputs |= 1u << (row->input < 0 ? kPositionInput + ch : static_cast<uint32_t>(row->input));
      continue;
    }
    ps->highestInput = std::max(ps->highestInput, inst->ops[0].number);
  }
}

void IRTranslator::LayOutPixelInputs() {
  auto* ps = static_cast<SCShaderInfoPS*>(info);
  if (!(ps->enabledInputs & kInterpolationModeMask)) ps->enabledInputs |= 1u << kDefaultPixelInput;
  uint32_t total = 0;
  for (uint32_t i = 0; i < kSCPixelInputs; ++i) {
    psInputOffset[i] = -1;
    if (!(ps->enabledInputs & 1u << i)) continue;
    psInputOffset[i] = static_cast<int32_t>(total);
    total += kPixelInputRegisters[i];
  }
  psInputTotal = total;
  info->vectorRegisterCount = std::max(info->vectorRegisterCount, total);
}

SCInst* IRTranslator::NewSystemInput(SCSystemValue value, uint16_t bytes) {
  Compiler* c = compiler;
  auto* input = static_cast<SCInstInternalOp0*>(SCOpcodeTableOf(c)->NewInst(c, SCOpcode::sys_input));
  input->SetDstReg(c, 0, SCOperandKind::Sgpr, 0, bytes);
  input->inputKind = kSystemInputKind;
  input->inputIndex = static_cast<int32_t>(value);
  SCBlockAppend(current, input);
  return input;
}

// A copy of a scalar input into a new M0 value, for the instructions that
// read it through M0.
SCOperand* IRTranslator::CopyToM0(SCInst* input) {
  Compiler* c = compiler;
  SCInst* move = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_mov_b32);
  move->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualM0, NextVirtualRegister(c, SCOperandKind::VirtualM0));
  move->SetSrcOperand(0, input->GetDstOperand(0), c);
  move->flags |= kSCInstCopy;
  SCBlockAppend(current, move);
  return move->GetDstOperand(0);
}

void IRTranslator::CreateSystemInputs() {
  Compiler* c = compiler;
  if (info->IsPS()) {
    primitiveMask = NewSystemInput(SCSystemValue::PrimitiveMask, kRegisterBytes);
    primitiveMaskM0 = CopyToM0(primitiveMask);
    const uint32_t enabled = static_cast<SCShaderInfoPS*>(info)->enabledInputs;
    for (uint32_t pair : {BothEnabled(kPerspectiveCenterInput, kPerspectiveCentroidInput),
                          BothEnabled(kLinearCenterInput, kLinearCentroidInput)})
      if ((enabled & pair) == pair && !primitiveMaskSign) CreatePrimitiveMaskSign();
  }
  // A vertex or domain shader running as export shader writes its outputs
  // to the export ring at the wave's offset.
  if ((info->IsVS() && c->chip->IsVsExportShader(c)) || (info->IsDS() && c->chip->IsDsExportShader(c)))
    exportRingOffset = NewSystemInput(SCSystemValue::ExportRingOffset, kRegisterBytes);
  if (info->IsGS()) {
    gsRingOffset = NewSystemInput(SCSystemValue::GsRingOffset, kRegisterBytes);
    gsWaveId = NewSystemInput(SCSystemValue::GsWaveId, kRegisterBytes);
    gsWaveIdM0 = CopyToM0(gsWaveId);
  }
  // The scratch inputs: the descriptor first, the wave's offset second.
  // Spill code, made after the scalars have their registers, reads them
  // through copies the allocator keeps; so both stay pinned until then.
  if (info->GetScratchSize() != 0 || c->IsOption(Option::RegisterSpilling)) {
    scratchOffset = NewSystemInput(SCSystemValue::ScratchOffset, kRegisterBytes);
    scCfg->Pin(scratchOffset);
    scCfg->secondSpecialInput = scratchOffset;
  }
  if (c->IsOption(Option::RegisterSpilling)) {
    SCInst* descriptor = ScratchDescriptor()->definer;
    scCfg->Pin(descriptor);
    scCfg->firstSpecialInput = descriptor;
  }
}

void IRTranslator::CreatePrimitiveMaskSign() {
  Compiler* c = compiler;
  SCInst* wide = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::merge);
  wide->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar), kPairBytes);
  wide->SetSrcImmed(0, 0, c);
  wide->SetSrcOperand(1, primitiveMaskM0, c);
  SCBlockAppend(current, wide);
  SCInst* sign = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_ashr_i64);
  sign->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar), kPairBytes);
  sign->SetSrcOperand(0, wide->GetDstOperand(0), c);
  sign->SetSrcImmed(1, kSignShift, c);
  SCBlockAppend(current, sign);
  primitiveMaskSign = sign->GetDstOperand(0);
}

// Each present input takes its registers in the stage's order; an absent
// one the order reserves takes one register all the same.
void IRTranslator::NumberSystemInputs() {
  uint32_t next = nextInputScalar;
  auto take = [&](SCInst* input, bool reserve) {
    if (!input) {
      next += reserve ? 1 : 0;
      return;
    }
    SCOperand* dst = input->GetDstOperand(0);
    dst->number = static_cast<int32_t>(next);
    next += (dst->size + kRegisterBytes - 1) / kRegisterBytes;
  };
  switch (static_cast<SCHardwareStage>(info->GetHardwareStage())) {
    case SCHardwareStage::ES:
      take(exportRingOffset, true);
      break;
    case SCHardwareStage::GS:
      take(gsRingOffset, true);
      take(gsWaveId, true);
      break;
    case SCHardwareStage::PS:
      take(primitiveMask, true);
      break;
    case SCHardwareStage::CS:
      take(threadGroupId, false);
      break;
    default:
      break;
  }
  take(scratchOffset, false);
  nextInputScalar = next;
  info->scalarRegisterCount = std::max(info->scalarRegisterCount, next);
}

// A pixel shader's interpolated load: a system value's registers, whole,
// or an attribute interpolated at its mode's barycentrics, per channel.
void IRTranslator::TranslateLoadInterp(IRInst* inst) {
  const int32_t first = FirstWritten(inst);
  if (!info->IsPS() || first < 0 || HasConstantChannel(inst)) NotBuilt(inst);
  if (IsBarycentricLoad(inst)) {
    TranslateBarycentrics(inst, InterpolationModeOf(inst, compiler));
    return;
  }
  const uint32_t kind = GetComponentKind(inst, static_cast<uint32_t>(first));
  int32_t input = -1;
  uint32_t registers = 0;
  bool attribute = false;
  if (IsPositionComponent(kind)) {
    TranslatePositionInput(inst);
    return;
  } else if (const ComponentInput* row = ComponentInputOf(kind)) {
    // One value for every written channel: channels of another kind would
    // read this one's.
    for (uint32_t ch = 0; ch < kIrChannels; ++ch)
      if (WritesChannel(inst, ch) && GetComponentKind(inst, ch) != kind) NotBuilt(inst);
    SCOperand* value = PixelInput(static_cast<uint32_t>(row->input), kRegisterBytes);
    if (row->fieldWidth) value = ExtractField(inst, value, row->fieldOffset, row->fieldWidth);
    BindWhole(inst, value);
    return;
  } else {
    for (uint32_t mode = 0; mode < kInterpolationModes && input < 0; ++mode)
      if (psInputOffset[kModeInput[mode]] >= 0) input = static_cast<int32_t>(kModeInput[mode]);
    if (input < 0) NotBuilt(inst);
    registers = kPixelInputRegisters[static_cast<uint32_t>(input)];
    attribute = true;
  }
  SCOperand* registersOfInput = PixelInput(static_cast<uint32_t>(input), static_cast<uint16_t>(kRegisterBytes * registers));
  if (attribute) InterpolateAttribute(inst, registersOfInput);
  else BindWhole(inst, registersOfInput);
}

// The barycentrics of an interpolation mode: its input's registers, bound
// whole. Where the primitive mask's sign is set the centroid ones are not
// to be used: per lane the center pair takes their place, channel by
// channel from the first written.
void IRTranslator::TranslateBarycentrics(IRInst* inst, uint32_t mode) {
  Compiler* c = compiler;
  const uint32_t input = kModeInput[mode];
  SCOperand* value = PixelInput(input, static_cast<uint16_t>(kRegisterBytes * kPixelInputRegisters[input]));
  if (!IsCentroidInput(input) || !primitiveMaskSign) {
    BindWhole(inst, value);
    return;
  }
  const auto first = static_cast<uint32_t>(FirstWritten(inst));
  if (static_cast<uint32_t>(LastWritten(inst)) >= first + kBarycentricChannels) NotBuilt(inst);
  SCOperand* center = PixelInput(input - 1, kPairBytes);
  for (uint32_t k = 0; k < kBarycentricChannels; ++k) {
    if (!WritesChannel(inst, first + k)) continue;
    SCInst* select = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_cndmask_b32);
    CopyIRFlags(inst, select);
    select->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector));
    select->SetSrcOperand(0, primitiveMaskSign, c);
    select->SetSrcOperandPart(1, value, static_cast<uint16_t>(kRegisterBytes * k), kRegisterBytes, c);
    select->SetSrcOperandPart(2, center, static_cast<uint16_t>(kRegisterBytes * k), kRegisterBytes, c);
    Place(select);
    if (WrittenCount(inst) <= 1) BindWhole(inst, select->GetDstOperand(0));
    else bindings[inst].channel[first + k] = select->GetDstOperand(0);
  }
}

// Bits offset..offset + width - 1 of `value`, in a new vector register.
SCOperand* IRTranslator::ExtractField(IRInst* inst, SCOperand* value, uint32_t offset, uint32_t width) {
  Compiler* c = compiler;
  SCInst* extract = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_bfe_u32);
  CopyIRFlags(inst, extract);
  extract->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector));
  extract->SetSrcOperand(0, value, c);
  extract->SetSrcImmed(1, offset, c);
  extract->SetSrcImmed(2, width, c);
  Place(extract);
  return extract->GetDstOperand(0);
}

// Position channels arrive packed, one register per enabled channel, so a
// load writing x, y and w reads three registers. When another load enabled
// a channel this one skips, its registers are not one run: each channel is
// then bound to its own input.
void IRTranslator::TranslatePositionInput(IRInst* inst) {
  uint32_t count = 0;
  bool oneRun = true;
  const int32_t base = psInputOffset[kPositionInput + static_cast<uint32_t>(FirstWritten(inst))];
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
    if (!WritesChannel(inst, ch)) continue;
    if (!IsPositionComponent(GetComponentKind(inst, ch))) NotBuilt(inst);
    oneRun = oneRun && psInputOffset[kPositionInput + ch] == base + static_cast<int32_t>(count);
    ++count;
  }
  if (oneRun) {
    const auto first = static_cast<uint32_t>(FirstWritten(inst));
    BindWhole(inst, PixelInput(kPositionInput + first, static_cast<uint16_t>(kRegisterBytes * count)));
    return;
  }
  for (uint32_t ch = 0; ch < kIrChannels; ++ch)
    if (WritesChannel(inst, ch)) bindings[inst].channel[ch] = PixelInput(kPositionInput + ch, kRegisterBytes);
}

bool IsPackedPositionLoad(const IRInst* inst, uint32_t channel) {
  return inst->Opcode() == static_cast<uint32_t>(IrOp::IrLoadInterp) && WritesChannel(inst, channel) &&
         IsPositionComponent(GetComponentKind(inst, channel)) && !IsBarycentricLoad(inst);
}

// A system value the hardware places in input vector registers: register n
// of the physical file holds channels 4n to 4n + 3, so the load reads the
// run from its first written channel to its last, bound whole. The live
// mask's definition on entry is the mask the shader starts with; a
// temporary in no fixed register holds nothing the program set, and gets a
// virtual register of its own.
void IRTranslator::TranslateLoadTemp(IRInst* inst) {
  Compiler* c = compiler;
  if (info->IsCS()) {
    TranslateComputeInput(inst);
    return;
  }
  if (info->IsHS() || info->IsDS()) {
    TranslateTessellationInput(inst);
    return;
  }
  const uint32_t kind = inst->ops[0].kind;
  const bool fixed = (inst->flags[0] & kInstFixedDest) != 0;
  const bool inRegister = kind == kIrKindP || (kind == kIrKindR && fixed);
  const int32_t first = FirstWritten(inst);
  if (!(info->IsVS() || info->IsPS() || info->IsGS()) || first < 0 || HasConstantChannel(inst)) NotBuilt(inst);
  if (IsKillResult(inst)) {
    TranslateLiveMaskInput(inst);
    return;
  }
  if (kind == kIrKindR && !fixed) {
    auto* entryValue = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::init_opnd);
    CopyIRFlags(inst, entryValue);
    BindResult(inst, entryValue, -1, 0);
    SCBlockPrepend(current, entryValue);
    return;
  }
  if (!inRegister) NotBuilt(inst);
  const int64_t reg = inst->ops[0].number;
  const int64_t last = reg * kInputRegisterChannels + LastWritten(inst);
  if (reg < 0 || last >= static_cast<int64_t>(kVectorRegisterFile)) c->Fail(kStatusInternal, inst->Opcode());
  const auto at = static_cast<int32_t>(reg * kInputRegisterChannels + first);
  const auto registers = static_cast<uint32_t>(LastWritten(inst) - first + 1);
  auto* load = static_cast<SCInstInternalOp0*>(SCOpcodeTableOf(c)->NewInst(c, SCOpcode::init_opnd));
  CopyIRFlags(inst, load);
  load->SetDstReg(c, 0, SCOperandKind::Vgpr, at, static_cast<uint16_t>(kRegisterBytes * registers));
  // The hardware fills these registers before the first instruction.
  SCBlockPrepend(current, load);
  BindWhole(inst, load->GetDstOperand(0));
  info->vectorRegisterCount = std::max(info->vectorRegisterCount, static_cast<uint32_t>(last + 1));
}

// A hull or domain shader's system values, in input vector registers:
// register 0 a register per written channel, read at the block start; a
// domain shader's z of register 2 and a hull shader's packed register 1
// read once in the entry block, the latter's y and z unpacked after it.
// Any other register or channel is not built.
void IRTranslator::TranslateTessellationInput(IRInst* inst) {
  const uint32_t kind = inst->ops[0].kind;
  const bool inRegister = kind == kIrKindP || (kind == kIrKindR && (inst->flags[0] & kInstFixedDest));
  if (!inRegister || FirstWritten(inst) < 0 || HasConstantChannel(inst)) NotBuilt(inst);
  const int32_t reg = inst->ops[0].number;
  const bool hull = info->GetHardwareStage() == static_cast<uint32_t>(SCHardwareStage::HS);
  if (reg == kTessellationRegister) {
    for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
      if (!WritesChannel(inst, ch)) continue;
      SCInst* input = TessellationInput(hull ? kHullRegisterZero[ch] : static_cast<int32_t>(ch), true);
      CopyIRFlags(inst, input);
      if (WrittenCount(inst) <= 1) BindWhole(inst, input->GetDstOperand(0));
      else bindings[inst].channel[ch] = input->GetDstOperand(0);
    }
    return;
  }
  if (info->IsDS() && reg == kDomainCoordinateRegister) {
    if (WrittenMask(inst) != 1u << kDomainCoordinateChannel) NotBuilt(inst);
    if (!domainCoordinateZ)
      domainCoordinateZ = TessellationInput(
          kDomainCoordinateRegister * static_cast<int32_t>(kInputRegisterChannels) + kDomainCoordinateChannel, false);
    BindWhole(inst, domainCoordinateZ->GetDstOperand(0));
    return;
  }
  if (!hull || reg != kHullPackedRegister) NotBuilt(inst);
  uint32_t unpacked = 0;
  for (const PackedField& field : kHullPackedFields) unpacked |= 1u << field.channel;
  if (WrittenMask(inst) & ~unpacked) NotBuilt(inst);
  // The ids arrive packed in the register that register 0's y and z name.
  if (!hullPackedIds) hullPackedIds = TessellationInput(kHullRegisterZero[kHullPackedFields[0].channel], false);
  // The extracts follow the input in the entry block, so every reader sees them.
  SCInst* const savedBefore = insertBefore;
  SCBlock* const savedEnd = placeAtEndOf;
  insertBefore = SCBlock::Next(hullPackedIds);
  placeAtEndOf = nullptr;
  if (!insertBefore) placeAtEndOf = hullPackedIds->block;
  for (const PackedField& field : kHullPackedFields) {
    if (!WritesChannel(inst, field.channel)) continue;
    SCOperand* value = ExtractField(inst, hullPackedIds->GetDstOperand(0), field.offset, field.width);
    if (WrittenCount(inst) <= 1) BindWhole(inst, value);
    else bindings[inst].channel[field.channel] = value;
  }
  insertBefore = savedBefore;
  placeAtEndOf = savedEnd;
}

// Input vector register `number`: at the start of the current block, or
// once in the entry block.
SCInst* IRTranslator::TessellationInput(int32_t number, bool atBlockStart) {
  Compiler* c = compiler;
  auto* input = static_cast<SCInstInternalOp0*>(SCOpcodeTableOf(c)->NewInst(c, SCOpcode::sys_input));
  input->SetDstReg(c, 0, SCOperandKind::Vgpr, number, kRegisterBytes);
  input->inputKind = kSystemInputKind;
  input->inputIndex = static_cast<int32_t>(SCSystemValue::TessellationInput);
  if (atBlockStart) {
    SCBlockPrepend(current, input);
  } else {
    SCBlock* entry = scCfg->GetMainEntryBlock();
    if (!entry) c->Fail(kStatusInternal, static_cast<uint32_t>(number));
    if (entry == current) SCBlockPrepend(entry, input);
    else SCBlockInsertBeforeControlFlow(entry, input);
  }
  info->vectorRegisterCount = std::max(info->vectorRegisterCount, static_cast<uint32_t>(number + 1));
  return input;
}

// A compute shader's ids. The thread-group id arrives in scalar registers
// numbered after the user data, one per written dimension (packed) and
// enabled in the shader information; the thread id in vector registers 0-2,
// the hardware loading them up to the highest one read. Any other register,
// or a second group-id load (its dimensions would move the first one's), is
// not built.
void IRTranslator::TranslateComputeInput(IRInst* inst) {
  Compiler* c = compiler;
  auto* cs = static_cast<SCShaderInfoCS*>(info);
  const int32_t first = FirstWritten(inst);
  const int32_t last = LastWritten(inst);
  if (inst->ops[0].kind != kIrKindP || first < 0 || last >= static_cast<int32_t>(kComputeDimensions) ||
      HasConstantChannel(inst))
    NotBuilt(inst);
  uint32_t swizzle = 0;
  const int32_t reg = inst->ops[0].number;
  auto* input = static_cast<SCInstInternalOp0*>(SCOpcodeTableOf(c)->NewInst(c, SCOpcode::sys_input));
  input->inputKind = kSystemInputKind;
  if (reg == c->chip->GetChannelPattern(&swizzle, kIrKindGroupId, c)) {
    if (threadGroupId) NotBuilt(inst);
    input->SetDstReg(c, 0, SCOperandKind::Sgpr, 0, static_cast<uint16_t>(kRegisterBytes * WrittenCount(inst)));
    input->inputIndex = static_cast<int32_t>(SCSystemValue::ThreadGroupId);
    for (uint32_t ch = 0; ch < kComputeDimensions; ++ch)
      if (WritesChannel(inst, ch)) cs->dimensionFlags[ch] = 1;
    threadGroupId = input;
  } else if (reg == c->chip->GetChannelPattern(&swizzle, kIrKindThreadId, c) && reg >= 0 &&
             static_cast<int64_t>(reg) * kInputRegisterChannels + last < static_cast<int64_t>(kVectorRegisterFile)) {
    input->SetDstReg(c, 0, SCOperandKind::Vgpr, reg * static_cast<int32_t>(kInputRegisterChannels) + first,
                     static_cast<uint16_t>(kRegisterBytes * (last - first + 1)));
    input->inputIndex = static_cast<int32_t>(SCSystemValue::ThreadId);
    cs->twoBitValue = std::max(cs->twoBitValue, static_cast<uint32_t>(last));
    info->vectorRegisterCount =
        std::max(info->vectorRegisterCount, static_cast<uint32_t>(reg * static_cast<int32_t>(kInputRegisterChannels) + last + 1));
  } else {
    NotBuilt(inst);
  }
  CopyIRFlags(inst, input);
  SCBlockPrepend(current, input);
  BindWhole(inst, input->GetDstOperand(0));
}

// Input i's registers, read by one `sys_input` in the entry block however
// many loads read them.
SCOperand* IRTranslator::PixelInput(uint32_t input, uint16_t bytes) {
  Compiler* c = compiler;
  const int32_t at = input < kSCPixelInputs ? psInputOffset[input] : -1;
  if (at < 0) c->Fail(kStatusInternal, input);
  if (SCInst* made = psInputLoad[input])
    if (made->GetDstOperand(0)->size == bytes) return made->GetDstOperand(0);
  auto* load = static_cast<SCInstInternalOp0*>(SCOpcodeTableOf(c)->NewInst(c, SCOpcode::sys_input));
  load->SetDstReg(c, 0, SCOperandKind::Vgpr, at, bytes);
  load->inputKind = kSystemInputKind;
  load->inputIndex = static_cast<int32_t>(input);
  SCBlock* entry = scCfg->GetMainEntryBlock();
  if (!entry) c->Fail(kStatusInternal, input);
  if (entry == current) Place(load);
  else SCBlockInsertBeforeControlFlow(entry, load);
  if (!psInputLoad[input]) psInputLoad[input] = load;
  return load->GetDstOperand(0);
}

// An attribute's channels are interpolated from its parameters: P0 + i x
// P10 + j x P20 at the barycentrics (i, j), or P0 alone when flat. Each
// written channel reads its parameter slot and is bound on its own.
void IRTranslator::InterpolateAttribute(IRInst* inst, SCOperand* barycentrics) {
  Compiler* c = compiler;
  const int32_t attribute = inst->ops[0].number;
  if (attribute < 0 || attribute >= kAttributeCount || !primitiveMaskM0) c->Fail(kStatusInternal, inst->Opcode());
  const bool flat = (inst->OpWord(kWordAux) & kInterpFlat) != 0;
  const bool single = WrittenCount(inst) <= 1;
  for (uint32_t ch = 0; ch < kIrChannels; ++ch) {
    if (!WritesChannel(inst, ch)) continue;
    auto* parameter = static_cast<SCInstInternalOp0*>(SCOpcodeTableOf(c)->NewInst(c, SCOpcode::sys_input));
    parameter->SetDstReg(c, 0, SCOperandKind::LdsParam, attribute * static_cast<int32_t>(kIrChannels) + static_cast<int32_t>(ch),
                         kRegisterBytes);
    parameter->inputKind = kSystemInputKind;
    parameter->inputIndex = attribute;
    Place(parameter);
    SCInst* value = SCOpcodeTableOf(c)->NewInst(c, flat ? SCOpcode::v_interp_mov_f32 : SCOpcode::v_interp_mac2_f32);
    CopyIRFlags(inst, value);
    value->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector));
    value->SetSrcOperand(0, parameter->GetDstOperand(0), c);
    // Both read the parameters through M0's primitive mask.
    if (flat) {
      value->SetSrcImmed(1, kParameterP0, c);
      value->SetSrcOperand(2, primitiveMaskM0, c);
    } else {
      value->SetSrcOperandPart(1, barycentrics, 0, kRegisterBytes, c);
      value->SetSrcOperandPart(2, barycentrics, kRegisterBytes, kRegisterBytes, c);
      value->SetSrcOperand(3, primitiveMaskM0, c);
    }
    Place(value);
    if (single) BindWhole(inst, value->GetDstOperand(0));
    else bindings[inst].channel[ch] = value->GetDstOperand(0);
  }
}

// A vertex input the chip placed in a fixed input register n: its channels
// arrive in vector registers 4n.. up to the last one written, bound whole.
// Fetching the vertices in the shader is not built.
void IRTranslator::TranslateVertexInput(IRInst* inst) {
  Compiler* c = compiler;
  const int32_t last = LastWritten(inst);
  if (!info->IsVS() || last < 0 || HasConstantChannel(inst) || !(inst->flags[0] & kInstFixedDest) ||
      c->IsOption(Option::VsFetchInShader))
    NotBuilt(inst);
  const int32_t reg = inst->ops[0].number;
  if (reg < 0 || reg >= static_cast<int32_t>(kVectorRegisterFile / kInputRegisterChannels)) c->Fail(kStatusInternal, inst->Opcode());
  const uint32_t first = static_cast<uint32_t>(reg) * kInputRegisterChannels;
  const auto registers = static_cast<uint32_t>(last + 1);
  info->RecordVertexInput(static_cast<int32_t>(inst->OpWord(HwLimits::kLoadInputWord)), reg, WrittenMask(inst));
  auto* load = static_cast<SCInstInternalOp0*>(SCOpcodeTableOf(c)->NewInst(c, SCOpcode::init_opnd));
  CopyIRFlags(inst, load);
  load->SetDstReg(c, 0, SCOperandKind::Vgpr, static_cast<int32_t>(first), static_cast<uint16_t>(kRegisterBytes * registers));
  load->inputIndex = static_cast<int32_t>(inst->OpWord(HwLimits::kLoadInputWord));
  Place(load);
  BindWhole(inst, load->GetDstOperand(0));
  info->vectorRegisterCount = std::max(info->vectorRegisterCount, first + registers);
}

}  // namespace orv::sc
