/*
 * Expands the opcode list into a constant table of rows, indexed by opcode number, during
 * compilation. Numbers the list leaves out keep a default row whose exists flag is false.
 */
#include "sc/core/opcodes/opcode_rows.h"

#include <cstddef>

namespace orv::sc {

namespace {

struct ExtraInit {
  bool has;
  int32_t value;
};
// NoExtra and Extra(n) are the forms in which a list entry can state its extra column.
constexpr ExtraInit NoExtra{false, 0};
constexpr ExtraInit Extra(int32_t value) { return {true, value}; }

template <class... P>
constexpr OpcodePropertyBits Props(P... bits) {
  OpcodePropertyBits props;
  (props.Set(bits), ...);
  return props;
}

constexpr OpcodeRows Build() {
  OpcodeRows rows{};
  auto row = [&](uint32_t number, int32_t classCode, OpBase base, ExtraInit extra, OpcodePropertyBits props) {
    // Reaching a throw during constant evaluation is a compile error, so a number used twice stops
    // the build and never throws at run time.
    if (rows[number].exists) throw "opcode number listed twice";
    rows[number] = {true, props, classCode, base, extra.has, extra.value};
  };
  using enum OpProp;
  using enum OpWordProp;
// The props argument is a parenthesized list, so `Props props` becomes a call. The overloads of
// Set sort the bits into the word or the bytes.
#define IR_OPCODE(name, number, classCode, base, extra, props) row(number, classCode, OpBase::base, extra, Props props);
#define IR_OPCODE_ALIAS(name, number, target, classCode, base, extra, props) \
  row(number, classCode, OpBase::base, extra, Props props);
#include "sc/core/opcodes/ir_opcodes.def"
  return rows;
}

constexpr OpcodeRows kRows = Build();

constexpr const char* kBaseNames[] = {
    "OpcodeInfo",         "IrForAluType",        "IrForOneInputType",    "IrForTwoInputType",
    "IrForThreeInputType", "IrForFourInputType", "IrForEightInputType",  "IrForOneOrTwoInputType",
    "IrForLDSReadType",   "IrForLDSWriteType",   "IrForLDSWriteRelType", "IrForLDSAtomic2Type",
    "IrForLDSAtomic3Type", "IrForGDSReadType",   "IrForGDSWriteType",    "IrForGDSAtomic2Type",
    "IrForGdsOpType",     "GwsSemaphore",        "IrForTexFetchType",    "IrForTexGradType",
    "IrForTextureType",   "IrForVertexFetchType", "IrForAllocType",      "IrForExportType",
    "IrForFenceType",     "IrForKill1Type",      "IrForKill2Type",       "IrForMoveType",
    "IrForMoveBaseType",  "IrForUavStoreType",   "IrForUavStoreCombinedType",
};
static_assert(sizeof(kBaseNames) / sizeof(kBaseNames[0]) == static_cast<std::size_t>(OpBase::UavStoreCombined) + 1);

}  // namespace

// Indexes without a bounds check, so base must be a declared enumerator.
const char* OpBaseName(OpBase base) { return kBaseNames[static_cast<std::size_t>(base)]; }

const OpcodeRows& BuiltOpcodeRows() { return kRows; }

}  // namespace orv::sc
