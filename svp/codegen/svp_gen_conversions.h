// The roundings and the float-integer conversions: flr, clg, round_z,
// round_nearest, round_neginf, round_plusinf, ftoi, ftou, itof, utof.
//
// Contract:
// - The roundings keep x where |x| >= 2^24 (already whole, and past the
//   32-bit integers the conversion goes through) and NaN; flr, clg and
//   round_z keep the input's sign on a zero result (clg(-0.5) = -0.0);
//   round_nearest gives t + (|t| AND 1) for t = floor(x), as the
//   interpreter.
// - ftoi: NaN 0, +infinity 0x7FFFFFFF, else clamped to [-2^31,
//   2147483520.0] and truncated. ftou: NaN and values up to 0 give 0,
//   +infinity 0xFFFFFFFF, else clamped to 4294967040.0 and truncated (from
//   2^31 as x - 2^31, exact, plus 2^31).
// - itof and utof convert exactly rounded (utof(0xFFFFFFFF) = 2^32).
// - SSE2 only: without it each refuses (error 1) and the program runs
//   interpreted.
#pragma once

#include "svp/codegen/svp_operand_load.h"

namespace orv::svp {

void svpGenFloor(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenCeil(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenRoundZero(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenRoundNearest(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenFtoi(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenFtou(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenItof(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenUtof(SvpJitContext* context, const SvpDecodedInst* inst);

}  // namespace orv::svp
