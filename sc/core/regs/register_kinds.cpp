/*
 * Answers questions about a register kind from one constant table indexed by the kind number. The
 * lookups compare the number with the row count first and fall back to null, 0 or None, so the
 * empty-extension marker 124 needs no special handling by callers. The flag predicates go through
 * FlagTest and RegKindFlags, inherit that fallback and return 0 or 1. RegKindIsSpecialExport is
 * the exception: it compares kind numbers directly and doesn't consult the table.
 */
#include "sc/core/regs/register_kinds.h"

namespace orv::sc {

namespace {

// A row's position is its kind number, so inserting or moving a row renumbers others and breaks
// numbers written out elsewhere, such as 68 and 69 in RegKindIsSpecialExport. Surplus rows don't
// compile, but missing ones would be zero-filled, leaving a null name and class None. Names aren't
// unique: "P" is both 19 (Physical) and 79 (ExportSlot), so a name can't serve as a key.
constexpr RegKindRow kRegKinds[kRegKindCount] = {
    {"R", 0x201, 0x0, VRegClass::TempValue},  // 0
    {"Rt", 0x201, 0x0, VRegClass::TempValue},  // 1
    {"C", 0x2d0, 0x0, VRegClass::FixedValue},  // 2
    {"B", 0x40, 0x0, VRegClass::FixedValue},  // 3
    {"I", 0x40, 0x0, VRegClass::FixedValue},  // 4
    {"SLOT", 0x802, 0x0, VRegClass::Resource},  // 5
    {"EP", 0x2, 0x0, VRegClass::ExportValue},  // 6
    {"ES", 0x2, 0x0, VRegClass::ExportValue},  // 7
    {"EZ", 0x2, 0x0, VRegClass::ExportValue},  // 8
    {"EZS", 0x2, 0x0, VRegClass::ExportValue},  // 9
    {"EC", 0x2, 0x0, VRegClass::ExportValue},  // 10
    {"EM", 0x2, 0x0, VRegClass::ExportValue},  // 11
    {"F", 0x40, 0x0, VRegClass::FixedValue},  // 12
    {"K", 0x2c0, 0x0, VRegClass::FixedValue},  // 13
    {"KI", 0x2c0, 0x0, VRegClass::FixedValue},  // 14
    {"KB", 0xc0, 0x0, VRegClass::FixedValue},  // 15
    {"BARY_HOS", 0x101, 0x0, VRegClass::StandardIndex},  // 16
    {"PRIM", 0x101, 0x0, VRegClass::PrimitiveIndex},  // 17
    {"QUAD", 0x101, 0x0, VRegClass::StandardIndex},  // 18
    {"P", 0x201, 0x0, VRegClass::Physical},  // 19
    {"AP", 0x103, 0x0, VRegClass::Interpolator},  // 20
    {"AV", 0x101, 0x0, VRegClass::Interpolator},  // 21
    {"PARAM", 0x3, 0x0, VRegClass::Interpolator},  // 22
    {"IN", 0xb03, 0x0, VRegClass::Interpolator},  // 23
    {"INTEX", 0xb03, 0x0, VRegClass::Interpolator},  // 24
    {"INC0", 0x703, 0x0, VRegClass::Interpolator},  // 25
    {"INC1", 0x703, 0x0, VRegClass::Interpolator},  // 26
    {"INFOG", 0x903, 0x0, VRegClass::Interpolator},  // 27
    {"INS", 0x103, 0x0, VRegClass::Interpolator},  // 28
    {"V", 0x1, 0x0, VRegClass::TempValue},  // 29
    {"FACE", 0x301, 0x0, VRegClass::Interpolator},  // 30
    {"SPRITE", 0x301, 0x0, VRegClass::Interpolator},  // 31
    {"LOD", 0x0, 0x0, VRegClass::Resource},  // 32
    {"GRAD", 0x0, 0x0, VRegClass::Resource},  // 33
    {"SI", 0x1, 0x0, VRegClass::StandardIndex},  // 34
    {"A", 0x0, 0x0, VRegClass::Resource},  // 35
    {"KN", 0x0, 0x0, VRegClass::Resource},  // 36
    {"MFN", 0x0, 0x0, VRegClass::Resource},  // 37
    {"WP", 0x301, 0x0, VRegClass::Interpolator},  // 38
    {"PRIMC", 0x301, 0x0, VRegClass::Interpolator},  // 39
    {"PRIMT", 0x301, 0x0, VRegClass::Interpolator},  // 40
    {"PIVO", 0xb03, 0x0, VRegClass::Interpolator},  // 41
    {"SA", 0x1, 0x0, VRegClass::TempValue},  // 42
    {"CBI", 0x2c0, 0x402, VRegClass::AddrIndexedSet},  // 43
    {"LOOP", 0x80, 0x301, VRegClass::LoopRegister},  // 44
    {"CLI", 0x2c0, 0x401, VRegClass::LoopIndexedConstSet},  // 45
    {"VLI", 0x300, 0x201, VRegClass::LoopIndexedInputSet},  // 46
    {"OLI", 0x2, 0x101, VRegClass::LoopIndexedOutputSet},  // 47
    {"ADDR", 0x0, 0x0, VRegClass::ExportAddress},  // 48
    {"MEM", 0x0, 0x0, VRegClass::ExportSlot},  // 49
    {"IC_RSC", 0x0, 0x0, VRegClass::Resource},  // 50
    {"P_RSC", 0x0, 0x0, VRegClass::Resource},  // 51
    {"M_RSC", 0x0, 0x0, VRegClass::Resource},  // 52
    {"TXK", 0x0, 0x0, VRegClass::Resource},  // 53
    {"U", 0x40, 0x0, VRegClass::FixedValue},  // 54
    {"ENC", 0xc0, 0x0, VRegClass::FixedValue},  // 55
    {"FP", 0x2c0, 0x0, VRegClass::FixedValue},  // 56
    {"PRED", 0x0, 0x0, VRegClass::Resource},  // 57
    {"Mix", 0x0, 0x0, VRegClass::Resource},  // 58
    {"Vx", 0x340, 0x0, VRegClass::VertexRegister},  // 59
    {"Call_RSC", 0x0, 0x0, VRegClass::Resource},  // 60
    {"BLK", 0x0, 0x0, VRegClass::Resource},  // 61
    {"TBI", 0x0, 0x302, VRegClass::AddrIndexedSet},  // 62
    {"SMB", 0x0, 0x0, VRegClass::ExportSlot},  // 63
    {"SMI", 0x0, 0x0, VRegClass::ExportSlot},  // 64
    {"cb", 0x0, 0x0, VRegClass::ExportSlot},  // 65
    {"indexed_cb", 0x0, 0x0, VRegClass::Resource},  // 66
    {"RTA", 0x2, 0x0, VRegClass::ExportSlot},  // 67
    {"CLD", 0x2, 0x0, VRegClass::ExportSlot},  // 68
    {"CUD", 0x2, 0x0, VRegClass::ExportSlot},  // 69
    {"VPA", 0x2, 0x0, VRegClass::ExportSlot},  // 70
    {"TPL", 0x0, 0x0, VRegClass::Resource},  // 71
    {"icb", 0x80, 0x0, VRegClass::ImmedConstBuffer},  // 72
    {"kc", 0x80, 0x0, VRegClass::Resource},  // 73
    {"kc_al", 0x80, 0x401, VRegClass::Resource},  // 74
    {"CK", 0x0, 0x0, VRegClass::Resource},  // 75
    {"ORI", 0x2, 0x102, VRegClass::LoopIndexedOutputSet},  // 76
    {"TRI", 0x0, 0x301, VRegClass::LoopIndexedTempSet},  // 77
    {"OMSK", 0x2, 0x0, VRegClass::ExportValue},  // 78
    {"P", 0x0, 0x0, VRegClass::ExportSlot},  // 79
    {"G", 0x0, 0x0, VRegClass::ExportSlot},  // 80
    {"EPSFOG", 0x2, 0x0, VRegClass::ExportValue},  // 81
    {"SR", 0x200, 0x0, VRegClass::SharedRegister},  // 82
    {"I_TID", 0x1, 0x0, VRegClass::ThreadOrBlockInfo},  // 83
    {"I_TIDF", 0x1, 0x0, VRegClass::ThreadOrBlockInfo},  // 84
    {"A_TID", 0x1, 0x0, VRegClass::ThreadOrBlockInfo},  // 85
    {"A_TIDF", 0x1, 0x0, VRegClass::ThreadOrBlockInfo},  // 86
    {"T_BID", 0x1, 0x0, VRegClass::ThreadOrBlockInfo},  // 87
    {"T_BIDF", 0x1, 0x0, VRegClass::ThreadOrBlockInfo},  // 88
    {"F_T", 0x0, 0x0, VRegClass::Resource},  // 89
    {"LDS", 0x0, 0x0, VRegClass::ExportSlot},  // 90
    {"GDS", 0x0, 0x0, VRegClass::ExportSlot},  // 91
    {"TF_BUF", 0x0, 0x0, VRegClass::ExportSlot},  // 92
    {"CF_INDEX", 0x0, 0x0, VRegClass::Resource},  // 93
    {"AR", 0x0, 0x600, VRegClass::Resource},  // 94
    {"SBI", 0x0, 0x502, VRegClass::AddrIndexedSet},  // 95
    {"UAV", 0x0, 0x0, VRegClass::ExportSlot},  // 96
    {"RBUF", 0x0, 0x0, VRegClass::ExportSlot},  // 97
    {"WAVE_ID", 0x40, 0x0, VRegClass::FixedValue},  // 98
    {"SIMD_ID", 0x40, 0x0, VRegClass::FixedValue},  // 99
    {"SE_ID", 0x40, 0x0, VRegClass::FixedValue},  // 100
    {"AC_MASK", 0x40, 0x0, VRegClass::FixedValue},  // 101
    {"LDS_Q", 0x0, 0x0, VRegClass::ExportSlot},  // 102
    {"LDS_PARAM", 0x0, 0x0, VRegClass::Interpolator},  // 103
    {"BARY_COORD", 0x101, 0x0, VRegClass::Interpolator},  // 104
    {"DOMAIN", 0x101, 0x0, VRegClass::DomainLocation},  // 105
    {"OCP_ID", 0x101, 0x0, VRegClass::OutputCPID},  // 106
    {"PHASE_IID", 0x1, 0x0, VRegClass::TempValue},  // 107
    {"GS_INSTANCE_ID", 0x1, 0x0, VRegClass::GsInstanceId},  // 108
    {"THIS", 0x40, 0x0, VRegClass::FixedValue},  // 109
    {"LOAD_STORE_OFFSET", 0x40, 0x0, VRegClass::FixedValue},  // 110
    {"EF", 0x2, 0x0, VRegClass::ExportValue},  // 111
    {"EZLE", 0x2, 0x0, VRegClass::ExportValue},  // 112
    {"EZGE", 0x2, 0x0, VRegClass::ExportValue},  // 113
    {"Coverage_Mask", 0x101, 0x0, VRegClass::Interpolator},  // 114
    {"LDS_PARAM_BASE", 0x40, 0x0, VRegClass::FixedValue},  // 115
    {"NEW_PRIM_MASK_PIXQUAD", 0x40, 0x0, VRegClass::FixedValue},  // 116
    {"NEW_PRIM_MASK_PIXEL", 0x40, 0x0, VRegClass::FixedValue},  // 117
    {"TIMER", 0x40, 0x0, VRegClass::FixedValue},  // 118
    {"LINE_STIPPLE", 0x301, 0x0, VRegClass::Interpolator},  // 119
    {"SAMPLE_RETURN_CODE", 0x1, 0x0, VRegClass::TempValue},  // 120
    {"GWS", 0x0, 0x0, VRegClass::ExportSlot},  // 121
    {"STENCIL_OP", 0x2, 0x0, VRegClass::ExportValue},  // 122
    {"REGTYPE_UNSET", 0x0, 0x0, VRegClass::None},  // 123
};

// Gives 1 when at least one bit of `bits` is set, not only when all are. For kind 20, 0x103 & 0x11
// leaves 0x1, so the answer is 1; for kind 6, 0x2 & 0x11 is 0.
uint32_t FlagTest(uint32_t kind, uint32_t bits) { return (RegKindFlags(kind) & bits) != 0 ? 1u : 0u; }

}  // namespace

// Points into the static table, so the row outlives any caller and must not be freed. The unset
// kind 123 still has a row; 124 is the first number to give null.
const RegKindRow* RegKindRowOf(uint32_t kind) { return kind < kRegKindCount ? &kRegKinds[kind] : nullptr; }

const char* RegKindName(uint32_t kind) { return kind < kRegKindCount ? kRegKinds[kind].name : nullptr; }
// A 0 doesn't prove the kind is out of range: real rows such as 32 (LOD) carry no flags either.
// RegKindRowOf tells the two apart.
uint32_t RegKindFlags(uint32_t kind) { return kind < kRegKindCount ? kRegKinds[kind].flags : 0; }
// Returns the whole classCode word, unmasked: kind 43 gives 0x402, whose low 4 bits are 2, and
// kind 94 gives 0x600, whose low 4 bits are 0.
uint32_t RegKindExtra(uint32_t kind) { return kind < kRegKindCount ? kRegKinds[kind].classCode : 0; }
VRegClass RegKindClass(uint32_t kind) {
  // None comes back both for kind 123, from its row, and for numbers past the table.
  return kind < kRegKindCount ? kRegKinds[kind].vregClass : VRegClass::None;
}

uint32_t RegKindFlagBit0(uint32_t kind) { return FlagTest(kind, 0x1); }
// Row 2 (C, 0x2d0) is the only one with bit 4, so this differs from RegKindFlagBit0 for that kind
// alone.
uint32_t RegKindFlagMask11(uint32_t kind) { return FlagTest(kind, 0x11); }
// Wider than class FixedValue: all rows of that class have the bit, but so do 43, 45 and 59.
uint32_t RegKindFlagBit6(uint32_t kind) { return FlagTest(kind, 0x40); }
// Independent of bit 6: kind 3 (0x40) has only bit 6, kind 44 (0x80) only bit 7, and kind 13
// (0x2c0) has both.
uint32_t RegKindFlagBit7(uint32_t kind) { return FlagTest(kind, 0x80); }
// Class Interpolator doesn't imply this bit: rows 22 and 103 lack it.
uint32_t RegKindFlagBit8(uint32_t kind) { return FlagTest(kind, 0x100); }
// Overlaps bit 8 without matching it: 0x301 rows have both, 0x101 rows only bit 8, and kind 82
// (0x200) only this one.
uint32_t RegKindFlagBit9(uint32_t kind) { return FlagTest(kind, 0x200); }

// Lists the kinds by number because no column separates them: their flag word 0x2 is shared by
// other exports such as 8 and 67, and their classes are split between ExportValue and ExportSlot.
uint32_t RegKindIsSpecialExport(uint32_t kind) {
  return kind == 6 || kind == 7 || kind == 68 || kind == 69 || kind == 111 ? 1u : 0u;
}

}  // namespace orv::sc
