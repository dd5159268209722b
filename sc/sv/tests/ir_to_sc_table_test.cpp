// The IR-to-SC table: its fixed rows and bounds, and, as an independent
// route, every SC opcode it names belongs to an SC class that fits the IR
// opcode's family (compares, memory, fetches, interpolation) and kind.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/sv/ir_to_sc_table.h"

namespace orv::sc {
namespace {

// IR opcode names by number, from the opcode list itself.
std::string IrName(uint32_t opcode) {
  // Built on the first call by expanding the opcode list with a macro that stores names, then kept
  // for later calls.
  static const auto names = [] {
    std::array<std::string, kIrOpcodeCount> n{};
// Where several rows share a number, the first name wins.
#define IR_OPCODE(name, number, ...) \
  if (n[number].empty()) n[number] = #name;
// Aliases expand to nothing, so they cannot take the place of an opcode's own name.
#define IR_OPCODE_ALIAS(name, number, ...)
#include "sc/core/opcodes/ir_opcodes.def"
#undef IR_OPCODE
#undef IR_OPCODE_ALIAS
    return n;
  }();
  return opcode < kIrOpcodeCount ? names[opcode] : std::string();
}

TEST(IrToScTable, FixedRowsAndBounds) {
  uint32_t size = 0;
  const OpcodeCapRow* rows = GetIrToScOpcodeTable(&size);
  ASSERT_NE(rows, nullptr);
  // The reported size is in bytes, not rows.
  EXPECT_EQ(size, kIrOpcodeCount * sizeof(OpcodeCapRow));
  // Rows are found by indexing with the opcode, so each row must carry its own index.
  for (uint32_t i = 0; i < kIrOpcodeCount; ++i) {
    EXPECT_EQ(rows[i].words[kIrScIrOpcode], i);
    EXPECT_EQ(rows[i].words[kIrScReserved], 0u);
  }
  EXPECT_EQ(IrToScOpcode(0), static_cast<int32_t>(SCOpcode::sc_op_unknown));
  for (uint32_t i = 1; i <= 12; ++i) {
    EXPECT_EQ(IrToScCaps(i), 0u) << i;
    EXPECT_EQ(IrToScOpcode(i), kNoScOpcode) << i;
    EXPECT_EQ(IrToScKind(i), IrScKind::Ordinary) << i;
  }
  EXPECT_EQ(IrToScOpcode(IrOp::IrSetE_Dx10), static_cast<int32_t>(SCOpcode::v_cmp_f32));
  EXPECT_EQ(IrToScCaps(IrOp::IrSetE_Dx10), 0x48013u);
  EXPECT_EQ(IrToScOpcode(IrOp::IrAddFloat), static_cast<int32_t>(SCOpcode::v_add_f32));
  EXPECT_EQ(IrToScKind(IrOp::IrCube), IrScKind::Reduction);
  // The first opcode past the table, the next one and the largest value all give the same answers
  // as an unmapped row: no caps, no SC opcode, ordinary kind.
  for (uint32_t past : {kIrOpcodeCount, kIrOpcodeCount + 1, 0xFFFFFFFFu}) {
    EXPECT_EQ(IrToScCaps(past), 0u);
    EXPECT_EQ(IrToScOpcode(past), kNoScOpcode);
    EXPECT_EQ(IrToScKind(past), IrScKind::Ordinary);
  }
}

bool ClassIn(SCClass cls, std::initializer_list<SCClass> set) {
  for (SCClass c : set) {
    if (c == cls) return true;
  }
  return false;
}

TEST(IrToScTable, ScOpcodesFitTheirIrOpcodes) {
  using C = SCClass;
  const std::initializer_list<SCClass> kDataShare = {C::DataShareAtomic, C::DataShareLoad, C::DataShareStore,
                                                     C::DataShareGlobalWaveSync};
  const std::initializer_list<SCClass> kMemory = {C::ImageSample, C::ImageLoad,   C::ImageGather4, C::ImageMisc,
                                                  C::ImageStore,  C::ImageAtomic, C::TbufLoad,     C::TbufStore,
                                                  C::UbufLoad,    C::UbufStore,   C::UbufAtomic};
  uint32_t named = 0;
  // Starts at 1 because row 0 maps to sc_op_unknown, which has no family to check.
  for (uint32_t i = 1; i < kIrOpcodeCount; ++i) {
    const std::string name = IrName(i);
    const int32_t sc = IrToScOpcode(i);
    const IrScKind kind = IrToScKind(i);
    // A reduction has no single SC opcode to name, so its row must say so.
    if (kind == IrScKind::Reduction) { EXPECT_EQ(sc, kNoScOpcode) << name; }
    if (sc == kNoScOpcode) continue;
    // These are ASSERTs because the value indexes the SC opcode rows just below.
    ASSERT_GE(sc, 0) << name;
    ASSERT_LT(sc, static_cast<int32_t>(kSCOpcodeCount)) << name;
    ++named;
    const SCOpcodeRow& row = SCRow(static_cast<SCOpcode>(sc));
    const std::string_view n = name;
    const std::string what = name + " -> " + row.mnemonic;
    if (n.starts_with("IrLDS") || n.starts_with("IrGDS") || n.starts_with("Gws")) {
      EXPECT_TRUE(ClassIn(row.cls, kDataShare)) << what;
    }
    // Compares must produce a lane mask. Names containing "Index" share the prefix but are not
    // compares, so they are left out.
    if (n.starts_with("IrSet") && n.find("Index") == std::string_view::npos) {
      EXPECT_EQ(row.cls, C::VectorOpc) << what;
      EXPECT_EQ(row.dstType, SCType::LaneMask) << what;
    }
    // Fetches are matched anywhere in the name and the other families by prefix. The checks are
    // independent, so a name that matches two families has to satisfy both.
    if (n.find("Fetch") != std::string_view::npos || n.starts_with("IrSample") || n.starts_with("IrGather") ||
        n.starts_with("IrUav")) {
      EXPECT_TRUE(ClassIn(row.cls, kMemory)) << what;
    }
    if (n.starts_with("IrInterp")) { EXPECT_EQ(row.cls, C::VectorInterp) << what; }
    if (kind == IrScKind::Transcendental) {
      EXPECT_TRUE(ClassIn(row.cls, {C::VectorOp1, C::VectorOp2, C::VectorOp3})) << what;
    }
  }
  // Row 0 names sc_op_unknown besides these.
  EXPECT_EQ(named, 399u);
}

}  // namespace
}  // namespace orv::sc
