// Values of the scanner's fixed words and its number conversions.
#include "ilasm/scan_words.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "ilasm/opcode_table.h"
#include "parser.hpp"

namespace tamsel {

namespace {

// Maps each opcode keyword to its parser token, value and scanner effect. The low 16 bits of a
// value are the opcode and anything above is a preset control field: 0x10135 is opcode 309 with 1
// in the field from bit 16, so the three domain keywords share one opcode. Two spellings may also
// share a value, as the thread_per_group and thread_per_blk words do with 212. FindKeyword
// compares whole words, so the row order carries no meaning.
constexpr KeywordWord kKeywords[] = {
    {"noise", TK_OPCODE, 74, KeywordEffect::kNone},
    {"project", TK_OPCODE, 80, KeywordEffect::kNone},
    {"reflect", TK_OPCODE, 82, KeywordEffect::kNone},
    {"kill", TK_OPCODE_SPECIAL_OP, 55, KeywordEffect::kNone},
    {"dclpt", TK_OPCODE_NO_OPS, 25, KeywordEffect::kNone},
    {"dclpi", TK_OPCODE, 22, KeywordEffect::kDclMode},
    {"dclpp", TK_OPCODE, 24, KeywordEffect::kNone},
    {"dcl_input_primitive", TK_OPCODE_NO_OPS, 120, KeywordEffect::kNone},
    {"dcl_output_topology", TK_OPCODE_NO_OPS, 124, KeywordEffect::kNone},
    {"dcl_max_output", TK_OPCODE_NO_OPS, 122, KeywordEffect::kNone},
    {"dcl_input", TK_OPCODE_DCL_IOPUT, 126, KeywordEffect::kDeclRegister},
    {"dcl_output", TK_OPCODE_DCL_IOPUT, 125, KeywordEffect::kDeclRegister},
    {"dcl_literal", TK_DCL_LITERAL, 121, KeywordEffect::kNone},
    {"dcl_immed_cbcount", TK_DCL_IMMED_CONST, 118, KeywordEffect::kNone},
    {"dclv", TK_OPCODE, 26, KeywordEffect::kVertexDecl},
    {"def", TK_OPCODE_SPECIAL_DEF, 28, KeywordEffect::kNone},
    {"initv", TK_OPCODE, 54, KeywordEffect::kNone},
    {"lod", TK_OPCODE, 59, KeywordEffect::kNone},
    {"texld", TK_OPCODE, 93, KeywordEffect::kNone},
    {"texldb", TK_OPCODE, 94, KeywordEffect::kNone},
    {"texldd", TK_OPCODE, 95, KeywordEffect::kNone},
    {"texldms", TK_OPCODE, 96, KeywordEffect::kNone},
    {"memimport", TK_OPCODE, 67, KeywordEffect::kNone},
    {"dcldef", TK_OPCODE, 21, KeywordEffect::kDclDef},
    {"defb", TK_OPCODE, 29, KeywordEffect::kNone},
    {"dclpin", TK_OPCODE, 23, KeywordEffect::kVertexDecl},
    {"dclvout", TK_OPCODE, 27, KeywordEffect::kVertexDecl},
    {"texweight", TK_OPCODE, 97, KeywordEffect::kNone},
    {"memexport", TK_OPCODE_SPECIAL_OP, 66, KeywordEffect::kMemexport},
    {"dcl_indexed_temp_array", TK_OPCODE_SPECIAL_OP, 119, KeywordEffect::kNone},
    {"dcl_persistent_array", TK_OPCODE_SPECIAL_OP, 202, KeywordEffect::kNone},
    {"dcl_shared_temp", TK_OPCODE_SPECIAL_OP, 209, KeywordEffect::kNone},
    {"init_shared_registers", TK_OPCODE_NO_OPS, 210, KeywordEffect::kNone},
    {"dcl_num_thread_per_group", TK_OPCODE_DCL_1TO3_INT, 212, KeywordEffect::kNone},
    {"dcl_num_thread_per_blk", TK_OPCODE_DCL_1TO3_INT, 212, KeywordEffect::kNone},
    {"dcl_total_num_thread_group", TK_OPCODE_DCL_1TO3_INT, 213, KeywordEffect::kNone},
    {"dcl_total_num_thread_blk", TK_OPCODE_DCL_1TO3_INT, 213, KeywordEffect::kNone},
    {"dcl_lds_sharing_mode", TK_OPCODE_NO_OPS, 215, KeywordEffect::kNone},
    {"lds_read_vec", TK_OPCODE, 216, KeywordEffect::kNone},
    {"lds_write_vec", TK_OPCODE, 217, KeywordEffect::kNone},
    {"fence", TK_OPCODE_NO_OPS, 218, KeywordEffect::kFence},
    {"dcl_vprim", TK_OPCODE_NO_OPS, 127, KeywordEffect::kNone},
    {"dcl_odepth", TK_OPCODE_NO_OPS, 123, KeywordEffect::kNone},
    {"scatter", TK_OPCODE_SPECIAL_OP, 190, KeywordEffect::kNone},
    {"dcl_uav", TK_OPCODE_NO_OPS, 221, KeywordEffect::kNone},
    {"dcl_arena_uav", TK_OPCODE_NO_OPS, 230, KeywordEffect::kNone},
    {"dcl_typed_uav", TK_OPCODE_NO_OPS, 423, KeywordEffect::kNone},
    {"dcl_typeless_uav", TK_OPCODE_NO_OPS, 424, KeywordEffect::kNone},
    {"dcl_raw_uav", TK_OPCODE_NO_OPS, 222, KeywordEffect::kNone},
    {"dcl_struct_uav", TK_OPCODE, 223, KeywordEffect::kNone},
    {"dcl_lds", TK_OPCODE, 262, KeywordEffect::kNone},
    {"dcl_gds", TK_OPCODE, 354, KeywordEffect::kNone},
    {"dcl_struct_lds", TK_OPCODE_DCL_STRUCT_LDS, 263, KeywordEffect::kNone},
    {"dcl_struct_gds", TK_OPCODE_DCL_STRUCT_GDS, 355, KeywordEffect::kNone},
    {"dcl_gws_thread_count", TK_OPCODE_DCL_GWS_THREAD_COUNT, 468, KeywordEffect::kNone},
    {"dcl_semaphore", TK_OPCODE_DCL_SEMAPHORE, 469, KeywordEffect::kNone},
    {"init_semaphore", TK_OPCODE_INIT_SEMAPHORE, 470, KeywordEffect::kNone},
    {"semaphore_signal", TK_OPCODE_SEMAPHORE, 471, KeywordEffect::kNone},
    {"semaphore_wait", TK_OPCODE_SEMAPHORE, 472, KeywordEffect::kNone},
    {"dcl_num_icp", TK_OPCODE, 302, KeywordEffect::kNone},
    {"dcl_num_ocp", TK_OPCODE, 303, KeywordEffect::kNone},
    {"dcl_ts_domain_isoline", TK_OPCODE_DCL_TS, 309, KeywordEffect::kNone},
    {"dcl_ts_domain_tri", TK_OPCODE_DCL_TS, 0x10135, KeywordEffect::kNone},
    {"dcl_ts_domain_quad", TK_OPCODE_DCL_TS, 0x20135, KeywordEffect::kNone},
    {"dcl_ts_partition_integer", TK_OPCODE_DCL_TS, 310, KeywordEffect::kNone},
    {"dcl_ts_partition_pow2", TK_OPCODE_DCL_TS, 0x10136, KeywordEffect::kNone},
    {"dcl_ts_partition_fractional_odd", TK_OPCODE_DCL_TS, 0x20136, KeywordEffect::kNone},
    {"dcl_ts_partition_fractional_even", TK_OPCODE_DCL_TS, 0x30136, KeywordEffect::kNone},
    {"dcl_ts_output_primitive_point", TK_OPCODE_DCL_TS, 311, KeywordEffect::kNone},
    {"dcl_ts_output_primitive_line", TK_OPCODE_DCL_TS, 0x10137, KeywordEffect::kNone},
    {"dcl_ts_output_primitive_triangle_cw", TK_OPCODE_DCL_TS, 0x20137, KeywordEffect::kNone},
    {"dcl_ts_output_primitive_triangle_ccw", TK_OPCODE_DCL_TS, 0x30137, KeywordEffect::kNone},
    {"dcl_max_tessfactor", TK_DCL_LITERAL, 312, KeywordEffect::kNone},
    {"dcl_max_thread_per_group", TK_DCL_LITERAL, 352, KeywordEffect::kNone},
    {"dcl_function_body", TK_OPCODE, 313, KeywordEffect::kNone},
    {"dcl_function_table", TK_OPCODE_DCL_FUNCTION_TABLE, 314, KeywordEffect::kNone},
    {"dcl_interface_ptr", TK_OPCODE_DCL_INTERFACE_PTR, 315, KeywordEffect::kNone},
    {"fcall", TK_OPCODE_FCALL, 316, KeywordEffect::kNone},
};

// Values already sit at bit 16 or above, clear of the opcode in the low half of a token. Different
// words may share a value, such as _quad and _line, so a number means something only together with
// its opcode. The _patchN words hold (N + 4) << 16: _patch1 is 0x50000 and _patch32 is 0x240000.
// Several words are 0, so test the pointer from FindWord, not the value, to learn whether a word
// was found.
constexpr ValueWord kControl[] = {
    {"_hi", 0x10000, 0}, {"_lo", 0, 0}, {"_shi", 0x20000, 0}, {"_fine", 0x800000, 0},
    {"_quad", 0x10000, 0}, {"_triangle", 0x20000, 0}, {"_point", 0, 0}, {"_line", 0x10000, 0},
    {"_line_adj", 0x30000, 0}, {"_triangle_adj", 0x40000, 0},
    {"_patch1", 0x50000, 0}, {"_patch2", 0x60000, 0}, {"_patch3", 0x70000, 0}, {"_patch4", 0x80000, 0},
    {"_patch5", 0x90000, 0}, {"_patch6", 0xA0000, 0}, {"_patch7", 0xB0000, 0}, {"_patch8", 0xC0000, 0},
    {"_patch9", 0xD0000, 0}, {"_patch10", 0xE0000, 0}, {"_patch11", 0xF0000, 0}, {"_patch12", 0x100000, 0},
    {"_patch13", 0x110000, 0}, {"_patch14", 0x120000, 0}, {"_patch15", 0x130000, 0}, {"_patch16", 0x140000, 0},
    {"_patch17", 0x150000, 0}, {"_patch18", 0x160000, 0}, {"_patch19", 0x170000, 0}, {"_patch20", 0x180000, 0},
    {"_patch21", 0x190000, 0}, {"_patch22", 0x1A0000, 0}, {"_patch23", 0x1B0000, 0}, {"_patch24", 0x1C0000, 0},
    {"_patch25", 0x1D0000, 0}, {"_patch26", 0x1E0000, 0}, {"_patch27", 0x1F0000, 0}, {"_patch28", 0x200000, 0},
    {"_patch29", 0x210000, 0}, {"_patch30", 0x220000, 0}, {"_patch31", 0x230000, 0}, {"_patch32", 0x240000, 0},
    {"_triangle_strip", 0x20000, 0}, {"_point_list", 0, 0}, {"_line_strip", 0x10000, 0},
    {"_centroid", 0x1000000, 0}, {"_center", 0x1000000, 0}, {"_centered", 0x8000000, 0},
    {"_round", 0x10000, 0}, {"_normalize", 0x10000, 0}, {"_sample", 0x1000000, 0}, {"_nrm3", 0, 0},
    {"_nrm4", 0x40000, 0}, {"_rep", 0x10000, 0}, {"_generic", 0x60000, 0}, {"_absolute", 0x2000000, 0},
    {"_ieee", 0x10000, 0},
    {"_position", 0, kSysValue}, {"_clipdistance", 0x70000, kSysValue}, {"_culldistance", 0x80000, kSysValue},
    {"_primitiveid", 0x90000, kSysValue}, {"_sampleindex", 0x140000, kSysValue},
    {"_vertexid", 0xA0000, kSysValue}, {"_instanceid", 0xB0000, kSysValue},
    {"_isfrontface", 0xC0000, kSysValue}, {"_sample_coverage", 0x50000, kSysValue},
    {"_lod", 0xD0000, kSysValue}, {"_node_coloring", 0xF0000, kSysValue}, {"_normal", 0x100000, kSysValue},
    {"_rendertarget_array_index", 0x110000, kSysValue}, {"_viewport_array_index", 0x120000, kSysValue},
    {"_fog", 0x40000, kSysValue}, {"_pointsize", 0x10000, kSysValue},
    {"_edge_tessfactor", 0x150000, kSysValue}, {"_inside_tessfactor", 0x160000, kSysValue},
    {"_detail_tessfactor", 0x170000, kSysValue}, {"_density_tessfactor", 0x180000, kSysValue},
    {"_streamid", 0x190000, kSysValue},
};

// These are register types shifted left by 16, unlike the unshifted types in kRegisterTable. Names
// in both tables must agree: vdomain is 50 there and 0x320000 here, since 50 is 0x32. Some types
// have several spellings, such as vtidingrpflat and vtid.
constexpr ValueWord kRegisterFixed[] = {
    {"opos", 0xE0000, 0}, {"ofog", 0x100000, 0}, {"vfog", 0x100000, 0}, {"opsfog", 0x270000, 0},
    {"osprite", 0xD0000, 0}, {"oedgeflag", 0x370000, 0}, {"vspritecoord", 0x140000, 0},
    {"vindex", 0x60000, 0}, {"vbarycoord", 0x80000, 0}, {"vprimindex", 0x90000, 0},
    {"vinstanceid", 0x350000, 0}, {"vquadindex", 0xA0000, 0}, {"vface", 0x150000, 0},
    {"vwincoord", 0x160000, 0}, {"vprimcoord", 0x170000, 0}, {"vprimtype", 0x180000, 0},
    {"vdomain", 0x320000, 0}, {"voutputcontrolpointid", 0x340000, 0}, {"vcoveragemask", 0x3A0000, 0},
    {"odepth", 0x1A0000, 0}, {"ostencil", 0x1B0000, 0}, {"omask", 0x240000, 0}, {"oclip", 0x1C0000, 0},
    {"odepthle", 0x380000, 0}, {"odepthge", 0x390000, 0}, {"vtidingrp", 0x290000, 0},
    {"vtidingrpflat", 0x2A0000, 0}, {"vabstid", 0x2B0000, 0}, {"vabstidflat", 0x2C0000, 0},
    {"vthreadgrpid", 0x2D0000, 0}, {"vthreadgrpidflat", 0x2E0000, 0}, {"mem", 0x2F0000, 0},
    {"vtid", 0x2A0000, 0}, {"vatid", 0x2C0000, 0}, {"vtgroupid", 0x2E0000, 0}, {"vtblockid", 0x2E0000, 0},
    {"tmr", 0x3B0000, 0},
};

// This table and the next three hold small codes with no bit position applied, unlike kControl.
// None of their words uses 0.
constexpr ValueWord kShiftScale[] = {{"_x2", 1, 0}, {"_x4", 2, 0}, {"_x8", 3, 0}, {"_d2", 4, 0}, {"_d4", 5, 0}, {"_d8", 6, 0}};
constexpr ValueWord kRound[] = {{"_rte", 1, 0}, {"_rtp", 2, 0}, {"_rtn", 3, 0}, {"_rtz", 4, 0}};
constexpr ValueWord kDenorm[] = {{"_fall", 1, 0}, {"_fout", 2, 0}, {"_fin", 3, 0}, {"_fnone", 4, 0}};
constexpr ValueWord kDstSize[] = {{"_dst8", 1, 0}, {"_dst16", 2, 0}, {"_dst24", 3, 0}, {"_dst64", 4, 0}, {"_dst128", 5, 0}, {"_dst256", 6, 0}};
// These values are in their final bit positions. The _src sizes repeat the codes of kDstSize
// shifted left by 25, so _src16 is 2 << 25, or 0x4000000. _bx2 includes the bit of _bias.
constexpr ValueWord kSrcMod[] = {
    {"_invert", 0x10000, 0}, {"_sign", 0x80000, 0}, {"_bias", 0x20000, 0}, {"_abs", 0x100000, 0},
    {"_bx2", 0x60000, 0}, {"_src8", 0x2000000, 0}, {"_src16", 0x4000000, 0}, {"_src24", 0x6000000, 0},
    {"_src64", 0x8000000, 0}, {"_src128", 0xA000000, 0}, {"_src256", 0xC000000, 0},
};
// The code starts at bit 16 and does not follow the row order: ne, eq, ge, gt, le, lt are 0 to 5.
constexpr ValueWord kRelop[] = {{"eq", 0x10000, 0}, {"ne", 0, 0}, {"gt", 0x30000, 0}, {"ge", 0x20000, 0}, {"lt", 0x50000, 0}, {"le", 0x40000, 0}};
constexpr ValueWord kZeroop[] = {{"fltmax", 0, 0}, {"zero", 0x10000, 0}, {"infinity", 0x20000, 0}, {"inf_else_max", 0x30000, 0}};
constexpr ValueWord kMatrix[] = {{"4x4", 0, 0}, {"4x3", 0x10000, 0}, {"3x4", 0x20000, 0}, {"3x3", 0x30000, 0}, {"3x2", 0x40000, 0}};
// Words that also exist in kControl with a leading underscore have the same value there, so change
// both together. Every row carries kSysValue, and pos and position are the same selector.
constexpr ValueWord kUsage[] = {
    {"pos", 0, kSysValue}, {"pointsize", 0x10000, kSysValue}, {"color", 0x20000, kSysValue},
    {"backcolor", 0x30000, kSysValue}, {"fog", 0x40000, kSysValue}, {"generic", 0x60000, kSysValue},
    {"position", 0, kSysValue}, {"clipdistance", 0x70000, kSysValue}, {"culldistance", 0x80000, kSysValue},
    {"primitiveid", 0x90000, kSysValue}, {"vertexid", 0xA0000, kSysValue}, {"instanceid", 0xB0000, kSysValue},
    {"isfrontface", 0xC0000, kSysValue}, {"sample_coverage", 0x50000, kSysValue}, {"lod", 0xD0000, kSysValue},
    {"node_coloring", 0xF0000, kSysValue}, {"normal", 0x100000, kSysValue},
    {"rendertarget_array_index", 0x110000, kSysValue}, {"viewport_array_index", 0x120000, kSysValue},
    {"streamid", 0x190000, kSysValue},
};
constexpr ValueWord kShadow[] = {{"never", 0, 0}, {"z", 0x4000000, 0}, {"unknown", 0x8000000, 0}};
constexpr ValueWord kCoordMode[] = {{"unknown", 0, 0}, {"normalized", 0x8000000, 0}, {"unnormalized", 0x10000000, 0}};
constexpr ValueWord kResType[] = {
    {"unknown", 0, 0}, {"1d", 1, 0}, {"2d", 2, 0}, {"3d", 3, 0}, {"cubemap", 4, 0}, {"2dmsaa", 5, 0},
    {"4c", 6, 0}, {"buffer", 7, 0}, {"1darray", 8, 0}, {"2darray", 9, 0}, {"2darraymsaa", 10, 0},
    {"cubemaparray", 13, 0},
};
// The disassembler names negated components x y z w; both spellings read.
constexpr ValueWord kNeg[] = {{"r", 8, 0}, {"g", 128, 0}, {"b", 2048, 0}, {"a", 0x8000, 0},
                              {"x", 8, 0}, {"y", 128, 0}, {"z", 2048, 0}, {"w", 0x8000, 0}};
// The component code is shifted left by 21, so z is 2 << 21, or 0x400000. There is no word for x.
constexpr ValueWord kDivComp[] = {{"none", 0, 0}, {"y", 0x200000, 0}, {"z", 0x400000, 0}, {"w", 0x600000, 0}, {"unknown", 0x800000, 0}};
// Filter names and sample counts share one table, and their codes overlap: linear and 1 both give
// 2, aniso and 2 both give 3. A lookup therefore cannot tell by itself whether a name or a number
// was wanted.
constexpr ValueWord kFilter[] = {
    {"unknown", 0, 0}, {"point", 1, 0}, {"linear", 2, 0}, {"aniso", 3, 0}, {"base", 3, 0}, {"disabled", 1, 0},
    {"1", 2, 0}, {"2", 3, 0}, {"4", 4, 0}, {"8", 5, 0}, {"16", 6, 0},
};
constexpr ValueWord kFmt[] = {
    {"unknown", 0, 0}, {"snorm", 1, 0}, {"unorm", 2, 0}, {"sint", 3, 0}, {"uint", 4, 0}, {"float", 5, 0},
    {"srgb", 6, 0}, {"mixed", 7, 0},
};
// Codes 1 to 7 shifted left by 21; linear_centroid is 3 << 21, or 0x600000.
constexpr ValueWord kInterp[] = {
    {"constant", 0x200000, 0}, {"linear", 0x400000, 0}, {"linear_centroid", 0x600000, 0},
    {"linear_noperspective", 0x800000, 0}, {"linear_noperspective_centroid", 0xA00000, 0},
    {"linear_sample", 0xC00000, 0}, {"linear_noperspective_sample", 0xE00000, 0},
};
// The same spellings have other values in kCoordMode, so a lookup must name the right table.
constexpr ValueWord kCoordType[] = {{"normalized", 4, 0}, {"unnormalized", 8, 0}};
constexpr ValueWord kCompSel[] = {{"x", 0, 0}, {"y", 1, 0}, {"z", 2, 0}, {"w", 3, 0}};
constexpr ValueWord kSharing[] = {{"rel", 0, 0}, {"abs", 0x10000, 0}};
// Each word owns one bit, so several can be combined with OR without losing any.
constexpr ValueWord kFence[] = {
    {"_threads", 0x10000, 0}, {"_lds", 0x20000, 0}, {"_gds", 0x400000, 0}, {"_memory", 0x40000, 0},
    {"_mem_write_only", 0x100000, 0}, {"_mem_read_only", 0x200000, 0}, {"_sr", 0x80000, 0}, {"_gws", 0x800000, 0},
};
constexpr ValueWord kSize[] = {{"dword", 0, 0}, {"short", 1, 0}, {"byte", 2, 0}};
constexpr ValueWord kAccess[] = {{"read_write", 0, 0}, {"read_only", 1, 0}, {"write_only", 2, 0}, {"private", 3, 0}};
constexpr ValueWord kFlag[] = {
    {"refactoringallowed", 0x10000, 0}, {"forceearlydepthstencil", 0x20000, 0},
    {"enablerawstructuredbuffers", 0x40000, 0}, {"enabledoubleops", 0x80000, 0},
};
constexpr ValueWord kUnchecked[] = {
    {"_neighborexch", 0x40000, 0}, {"_wavefrontrel", 0, 0}, {"_wavefrontabs", 0x10000, 0}, {"_qualitybias", 0x2000000, 0},
};

struct TableRef {
  const ValueWord* words;
  size_t count;
};

// The count comes from the array type, so adding a row to a table needs no second edit.
template <size_t N>
constexpr TableRef Ref(const ValueWord (&t)[N]) { return {t, N}; }

// Indexed by WordTable.
constexpr TableRef kTables[] = {
    Ref(kControl), Ref(kRegisterFixed), Ref(kShiftScale), Ref(kRound), Ref(kDenorm), Ref(kDstSize),
    Ref(kSrcMod), Ref(kRelop), Ref(kZeroop), Ref(kMatrix), Ref(kUsage), Ref(kShadow), Ref(kCoordMode),
    Ref(kResType), Ref(kNeg), Ref(kDivComp), Ref(kFilter), Ref(kFmt), Ref(kInterp), Ref(kCoordType),
    Ref(kCompSel), Ref(kSharing), Ref(kFence), Ref(kSize), Ref(kAccess), Ref(kFlag), Ref(kUnchecked),
};
// This catches a missing or surplus entry, but not two entries in the wrong order, which would
// compile and return values from the wrong table. It also relies on kUnchecked staying the last
// enumerator, so a new table goes before it in both lists.
static_assert(std::size(kTables) == static_cast<size_t>(WordTable::kUnchecked) + 1);

// An opcode name of 24 characters or more stops the build here, because the scanner's opcode rule
// could not tell it from a longer word.
static_assert(kLongestOpcodeName < kWordScanLimit);

// Only `text` is folded, so `word` must already be lower case; a table row with a capital would
// never match. `text` needs no terminator. When it is longer than `word`, its next non-NUL
// character differs from the terminator of `word`, which ends the loop there.
bool EqualFolded(const char* word, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (word[i] != c) return false;
  }
  // Without this test a prefix would match: "texld" would be accepted for the row "texldb".
  return word[length] == '\0';
}

}  // namespace

// Copies the leading letters in lower case and searches for them, so "R12" looks up "r", sets
// `letters` to 1 and returns 4. The register b has type 0 as well, so a result of 0 alone does not
// separate it from an unknown name. At most 31 letters are taken; the longest table name has 21,
// so a cut name matches nothing.
uint32_t LookupRegister(const char* text, size_t length, size_t* letters) {
  char name[32];
  size_t n = 0;
  while (n < length && n < sizeof(name) - 1) {
    char c = text[n];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c < 'a' || c > 'z') break;
    name[n++] = c;
  }
  name[n] = '\0';
  *letters = n;
  // The search uses strcmp order, so kRegisterTable must stay sorted that way. It yields the first
  // name not less than the key, which need not be equal: "q" lands on "r", and the comparison
  // after it rejects that.
  auto it = std::lower_bound(std::begin(kRegisterTable), std::end(kRegisterTable), name,
                             [](const RegisterName& r, const char* key) { return std::strcmp(r.name, key) < 0; });
  if (it != std::end(kRegisterTable) && std::strcmp(it->name, name) == 0) return it->type;
  return 0;
}

std::span<const KeywordWord> Keywords() { return kKeywords; }

// Compares whole words, so "texldb" is not taken for "texld". The result points into the static
// table and is null when nothing matches.
const KeywordWord* FindKeyword(const char* text, size_t length) {
  for (const KeywordWord& k : kKeywords)
    if (EqualFolded(k.text, text, length)) return &k;
  return nullptr;
}

const ValueWord* FindValueWord(const ValueWord* table, size_t count, const char* text, size_t length) {
  for (size_t i = 0; i < count; ++i)
    if (EqualFolded(table[i].text, text, length)) return &table[i];
  return nullptr;
}

// The enumerator is used directly as an index with no bounds check, so `table` must be a declared
// WordTable value.
const ValueWord* FindWord(WordTable table, const char* text, size_t length) {
  const TableRef& t = kTables[static_cast<size_t>(table)];
  return FindValueWord(t.words, t.count, text, length);
}

// Stops at the first character that is not a digit: "12ab" gives 12, while an empty text or "-5"
// gives 0. Past 32 bits the value wraps, so "4294967297" gives 1.
uint32_t DecimalValue(const char* text, size_t length) {
  uint32_t v = 0;
  for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + static_cast<uint32_t>(text[i] - '0');
  return v;
}

uint64_t DecimalValue64(const char* text, size_t length) {
  uint64_t v = 0;
  for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, since the product itself could wrap. For v = 1844674407370955161,
    // a next digit of 5 still fits and gives exactly 2^64-1, while 6 saturates. Returning at once
    // keeps later digits from changing the result.
    if (v > (UINT64_MAX - d) / 10) return UINT64_MAX;
    v = v * 10 + d;
  }
  return v;
}

// Expects the text after the "0x" prefix; with the prefix left in, reading would stop at the x and
// give 0. Beyond eight digits the leading ones shift out, so "123456789" gives 0x23456789.
uint32_t HexValue(const char* text, size_t length) {
  uint32_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else break;
    v = (v << 4) | d;
  }
  return v;
}

namespace {
// Steps over a leading sign; true when it was a minus.
bool TakeSign(const char*& p, const char* end) {
  if (p == end || (*p != '+' && *p != '-')) return false;
  return *p++ == '-';
}

double ReadNumber(const char* text, size_t length) {
  const char* p = text;
  const char* end = text + length;
  // std::from_chars does not accept a leading plus, so the sign is taken off first and applied to
  // the result at the end.
  const bool negative = TakeSign(p, end);
  double value = 0;
  // Only the error code is checked, not where reading stopped, so trailing characters are ignored
  // and "1.5f" reads as 1.5.
  auto result = std::from_chars(p, end, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero, as a C literal would.
    const char* e = std::find_if(p, end, [](char c) { return c == 'e' || c == 'E'; });
    // The sign of the exponent tells the two cases apart: "1e-999" becomes 0 and "1e999" infinity.
    bool tiny = e + 1 < end && e[1] == '-';
    value = tiny ? 0.0 : HUGE_VAL;
  } else if (result.ec != std::errc()) {
    value = 0;
  }
  return negative ? -value : value;
}
}  // namespace

// Returns the bit pattern of the number, not its integer value: "1.0" gives 0x3F800000. Text that
// is no number gives 0.
uint32_t FloatBits(const char* text, size_t length) {
  // Parsed as float directly: rounding through double could differ.
  const char* p = text;
  const char* end = text + length;
  const bool negative = TakeSign(p, end);
  float f = 0;
  auto result = std::from_chars(p, end, f, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // A number outside the float range may still fit a double, whose size then shows the
    // direction: "1e40" becomes infinity and "1e-60" zero. The text is passed from `p`, after the
    // sign, so the sign is applied only once, below.
    double d = ReadNumber(p, static_cast<size_t>(end - p));
    f = d > 1.0 ? HUGE_VALF : 0.0f;
  }
  else if (result.ec != std::errc()) f = 0;
  // Negating the float also keeps a signed zero: "-0" gives 0x80000000.
  if (negative) f = -f;
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Produces an 8-bit two's complement count of halves, cut toward zero: 1.5 gives 3, 0.75 gives 1
// and -0.5 gives 0xFF.
uint32_t FixedPoint71(const char* text, size_t length) {
  double x = ReadNumber(text, length);
  // Written as a negated test so that NaN enters this branch too and becomes 0. Clamping both ends
  // before the cast keeps infinities from reaching the integer conversion.
  if (!(x >= -64.0)) x = std::isnan(x) ? 0.0 : -64.0;
  // The top value is 63.0, encoded as 0x7E; the bottom, -64, is 0x80.
  if (x > 63.0) x = 63.0;
  auto scaled = static_cast<int32_t>(std::trunc(x * 2.0));
  return static_cast<uint32_t>(scaled) & 0xFF;
}

}  // namespace tamsel
