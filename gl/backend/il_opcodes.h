// Opcode numbers by name for the back end's IL tools.
#pragma once

#include <cstdint>

#include "analysis/il/il_opcode_lookup.h"

namespace orv::backend {

// Being consteval, the lookup must finish during compilation: the name has to be a constant
// expression, and the result is a plain number usable in tables and initialisers.
consteval uint32_t IlOp(const char* name) { return il::IlOpcodeByName(name); }

namespace op {
// These are bare opcode numbers. A token read from a program may carry control bits above them, so
// compare against il::IlOpcodeOf(token), as CopyInstruction does for kMova, not against the raw
// word.
inline constexpr uint32_t kMov = IlOp("mov"), kMova = IlOp("mova"), kAdd = IlOp("add"),
                          kSub = IlOp("sub"), kMul = IlOp("mul"), kMad = IlOp("mad"),
                          kMax = IlOp("max"), kMin = IlOp("min"), kRcp = IlOp("rcp"),
                          kExp = IlOp("exp"), kLrp = IlOp("lrp"), kDp2 = IlOp("dp2"),
                          kDp3 = IlOp("dp3"), kDp4 = IlOp("dp4"), kAbs = IlOp("abs"),
                          kSqrt = IlOp("sqrt"), kCmp = IlOp("cmp"), kIand = IlOp("iand"),
                          kFtoi = IlOp("ftoi"), kLt = IlOp("lt"), kEq = IlOp("eq"),
                          kGe = IlOp("ge"), kNe = IlOp("ne"), kKill = IlOp("kill"),
                          kDsx = IlOp("dsx"), kDsy = IlOp("dsy");
// Inline gives each constant a single definition however many sources include this header.
inline constexpr uint32_t kIfLogicalz = IlOp("if_logicalz"), kIfLogicalnz = IlOp("if_logicalnz"),
                          kElse = IlOp("else"), kEndif = IlOp("endif"),
                          kDiscardLogicalz = IlOp("discard_logicalz"), kEnd = IlOp("end"),
                          kEndMain = IlOp("endmain"), kRetDyn = IlOp("ret_dyn"),
                          kEmit = IlOp("emit"), kEmitStream = IlOp("emit_stream"),
                          kCase = IlOp("case"), kSwitch = IlOp("switch"),
                          kComment = IlOp("comment"), kOpcode74 = IlOp("opcode74");
// Compare samples have names of their own beside the plain ones, so turning one into the other
// means replacing the opcode, not clearing a flag.
inline constexpr uint32_t kSample = IlOp("sample"), kSampleB = IlOp("sample_b"),
                          kSampleL = IlOp("sample_l"), kSampleG = IlOp("sample_g"),
                          kSampleC = IlOp("sample_c"), kSampleCL = IlOp("sample_c_l"),
                          kSampleCB = IlOp("sample_c_b"), kSampleCG = IlOp("sample_c_g"),
                          kLoad = IlOp("load"), kResinfo = IlOp("resinfo");
// When writing a declaration, OR its control bits into the number, as EmitDclOutput does with the
// usage. Naming an opcode here does not route it: CopyDeclarations dispatches through kDeclRows,
// which needs its own row.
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
