// Output bookkeeping: which output registers each of the four streams uses,
// the export descriptors recorded per stream, the output declarations, and
// the recorded output instructions with their renumbering. Streams and
// registers come from the client's stream-out elements and the user's IL:
// a stream outside 0-3 or a register outside 0-31 names nothing here.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/input_layout.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/target/kivo/kivo_passes.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/export_tables.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

namespace {

enum CfgStageCode : int32_t { kVertex = 0, kPixel = 1, kGeometry = 2, kCompute = 3, kHull = 4, kDomain = 5 };

constexpr uint32_t kIdentitySelectors = 0x03020100;

bool ValidStream(int32_t s) { return s >= 0 && s < kScalarStreamCount; }
// The signed tests catch both ends: a client word of 0xFFFFFFFF is cast to -1 and fails. They also
// keep the shifts by `r` under 32 and the per-stream arrays within bounds.
bool ValidRegister(int32_t r) { return r >= 0 && r < kOndrelStreamRegisters; }

}  // namespace

// `v` holds 11 values: register, kind and value in 0 to 2, the component mask in 7 and the third
// number in 8. Values 3 to 6 and the four type bytes packed in 9 matter only to pixel exports; 10
// is not read here.
void Ondrel::DeclareOutput(const int32_t* v, CFG* cfg) {
  if (!v || !cfg) return;
  const int32_t reg = v[0], kind = v[1], value = v[2];
  const auto mask = static_cast<uint32_t>(v[7]);
  const int32_t third = v[8];
  uint8_t types[4];
  std::memcpy(types, &v[9], 4);
  switch (cfg->stage) {
    case kPixel:
      AppendPixelExport(reg, kind, value, v[3], v[4], v[5], v[6], mask, third, types);
      return;
    case kVertex:
    case kHull:
    case kDomain:
      AppendExportDescriptor(static_cast<uint32_t>(reg), kind, value, mask, third);
      // Vertex, hull and domain shaders raise the highest slot only in the two export-shader
      // cases; geometry and compute shaders below do so on each call.
      if (IsVsExportShader(compiler) || IsDsExportShader(compiler))
        highestExportSlot = std::max(highestExportSlot, reg);
      return;
    default:
      AppendExportDescriptor(static_cast<uint32_t>(reg), kind, value, mask, third);
      highestExportSlot = std::max(highestExportSlot, reg);
      return;
  }
}

// In a selected stream the use adds its register to the stream's set. In another stream it is
// recorded only if the register is already in the set, as CollectOutputStreams puts it there for a
// stream-out element. Repeating a key and register only widens the component mask: 0x3 and 0x4
// give 0x7.
void Ondrel::RecordOutputUse(int32_t s, int32_t key, int32_t r, int32_t components, Compiler* c) {
  if (!ValidStream(s) || !ValidRegister(r)) return;
  Compiler* owner = c ? c : compiler;
  // Read as a mask, a selectedStream of 5 picks streams 0 and 2. Read as a number, -1 picks none.
  const bool inSelected = UsesStreamMask(owner) ? ((static_cast<uint32_t>(selectedStream) >> s) & 1u) != 0
                                                : s == selectedStream;
  const uint32_t bit = 1u << r;
  if (inSelected) {
    streamRegisterMask[s] |= bit;
    streamHighestRegister[s] = std::max(streamHighestRegister[s], r);
  } else if (!(streamRegisterMask[s] & bit)) {
    return;
  }
  ExportDescriptor* outputs = streamOutputs[s];
  for (int32_t i = 0; i < streamOutputCount[s]; ++i) {
    if (outputs[i].kind == key && outputs[i].value == r) {
      outputs[i].componentMask |= components;
      return;
    }
  }
  // A stream holds at most 48 outputs.
  if (streamOutputCount[s] >= kScalarStreamOutputMax) owner->Fail(kStatusInternal, static_cast<uint32_t>(s));
  ExportDescriptor& d = outputs[streamOutputCount[s]++];
  d.kind = key;
  d.value = r;
  d.third = r;
  // The components are OR-ed into a new entry as well, so an entry has to start with a zero mask.
  d.componentMask |= components;
  std::fill(std::begin(d.registerBytes), std::end(d.registerBytes), static_cast<uint8_t>(r));
}

// Has to run before RecordOutputUse, which reads the sets built here and whose marks the reset
// would clear. The reset comes before the flag test, so old registers are dropped even for a
// shader without output streams.
void Ondrel::CollectOutputStreams(Compiler* c) {
  std::fill(std::begin(streamHighestRegister), std::end(streamHighestRegister), -1);
  std::fill(std::begin(streamRegisterMask), std::end(streamRegisterMask), 0u);
  if (!UsesOutputStreams(c)) return;
  const uint32_t n = GetStreamOutElementCount(c);
  for (uint32_t i = 0; i < n; ++i) {
    const auto s = static_cast<int32_t>(GetStreamOutElementStream(i, c));
    const auto r = static_cast<int32_t>(GetStreamOutElementRegister(i, c));
    // -1 names no register; anything else outside the 32 is client noise.
    if (!ValidStream(s) || !ValidRegister(r)) continue;
    // Elements for registers 2 and 5 leave a highest register of 5 and a mask of 0x24.
    streamHighestRegister[s] = std::max(streamHighestRegister[s], r);
    streamRegisterMask[s] |= 1u << r;
  }
}

// Without the output-stream flag selectedStream keeps its former value. A mask is taken as it
// stands; a single stream is kept only if it is used, and otherwise -1 says that none is chosen.
void Ondrel::SelectOutputStream(Compiler* c) {
  if (!UsesOutputStreams(c)) return;
  selectedStream = GetStreamValue(c);
  if (UsesStreamMask(c) || (HasStreamSelect(c) && IsStreamUsed(selectedStream))) return;
  selectedStream = -1;
}

// Replays the outputs RecordOutputUse stored for the chosen streams through DeclareOutput, so both
// the uses and the selection have to be in place before this.
void Ondrel::DeclareStreamOutputs(Compiler* c) {
  if (selectedStream == -1 || !c || !c->cfg) return;
  const bool mask = UsesStreamMask(c);
  for (int32_t s = 0; s < kScalarStreamCount; ++s) {
    const bool chosen = mask ? ((static_cast<uint32_t>(selectedStream) >> s) & 1u) != 0 : s == selectedStream;
    if (!chosen) continue;
    for (int32_t i = 0; i < streamOutputCount[s]; ++i) {
      const ExportDescriptor& d = streamOutputs[s][i];
      // The register number fills three places: the register, the value and the third number.
      int32_t values[11] = {d.value, d.kind, d.value, static_cast<int32_t>(kIdentitySelectors), 0, 0, 0,
                            d.componentMask, d.value, static_cast<int32_t>(kIdentitySelectors), 0};
      DeclareOutput(values, c->cfg);
    }
  }
}

int32_t Ondrel::GetStreamExportCount(int32_t s, Compiler* c) {
  Compiler* owner = c ? c : compiler;
  // A multi-stream shader counts up to its highest register, gaps included: register 5 alone gives
  // 6, and an empty stream gives -1 + 1 = 0.
  if (owner && owner->cfg && (owner->cfg->flags[0] & kCfgMultiStream))
    return ValidStream(s) ? streamHighestRegister[s] + 1 : 0;
  return GetExportCount();
}

bool Ondrel::IsStreamRegisterUsed(int32_t s, int32_t r) {
  return ValidStream(s) && ValidRegister(r) && ((streamRegisterMask[s] >> r) & 1u) != 0;
}

int32_t Ondrel::GetStreamOutputCount(int32_t s) { return ValidStream(s) ? streamOutputCount[s] : 0; }

const ExportDescriptor* Ondrel::GetStreamOutputs(int32_t s) { return ValidStream(s) ? streamOutputs[s] : nullptr; }

// Only the eight output slots have a place in the table.
void Ondrel::RecordOutputInst(IRInst* inst) {
  if (!inst) return;
  const int32_t slot = inst->ops[0].number;
  // A later instruction for the same slot replaces the earlier one.
  if (slot >= 0 && slot < kOndrelOutputSlots) outputInsts[slot] = inst;
}

void Ondrel::RenumberOutputSlots(CFG* cfg) {
  if (!cfg || !WantsOutputRenumbering()) return;
  RenumberRecordedOutputs(cfg, outputInsts, kOndrelOutputSlots);
}

// ---- Export pinning ----

void Ondrel::RunCfgPassB(CFG* cfg) {
  constexpr uint8_t kExportBits = 0x60;  // opcode-information byte 17
  constexpr uint32_t kKindSlot = 5;
  Block* exit = cfg ? cfg->exit : nullptr;
  if (!exit) return;
  auto isExport = [](const IRInst* inst) {
    return (inst->flags[0] & kInstInBlock) && inst->info && (inst->info->FlagByte(17) & kExportBits);
  };
  // Lists A and B grow with the shader: a fixed size would drop exports.
  std::vector<IRInst*> listA, listB;
  IRInst* exportC = nullptr;
  for (IRInst* inst = exit->FirstInst(); inst; inst = exit->NextInst(inst)) {
    if (!isExport(inst)) continue;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      // Only channels whose mask byte is 0 are looked at, and the first match ends the scan: kind
      // 12 in channel 0 and 13 in channel 1 set flags 2 and 0, but not 1.
      if (inst->GetWriteMaskByte(ch) != 0) continue;
      const uint32_t kind = GetComponentKind(inst, ch);
      if (kind == 12 || kind == 13 || kind == 1) {
        exportKindFlags[2] = 1;
        if (kind == 12) exportKindFlags[0] = 1;
        if (kind == 13) exportKindFlags[1] = 1;
        break;
      }
    }
    const uint32_t target = ResultKind(inst);
    // Tested after the channel scan, so exports to kinds 6 and 7 still set the flags although they
    // are not pinned.
    if (target == 6 || target == 7) continue;
    // Only one instruction of kind 27 is kept; a later one takes the place of an earlier one.
    if (target == 27) exportC = inst;
    else if (target == 25 || target == 26) listB.push_back(inst);
    else listA.push_back(inst);
  }
  // The kind flags are set whether or not this bit is; the pinning alone depends on it.
  if (!(cfg->inputLayout.flags & kInputPixelDeclared)) return;
  // Pinning runs in a fixed order, kinds 25 and 26, then 27, then the rest. Each instruction keeps
  // its register number and only moves to the slot kind.
  for (IRInst* inst : listB) inst->MakeFixedDest(cfg, inst->ops[0].number, kKindSlot);
  if (exportC) exportC->MakeFixedDest(cfg, exportC->ops[0].number, kKindSlot);
  for (IRInst* inst : listA) inst->MakeFixedDest(cfg, inst->ops[0].number, kKindSlot);
}

IRInst* Ondrel::GetLiteralCbBaseInst(Compiler* c) { return DeclareLiteralBuffer(this, literalCbDeclaration, c); }

}  // namespace orv::sc
