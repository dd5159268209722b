// SoftIL's static capability table. The flag and kind columns start from
// the Kivo family's rows, with SoftIL's own rows on top; the hardware-opcode
// column is 0 exactly for the IR opcodes that have an IL opcode, so the
// optimiser never makes an instruction the assembler has no opcode for.
#include <array>

#include "sc/target/kivo/kivo.h"
#include "sc/target/softil/softil.h"
#include "sc/target/softil/softil_tables.h"

namespace orv::sc {

namespace {

constexpr uint32_t kWordFlags = 0;
constexpr uint32_t kWordHardware = 3;
constexpr uint32_t kWordKind = 4;
constexpr uint32_t kNoHardware = 0xffffffffu;
constexpr uint32_t kKeep = 0xfffffffeu;  // never a value of the table

struct OwnRow {
  uint32_t opcode;
  uint32_t flags;     // kKeep: the family's
  uint32_t kind;      // kKeep: the family's
  uint32_t hardware;  // kKeep: by the IL opcode table
};

constexpr OwnRow kOwnRows[] = {
    {IrOp::IrAddFloat, 19, kKeep, kKeep},     {IrOp::IrMulFloat, 19, kKeep, kKeep},
    {IrOp::IrMulAddFloat, 2, kKeep, kKeep},   {IrOp::IrMovFloat, 18, kKeep, kKeep},
    {IrOp::IrExportFloat, 18, kKeep, kKeep},  {IrOp::IrLit, 706, 9, kKeep},
    {IrOp::IrCmp1D, 128, 7, kKeep},           {IrOp::IrEmit, kKeep, 7, kKeep},
    {IrOp::IrEmitThenCut, kKeep, 7, kKeep},   {IrOp::IrCbLoad, 128, kKeep, kNoHardware},
};

std::array<OpcodeCapRow, kIrOpcodeCount> BuildTable() {
  std::array<OpcodeCapRow, kIrOpcodeCount> rows{};
  const OpcodeCapRow* family = KivoOpcodeCapTable();
  for (uint32_t op = 0; op < kIrOpcodeCount; ++op) {
    rows[op] = family[op];
    rows[op].words[kWordHardware] = SoftIlOpcodeOf(op) >= 0 ? 0 : kNoHardware;
  }
  for (const OwnRow& r : kOwnRows) {
    OpcodeCapRow& row = rows[r.opcode];
    if (r.flags != kKeep) row.words[kWordFlags] = r.flags;
    if (r.kind != kKeep) row.words[kWordKind] = r.kind;
    if (r.hardware != kKeep) row.words[kWordHardware] = r.hardware;
  }
  return rows;
}

}  // namespace

const OpcodeCapRow* SoftIlOpcodeCapTable() {
  static const std::array<OpcodeCapRow, kIrOpcodeCount> table = BuildTable();
  return table.data();
}

}  // namespace orv::sc
