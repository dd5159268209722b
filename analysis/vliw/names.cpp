/*
 * Turns normalised opcode, operation and format numbers into the text that a disassembly prints.
 * Sparse lists of number and name pairs are expanded at compile time into dense arrays, with a
 * filler string in the gaps, and the public functions index those arrays through one shared bounds
 * check. There is no mutable state, so calls may come in any order and from several threads. The
 * returned pointers refer to string literals: they are never null, stay valid for the whole run
 * and must not be freed.
 */
#include "analysis/vliw/names.h"

#include <array>
#include <cstddef>

namespace orv::vliw {
namespace {

// Pairs a normalised number with its text, so that a list can leave gaps and still show at the
// point of editing which number a name belongs to.
struct Row {
  unsigned index;
  const char* name;
};

// N is given by the caller and sets the table size, while M is deduced from the list. The rows
// need not be sorted. If two rows carry the same index the later one wins without a diagnostic, so
// check for duplicates when adding one.
template <std::size_t N, std::size_t M>
constexpr std::array<const char*, N> MakeTable(const Row (&rows)[M], const char* filler) {
  std::array<const char*, N> t{};
  // The filler goes in before the rows, so a number without a row yields printable text. Without
  // this step the gaps would stay null, and callers that pass the result to strlen or a string
  // view would break.
  for (auto& v : t) v = filler;
  // The tables are constexpr, so a row whose index is N or more stops the build instead of writing
  // past the array.
  for (const Row& r : rows) t[r.index] = r.name;
  return t;
}

// The index is the normalised opcode, not the raw Vexan-group field: raw 80 is mapped to 107 and
// prints as F_TO_I, while row 80 is DOT4. Numbers such as 93 to 95, 130 to 146 and 190 to 206 have
// no row and yield the filler. The same numbering is used by kOp2Sources, IsTransOnly and
// IsNeverTrans, so renumbering a row means changing those as well. The ALU printer replaces the
// text of row 96 with its own, so editing that row leaves ALU listings unchanged.
constexpr Row kOp2Rows[] = {
    {0, "ADD"}, {1, "MUL"}, {2, "MUL_e"}, {3, "MAX"}, {4, "MIN"}, {5, "MAX_DX10"},
    {6, "MIN_DX10"}, {7, "FREXP_64"}, {8, "SETE"}, {9, "SETGT"}, {10, "SETGE"}, {11, "SETNE"},
    {12, "SETE_DX10"}, {13, "SETGT_DX10"}, {14, "SETGE_DX10"}, {15, "SETNE_DX10"},
    {16, "FRACT"}, {17, "TRUNC"}, {18, "CEIL"}, {19, "RNDNE"}, {20, "FLOOR"}, {21, "MOVA"},
    {22, "MOVA_FLOOR"}, {23, "ADD_64"}, {24, "MOVA_INT"}, {25, "MOV"}, {26, "NOP"},
    {27, "MUL_64"}, {28, "F64_TO_F32"}, {29, "F32_TO_F64"}, {30, "PREDGT_UINT"},
    {31, "PREDGE_UINT"}, {32, "PREDE"}, {33, "PREDGT"}, {34, "PREDGE"}, {35, "PREDNE"},
    {36, "PRED_INV"}, {37, "PRED_POP"}, {38, "PRED_CLR"}, {39, "PRED_RESTORE"},
    {40, "PREDE_PUSH"}, {41, "PREDGT_PUSH"}, {42, "PREDGE_PUSH"}, {43, "PREDNE_PUSH"},
    {44, "KILLE"}, {45, "KILLGT"}, {46, "KILLGE"}, {47, "KILLNE"}, {48, "AND_INT"},
    {49, "OR_INT"}, {50, "XOR_INT"}, {51, "NOT_INT"}, {52, "ADD_INT"}, {53, "SUB_INT"},
    {54, "MAX_INT"}, {55, "MIN_INT"}, {56, "MAX_UINT"}, {57, "MIN_UINT"}, {58, "SETE_INT"},
    {59, "SETGT_INT"}, {60, "SETGE_INT"}, {61, "SETNE_INT"}, {62, "SETGT_UINT"},
    {63, "SETGE_UINT"}, {64, "KILLGT_UINT"}, {65, "KILLGE_UINT"}, {66, "PREDE_INT"},
    {67, "PREDGT_INT"}, {68, "PREDGE_INT"}, {69, "PREDNE_INT"}, {70, "KILLE_INT"},
    {71, "KILLGT_INT"}, {72, "KILLGE_INT"}, {73, "KILLNE_INT"}, {74, "PREDE_PUSH_INT"},
    {75, "PREDGT_PUSH_INT"}, {76, "PREDGE_PUSH_INT"}, {77, "PREDNE_PUSH_INT"},
    {78, "PREDLT_PUSH_INT"}, {79, "PREDLE_PUSH_INT"}, {80, "DOT4"}, {81, "DOT4_e"},
    {82, "CUBE"}, {83, "MAX4"}, {84, "GROUP_BARRIER"}, {85, "GROUP_SEQ_BEGIN__Vexan"},
    {86, "GROUP_SEQ_END__Vexan"}, {87, "SET_MODE"}, {88, "SET_CF_IDX0__Vexan"},
    {89, "SET_CF_IDX1__Vexan"}, {90, "SET_LDS_SIZE"}, {91, "MUL_INT24__Wyran"},
    {92, "MULHI_INT24__Wyran"}, {96, "MOVA_GPR_INT"}, {97, "EXP_e"}, {98, "LOG_sat"},
    {99, "LOG_e"}, {100, "RCP_sat"}, {101, "RCP_FF"}, {102, "RCP_e"}, {103, "RSQ_sat"},
    {104, "RSQ_FF"}, {105, "RSQ_e"}, {106, "SQRT_e"}, {107, "F_TO_I"}, {108, "I_TO_F"},
    {109, "U_TO_F"}, {110, "SIN"}, {111, "COS"}, {112, "ASHR"}, {113, "LSHR"}, {114, "LSHL"},
    {115, "MULLO_INT"}, {116, "MULHI_INT"}, {117, "MULLO_UINT"}, {118, "MULHI_UINT"},
    {119, "RCP_INT"}, {120, "RCP_UINT"}, {121, "F_TO_U"}, {122, "LDEXP_64"},
    {123, "FRACT_64"}, {124, "PREDGT_64"}, {125, "PREDE_64"}, {126, "PREDGE_64"},
    {127, "BFREV_INT"}, {128, "ADDC_UINT"}, {129, "SUBB_UINT"}, {147, "RCP_INT__Vexan"},
    {148, "RCP_UINT__Vexan"}, {149, "RCP_64"}, {150, "RCP_sat_64"}, {151, "RSQ_64"},
    {152, "RSQ_sat_64"}, {153, "SQRT_64"}, {160, "BFM_INT"},
    {161, "FLT32_TO_FLT16_RTZ__Wyran"}, {162, "FLT32_TO_FLT16"}, {163, "FLT16_TO_FLT32"},
    {164, "UBYTE0_FLT"}, {165, "UBYTE1_FLT"}, {166, "UBYTE2_FLT"}, {167, "UBYTE3_FLT"},
    {170, "BCNT_INT"}, {171, "FFBH_UINT"}, {172, "FFBL_INT"}, {173, "FFBH_INT"},
    {174, "F_TO_U4"}, {175, "DOT_e"}, {176, "F_TO_I_RPI"}, {177, "F_TO_I_FLOOR"},
    {178, "MULHI_UINT24"}, {179, "MBCNT_32HI_INT"}, {180, "OFFSET_TO_FLT"},
    {181, "MUL_UINT24"}, {182, "BCNT_ACCUM_PREV_INT"}, {183, "MBCNT_32LO_ACCUM_PREV_INT"},
    {184, "SETE_64"}, {185, "SETNE_64"}, {186, "SETGT_64"}, {187, "SETGE_64"},
    {188, "MIN_64"}, {189, "MAX_64"}, {207, "SAD_ACCUM_PREV_UINT"}, {208, "DOT"},
    {209, "MUL_PREV"}, {210, "MUL_e_PREV"}, {211, "ADD_PREV"}, {212, "MULADD_PREV"},
    {213, "MULADD_e_PREV"}, {214, "INTERP_XY"}, {215, "INTERP_ZW"}, {216, "INTERP_X"},
    {217, "INTERP_Z"}, {218, "STORE_FLAGS"}, {219, "LOAD_STORE_FLAGS"}, {220, "LDS_1A"},
    {221, "LDS_1A1D"}, {223, "LDS_2A"}, {224, "INTERP_LOAD_P0"}, {225, "INTERP_LOAD_P10"},
    {226, "INTERP_LOAD_P20"},
};

// The scale is part of the name here (MULADD*2 is opcode 17), because the ALU printer appends an
// output-modifier suffix to OP2 names alone. Rows 27 and 31 can be reached: kTovanOp3Map passes
// raw 8 to 31 through unchanged. Rows 0 to 3 are left to the filler.
constexpr Row kOp3Rows[] = {
    {4, "BFE_UINT"}, {5, "BFE_INT"}, {6, "BFI_INT"}, {7, "FMA"}, {8, "MULADD_64"},
    {9, "MULADD_64*2"}, {10, "MULADD_64*4"}, {11, "MULADD_64/2"}, {12, "MUL_LIT"},
    {13, "MUL_LIT*2"}, {14, "MUL_LIT*4"}, {15, "MUL_LIT/2"}, {16, "MULADD"},
    {17, "MULADD*2"}, {18, "MULADD*4"}, {19, "MULADD/2"}, {20, "MULADD_e"},
    {21, "MULADD_e*2"}, {22, "MULADD_e*4"}, {23, "MULADD_e/2"}, {24, "CNDE"}, {25, "CNDGT"},
    {26, "CNDGE"}, {27, "RESERVED_27"}, {28, "CNDE_INT"}, {29, "CNDGT_INT"},
    {30, "CNDGE_INT"}, {31, "RESERVED_31"}, {32, "MULADD_INT24__Wyran"}, {33, "CNDNE_64"},
    {34, "FMA_64"}, {35, "LERP_UINT"}, {36, "BIT_ALIGN_INT"}, {37, "BYTE_ALIGN_INT"},
    {38, "SAD_ACCUM_UINT"}, {39, "SAD_ACCUM_HI_UINT"}, {40, "MULADD_UINT24"},
    {41, "LDS_IDX_OP"},
};

// Rows 32 to 37 lie beyond the 0 to 31 raw range that kVexanTexMap accepts and are reached through
// it: raw 9 becomes 32, SET_TEXTURE_OFFSETS, whereas row 9 itself is GET_LERP.
constexpr Row kTexRows[] = {
    {0, "VTX_FETCH"}, {1, "VTX_SEMANTIC"}, {2, "MEM"}, {3, "LD"}, {4, "RESINFO_TEX"},
    {5, "GET_SAMPLE_INFO"}, {6, "GET_COMP_TEX_LOD"}, {7, "GET_GRADIENTS_H"},
    {8, "GET_GRADIENTS_V"}, {9, "GET_LERP"}, {10, "KEEP_GRADIENTS"}, {11, "SET_GRADIENTS_H"},
    {12, "SET_GRADIENTS_V"}, {13, "PASS"}, {14, "SET_CUBEMAP_INDEX"}, {15, "FETCH4"},
    {16, "SAMPLE"}, {17, "SAMPLE_L"}, {18, "SAMPLE_LB"}, {19, "SAMPLE_LZ"}, {20, "SAMPLE_G"},
    {21, "SAMPLE_G_L"}, {22, "SAMPLE_G_LB"}, {23, "SAMPLE_G_LZ"}, {24, "SAMPLE_C"},
    {25, "SAMPLE_C_L"}, {26, "SAMPLE_C_LB"}, {27, "SAMPLE_C_LZ"}, {28, "SAMPLE_C_G"},
    {29, "SAMPLE_C_G_L"}, {30, "SAMPLE_C_G_LB"}, {31, "SAMPLE_C_G_LZ"},
    {32, "SET_TEXTURE_OFFSETS"}, {33, "GATHER4"}, {34, "GATHER4_O"}, {35, "GATHER4_C"},
    {36, "GATHER4_C_O"}, {37, "GET_BUFFER_RESINFO"},
};

// The raw field has 3 bits, so rows 8 and 9 cannot be raw numbers and need a mapping to reach
// them.
constexpr Row kMemOpRows[] = {
    {0, "RD_SCRATCH"}, {1, "RD_REDUC"}, {2, "RD_SCATTER"}, {3, "UNDEF"},
    {4, "LOCAL_DS_WRITE"}, {5, "LOCAL_DS_READ"}, {6, "GLOBAL_DS_WRITE"},
    {7, "GLOBAL_DS_READ"}, {8, "GDS"}, {9, "TF_WRITE"},
};

// For operations 0 to 12 the returning form sits 32 higher: ADD is 0 and ADD_RET is 32, MSKOR is
// 12 and MSKOR_RET is 44. Above that the pairs change name, as with WRITE at 13 and XCHG_RET at
// 45. LdsQueueFor in the ALU printer decides by these same numbers how many sources and queue
// results an operation has.
constexpr Row kGdsLdsRows[] = {
    {0, "ADD"}, {1, "SUB"}, {2, "RSUB"}, {3, "INC"}, {4, "DEC"}, {5, "MIN_INT"},
    {6, "MAX_INT"}, {7, "MIN_UINT"}, {8, "MAX_UINT"}, {9, "AND"}, {10, "OR"}, {11, "XOR"},
    {12, "MSKOR"}, {13, "WRITE"}, {14, "WRITE_REL"}, {15, "WRITE2"}, {16, "CMP_STORE"},
    {17, "CMP_STORE_SPF"}, {18, "BYTE_WRITE"}, {19, "SHORT_WRITE"}, {32, "ADD_RET"},
    {33, "SUB_RET"}, {34, "RSUB_RET"}, {35, "INC_RET"}, {36, "DEC_RET"},
    {37, "MIN_INT_RET"}, {38, "MAX_INT_RET"}, {39, "MIN_UINT_RET"}, {40, "MAX_UINT_RET"},
    {41, "AND_RET"}, {42, "OR_RET"}, {43, "XOR_RET"}, {44, "MSKOR_RET"}, {45, "XCHG_RET"},
    {46, "XCHG_REL_RET"}, {47, "XCHG2_RET"}, {48, "CMP_XCHG_RET"},
    {49, "CMP_XCHG_SPF_RET"}, {50, "READ_RET"}, {51, "READ_REL_RET"}, {52, "READ2_RET"},
    {53, "READWRITE_RET"}, {54, "BYTE_READ_RET"}, {55, "UBYTE_READ_RET"},
    {56, "SHORT_READ_RET"}, {57, "USHORT_READ_RET"}, {63, "ATOMIC_ORDERED_ALLOC_RET"},
};

// The returning forms are again offset by 32, so ADD at 7 pairs with ADD_RTN at 39. Number 33 has
// no row, and 34, which would pair with STORE_RAW, is XCHG_RTN.
constexpr Row kRatRows[] = {
    {0, "NOP"}, {1, "STORE_TYPED"}, {2, "STORE_RAW"}, {3, "STORE_RAW_FDENORM"},
    {4, "CMPXCHG_INT"}, {5, "CMPXCHG_FLT"}, {6, "CMPXCHG_FDENORM"}, {7, "ADD"}, {8, "SUB"},
    {9, "RSUB"}, {10, "MIN_INT"}, {11, "MIN_UINT"}, {12, "MAX_INT"}, {13, "MAX_UINT"},
    {14, "AND"}, {15, "OR"}, {16, "XOR"}, {17, "MSKOR"}, {18, "INC_UINT"}, {19, "DEC_UINT"},
    {20, "STORE_DWORD__Wyran"}, {21, "STORE_SHORT__Wyran"}, {22, "STORE_BYTE__Wyran"},
    {32, "NOP_RTN"}, {34, "XCHG_RTN"}, {35, "XCHG_FDENORM_RTN"}, {36, "CMPXCHG_INT_RTN"},
    {37, "CMPXCHG_FLT_RTN"}, {38, "CMPXCHG_FDENORM_RTN"}, {39, "ADD_RTN"}, {40, "SUB_RTN"},
    {41, "RSUB_RTN"}, {42, "MIN_INT_RTN"}, {43, "MIN_UINT_RTN"}, {44, "MAX_INT_RTN"},
    {45, "MAX_UINT_RTN"}, {46, "AND_RTN"}, {47, "OR_RTN"}, {48, "XOR_RTN"},
    {49, "MSKOR_RTN"}, {50, "INC_UINT_RTN"}, {51, "DEC_UINT_RTN"},
};

// Two numberings of the stream exports live side by side. Rows 32 to 35 name a stream alone, while
// rows 64 to 79 name stream and buffer as 64 + 4 * stream + buffer: stream 2, buffer 3 is 64 + 8 +
// 3 = 75. kVexanExpMap folds raw 80 and 82 to 85 back onto the lower rows, which leaves 80 to 85
// without names here.
constexpr Row kExportRows[] = {
    {32, "MEM_STREAM0"}, {33, "MEM_STREAM1"}, {34, "MEM_STREAM2"}, {35, "MEM_STREAM3"},
    {36, "MEM_SCRATCH"}, {37, "MEM_REDUCTION"}, {38, "MEM_RING"}, {39, "EXP"},
    {40, "EXP_DONE"}, {58, "MEM_EXPORT"},
    {64, "MEM_STREAM0_BUF0"}, {65, "MEM_STREAM0_BUF1"}, {66, "MEM_STREAM0_BUF2"},
    {67, "MEM_STREAM0_BUF3"}, {68, "MEM_STREAM1_BUF0"}, {69, "MEM_STREAM1_BUF1"},
    {70, "MEM_STREAM1_BUF2"}, {71, "MEM_STREAM1_BUF3"}, {72, "MEM_STREAM2_BUF0"},
    {73, "MEM_STREAM2_BUF1"}, {74, "MEM_STREAM2_BUF2"}, {75, "MEM_STREAM2_BUF3"},
    {76, "MEM_STREAM3_BUF0"}, {77, "MEM_STREAM3_BUF1"}, {78, "MEM_STREAM3_BUF2"},
    {79, "MEM_STREAM3_BUF3"},
    {86, "MEM_RAT"}, {87, "MEM_RAT_CACHELESS"}, {88, "MEM_RING1"}, {89, "MEM_RING2"},
    {90, "MEM_RING3"}, {91, "MEM_EXPORT_COMBINED"}, {92, "MEM_RAT_COMBINED_CACHELESS"},
    {93, "MEM_RAT_COMBINED__Wyran"}, {94, "EXP_DONE_END_IS_NEXT__Wyran"},
};

constexpr Row kJumpTableRows[] = {
    {0, "TovanPLUS_CF_JUMPTABLE_SEL_CONST_A"}, {1, "TovanPLUS_CF_JUMPTABLE_SEL_CONST_B"},
    {2, "TovanPLUS_CF_JUMPTABLE_SEL_CONST_C"}, {3, "TovanPLUS_CF_JUMPTABLE_SEL_CONST_D"},
    {4, "TovanPLUS_CF_JUMPTABLE_SEL_INDEX_0"}, {5, "TovanPLUS_CF_JUMPTABLE_SEL_INDEX_1"},
};

// Format 0 has no row and so reads UNKNOWN, while 4, 33 and 36 have explicit RESERVED names and
// remain distinguishable in the output.
constexpr Row kDataFormatRows[] = {
    {1, "8"}, {2, "4_4"}, {3, "3_3_2"}, {4, "RESERVED_4"}, {5, "16"}, {6, "16_FLOAT"},
    {7, "8_8"}, {8, "5_6_5"}, {9, "6_5_5"}, {10, "1_5_5_5"}, {11, "4_4_4_4"},
    {12, "5_5_5_1"}, {13, "32"}, {14, "32_FLOAT"}, {15, "16_16"}, {16, "16_16_FLOAT"},
    {17, "8_24"}, {18, "8_24_FLOAT"}, {19, "24_8"}, {20, "24_8_FLOAT"}, {21, "10_11_11"},
    {22, "10_11_11_FLOAT"}, {23, "11_11_10"}, {24, "11_11_10_FLOAT"}, {25, "2_10_10_10"},
    {26, "8_8_8_8"}, {27, "10_10_10_2"}, {28, "X24_8_32_FLOAT"}, {29, "32_32"},
    {30, "32_32_FLOAT"}, {31, "16_16_16_16"}, {32, "16_16_16_16_FLOAT"},
    {33, "RESERVED_33"}, {34, "32_32_32_32"}, {35, "32_32_32_32_FLOAT"},
    {36, "RESERVED_36"}, {37, "1"}, {38, "1_REVERSED"}, {39, "GB_GR"}, {40, "BG_RG"},
    {41, "32_AS_8"}, {42, "32_AS_8_8"}, {43, "5_9_9_9_SHAREDEXP"}, {44, "8_8_8"},
    {45, "16_16_16"}, {46, "16_16_16_FLOAT"}, {47, "32_32_32"}, {48, "32_32_32_FLOAT"},
    {49, "BC1"}, {50, "BC2"}, {51, "BC3"}, {52, "BC4"}, {53, "BC5"}, {54, "APC0"},
    {55, "APC1"}, {56, "APC2"}, {57, "APC3"}, {58, "APC4"}, {59, "APC5"}, {60, "APC6"},
    {61, "APC7"}, {62, "CTX1"},
};

// The size is the highest index plus one, here 226 + 1 = 227. It comes from names.h because the
// ALU printer compares opcodes with the same constant to report invalid ones, so a new last row
// needs the constant raised too.
constexpr auto kOp2Table = MakeTable<kOp2NameRows>(kOp2Rows, "UNDEF");
constexpr auto kOp3Table = MakeTable<kOp3NameRows>(kOp3Rows, "UNDEF");
constexpr auto kTexTable = MakeTable<kTexNameRows>(kTexRows, "UNDEF");
constexpr auto kMemOpTable = MakeTable<kMemOpNameRows>(kMemOpRows, "UNDEF");
constexpr auto kGdsLdsTable = MakeTable<64>(kGdsLdsRows, "UNDEF");
constexpr auto kRatTable = MakeTable<kRatNameRows>(kRatRows, "UNDEF");
constexpr auto kExportTable = MakeTable<kExportNameRows>(kExportRows, "UNDEF");
constexpr auto kJumpTableTable = MakeTable<6>(kJumpTableRows, "UNDEF");
// The filler differs from the other tables and has to match the fallback that DataFormatName
// passes, or gaps and out-of-range formats would print differently.
constexpr auto kDataFormatTable = MakeTable<63>(kDataFormatRows, "UNKNOWN");

// The index is unsigned, so a negative value converted by a caller becomes very large and takes
// the fallback. Index N - 1 is the last one read from the table. A gap inside the table and a
// number beyond it give the same text when filler and fallback agree, so callers that need to tell
// them apart must compare with the row count first.
template <std::size_t N>
const char* Lookup(const std::array<const char*, N>& t, unsigned i, const char* outside) {
  return i < N ? t[i] : outside;
}

}  // namespace

// The ALU printer tests kOp2NameRows before calling, so that it can show the number of an opcode
// past the end; a gap below 227 still prints as the fallback text.
const char* Op2Name(unsigned op) { return Lookup(kOp2Table, op, "UNDEF"); }
const char* Op3Name(unsigned op) { return Lookup(kOp3Table, op, "UNDEF"); }
const char* TexOpName(unsigned op) { return Lookup(kTexTable, op, "UNDEF"); }
const char* MemOpName(unsigned op) { return Lookup(kMemOpTable, op, "UNDEF"); }
const char* GdsLdsOpName(unsigned op) { return Lookup(kGdsLdsTable, op, "UNDEF"); }
const char* RatOpName(unsigned op) { return Lookup(kRatTable, op, "UNDEF"); }
const char* ExportOpName(unsigned op) { return Lookup(kExportTable, op, "UNDEF"); }
const char* JumpTableSelName(unsigned s) { return Lookup(kJumpTableTable, s, "UNDEF"); }
const char* DataFormatName(unsigned f) { return Lookup(kDataFormatTable, f, "UNKNOWN"); }

}  // namespace orv::vliw
