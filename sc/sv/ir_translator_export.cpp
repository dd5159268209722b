// IRTranslator: exports (`exp`) of the vertex-type and pixel stages.
//
// An `exp` writes four sources to its target; a channel the IR source
// leaves empty takes the target's default (0.0 or 1.0) when it has one,
// else repeats a used source without being enabled. Parameter exports take
// the next parameter number and record each group of channels with one
// component kind and value as an output of the stage; colour exports count
// themselves; clip and cull distances mark their channels. A geometry
// shader's export to memory is its done message; its other exports and
// stream-out stores are not built: they fail with 13.
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

constexpr uint32_t kChannels = 4;
constexpr uint16_t kExportBytes = 16;
constexpr uint32_t kValueSource = 1;
constexpr uint32_t kKillSourceSlot = 4;
// Component kinds that choose a parameter's defaults, and the clip kind.
constexpr uint32_t kComponentOne = 7;
constexpr uint32_t kComponentZero = 8;
constexpr uint32_t kComponentNoDefault = 2;
constexpr uint32_t kComponentClip = 14;

// Swizzle selectors beside the channels 0-3.
enum Selector : uint8_t { kSelectNone = 4, kSelectZero = 5, kSelectOne = 6 };

enum class Role : uint8_t { Position, Plain, Colour, Parameter, ClipCull };

struct ExportTarget {
  uint32_t irKind;
  SCOperandKind kind;
  int32_t number;  // clip and cull: the first half's
  uint8_t defaults[kChannels];  // for channels the source leaves empty
  Role role;
};
constexpr ExportTarget kExportTargets[] = {
    {6 /* EP */, SCOperandKind::ExportPosition, 0, {kSelectZero, kSelectZero, kSelectZero, kSelectOne}, Role::Position},
    {7 /* ES */, SCOperandKind::ExportPosition, 1, {kSelectNone, kSelectNone, kSelectNone, kSelectNone}, Role::Plain},
    {8 /* EZ */, SCOperandKind::ExportDepth, 0, {kSelectNone, kSelectNone, kSelectNone, kSelectNone}, Role::Plain},
    {9 /* EZS */, SCOperandKind::ExportDepth, 0, {kSelectNone, kSelectNone, kSelectNone, kSelectNone}, Role::Plain},
    {78 /* OMSK */, SCOperandKind::ExportDepth, 0, {kSelectNone, kSelectNone, kSelectNone, kSelectNone}, Role::Plain},
    {10 /* EC */, SCOperandKind::ExportColour, 0, {kSelectNone, kSelectNone, kSelectNone, kSelectNone}, Role::Colour},
    {24 /* INTEX */, SCOperandKind::ExportParam, 0, {kSelectNone, kSelectNone, kSelectNone, kSelectNone},
     Role::Parameter},
    {25 /* INC0 */, SCOperandKind::ExportParam, 0, {kSelectNone, kSelectNone, kSelectNone, kSelectNone},
     Role::Parameter},
    {67, SCOperandKind::ExportPosition, 1, {kSelectZero, kSelectZero, kSelectZero, kSelectZero}, Role::Plain},
    {70, SCOperandKind::ExportPosition, 1, {kSelectZero, kSelectZero, kSelectZero, kSelectZero}, Role::Plain},
    {68, SCOperandKind::ExportPosition, 1, {kSelectNone, kSelectNone, kSelectNone, kSelectNone}, Role::ClipCull},
    {69, SCOperandKind::ExportPosition, 1, {kSelectNone, kSelectNone, kSelectNone, kSelectNone}, Role::ClipCull},
};
constexpr ExportTarget kOtherTarget = {0, SCOperandKind::ExportColour, 0,
                                       {kSelectNone, kSelectNone, kSelectNone, kSelectNone}, Role::Plain};

constexpr const ExportTarget& ExportTargetOf(uint32_t irKind) {
  for (const ExportTarget& row : kExportTargets)
    if (row.irKind == irKind) return row;
  return kOtherTarget;
}

// A parameter's defaults follow its first channel's component kind.
void ParameterDefaults(uint32_t componentKind, uint8_t* defaults) {
  const uint8_t fill = componentKind == kComponentOne ? kSelectOne : kSelectZero;
  for (uint32_t ch = 0; ch < kChannels; ++ch) defaults[ch] = fill;
  if (componentKind == kComponentNoDefault)
    for (uint32_t ch = 0; ch < kChannels; ++ch) defaults[ch] = kSelectNone;
  else if (componentKind != kComponentOne && componentKind != kComponentZero)
    defaults[3] = kSelectOne;
}

}  // namespace

int32_t IRTranslator::EmitExport(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler;
  // A geometry shader's outputs go to the ring; its export to memory is the
  // done message (ir_translator_rings.cpp), any other is not built.
  if (info->IsGS()) {
    TranslateDoneMessage(inst);
    return 0;
  }
  // The stream-out stores that follow an export.
  if (info->IsVertexStage() && info->IsStreamOutEnabled() && !inst->streamFlag) NotBuilt(inst);
  // The stage's output kinds (a vertex shader's generic outputs are PIVO)
  // export as the parameter kinds they stand for.
  const ExportTarget& target = ExportTargetOf(RegKindCanonicalInput(inst->ops[0].kind));
  uint8_t selectors[kChannels];
  uint8_t defaults[kChannels];
  for (uint32_t ch = 0; ch < kChannels; ++ch) defaults[ch] = target.defaults[ch];
  int32_t firstUsed = -1;
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    selectors[ch] = inst->GetOperandSwizzleByte(kValueSource, ch);
    if (selectors[ch] > kSelectOne) NotBuilt(inst);
    if (firstUsed < 0 && selectors[ch] != kSelectNone) firstUsed = static_cast<int32_t>(ch);
  }
  int32_t number = target.number;
  auto* vs = info->IsVS() || info->IsDS() ? static_cast<SCShaderInfoVS*>(info) : nullptr;
  switch (target.role) {
    case Role::Parameter: {
      // Nothing written: nothing to export.
      if (firstUsed < 0) return 0;
      if (!vs) NotBuilt(inst);
      number = c->scParameterExportCount++;
      vs->parameterExportCount = static_cast<uint32_t>(c->scParameterExportCount);
      ParameterDefaults(GetComponentKind(inst, static_cast<uint32_t>(firstUsed)), defaults);
      uint32_t grouped = 0;
      for (uint32_t ch = 0; ch < kChannels; ++ch) {
        if (selectors[ch] == kSelectNone || (grouped & 1u << ch)) continue;
        const uint32_t kind = GetComponentKind(inst, ch);
        const uint32_t value = GetComponentValue16(inst, ch);
        uint32_t mask = 0;
        for (uint32_t other = ch; other < kChannels; ++other)
          if (selectors[other] != kSelectNone && GetComponentKind(inst, other) == kind &&
              GetComponentValue16(inst, other) == value)
            mask |= 1u << other;
        grouped |= mask;
        const int32_t recorded = kind == kComponentOne    ? static_cast<int32_t>(2 * value)
                                 : kind == kComponentZero ? static_cast<int32_t>(2 * value + 1)
                                                          : static_cast<int32_t>(value);
        info->RecordInterface(number, MapChannelCode(kind), recorded, 0, 0, 0, 0, 0, mask, 0);
      }
      break;
    }
    case Role::Colour:
      number = inst->ops[0].number;
      if (info->IsPS()) ++static_cast<SCShaderInfoPS*>(info)->colourExportCount;
      break;
    case Role::ClipCull: {
      if (!vs) NotBuilt(inst);
      // Clip and cull distances share two vectors; the IL translation marks
      // the second one's export (its kind says clip or cull, not which).
      const bool second = inst->OpWord(kWordExportRingSlot) != 0;
      number = (second ? 2 : 1) + (vs->miscVector ? 1 : 0);
      for (uint32_t ch = 0; ch < kChannels; ++ch) {
        if (selectors[ch] == kSelectNone) continue;
        const uint8_t bit = static_cast<uint8_t>(1u << (ch + (second ? 4 : 0)));
        vs->exportMasks[GetComponentKind(inst, ch) == kComponentClip ? 0 : 1] |= bit;
      }
      break;
    }
    case Role::Position:
    case Role::Plain:
      // Position targets belong to the vertex-type stages.
      if (target.kind == SCOperandKind::ExportPosition && !vs) NotBuilt(inst);
      break;
  }
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (selectors[ch] == kSelectNone) selectors[ch] = defaults[ch];
    if (firstUsed < 0 && selectors[ch] != kSelectNone) firstUsed = static_cast<int32_t>(ch);
  }
  if (firstUsed < 0) NotBuilt(inst);
  auto* exp = static_cast<SCInstExport*>(SCOpcodeTableOf(c)->NewInst(c, SCOpcode::exp));
  CopyIRFlags(inst, exp);
  exp->SetDstReg(c, 0, target.kind, number, kExportBytes);
  auto bind = [&](uint32_t slot, uint32_t ch) {
    if (selectors[ch] < kSelectNone) BindSourceChannel(inst, kValueSource, exp, slot, ch);
    else exp->SetSrcFloat(slot, selectors[ch] == kSelectOne ? 1.0f : 0.0f, c);
  };
  uint32_t previous = static_cast<uint32_t>(firstUsed);
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (selectors[ch] == kSelectNone) {
      // Not enabled: it repeats the last used channel (the first before it).
      bind(ch, previous);
      continue;
    }
    bind(ch, ch);
    exp->channels[ch] = 1;
    previous = ch;
  }
  if (info->IsPS()) {
    // The live mask orders the export after the kills before it.
    for (uint32_t s = kValueSource + 1; s <= static_cast<uint32_t>(inst->sourceCount); ++s) {
      const IRInst* def = inst->GetSourceInst(s);
      if (!IsKillResult(def)) continue;
      SCOperand* live = BoundOperand(def, 0);
      if (!live) NotBuilt(inst);
      exp->SetSrcOperand(kKillSourceSlot, live, c);
      break;
    }
  }
  Place(exp);
  if (target.role == Role::Position) positionExported = 1;
  return 0;
}

}  // namespace orv::sc
