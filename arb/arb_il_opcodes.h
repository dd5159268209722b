// The IL side of ARB opcodes: the IL opcode numbers the translation writes
// (looked up by name at compile time, so a misspelt name does not build) and
// the per-opcode table of ALU instructions: the IL opcode of each stage (or
// none), the number of sources, the control value and the expansion.
#pragma once

#include <cstdint>

#include "analysis/il/il_opcode_lookup.h"

namespace orv::arb {

consteval std::uint32_t ArbIl(const char* name) { return il::IlOpcodeByName(name); }

// "none": the opcode has no translation in a stage.
inline constexpr std::uint32_t kIlNone = ArbIl("none");
inline constexpr std::uint32_t kIlMov = ArbIl("mov");
inline constexpr std::uint32_t kIlMova = ArbIl("mova");
inline constexpr std::uint32_t kIlAdd = ArbIl("add");
inline constexpr std::uint32_t kIlSub = ArbIl("sub");
inline constexpr std::uint32_t kIlSet = ArbIl("set");
inline constexpr std::uint32_t kIlCmp = ArbIl("cmp");
inline constexpr std::uint32_t kIlLit = ArbIl("lit");
inline constexpr std::uint32_t kIlRnd = ArbIl("rnd");
inline constexpr std::uint32_t kIlPireduce = ArbIl("pireduce");
inline constexpr std::uint32_t kIlFtoi = ArbIl("ftoi");
inline constexpr std::uint32_t kIlIadd = ArbIl("iadd");
inline constexpr std::uint32_t kIlIlt = ArbIl("ilt");
inline constexpr std::uint32_t kIlDp4 = ArbIl("dp4");
inline constexpr std::uint32_t kIlF2d = ArbIl("f2d");
inline constexpr std::uint32_t kIlD2f = ArbIl("d2f");
inline constexpr std::uint32_t kIlDmul = ArbIl("dmul");
inline constexpr std::uint32_t kIlDadd = ArbIl("dadd");
inline constexpr std::uint32_t kIlIfLogicalNz = ArbIl("if_logicalnz");
inline constexpr std::uint32_t kIlIfc = ArbIl("ifc");
inline constexpr std::uint32_t kIlElse = ArbIl("else");
inline constexpr std::uint32_t kIlEndif = ArbIl("endif");
inline constexpr std::uint32_t kIlWhileLoop = ArbIl("whileloop");
inline constexpr std::uint32_t kIlEndLoop = ArbIl("endloop");
inline constexpr std::uint32_t kIlBreak = ArbIl("break");
inline constexpr std::uint32_t kIlBreakLogicalNz = ArbIl("break_logicalnz");
inline constexpr std::uint32_t kIlBreakLogicalZ = ArbIl("break_logicalz");
inline constexpr std::uint32_t kIlCall = ArbIl("call");
inline constexpr std::uint32_t kIlFunc = ArbIl("func");
inline constexpr std::uint32_t kIlRet = ArbIl("ret");
inline constexpr std::uint32_t kIlRetLogicalNz = ArbIl("ret_logicalnz");
inline constexpr std::uint32_t kIlRetDyn = ArbIl("ret_dyn");
inline constexpr std::uint32_t kIlEndMain = ArbIl("endmain");
inline constexpr std::uint32_t kIlKill = ArbIl("kill");
inline constexpr std::uint32_t kIlDiscardLogicalNz = ArbIl("discard_logicalnz");
inline constexpr std::uint32_t kIlLoad = ArbIl("load");
inline constexpr std::uint32_t kIlDclpt = ArbIl("dclpt");
inline constexpr std::uint32_t kIlSample = ArbIl("sample");
inline constexpr std::uint32_t kIlSampleB = ArbIl("sample_b");
inline constexpr std::uint32_t kIlSampleL = ArbIl("sample_l");
inline constexpr std::uint32_t kIlSampleG = ArbIl("sample_g");
inline constexpr std::uint32_t kIlSampleC = ArbIl("sample_c");
inline constexpr std::uint32_t kIlSampleCL = ArbIl("sample_c_l");
inline constexpr std::uint32_t kIlSampleCG = ArbIl("sample_c_g");

// Fixed scratch temporary of the fragment SIN/COS range reduction.
inline constexpr std::uint32_t kArbPiReduceScratch = 16385;

// How an ALU row is written beyond "opcode dst, sources".
enum class ArbAluExpansion : std::uint8_t {
  kPlain,
  kAbsoluteSource,  // RSQ, LOG: negates cleared, absolute set
  kDph,             // source 0's w reads 1.0
  kSelfCompare,     // SFL, STR: source 0 twice
  kNegateFlip,      // DDY: the source's negation flipped
  kPiReduce,        // fragment SIN, COS: pireduce into r16385 first
  kLit,             // vertex: through r(T+2)
  kLitClamp,        // fragment: through r(T+2), y clamped at 0 by cmp ge
  kAddressLoad,     // ARL: mova into a, mov into r
  kAddressAdd,      // ARA: add dst, A, A.zwxy
  kAddressRound,    // ARR: through I6 with rnd
};

struct ArbAluRow {
  std::uint16_t opcode = 0;        // ARB opcode
  std::uint32_t vertexIl = kIlNone;
  std::uint32_t fragmentIl = kIlNone;
  std::uint8_t sources = 0;
  std::uint32_t control = 0;       // IL control field (bits 16-29 of the token)
  ArbAluExpansion vertexExpansion = ArbAluExpansion::kPlain;
  ArbAluExpansion fragmentExpansion = ArbAluExpansion::kPlain;
};

// The row of an ALU opcode, or null when no stage translates it.
const ArbAluRow* FindArbAluRow(std::uint16_t opcode);

}  // namespace orv::arb
