/*
 * Turns constant rows of opcode and generator into the function-pointer table that decoded
 * instructions are dispatched through. The rows are built and range-checked during compilation, so
 * filling the table is plain indexed assignment with no check at run time. Filling goes in layers,
 * where a later write to the same opcode wins: a do-nothing default, the computing generators, the
 * refused opcodes and then the flow family from a second call. Generators answer nothing directly;
 * a refusal is reported through the error word of the context's emitter, which the shared stubs
 * here set to 1.
 */
#include "svp/codegen/svp_gen_table.h"

#include <iterator>

#include "analysis/il/il_opcode_lookup.h"
#include "svp/codegen/svp_gen_composite.h"
#include "svp/codegen/svp_gen_conversions.h"
#include "svp/codegen/svp_gen_double.h"
#include "svp/codegen/svp_gen_endmain.h"
#include "svp/codegen/svp_gen_float.h"
#include "svp/codegen/svp_gen_flow.h"
#include "svp/codegen/svp_gen_functions.h"
#include "svp/codegen/svp_gen_integer.h"
#include "svp/codegen/svp_gen_mmul.h"
#include "svp/codegen/svp_gen_mova.h"
#include "svp/codegen/svp_gen_transcendental.h"
#include "svp/codegen/svp_gen_vector_functions.h"
#include "svp/codegen/svp_gen_vectors.h"
#include "svp/x86/x86_inst.h"

namespace orv::svp {

namespace {

// Accepts a null context or a context without an emitter and then does nothing, since there is no
// error word to set. Otherwise the word becomes 1 whatever it held before, so an earlier,
// different error code is replaced.
void MarkError(SvpJitContext* context) {
  if (context && context->emitContext) context->emitContext->error = 1;
}

// The skipped-instruction mark of the program parse, and the reflect
// opcode, which has no IL mnemonic.
constexpr uint32_t kSkippedInstruction = 15;
constexpr uint32_t kReflectOpcode = 82;

// One assignment into the generator table. Rows are applied in array order, so if an opcode were
// listed twice the later row would win without any diagnostic.
struct GenRow {
  uint32_t opcode;
  SvpOpcodeGenerator generator;
};

// The rows are constexpr arrays, so the mnemonic lookup runs while compiling and the finished rows
// hold plain numbers. An opcode without a mnemonic has to be written as a braced row with its
// number, as the reflect row does.
constexpr GenRow Named(const char* mnemonic, SvpOpcodeGenerator generator) {
  return {il::IlOpcodeByName(mnemonic), generator};
}

// Opcodes with a generator in generated code.
constexpr GenRow kComputeRows[] = {
    // Float arithmetic and selection.
    Named("abs", svpGenAbs), Named("add", svpGenAdd), Named("clamp", svpGenClamp), Named("cmov", svpGenCmov),
    Named("cmp", svpGenCmp), Named("frc", svpGenFrc), Named("lrp", svpGenLrp), Named("mad", svpGenMad),
    Named("max", svpGenMax), Named("min", svpGenMin), Named("mod", svpGenMod), Named("mul", svpGenMul),
    Named("set", svpGenSet), Named("sgn", svpGenSgn), Named("sub", svpGenSub), Named("cmov_logical", svpGenCmovLogical),
    Named("eq", svpGenFloatCompareEq), Named("ge", svpGenFloatCompareGe), Named("lt", svpGenFloatCompareLt), Named("ne", svpGenFloatCompareNe),
    // Float functions.
    Named("cos", svpGenCos), Named("dist", svpGenDist), Named("dp4", svpGenDp4), Named("len", svpGenLen),
    Named("rcp", svpGenRcp), Named("rsq", svpGenRsq), Named("sin", svpGenSin), Named("sqrt", svpGenSqrt),
    Named("tan", svpGenTan),
    // Vector generators.
    Named("crs", svpGenCrs), Named("dp3", svpGenDp3), Named("dst", svpGenDst), Named("faceforward", svpGenFaceForward),
    Named("mmul", svpGenMmul), Named("nrm", svpGenNrm), Named("dp2", svpGenDp2),
    // Exponential, logarithm and trigonometric generators.
    Named("expp", svpGenExpp), Named("ln", svpGenLn), Named("logp", svpGenLogp), Named("pireduce", svpGenPiReduce),
    Named("sincos", svpGenSinCos), Named("dxsincos", svpGenDxSinCos), Named("log_vec", svpGenLogVec),
    // Composite scalar functions.
    Named("exn", svpGenExn), Named("exp", svpGenExp), Named("lit", svpGenLit), Named("log", svpGenLog),
    Named("pow", svpGenPow),
    // Moves, rounding and conversions.
    Named("mov", svpGenMov), Named("invariant_move", svpGenInvariantMove), Named("clg", svpGenCeil),
    Named("flr", svpGenFloor), Named("ftoi", svpGenFtoi), Named("ftou", svpGenFtou), Named("itof", svpGenItof),
    Named("utof", svpGenUtof), Named("round_nearest", svpGenRoundNearest), Named("round_neginf", svpGenFloor),
    Named("round_plusinf", svpGenCeil), Named("round_z", svpGenRoundZero),
    // Vector functions, division and exponent operations.
    Named("div", svpGenDiv), {kReflectOpcode, svpGenReflect}, Named("exp_vec", svpGenExpVec),
    Named("rsq_vec", svpGenRsqVec), Named("sin_vec", svpGenSinVec), Named("cos_vec", svpGenCosVec),
    Named("sqrt_vec", svpGenSqrtVec), Named("frexp", svpGenFrexp), Named("ldexp", svpGenLdexp),
    // Address register load.
    Named("mova", svpGenMova),
    // Integer generators.
    Named("inot", svpGenINot), Named("ior", svpGenBitwise), Named("ixor", svpGenBitwise), Named("iadd", svpGenIAdd),
    Named("imad", svpGenIMad), Named("imax", svpGenIntMinMax), Named("imin", svpGenIntMinMax), Named("imul", svpGenIMul),
    Named("imul_high", svpGenIMulHigh), Named("ieq", svpGenIntCompare), Named("ige", svpGenIntCompare),
    Named("ilt", svpGenIntCompare), Named("inegate", svpGenINegate), Named("ine", svpGenIntCompare),
    Named("ishl", svpGenShift), Named("ishr", svpGenShift), Named("ushr", svpGenShift), Named("udiv", svpGenUDivMod),
    Named("umod", svpGenUDivMod), Named("umad", svpGenUMad), Named("umax", svpGenIntMinMax),
    Named("umin", svpGenIntMinMax), Named("ult", svpGenIntCompare), Named("uge", svpGenIntCompare),
    Named("umul", svpGenUMul), Named("umul_high", svpGenUMulHigh), Named("and", svpGenBitwise),
    // Double precision.
    Named("dadd", svpGenDAdd), Named("dmul", svpGenDMul), Named("d2f", svpGenD2F), Named("f2d", svpGenF2D),
    Named("dfrac", svpGenDFrac), Named("dmad", svpGenDMad), Named("dne", svpGenDCompare),
    Named("deq", svpGenDCompare), Named("dge", svpGenDCompare), Named("dlt", svpGenDCompare),
    Named("ddiv", svpGenDDiv),
};

// Computed by the interpreter, never by generated code: the kind fails so
// the program runs interpreted.
constexpr GenRow kUnsupportedRows[] = {
    Named("acos", svpGenUnsupported),   Named("asin", svpGenUnsupported),      Named("atan", svpGenUnsupported),
    {kSvpOpTexldb, svpGenUnsupported},  Named("switch", svpGenUnsupported),    Named("case", svpGenUnsupported),
    Named("default", svpGenUnsupported), Named("endswitch", svpGenUnsupported),
};

// Flow control and func.
constexpr GenRow kFlowRows[] = {
    Named("break", svpGenBreak),
    Named("breakc", svpGenBreakc),
    Named("call", svpGenCall),
    Named("callnz", svpGenCallNonZero),
    Named("continue", svpGenContinue),
    Named("continuec", svpGenContinuec),
    Named("else", svpGenElse),
    Named("endif", svpGenEndIf),
    Named("endloop", svpGenEndLoop),
    Named("endmain", svpGenEndMain),
    Named("func", svpGenFunc),
    Named("ifc", svpGenIfc),
    Named("ifnz", svpGenIfNonZero),
    Named("loop", svpGenLoop),
    Named("ret", svpGenRet),
    Named("break_logicalz", svpGenBreakLogicalZ),
    Named("break_logicalnz", svpGenBreakLogicalNZ),
    // The interpreter does nothing for the conditional calls either.
    Named("call_logicalz", svpGenNothing),
    Named("call_logicalnz", svpGenNothing),
    Named("continue_logicalz", svpGenContinueLogicalZ),
    Named("continue_logicalnz", svpGenContinueLogicalNZ),
    Named("if_logicalz", svpGenIfLogicalZ),
    Named("if_logicalnz", svpGenIfLogicalNZ),
    Named("whileloop", svpGenWhileLoop),
    Named("ret_dyn", svpGenRetDyn),
    Named("ret_logicalz", svpGenRetLogicalZ),
    Named("ret_logicalnz", svpGenRetLogicalNZ),
};

// Checks the bound that the fill functions rely on, because they index opcodeGenerators with
// r.opcode directly. The comparison is >=, so an opcode equal to kSvpHandlerCount already fails:
// valid indexes end one below it. A new row array needs its own loop here, or its opcodes go
// unchecked.
consteval bool RowsFitTable() {
  for (const GenRow& r : kComputeRows)
    if (r.opcode >= kSvpHandlerCount) return false;
  for (const GenRow& r : kUnsupportedRows)
    if (r.opcode >= kSvpHandlerCount) return false;
  for (const GenRow& r : kFlowRows)
    if (r.opcode >= kSvpHandlerCount) return false;
  return true;
}
// A row past the table stops the build here instead of writing beyond the array when a context is
// set up.
static_assert(RowsFitTable());
// This opcode is assigned on its own and stands in no row array, so RowsFitTable does not cover
// it.
static_assert(kSkippedInstruction < kSvpHandlerCount);

}  // namespace

// Leaves the error word as it is, so a run carries on with the next instruction. That makes it
// right only for opcodes whose absence cannot change a result.
void svpGenNothing(SvpJitContext*, const SvpDecodedInst*) {}
// The same for callers that pass an element and a destination; overload resolution picks the form
// from the table's function type.
void svpGenNothing(SvpJitContext*, const void*, const void*) {}
// Emits no code and sets the error, which ends the run at this instruction.
void svpGenUnsupported(SvpJitContext* context, const SvpDecodedInst*) { MarkError(context); }
// Behaves exactly like svpGenUnsupported; only the symbol stored in the table tells the two
// reasons apart.
void svpGenNotBuilt(SvpJitContext* context, const SvpDecodedInst*) { MarkError(context); }
// The element-and-destination form of the same refusal, for tables whose entries take those
// arguments.
void svpGenFormatNotBuilt(SvpJitContext* context, const void*, const void*) { MarkError(context); }
// The form for stage generators, which receive a single pointer to their argument struct. The
// arguments are not read, so their type does not matter.
void svpGenStageNotBuilt(SvpJitContext* context, const void*) { MarkError(context); }

// Needs a non-null context and rewrites the whole table, so calling it again also discards what
// svpFillFlowGenTable put there.
void svpFillOpcodeGenTable(SvpJitContext* c) {
  // The default comes first because the loops after it touch only the listed opcodes. Without it,
  // an unlisted opcode would keep whatever pointer the entry held before.
  for (SvpOpcodeGenerator& g : c->opcodeGenerators) g = svpGenNothing;
  for (const GenRow& r : kComputeRows) c->opcodeGenerators[r.opcode] = r.generator;
  // Comes after the computing rows, so a refusal wins if an opcode is ever listed in both arrays.
  for (const GenRow& r : kUnsupportedRows) c->opcodeGenerators[r.opcode] = r.generator;
  // Written last so that no row can give the skipped-instruction mark a generator.
  c->opcodeGenerators[kSkippedInstruction] = svpGenNothing;
}

// Must run after svpFillOpcodeGenTable, which resets the flow entries to svpGenNothing; in the
// opposite order, branches and loops would be passed over without an error. It returns the context
// it was given, with the other entries unchanged.
SvpJitContext* svpFillFlowGenTable(SvpJitContext* c) {
  for (const GenRow& r : kFlowRows) c->opcodeGenerators[r.opcode] = r.generator;
  // Switch and its parts stay refused: the flow family has no switch.
  for (const GenRow& r : kUnsupportedRows) c->opcodeGenerators[r.opcode] = r.generator;
  return c;
}

}  // namespace orv::svp
