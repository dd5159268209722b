// The three IL opcode translation tables, made from one description: each
// entry names an opcode (or a range of opcodes) and gives its cell in the
// Kivo, Ondrel and SoftIL families. Entries are applied in order and a later
// entry replaces an earlier one, so the lists go from the broad groups to
// the rows where the families differ. The operand shape comes from the IL
// vocabulary of analysis/il and is the same in every family.
#include "sc/ilreader/il_translation_table.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "analysis/il/il_opcode_names.h"
#include "analysis/il/il_opcode_table.h"
#include "sc/core/opcodes/ir_opcodes.h"

namespace orv::sc {
namespace {

using Cls = IlTranslationClass;

// Put copies both fields into a table row. The opcode stays 0 for cells that name no single IR
// operation, such as scripts and plain handlers.
struct Cell {
  Cls cls;
  uint32_t ir = 0;
};

// The driver has no case for kIgnored, kRewritten or kMatrix, so an instruction that reaches it
// with one of these classes emits nothing and does not fail.
constexpr Cell kHandler{Cls::Handler}, kIgnored{Cls::Ignored}, kRewritten{Cls::ReaderRewritten},
    kScript{Cls::Script}, kMatrix{Cls::Matrix}, kPrecompiled{Cls::Precompiled}, kUav9{Cls::UavFirstForm},
    kUav10{Cls::UavSecondForm};
// One IR instruction covers the whole write mask.
constexpr Cell D(IrOp op) { return {Cls::Direct, op}; }
// The driver makes one IR instruction for each written channel and gathers the results in a
// temporary, so this suits operations that have to be issued channel by channel.
constexpr Cell C(IrOp op) { return {Cls::PerChannel, op}; }
// Dispatch is the same as for kHandler, because the driver looks at the class alone; the IR opcode
// is merely stored in the row beside it.
constexpr Cell H(IrOp op) { return {Cls::Handler, op}; }

// A non-null name decides the row and makes first and last irrelevant. The three cells are passed
// on as an array indexed by family number, so their order here has to match the values of
// IlTableFamily.
struct Entry {
  const char* name;  // null: the range below
  uint16_t first = 0, last = 0;
  Cell kivo, ondrel, softIl;
};

constexpr Entry All(const char* n, Cell c) { return {n, 0, 0, c, c, c}; }
// Both hardware families alike, ignored on SoftIL.
constexpr Entry Hw(const char* n, Cell c) { return {n, 0, 0, c, c, kIgnored}; }
// For rows where the families differ; the cells are given in the order Kivo, Ondrel, SoftIL.
constexpr Entry Each(const char* n, Cell k, Cell o, Cell s) { return {n, 0, 0, k, o, s}; }
// Both ends are included, so Range(224, 255, ...) sets 32 rows. It overwrites whatever the name
// lists put there, so an exception inside a range has to be listed after it.
constexpr Entry Range(uint16_t first, uint16_t last, Cell k, Cell o, Cell s) { return {nullptr, first, last, k, o, s}; }
// A range of one row, for opcodes addressed by number instead of by name, such as 210 and 211.
constexpr Entry Op(uint16_t op, Cell k, Cell o, Cell s) { return {nullptr, op, op, k, o, s}; }

// Scripts in every family.
constexpr const char* kScriptsEverywhere[] = {
    "abs", "acos", "asin", "atan", "break", "breakc", "clamp", "clg", "cmov", "cmp", "continue", "continuec",
    "crs", "det", "dist", "div", "dp2add", "dst", "else", "endif", "endloop", "exn", "expp", "faceforward",
    "fwidth", "ifc", "ifnz", "kill", "len", "lit", "ln", "lod", "log", "logp", "loop", "lrp", "mod", "mova",
    "NOISE", "nop", "nrm", "pireduce", "pow", "PROJECT", "rcp", "reflect", "rnd", "rsq", "set", "sgn", "sincos",
    "sub", "tan", "texld", "texldb", "texldd", "texldms", "texweight", "transpose", "dxsincos",
    "break_logicalz", "break_logicalnz", "case", "continue_logicalz", "continue_logicalnz", "default",
    "endswitch", "if_logicalz", "if_logicalnz", "whileloop", "discard_logicalz", "discard_logicalnz", "load",
    "sample", "sample_b", "sample_g", "sample_l", "sample_c", "sample_c_lz", "imad", "ilt", "inegate", "ult",
    "cmov_logical", "lt", "dp2", "deq", "dlt", "ddiv", "sample_c_l", "sample_c_g", "sample_c_b", "dsub",
    "M4X4", "M4X3", "M3X4", "M3X3", "M3X2",
};
// Scripts of both hardware families only.
constexpr const char* kHardwareScripts[] = {
    "ishl", "ishr", "ushr", "udiv", "umod", "umad", "sin_vec", "cos_vec", "invariant_move", "d2f", "fetch4",
    "getlod", "dge", "lds_read_vec", "lds_load_vec", "append_buf_alloc", "append_buf_consume", "ffb",
    "ibit_extract", "ubit_extract", "dcl_num_instances", "hs_fork_phase", "hs_join_phase", "endphase",
    "ubit_insert", "fetch4c", "fetch4po", "fetch4poc", "dmovc", "dsqrt", "drcp", "drsq", "load_fptr",
    "lds_load_byte", "lds_load_short", "lds_load_ubyte", "lds_load_ushort", "lds_store_byte",
    "lds_store_short", "lds_inc", "lds_dec", "lds_read_inc", "lds_read_dec", "lds_mskor", "lds_read_mskor",
    "i64mul", "u64mul", "dtoi", "dtou", "itod", "utod", "cu_id", "wave_id", "i64sub", "i64div", "u64div",
    "i64mod", "u64mod", "dabs",
};
// Handler rows of every family, then those of the hardware families only.
constexpr const char* kHandlersEverywhere[] = {
    "call", "dclarray", "dcldef", "dclpi", "dclpin", "dclpp", "dclpt", "dclv", "dclvout", "def", "defb",
    "endmain", "func", "memexport", "memimport", "ret", "endfunc", "switch", "ret_dyn", "dcl_cb",
    "dcl_indexed_temp_array", "dcl_input_primitive", "dcl_literal", "dcl_max_output_vertex_count",
    "dcl_output_topology", "dcl_output", "dcl_input", "dcl_resource", "cut", "emit", "emitcut",
    "BREAK-FROM-SWITCH",
};
// On SoftIL these rows are ignored. dcl_arena_uav appears here and again in kEntries, because the
// UAV range 224 to 255 is applied later and would otherwise turn it into a UAV operation.
constexpr const char* kHardwareHandlers[] = {
    "dcl_lds_size_per_thread", "dcl_lds_sharing_mode", "dcl_num_thread_per_group",
    "dcl_total_num_thread_group", "dcl_uav", "dcl_raw_uav", "dcl_struct_uav", "dcl_arena_uav", "dcl_raw_srv",
    "dcl_struct_srv", "srv_raw_load", "srv_struct_load", "dcl_lds", "dcl_struct_lds", "dcl_num_icp",
    "dcl_num_ocp", "hs_cp_phase", "dcl_ts_domain", "dcl_ts_partition", "dcl_ts_output_primitive",
    "dcl_max_tessfactor", "dcl_function_body", "dcl_function_table", "dcl_interface_ptr", "fcall", "bufinfo",
    "eval_sample_index", "dcl_stream", "dcl_global_flags", "dcl_max_thread_per_group", "prefix", "dcl_gds",
    "dcl_struct_gds",
};
// The class is the same in all three families. Dropping a name from this list would leave its row
// unsupported, and an instruction of that kind reaching the driver would then end the compile.
constexpr const char* kRewrittenEverywhere[] = {
    "callnz", "call_logicalz", "call_logicalnz", "ret_logicalz", "ret_logicalnz", "end", "COMMENT", "mdef",
    "mend", "mcall",
};

using enum IrOp;

// Applied after the name lists above, in this order.
constexpr Entry kEntries[] = {
    // UAV operations (224-255 hold dcl_arena_uav, a handler row set below).
    Range(224, 255, kUav9, kUav10, kIgnored), Each("dcl_arena_uav", kHandler, kHandler, kIgnored),
    Each("uav_uinc", kUav9, kUav10, kIgnored), Each("uav_udec", kUav9, kUav10, kIgnored),
    Each("uav_read_uinc", kUav9, kUav10, kIgnored), Each("uav_read_udec", kUav9, kUav10, kIgnored),
    // LDS and GDS operations of both hardware families.
    Range(264, 288, kScript, kScript, kIgnored), Range(356, 386, kScript, kScript, kIgnored),
    Range(408, 422, kScript, kScript, kIgnored),
    // Rows the Kivo family ignores.
    All("none", kIgnored), All("dcl_odepth", kIgnored), All("dcl_vprim", kIgnored), All("scatter", kIgnored),
    Range(473, 478, kIgnored, kIgnored, kIgnored),
    Range(402, 407, kIgnored, kUav10, kIgnored),
    Each("dcl_typed_uav", kIgnored, kHandler, kIgnored), Each("dcl_typeless_uav", kIgnored, kHandler, kIgnored),
    Each("fldexp", kIgnored, D(IrLDEXP), kIgnored),
    Each("frexp_exp", kIgnored, C(IrFREXPExp), kIgnored), Each("frexp_mant", kIgnored, C(IrFREXPMant), kIgnored),
    Each("dfrexp_exp", kIgnored, C(IrFREXPExp64), kIgnored),
    Each("dfrexp_mant", kIgnored, C(IrFREXPMant64), kIgnored),
    Each("min3", kIgnored, D(IrMin3), kIgnored), Each("med3", kIgnored, D(IrMed3), kIgnored),
    Each("max3", kIgnored, D(IrMax3), kIgnored), Each("imin3", kIgnored, D(IrMin3Int), kIgnored),
    Each("imed3", kIgnored, D(IrMed3Int), kIgnored), Each("imax3", kIgnored, D(IrMax3Int), kIgnored),
    Each("umin3", kIgnored, D(IrMin3UInt), kIgnored), Each("umed3", kIgnored, D(IrMed3UInt), kIgnored),
    Each("umax3", kIgnored, D(IrMax3UInt), kIgnored),
    Each("class", kIgnored, kScript, kIgnored), Each("dclass", kIgnored, kScript, kIgnored),
    Each("sample_return_code", kIgnored, kHandler, kIgnored),
    Range(468, 472, kIgnored, kHandler, kIgnored),
    Each("dtrig_preop", kIgnored, D(IrTrigPreopF64), kIgnored), Each("msad", kIgnored, D(IrMsad), kIgnored),
    Each("qsad", kIgnored, D(IrQsad), kIgnored), Each("mqsad", kIgnored, D(IrMqsad), kIgnored),
    Each("stream_id", kIgnored, D(IrStreamId), kIgnored),
    Range(486, 547, kIgnored, kScript, kIgnored),
    Each("sad_u16", kIgnored, D(IrSadU16), kIgnored), Each("sad_u32", kIgnored, D(IrSadU32), kIgnored),
    Each("div_precise", kIgnored, kScript, {Cls::Unsupported}),
    // Handler rows that carry an IR opcode, and the family-specific ones.
    Hw("sampleinfo", H(IrGetSampleInfo)), Hw("samplepos", kHandler),
    Each("resinfo", H(IrGetResource), H(IrGetResource), H(IrGetResource)),
    Hw("dcl_persistent_array", H(IrMemInit)), Hw("dcl_shared_temp", H(IrMemInit)),
    Op(211, kHandler, kHandler, kIgnored), Hw("fence", H(IrFence)), Hw("cut_stream", H(IrCut)),
    Hw("emit_stream", H(IrEmit)), Hw("emit_cut_sream", H(IrEmitThenCut)),
    Hw("eval_snapped", H(IrEvalSnapped)), Hw("eval_centroid", H(IrEvalCentroid)),
    Each("lds_write_vec", kHandler, kScript, kIgnored), Each("lds_store_vec", kHandler, kScript, kIgnored),
    // Consumed by the reader's pre-pass.
    Op(210, kRewritten, kRewritten, kIgnored), Each("JMP", kRewritten, kRewritten, kIgnored),
    Each("JNZ", kRewritten, kRewritten, kIgnored), Each("TARGET", kRewritten, kRewritten, kIgnored),
    All("PRECOMP", kPrecompiled), All("mmul", kMatrix),
    // One-to-one in every family.
    All("add", D(IrAddFloat)), All("colorclamp", D(IrMovFloat)), All("dp3", D(IrDot3)), All("dp4", D(IrDot4)),
    All("dsx", D(IrDsx)), All("dsy", D(IrDsy)), All("exp", D(IrExp)), All("flr", D(IrFloorFloat)),
    All("frc", D(IrFractFloat)), All("INITV", D(IrMovFloat)), All("mad", D(IrMulAddFloat)),
    All("max", D(IrMaxFloat)), All("min", D(IrMinFloat)), All("mov", D(IrMovFloat)), All("mul", D(IrMulFloat)),
    All("sqrt", D(IrSqrt)), All("trc", D(IrTruncFloat)), All("inot", D(IrNotInt)), All("ior", D(IrOrInt)),
    All("ixor", D(IrXorInt)), All("iadd", D(IrAddInt)), All("imax", D(IrMaxInt)), All("imin", D(IrMinInt)),
    All("ieq", D(IrSetEInt)), All("ige", D(IrSetGEInt)), All("ine", D(IrSetNEInt)), All("uge", D(IrSetGEUint)),
    All("and", D(IrAndInt)), All("eq", D(IrSetE_Dx10)), All("ge", D(IrSetGE_Dx10)),
    All("round_nearest", D(IrRoundNearestEven)), All("round_neginf", D(IrFloorFloat)),
    All("round_plusinf", D(IrCeil)), All("round_z", D(IrTruncFloat)), All("dadd", D(IrAddFlt64)),
    All("dmul", D(IrMulFlt64)), All("f2d", D(IrFlt32To64)), All("dldexp", D(IrLDEXP64)),
    All("dfrac", D(IrFractFlt64)), All("dmad", D(IrMuladd64)), All("isub", D(IrSubInt)),
    All("imul", C(IrMulLowInt)), All("imul_high", C(IrMulHiInt)), All("umul", C(IrMulLowUInt)),
    All("umul_high", C(IrMulHiUInt)), All("ftoi", C(IrF2Int)), All("ftou", C(IrF2UInt)),
    All("itof", C(IrInt2F)), All("utof", C(IrUInt2F)), All("exp_vec", C(IrExp)), All("log_vec", C(IrLogIEEE)),
    All("rsq_vec", C(IrRecipSqrtIEEE)), All("sqrt_vec", C(IrSqrt)), All("rcp_vec", C(IrRecipIEEE)),
    // One-to-one on the hardware families only.
    Hw("icbits", D(IrCountbitsInt)), Hw("icarry", D(IrCarryInt)), Hw("iborrow", D(IrBorrowInt)),
    Hw("ubit_reverse", D(IrBitReverseUint)), // Kivo has no 64-bit minimum or maximum: scripts there.
    Each("dmax", kScript, D(IrMaxFlt64), kIgnored), Each("dmin", kScript, D(IrMinFlt64), kIgnored),
    Hw("unpack0", D(IrUnpack0)), Hw("unpack1", D(IrUnpack1)), Hw("unpack2", D(IrUnpack2)),
    Hw("unpack3", D(IrUnpack3)), Hw("bitalign", D(IrBitAlign)), Hw("bytealign", D(IrByteAlign)),
    Hw("u4lerp", D(IrU4lerp)), Hw("sad", D(IrSad)), Hw("sadhi", D(IrSadHi)), Hw("dmov", D(IrMov64)),
    Hw("umad24", D(IrMulAddUint24)), Hw("umul24", D(IrMulUint24)), Hw("fma", D(IrFMA)),
    Hw("imad24", D(IrMulAddInt24)), Hw("imul24", D(IrMulInt24)), Hw("imul24_high", D(IrMulIntHi24)),
    Hw("bfi", D(IrBitInsertUint)), Hw("bfm", D(IrBitMaskUint)),
    Hw("f2f16", C(IrFlt32ToFlt16)), Hw("f162f", C(IrFlt16ToFlt32)), Hw("f2f16_near", C(IrFlt32ToFlt16Near)),
    Hw("f2f16_neg_inf", C(IrFlt32ToFlt16NegInf)), Hw("f2f16_plus_inf", C(IrFlt32ToFlt16PlusInf)),
    Hw("ftoi_rpi", C(IrF2IntRpi)), Hw("ftoi_flr", C(IrF2IntFloor)),
    // Rows that differ between the families.
    Each("cos", D(IrCos), kScript, kScript), Each("sin", D(IrSin), kScript, kScript),
    Each("lit", kScript, kScript, D(IrLit)),
    Each("ishl", kScript, D(IrLshlInt), C(IrLshlInt)), Each("ishr", kScript, D(IrAshrInt), C(IrLshrInt)),
    Each("ushr", kScript, D(IrLshrInt), C(IrShrUInt)), Each("udiv", kScript, kScript, C(IrDivUInt)),
    Each("umod", kScript, kScript, C(IrModUInt)), Each("umad", kScript, kScript, D(IrMadUInt)),
    Each("umax", D(IrMaxUInt), D(IrMaxUInt), C(IrMaxUInt)), Each("umin", D(IrMinUInt), D(IrMinUInt), C(IrMinUInt)),
    Each("ne", D(IrSetNE_Dx10), D(IrSetNE_Dx10), D(IrSetNEFloat)),
    Each("sin_vec", kScript, kScript, C(IrSin)), Each("cos_vec", kScript, kScript, C(IrCos)),
    Each("dfrexp", D(IrFREXP64), kScript, D(IrFREXP64)), Each("d2f", kScript, kScript, D(IrFlt64To32)),
    Each("dne", D(IrPredSetEQ64), D(IrSetNE64), D(IrPredSetEQ64)), Each("deq", kScript, D(IrSetE64), kScript),
    Each("dge", kScript, D(IrSetGE64), D(IrPredSetGE64)),
    Each("sad4", D(IrSad4), kScript, kIgnored), Each("f_2_u4", D(IrF2u4), kScript, kIgnored),
    Each("i64eq", kScript, D(IrI64EqInt), kIgnored), Each("i64ge", kScript, D(IrI64GeInt), kIgnored),
    Each("i64lt", kScript, D(IrI64LtInt), kIgnored), Each("i64ne", kScript, D(IrI64NeInt), kIgnored),
    Each("i64shl", kScript, D(IrI64ShlInt), kIgnored), Each("i64shr", kScript, D(IrI64ShrInt), kIgnored),
    Each("u64ge", kScript, D(IrU64GeInt), kIgnored), Each("u64lt", kScript, D(IrU64LtInt), kIgnored),
    Each("u64shr", kScript, D(IrU64ShrInt), kIgnored),
    Each("umul24_high", D(IrMulUintHi24), D(IrMulIntHi24), kIgnored),
    Each("dtoi", kScript, C(IrFlt64ToInt), kIgnored), Each("dtou", kScript, C(IrFlt64ToUInt), kIgnored),
    Each("itod", kScript, C(IrIntToFlt64), kIgnored), Each("utod", kScript, C(IrUIntToFlt64), kIgnored),
};

// Names of rows the IL vocabulary has no name for, and of the reader's own forms.
struct LocalName {
  // Has to match the spelling used in the lists above exactly, including case, since the lookup
  // compares whole strings.
  const char* name;
  uint16_t opcode;
};
// These numbers are assigned over anything the vocabulary gives for the same name. A number at or
// above kIlOpcodeRowCount would make Put skip the row without a message.
constexpr LocalName kLocalNames[] = {
    {"COMMENT", 15},  {"INITV", 54},        {"NOISE", 74},  {"PRECOMP", 79}, {"PROJECT", 80},
    {"prefix", 353},  {"dcl_struct_gds", 355}, {"JMP", 554}, {"JNZ", 555},     {"M4X4", 556},
    {"M4X3", 557},    {"M3X4", 558},        {"M3X3", 559},  {"M3X2", 560},   {"TARGET", 561},
    {"BREAK-FROM-SWITCH", 562},
};

// Maps names to opcodes from three sources of rising precision: the opcode table, then the printed
// names where the table gave none, then the fixed names of this file. The first two use
// try_emplace, so an earlier spelling keeps its number; the last overwrites.
class NameIndex {
 public:
  NameIndex() {
    // Opcode 0 is left out here because it is entered below as "none"; rows beyond the named range
    // are left out as well.
    for (const il::IlOpcodeRow& row : il::kIlOpcodeTable)
      if (row.opcode < il::kIlOpcodeNameRows && row.opcode != 0) names_.try_emplace(row.name, row.opcode);
    const auto& printed = il::IlOpcodeNames();
    // The position in this list is the opcode. Empty names are skipped, or they would all compete
    // for one key.
    for (uint32_t op = 1; op < printed.size(); ++op)
      if (*printed[op].name) names_.try_emplace(printed[op].name, op);
    names_["none"] = 0;
    for (const LocalName& local : kLocalNames) names_[local.name] = local.opcode;
  }
  // Unknown names are a fault of the description, found by the tests.
  uint32_t Find(std::string_view name) const {
    // The value for an unknown name is one past the last valid opcode, so Put drops it and
    // IlOperandShape returns 0 for it. Callers that index a table themselves must compare against
    // kIlOpcodeRowCount first.
    auto it = names_.find(name);
    return it == names_.end() ? kIlOpcodeRowCount : it->second;
  }

 private:
  // The keys are views and not copies, so the characters of the name tables must outlive this
  // index.
  std::unordered_map<std::string_view, uint32_t> names_;
};

}  // namespace

uint32_t IlTableOpcode(std::string_view name) {
  // Built on the first call and kept for the rest of the run; C++ guarantees that concurrent first
  // calls construct it once. Build uses a separate index that goes away when the tables are done.
  static const NameIndex names;
  return names.Find(name);
}

namespace {

// ---- operand shapes ---------------------------------------------------------

constexpr int kFirstSyntaxClass = 1001;
// Per syntax class 1001-1023: destinations, sources, trailing words.
constexpr uint8_t kClassShapes[][3] = {
    {1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 4, 0},  // 1001-1005 resource operations
    {1, 0, 0}, {1, 0, 0},                                    // 1006, 1007: "_ext" rows only
    {0, 0, 1}, {0, 0, 0},                                    // 1008 mdef, 1009 mcall
    {1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 4, 0},  // 1010-1014
    {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1},             // 1015-1018
    {0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 0, 0}, {0, 0, 1},  // 1019-1023
};

// The numbers are listed as destinations, sources, trailing words, whereas IlShape takes the
// sources first. Code that passes them on has to swap the first two.
struct SpecialShape {
  uint16_t opcode;
  uint8_t destinations, sources, trailing;
};
// Opcodes the IL vocabulary prints by their own rules.
constexpr SpecialShape kSpecialShapes[] = {
    {15, 0, 0, 1},  {21, 1, 0, 0},  {22, 1, 0, 0},  {23, 1, 0, 0},  {24, 1, 0, 0},  {25, 0, 0, 0},
    {26, 1, 0, 0},  {27, 1, 0, 0},  {28, 1, 0, 4},  {29, 1, 0, 1},  {54, 1, 1, 0},  {55, 0, 1, 0},
    {59, 1, 1, 0},  {66, 1, 1, 0},  {67, 1, 1, 0},  {74, 1, 1, 0},  {80, 1, 1, 0},  {82, 1, 2, 0},
    {93, 1, 1, 0},  {94, 1, 2, 0},  {95, 1, 3, 0},  {96, 1, 1, 0},  {97, 1, 1, 0},  {118, 0, 1, 0},
    {119, 0, 1, 0}, {120, 0, 0, 0}, {121, 0, 1, 4}, {122, 0, 0, 0}, {123, 0, 0, 0}, {124, 0, 0, 0},
    {125, 1, 0, 0}, {126, 1, 0, 0}, {127, 0, 0, 0}, {190, 0, 1, 0}, {202, 0, 1, 0}, {209, 0, 1, 0},
    {210, 0, 0, 0}, {211, 0, 0, 0}, {212, 0, 0, 0}, {213, 0, 0, 0}, {215, 0, 0, 0}, {216, 1, 1, 0},
    {217, 1, 1, 0}, {218, 0, 0, 0}, {221, 0, 0, 0}, {222, 0, 0, 0}, {223, 0, 0, 1}, {230, 0, 0, 0},
    {258, 0, 0, 0}, {259, 0, 0, 1}, {260, 1, 1, 0}, {261, 1, 1, 0}, {262, 0, 0, 1}, {263, 0, 0, 2},
    {296, 1, 1, 0}, {302, 0, 0, 1}, {303, 0, 0, 1}, {309, 0, 0, 0}, {310, 0, 0, 0}, {311, 0, 0, 0},
    {312, 0, 0, 1}, {313, 0, 0, 1}, {314, 0, 0, 0}, {315, 0, 0, 0}, {316, 0, 1, 1}, {345, 0, 0, 1},
    {346, 0, 0, 0}, {347, 0, 0, 0}, {352, 0, 0, 1}, {353, 0, 0, 0}, {354, 0, 0, 1}, {355, 0, 0, 2},
    {423, 0, 0, 0}, {424, 0, 0, 0}, {468, 0, 0, 1}, {469, 0, 0, 0}, {470, 0, 0, 1}, {471, 0, 0, 0},
    {472, 0, 0, 0},
};

// Starts from zero, so an opcode covered by neither the syntax classes nor the special list has no
// operands. The general rule runs first, the special list replaces its results, and the matrix
// forms are copied last, when the shape of row 69 is final.
constexpr std::array<uint32_t, kIlOpcodeRowCount> BuildShapes() {
  std::array<uint32_t, kIlOpcodeRowCount> shapes{};
  for (const il::IlOpcodeRow& row : il::kIlOpcodeTable) {
    if (row.opcode >= il::kIlOpcodeNameRows || row.opcode == 0) continue;
    // Turns the class into a row of kClassShapes: 1012 gives index 11, the shape with one
    // destination and two sources. The index is signed so that a class below 1001 becomes negative
    // and is rejected by the next test instead of wrapping to a large number.
    const int index = row.syntaxClass - kFirstSyntaxClass;
    if (index < 0 || index >= static_cast<int>(std::size(kClassShapes))) continue;
    const uint8_t* s = kClassShapes[index];
    // The table row is destinations, sources, trailing, so the first two are exchanged for
    // IlShape: {1, 2, 0} is passed as 2, 1, 0.
    shapes[row.opcode] = IlShape(s[1], s[0], s[2]);
  }
  // Plain assignment, so a special shape wins over the one from the syntax class. Opcode 82, for
  // instance, ends with one destination and two sources whatever its class says.
  for (const SpecialShape& s : kSpecialShapes) shapes[s.opcode] = IlShape(s.sources, s.destinations, s.trailing);
  // The widened matrix forms keep the operands of mmul.
  for (uint32_t op = kIlOpMatrix4x4; op <= kIlOpMatrix4x4 + 4; ++op) shapes[op] = shapes[69];
  return shapes;
}
// Computed at compile time, which means an opcode in kSpecialShapes past the end of the array
// stops the build instead of writing out of bounds at run time.
constexpr std::array<uint32_t, kIlOpcodeRowCount> kShapes = BuildShapes();

// ---- building the three tables ---------------------------------------------

struct Tables {
  // Indexed by family first and opcode second, so one family's table is a contiguous array that
  // can be copied to a chip model in one piece.
  std::array<IlTranslationRow, kIlOpcodeRowCount> rows[kIlTableFamilyCount];
};

// Replaces one opcode's row in all three families. The shape is left as Build set it, which keeps
// it equal across the families however often a row is replaced.
void Put(Tables& t, uint32_t op, const Cell (&cells)[kIlTableFamilyCount]) {
  // An unknown name arrives here as kIlOpcodeRowCount and is ignored, so a misspelt entry leaves
  // its intended row unchanged instead of damaging another one.
  if (op >= kIlOpcodeRowCount) return;
  for (uint32_t f = 0; f < kIlTableFamilyCount; ++f) {
    IlTranslationRow& row = t.rows[f][op];
    row.translationClass = static_cast<uint32_t>(cells[f].cls);
    row.irOpcode = cells[f].ir;
    // The id is looked up per family, so the same opcode can run different scripts. Writing 0 for
    // other classes matters when a later entry replaces a script: Ondrel's ishl gets an id from
    // the hardware script list and must lose it when it becomes a direct row.
    row.script = cells[f].cls == Cls::Script ? IlScriptId(static_cast<IlTableFamily>(f), op) : 0;
  }
}

// The order of the passes decides the result, because each Put overwrites the class, opcode and
// script of the row. Moving a name list behind kEntries would undo the family-specific rows.
Tables Build() {
  Tables t;
  const NameIndex names;
  // Every row starts as unsupported, so an opcode that no list mentions ends the compile with
  // status 19 in the driver instead of being skipped silently.
  for (auto& table : t.rows)
    for (uint32_t op = 0; op < kIlOpcodeRowCount; ++op)
      table[op] = {0, kShapes[op], static_cast<uint32_t>(Cls::Unsupported), 0};
  for (const char* n : kScriptsEverywhere) Put(t, names.Find(n), {kScript, kScript, kScript});
  for (const char* n : kHardwareScripts) Put(t, names.Find(n), {kScript, kScript, kIgnored});
  for (const char* n : kHandlersEverywhere) Put(t, names.Find(n), {kHandler, kHandler, kHandler});
  for (const char* n : kHardwareHandlers) Put(t, names.Find(n), {kHandler, kHandler, kIgnored});
  for (const char* n : kRewrittenEverywhere) Put(t, names.Find(n), {kRewritten, kRewritten, kRewritten});
  // Refines what the lists set. For ishl the lists give script, script, ignored; the entry keeps
  // the script on Kivo, makes Ondrel a direct shift and SoftIL a per-channel one.
  for (const Entry& e : kEntries) {
    const Cell cells[] = {e.kivo, e.ondrel, e.softIl};
    if (e.name) {
      Put(t, names.Find(e.name), cells);
    } else {
      // The end is inclusive, so a single-opcode entry with first equal to last still sets its
      // row.
      for (uint32_t op = e.first; op <= e.last; ++op) Put(t, op, cells);
    }
  }
  return t;
}

// The tables are made on first use and not changed afterwards, so references handed out by
// IlTranslationTable stay valid and may be shared.
const Tables& TheTables() {
  static const Tables tables = Build();
  return tables;
}

constexpr uint32_t kOpDivPrecise = 551;

}  // namespace

// The remainder keeps an out-of-range family inside the array: with three families, a value of 3
// yields the first table.
const std::array<IlTranslationRow, kIlOpcodeRowCount>& IlTranslationTable(IlTableFamily family) {
  return TheTables().rows[static_cast<uint32_t>(family) % kIlTableFamilyCount];
}

// Says whether a family has the opcode at all, which is not the same as being able to translate
// it: ignored rows count as present. Every row exists in memory, including the one reported absent
// here.
bool IlTranslationRowPresent(IlTableFamily family, uint32_t opcode) {
  if (opcode >= kIlOpcodeRowCount) return false;
  return !(family == IlTableFamily::SoftIl && opcode == kOpDivPrecise);
}

// Returns 0 for an opcode out of range, the same value as a row without operands, so the result
// does not tell the two apart.
uint32_t IlOperandShape(uint32_t opcode) { return opcode < kIlOpcodeRowCount ? kShapes[opcode] : 0; }

void InstallIlTranslationTable(IlTableFamily family, HwLimits& model) {
  // Comparing total sizes catches a change in the row layout or the row count that would make the
  // raw copy read or write past an end.
  static_assert(sizeof(model.ilOpcodeTable) == sizeof(IlTranslationRow) * kIlOpcodeRowCount);
  // The model receives its own copy, so changing a row in one model affects neither the shared
  // table nor other models.
  std::memcpy(model.ilOpcodeTable, IlTranslationTable(family).data(), sizeof(model.ilOpcodeTable));
}

// Does not check the opcode; the caller must make sure it is below kIlOpcodeRowCount, as the
// driver's loop does before asking for the class.
IlTranslationRow IlModelRow(const HwLimits& model, uint32_t opcode) {
  IlTranslationRow row;
  // The model stores the rows in its own element type, so the bytes are copied out instead of
  // being read through a cast pointer. The result is a value, and editing it leaves the model as
  // it was.
  std::memcpy(&row, model.ilOpcodeTable[opcode], sizeof row);
  return row;
}

}  // namespace orv::sc
