// Software-vertex IL interpreter: runs an IL vertex program four vertices
// (lanes) at a time over the register file of svp_runtime.h. A handler per IL
// opcode decodes its instruction through the state's decode hook, reads its
// sources for the four lanes, computes and writes under the write modes, the
// shift, saturate and the lane mask, and answers a run-loop code.
//
// Bad programs never reach outside the register file or the state: registers
// without storage read 0.0 and take no writes; flow that would overrun the
// loop registers, the return stack or the switch table, and opcodes past the
// table, set the failure word and answer kSvpEnd.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "analysis/il/il_opcode_lookup.h"
#include "driver/runtime/svp_runtime.h"

namespace orv::svp {

// ---- Run-loop contract --------------------------------------------------
enum SvpInterpCode : uint32_t {
  kSvpNext = 0,    // next instruction
  kSvpJump = 1,    // the instruction's jump target
  kSvpCall = 2,    // push the next index, continue at the jump target
  kSvpReturn = 3,  // pop the return stack, or end when it is empty
  kSvpSwitch = 4,  // the state's switch target
  kSvpEnd = 5,     // end of program
};

enum SvpInterpFailure : uint32_t {
  kSvpFailNone = 0,
  kSvpFailOpcode = 1,        // opcode past the handler table
  kSvpFailDecode = 2,        // operand tokens the decoder refused
  kSvpFailLoopDepth = 3,     // loop deeper than the loop registers
  kSvpFailCallDepth = 4,     // call with the return stack full
  kSvpFailSwitchTable = 5,   // switch walk without an end entry
  kSvpFailSwitchTarget = 6,  // switch target past the instruction count
};

inline constexpr uint32_t kSvpHandlerCount = 554;
inline constexpr uint32_t kSvpReturnStackDepth = 16;
// Open loops of either kind; counted loops are further bounded by the loop registers.
inline constexpr uint32_t kSvpMaxLoopDepth = 32;
inline constexpr uint32_t kSvpLanes = 4;

// ---- Decoded instruction (nineteen words) --------------------------------
struct SvpSourceRecord {
  uint32_t reg = 0;               // index 0-15, type 16-21; component 23-24 set per read
  uint32_t modifiers = 0;         // invert 0, bias 1, select/negate per component 2-17,
                                  // x2 18, sign 19, abs 20, divide 21-23, clamp 24
  uint32_t relative = 0;          // mode 0-1, immediate offset 2-13
  uint32_t relativeRegister = 0;  // mode 1: a index 0-6, comp 7-8, loop bit 10;
                                  // mode 2: r index 0-15, comp 16-17, bound 19-30
};

struct SvpDecodedInst {
  uint32_t destination = 0;        // index 0-15, type 16-21
  uint32_t modes = 0;              // modes 0-7, saturate 8, opcode 10-23
  uint32_t control = 0;            // control 0-13, shift code 14-17
  uint32_t extraToken = 0;
  uint32_t reserved = 0;
  uint32_t destRelative = 0;       // 0 absolute, 1 loop-relative, 2 temporary-relative
  uint32_t destRelativeRegister = 0;  // mode 2: index 0-15, component 16-17
  SvpSourceRecord src[3];
};
static_assert(sizeof(SvpDecodedInst) == 19 * 4);

enum SvpWriteMode : uint32_t { kSvpModeSkip = 0, kSvpModeCompute = 1, kSvpModeZero = 2, kSvpModeOne = 3 };
enum SvpSelect : uint32_t { kSvpSelectZero = 4, kSvpSelectOne = 5 };
enum SvpSourceModifier : uint32_t {
  kSvpModInvert = 1u << 0,
  kSvpModBias = 1u << 1,
  kSvpModTimesTwo = 1u << 18,
  kSvpModSign = 1u << 19,
  kSvpModAbs = 1u << 20,
  kSvpModClamp = 1u << 24,
};
inline constexpr uint32_t kSvpSaturateBit = 1u << 8;
inline constexpr uint32_t kSvpRelLoopBit = 1u << 10;

constexpr uint32_t SvpOpcode(const SvpDecodedInst& f) { return (f.modes >> 10) & 0x3FFF; }
constexpr uint32_t SvpComponentMode(const SvpDecodedInst& f, uint32_t k) {
  return k > 3 ? 4 : (f.modes >> (2 * k)) & 3;
}
constexpr uint32_t SvpControl(const SvpDecodedInst& f) { return f.control & 0x3FFF; }
constexpr uint32_t SvpShiftCode(const SvpDecodedInst& f) { return (f.control >> 14) & 0xF; }
constexpr uint32_t SvpSelectOf(const SvpSourceRecord& s, uint32_t k) { return (s.modifiers >> (4 * k + 2)) & 7; }

// ---- Program ------------------------------------------------------------
enum SvpSwitchFlags : uint32_t { kSvpSwitchDefault = 1, kSvpSwitchEnd = 2, kSvpSwitchCase = 4 };
struct SvpSwitchEntry {
  uint32_t flags;
  uint32_t switchIndex;
  uint32_t target;
  uint32_t caseTokens[3];
};
static_assert(sizeof(SvpSwitchEntry) == 24);

// What the interpreter reads of a compiled program.
struct SvpProgramView {
  const uint32_t* tokens = nullptr;
  const uint32_t* tokenLengths = nullptr;  // words per instruction
  const uint32_t* jumpTargets = nullptr;
  uint32_t instructionCount = 0;
  const SvpSwitchEntry* switchTable = nullptr;
  uint32_t switchCount = 0;
};

struct SvpTextureContext;
struct SvpStreamTable;
struct SvpInterpState;

using SvpInterpHandler = uint32_t (*)(SvpInterpState& state, const uint32_t* tokens);
// Fills the operand fields of a defaulted form from one instruction's tokens
// (count words); false when the tokens do not parse.
using SvpDecodeHook = bool (*)(const SvpInterpState& state, const uint32_t* tokens, uint32_t count,
                               SvpDecodedInst* form);

struct SvpInterpState {
  std::array<SvpInterpHandler, kSvpHandlerCount> handlers{};
  uint8_t* registers = nullptr;  // one worker's register file
  size_t registerBytes = 0;
  const SvpRegisterLayout* layout = nullptr;
  uint64_t groupOffset = 0;      // added to per-vertex registers
  SvpDecodeHook decode = nullptr;
  SvpProgramView program;
  const SvpTextureContext* textures = nullptr;  // null: samples answer (0, 0, 0, 1)
  SvpStreamTable* streams = nullptr;  // the vertex group's streams and outputs (svp_fetch.h)
  uint32_t failure = kSvpFailNone;
  uint32_t variantFlag = 0;

  uint32_t loopDepth = 0;
  uint32_t whileloopFlag = 0;
  uint8_t loopIsWhile[kSvpMaxLoopDepth] = {};  // kind of each open loop
  uint32_t callDepth = 0;
  uint32_t returnStack[kSvpReturnStackDepth] = {};
  uint32_t ifCount = 0;
  uint32_t masked[kSvpLanes] = {};
  uint32_t ifDepth[kSvpLanes] = {};
  uint32_t breakDepth[kSvpLanes] = {};
  uint32_t continueDepth[kSvpLanes] = {};
  uint32_t returnDepth[kSvpLanes] = {};
  uint32_t vertexGroup = 0;
  uint32_t switchTarget = 0;
  uint32_t currentInstruction = 0;
};

// Zeroes the flow state, the failure word and the vertex group.
void SvpInterpResetFlow(SvpInterpState& state);

// Defaults: all modes 1, selects x, y, z, w, no modifiers, mode 0.
void SvpInitDecodedInst(SvpDecodedInst* form);
// Defaults, then the hook with the current instruction's token count. False
// (failure word set) when the hook refuses the tokens.
bool svpDecodeInstruction(SvpInterpState& state, const uint32_t* tokens, SvpDecodedInst* form);

// Value kinds of an opcode's reads and writes.
bool SvpReadsIntegers(uint32_t opcode);
bool SvpWritesIntegers(uint32_t opcode);
bool SvpIsMoveOpcode(uint32_t opcode);

// Four lanes of component k of a source, modifiers applied.
void svpReadSource(const SvpInterpState& state, const SvpDecodedInst& form, const SvpSourceRecord& src,
                   uint32_t k, uint32_t out[kSvpLanes]);
// Writes component k for the active lanes after shift, saturate and the
// address-register conversion; the lanes are updated in place.
void svpWriteResult(uint32_t lanes[kSvpLanes], uint32_t k, SvpInterpState& state, const SvpDecodedInst& form);
void SvpReadDouble(const SvpInterpState& state, const SvpDecodedInst& form, const SvpSourceRecord& src,
                   double out[kSvpLanes]);
void SvpWriteDouble(const double values[kSvpLanes], const SvpDecodedInst& form, SvpInterpState& state);

// Lane 0 of the register component as stored (no select, modifiers or
// relative addressing); 0 without storage.
uint32_t SvpReadRawLane0(const SvpInterpState& state, uint32_t word);
// Word `word` (0-7) of loop register `index` (type 6), or null when the
// register has no storage. Areas start on 4-byte boundaries.
uint32_t* SvpLoopRegisterWord(SvpInterpState& state, uint32_t index, uint32_t word);

// Float -> integer conversions with the interpreter's out-of-range results.
uint32_t SvpFloatToInt(double v);    // ftoi: NaN 0, +inf 0x7FFFFFFF, else truncation or 0x80000000
uint32_t SvpFloatToUint(double v);   // ftou
uint32_t SvpFloorToInt(double v);    // address writes: floor, or 0x80000000

// ---- Handlers -------------------------------------------------------------
// Arithmetic, compare, integer and double opcodes.
uint32_t SvpInterpAbs(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpAdd(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpSub(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpMul(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpMad(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpLrp(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpMax(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpMin(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpClamp(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpFloor(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpCeil(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpFrc(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpMod(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDiv(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpMov(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpMova(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpSgn(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpCmp(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpSet(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpFloatCompare(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpAnd(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDp2(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDp3(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDp4(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDist(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpLen(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpNrm(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpCrs(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpFaceforward(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpReflect(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpMmul(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDst(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpIntUnary(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpIntBitwise(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpIntArith(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpImad(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpImul(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpUmul(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpIntCompare(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpShift(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpUintArith(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpFloatToInt(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpIntToFloat(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDadd(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDmul(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDdiv(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDmad(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDne(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDeq(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDge(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDlt(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpFrexp(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpLdexp(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDfrac(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpD2f(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpF2d(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpCmovOp(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpCmovLogical(SvpInterpState& state, const uint32_t* tokens);
// Transcendental and special functions, texture loads.
uint32_t SvpInterpTrig(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpSqrt(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpLn(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpLog(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpLogp(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpExn(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpExp(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpExpp(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpPow(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpRcp(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpRsq(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpSincos(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpDxsincos(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpLit(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpPireduce(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpVectorUnary(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpTexldb(SvpInterpState& state, const uint32_t* tokens);
// Flow control.
uint32_t SvpInterpIfnz(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpIfc(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpIfLogicalz(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpIfLogicalnz(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpElse(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpEndif(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpLoop(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpWhileloop(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpEndloop(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpBreak(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpBreakc(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpBreakLogicalz(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpBreakLogicalnz(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpContinue(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpContinuec(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpContinueLogicalz(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpContinueLogicalnz(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpSwitch(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpEndswitch(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpCall(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpCallnz(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpRet(SvpInterpState& state, const uint32_t* tokens);
uint32_t SvpInterpRetDyn(SvpInterpState& state, const uint32_t* tokens);
// endmain: kSvpEnd.
uint32_t ReturnFiveStub(SvpInterpState& state, const uint32_t* tokens);
// Opcodes without a handler: kSvpNext.
uint32_t Ret0Stub(SvpInterpState& state, const uint32_t* tokens);
// Opcodes past the table: failure word, kSvpEnd.
uint32_t SvpInterpUnknownOpcode(SvpInterpState& state, const uint32_t* tokens);

// The texture load has no name in the IL vocabulary.
inline constexpr uint32_t kSvpOpTexldb = 94;

namespace detail {
struct SvpHandlerRow {
  const char* name;  // IL opcode name, or null for the opcode column
  uint32_t opcode;
  SvpInterpHandler handler;
};

inline constexpr SvpHandlerRow kSvpHandlerRows[] = {
    {"abs", 0, SvpInterpAbs},
    {"add", 0, SvpInterpAdd},
    {"sub", 0, SvpInterpSub},
    {"mul", 0, SvpInterpMul},
    {"mad", 0, SvpInterpMad},
    {"lrp", 0, SvpInterpLrp},
    {"max", 0, SvpInterpMax},
    {"min", 0, SvpInterpMin},
    {"clamp", 0, SvpInterpClamp},
    {"flr", 0, SvpInterpFloor},
    {"clg", 0, SvpInterpCeil},
    {"frc", 0, SvpInterpFrc},
    {"mod", 0, SvpInterpMod},
    {"div", 0, SvpInterpDiv},
    {"mov", 0, SvpInterpMov},
    {"invariant_move", 0, SvpInterpMov},
    {"mova", 0, SvpInterpMova},
    {"sgn", 0, SvpInterpSgn},
    {"cmp", 0, SvpInterpCmp},
    {"set", 0, SvpInterpSet},
    {"eq", 0, SvpInterpFloatCompare},
    {"ge", 0, SvpInterpFloatCompare},
    {"lt", 0, SvpInterpFloatCompare},
    {"ne", 0, SvpInterpFloatCompare},
    {"and", 0, SvpInterpAnd},
    {"dp2", 0, SvpInterpDp2},
    {"dp3", 0, SvpInterpDp3},
    {"dp4", 0, SvpInterpDp4},
    {"dist", 0, SvpInterpDist},
    {"len", 0, SvpInterpLen},
    {"nrm", 0, SvpInterpNrm},
    {"crs", 0, SvpInterpCrs},
    {"faceforward", 0, SvpInterpFaceforward},
    {"reflect", 0, SvpInterpReflect},
    {"mmul", 0, SvpInterpMmul},
    {"dst", 0, SvpInterpDst},
    {"inot", 0, SvpInterpIntUnary},
    {"inegate", 0, SvpInterpIntUnary},
    {"ior", 0, SvpInterpIntBitwise},
    {"ixor", 0, SvpInterpIntBitwise},
    {"iadd", 0, SvpInterpIntArith},
    {"imax", 0, SvpInterpIntArith},
    {"imin", 0, SvpInterpIntArith},
    {"imad", 0, SvpInterpImad},
    {"umad", 0, SvpInterpImad},
    {"imul", 0, SvpInterpImul},
    {"imul_high", 0, SvpInterpImul},
    {"umul", 0, SvpInterpUmul},
    {"umul_high", 0, SvpInterpUmul},
    {"ieq", 0, SvpInterpIntCompare},
    {"ige", 0, SvpInterpIntCompare},
    {"ilt", 0, SvpInterpIntCompare},
    {"ine", 0, SvpInterpIntCompare},
    {"ult", 0, SvpInterpIntCompare},
    {"uge", 0, SvpInterpIntCompare},
    {"ishl", 0, SvpInterpShift},
    {"ishr", 0, SvpInterpShift},
    {"ushr", 0, SvpInterpShift},
    {"udiv", 0, SvpInterpUintArith},
    {"umod", 0, SvpInterpUintArith},
    {"umax", 0, SvpInterpUintArith},
    {"umin", 0, SvpInterpUintArith},
    {"ftoi", 0, SvpInterpFloatToInt},
    {"ftou", 0, SvpInterpFloatToInt},
    {"itof", 0, SvpInterpIntToFloat},
    {"utof", 0, SvpInterpIntToFloat},
    {"dadd", 0, SvpInterpDadd},
    {"dmul", 0, SvpInterpDmul},
    {"ddiv", 0, SvpInterpDdiv},
    {"dmad", 0, SvpInterpDmad},
    {"dne", 0, SvpInterpDne},
    {"deq", 0, SvpInterpDeq},
    {"dge", 0, SvpInterpDge},
    {"dlt", 0, SvpInterpDlt},
    {"frexp", 0, SvpInterpFrexp},
    {"ldexp", 0, SvpInterpLdexp},
    {"dfrac", 0, SvpInterpDfrac},
    {"d2f", 0, SvpInterpD2f},
    {"f2d", 0, SvpInterpF2d},
    {"cmov", 0, SvpInterpCmovOp},
    {"cmov_logical", 0, SvpInterpCmovLogical},
    {"acos", 0, SvpInterpTrig},
    {"asin", 0, SvpInterpTrig},
    {"atan", 0, SvpInterpTrig},
    {"cos", 0, SvpInterpTrig},
    {"sin", 0, SvpInterpTrig},
    {"tan", 0, SvpInterpTrig},
    {"sqrt", 0, SvpInterpSqrt},
    {"ln", 0, SvpInterpLn},
    {"log", 0, SvpInterpLog},
    {"logp", 0, SvpInterpLogp},
    {"exn", 0, SvpInterpExn},
    {"exp", 0, SvpInterpExp},
    {"expp", 0, SvpInterpExpp},
    {"pow", 0, SvpInterpPow},
    {"rcp", 0, SvpInterpRcp},
    {"rsq", 0, SvpInterpRsq},
    {"sincos", 0, SvpInterpSincos},
    {"dxsincos", 0, SvpInterpDxsincos},
    {"lit", 0, SvpInterpLit},
    {"pireduce", 0, SvpInterpPireduce},
    {"exp_vec", 0, SvpInterpVectorUnary},
    {"log_vec", 0, SvpInterpVectorUnary},
    {"round_nearest", 0, SvpInterpVectorUnary},
    {"round_neginf", 0, SvpInterpVectorUnary},
    {"round_plusinf", 0, SvpInterpVectorUnary},
    {"round_z", 0, SvpInterpVectorUnary},
    {"rsq_vec", 0, SvpInterpVectorUnary},
    {"sin_vec", 0, SvpInterpVectorUnary},
    {"cos_vec", 0, SvpInterpVectorUnary},
    {"sqrt_vec", 0, SvpInterpVectorUnary},
    {nullptr, kSvpOpTexldb, SvpInterpTexldb},
    {"ifnz", 0, SvpInterpIfnz},
    {"ifc", 0, SvpInterpIfc},
    {"if_logicalz", 0, SvpInterpIfLogicalz},
    {"if_logicalnz", 0, SvpInterpIfLogicalnz},
    {"else", 0, SvpInterpElse},
    {"endif", 0, SvpInterpEndif},
    {"loop", 0, SvpInterpLoop},
    {"whileloop", 0, SvpInterpWhileloop},
    {"endloop", 0, SvpInterpEndloop},
    {"break", 0, SvpInterpBreak},
    {"breakc", 0, SvpInterpBreakc},
    {"break_logicalz", 0, SvpInterpBreakLogicalz},
    {"break_logicalnz", 0, SvpInterpBreakLogicalnz},
    {"continue", 0, SvpInterpContinue},
    {"continuec", 0, SvpInterpContinuec},
    {"continue_logicalz", 0, SvpInterpContinueLogicalz},
    {"continue_logicalnz", 0, SvpInterpContinueLogicalnz},
    {"switch", 0, SvpInterpSwitch},
    {"endswitch", 0, SvpInterpEndswitch},
    {"call", 0, SvpInterpCall},
    {"callnz", 0, SvpInterpCallnz},
    {"ret", 0, SvpInterpRet},
    {"ret_dyn", 0, SvpInterpRetDyn},
    {"ret_logicalz", 0, SvpInterpRetDyn},
    {"ret_logicalnz", 0, SvpInterpRetDyn},
    {"endmain", 0, ReturnFiveStub},
};

// Opcodes that keep the stub although a row may name them.
inline constexpr uint32_t kSvpStubOpcodes[] = {15, 50, 103, 104, 105, 108};

consteval std::array<SvpInterpHandler, kSvpHandlerCount> BuildHandlerTable() {
  std::array<SvpInterpHandler, kSvpHandlerCount> table{};
  for (SvpInterpHandler& entry : table) entry = Ret0Stub;
  for (const SvpHandlerRow& row : kSvpHandlerRows) {
    const uint32_t opcode = row.name ? il::IlOpcodeByName(row.name) : row.opcode;
    if (opcode >= kSvpHandlerCount) throw "opcode past the handler table";
    table[opcode] = row.handler;
  }
  for (uint32_t opcode : kSvpStubOpcodes) table[opcode] = Ret0Stub;
  return table;
}
}  // namespace detail

// The handler of every IL opcode below kSvpHandlerCount.
inline constexpr std::array<SvpInterpHandler, kSvpHandlerCount> kSvpInterpHandlers =
    detail::BuildHandlerTable();

// The state's handler of an opcode; SvpInterpUnknownOpcode past the table.
inline SvpInterpHandler SvpInterpHandlerFor(const SvpInterpState& state, uint32_t opcode) {
  if (opcode >= kSvpHandlerCount || !state.handlers[opcode]) return SvpInterpUnknownOpcode;
  return state.handlers[opcode];
}

}  // namespace orv::svp
