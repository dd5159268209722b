// Opcode numbers by name for the back end's IL tools. Names come from the
// shared opcode table; the declarations that table has no row for are listed
// here once. A misspelt name fails the build.
#pragma once

#include <cstdint>

#include "analysis/il/il_opcode_table.h"

namespace orv::backend {

namespace detail {

struct ExtraOpcode {
  const char* name;
  uint32_t opcode;
};

// Opcodes printed by dedicated printers and therefore absent from the shared table.
inline constexpr ExtraOpcode kExtraOpcodes[] = {
    {"comment", 15},
    {"dcldef", 21},
    {"dclpi", 22},
    {"dclpin", 23},
    {"dclpt", 25},
    {"dclv", 26},
    {"dclvout", 27},
    {"def", 28},
    {"defb", 29},
    {"kill", 55},
    {"lod", 59},
    {"reflect", 82},
    {"dcl_indexed_temp_array", 119},
    {"dcl_input_primitive", 120},
    {"dcl_literal", 121},
    {"dcl_max_output_vertex_count", 122},
    {"dcl_output_topology", 124},
    {"dcl_output", 125},
    {"dcl_input", 126},
    {"fence", 218},
    {"dcl_uav", 221},
    {"dcl_raw_uav", 222},
    {"dcl_struct_uav", 223},
    {"dcl_num_icp", 302},
    {"dcl_num_ocp", 303},
    {"dcl_ts_domain", 309},
    {"dcl_ts_partition", 310},
    {"dcl_ts_output_primitive", 311},
    {"dcl_max_tessfactor", 312},
    {"dcl_function_body", 313},
    {"dcl_function_table", 314},
    {"dcl_interface_ptr", 315},
    {"fcall", 316},
    {"dcl_max_thread_per_group", 352},
    {"dcl_gds", 354},
    // Numbers the vocabulary leaves unnamed.
    {"opcode74", 74},
    {"opcode80", 80},
};

constexpr bool SameName(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace detail

// The opcode number (low 16 bits) of an IL instruction name.
consteval uint32_t IlOp(const char* name) {
  for (const il::IlOpcodeRow& row : il::kIlOpcodeTable)
    if (detail::SameName(row.name, name)) return row.opcode & 0xFFFF;
  for (const detail::ExtraOpcode& extra : detail::kExtraOpcodes)
    if (detail::SameName(extra.name, name)) return extra.opcode;
  throw "unknown IL opcode name";
}

namespace op {
inline constexpr uint32_t kMov = IlOp("mov"), kMova = IlOp("mova"), kAdd = IlOp("add"),
                          kSub = IlOp("sub"), kMul = IlOp("mul"), kMad = IlOp("mad"),
                          kMax = IlOp("max"), kMin = IlOp("min"), kRcp = IlOp("rcp"),
                          kExp = IlOp("exp"), kLrp = IlOp("lrp"), kDp2 = IlOp("dp2"),
                          kDp3 = IlOp("dp3"), kDp4 = IlOp("dp4"), kAbs = IlOp("abs"),
                          kSqrt = IlOp("sqrt"), kCmp = IlOp("cmp"), kIand = IlOp("iand"),
                          kFtoi = IlOp("ftoi"), kLt = IlOp("lt"), kEq = IlOp("eq"),
                          kGe = IlOp("ge"), kNe = IlOp("ne"), kKill = IlOp("kill"),
                          kDsx = IlOp("dsx"), kDsy = IlOp("dsy");
inline constexpr uint32_t kIfLogicalz = IlOp("if_logicalz"), kIfLogicalnz = IlOp("if_logicalnz"),
                          kElse = IlOp("else"), kEndif = IlOp("endif"),
                          kDiscardLogicalz = IlOp("discard_logicalz"), kEnd = IlOp("end"),
                          kEndMain = IlOp("endmain"), kRetDyn = IlOp("ret_dyn"),
                          kEmit = IlOp("emit"), kEmitStream = IlOp("emit_stream"),
                          kCase = IlOp("case"), kSwitch = IlOp("switch"),
                          kComment = IlOp("comment"), kOpcode74 = IlOp("opcode74");
inline constexpr uint32_t kSample = IlOp("sample"), kSampleB = IlOp("sample_b"),
                          kSampleL = IlOp("sample_l"), kSampleG = IlOp("sample_g"),
                          kSampleC = IlOp("sample_c"), kSampleCL = IlOp("sample_c_l"),
                          kSampleCB = IlOp("sample_c_b"), kSampleCG = IlOp("sample_c_g"),
                          kLoad = IlOp("load"), kResinfo = IlOp("resinfo");
inline constexpr uint32_t kDclpi = IlOp("dclpi"), kDclpt = IlOp("dclpt"), kDclv = IlOp("dclv"),
                          kDclvout = IlOp("dclvout"), kDclpin = IlOp("dclpin"), kDef = IlOp("def"),
                          kDclArray = IlOp("dclarray"), kDclLiteral = IlOp("dcl_literal"),
                          kDclInput = IlOp("dcl_input"), kDclOutput = IlOp("dcl_output"),
                          kDclCb = IlOp("dcl_cb"), kDclResource = IlOp("dcl_resource"),
                          kDclIndexedTempArray = IlOp("dcl_indexed_temp_array"),
                          kDclUav = IlOp("dcl_uav"), kDclRawUav = IlOp("dcl_raw_uav"),
                          kDclStructUav = IlOp("dcl_struct_uav"),
                          kDclGlobalFlags = IlOp("dcl_global_flags");
}  // namespace op

}  // namespace orv::backend
