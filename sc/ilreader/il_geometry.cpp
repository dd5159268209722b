// Geometry-shader vertex output: `emit`, `cut`, `emitcut` and their stream
// forms. Each becomes one IR instruction that reads and writes the output
// ring (`MEM` 0), so emits and the ring exports between them form one
// ordering chain that the ring and classification passes walk; the stream
// the vertex goes to rides in the instruction's stream word.
#include "sc/ilreader/il_geometry.h"

#include <algorithm>

#include "analysis/il/il_opcode_lookup.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translate_steps.h"

namespace orv::sc {
namespace {

using il::IlOpcodeByName;

constexpr uint32_t kRegKindMem = 49;
constexpr int32_t kStreamCount = 4;
constexpr uint32_t kStageGeometry = 2;

struct EmitRow {
  uint32_t ilOpcode;
  uint32_t irOpcode;
  bool streamed;  // the stream is the control field; else stream 0
};
constexpr EmitRow kEmitRows[] = {
    {IlOpcodeByName("emit"), IrOp::IrEmit, false},
    {IlOpcodeByName("cut"), IrOp::IrCut, false},
    {IlOpcodeByName("emitcut"), IrOp::IrEmitThenCut, false},
    {IlOpcodeByName("emit_stream"), IrOp::IrEmit, true},
    {IlOpcodeByName("cut_stream"), IrOp::IrCut, true},
    {IlOpcodeByName("emit_cut_sream"), IrOp::IrEmitThenCut, true},
};

}  // namespace

bool IsEmitOpcode(uint32_t ilOpcode) {
  return std::ranges::find(kEmitRows, ilOpcode, &EmitRow::ilOpcode) != std::end(kEmitRows);
}

bool TranslateEmitOp(IlTranslator& t) {
  CFG* cfg = t.cfg;
  const uint32_t token = t.reader.TokenAt(0)[0];
  const EmitRow* row = std::ranges::find(kEmitRows, token & 0xFFFF, &EmitRow::ilOpcode);
  // Only a geometry shader has vertices to emit.
  if (row == std::end(kEmitRows) || static_cast<uint32_t>(cfg->stage) != kStageGeometry) FailTranslation(cfg);
  const int32_t stream = row->streamed ? static_cast<int32_t>(token >> 16 & 0x3FFF) : 0;
  // The stream indexes the four per-stream counters and topologies.
  if (stream >= kStreamCount) FailTranslation(cfg);
  ++t.emitCount;
  // A vertex sent to a stream is what makes the stream used: the chip's
  // copy program, ring layout and stage record read the mark.
  if (row->irOpcode != IrOp::IrCut && cfg->compiler->chip) cfg->compiler->chip->MarkStreamUsed(stream);
  IRInst* inst = NewStepInst(cfg->compiler, row->irOpcode, 0, kRegKindMem, MaskOfChannels(0x1));
  ReadRegister(inst, 1, 0, kRegKindMem, Replicate(0));
  inst->sourceCount = 1;
  inst->OpWord(kWordOutputStream) = static_cast<uint32_t>(stream);
  t.Append(inst);
  return true;
}

}  // namespace orv::sc
