// IRTranslator: exports of the vertex-type stages to the position targets.
//
// An `exp` writes four sources to its target; a channel the IR source
// leaves empty takes the target's default (0.0 or 1.0) when it has one,
// else repeats a used source without being enabled. Parameter, colour,
// depth and clip exports, pixel and geometry shader exports and stream-out
// are not built: they fail with 13.
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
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

// Swizzle selectors beside the channels 0-3.
enum Selector : uint8_t { kSelectNone = 4, kSelectZero = 5, kSelectOne = 6 };

struct ExportTarget {
  uint32_t irKind;
  SCOperandKind kind;
  int32_t number;
  uint8_t defaults[kChannels];  // for channels the source leaves empty
  bool position;
};
constexpr ExportTarget kExportTargets[] = {
    {6 /* EP */, SCOperandKind::ExportPosition, 0, {kSelectZero, kSelectZero, kSelectZero, kSelectOne}, true},
    {7 /* ES */, SCOperandKind::ExportPosition, 1, {kSelectNone, kSelectNone, kSelectNone, kSelectNone}, false},
    {67, SCOperandKind::ExportPosition, 1, {kSelectZero, kSelectZero, kSelectZero, kSelectZero}, false},
    {70, SCOperandKind::ExportPosition, 1, {kSelectZero, kSelectZero, kSelectZero, kSelectZero}, false},
};

constexpr const ExportTarget* ExportTargetOf(uint32_t irKind) {
  for (const ExportTarget& row : kExportTargets)
    if (row.irKind == irKind) return &row;
  return nullptr;
}

}  // namespace

int32_t IRTranslator::EmitExport(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler;
  const ExportTarget* target = ExportTargetOf(inst->ops[0].kind);
  if (!target || !(info->IsVS() || info->IsDS()) || info->IsStreamOutEnabled()) NotBuilt(inst);
  auto* exp = static_cast<SCInstExport*>(SCOpcodeTableOf(c)->NewInst(c, SCOpcode::exp));
  CopyIRFlags(inst, exp);
  exp->SetDstReg(c, 0, target->kind, target->number, kExportBytes);
  uint8_t selectors[kChannels];
  int32_t firstUsed = -1;
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    selectors[ch] = inst->GetOperandSwizzleByte(kValueSource, ch);
    if (selectors[ch] == kSelectNone) selectors[ch] = target->defaults[ch];
    if (selectors[ch] > kSelectOne) NotBuilt(inst);
    if (firstUsed < 0 && selectors[ch] != kSelectNone) firstUsed = static_cast<int32_t>(ch);
  }
  if (firstUsed < 0) NotBuilt(inst);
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
  Place(exp);
  if (target->position) positionExported = 1;
  return 0;
}

}  // namespace orv::sc
