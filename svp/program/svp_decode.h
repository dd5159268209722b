// The instruction decoder of the vertex program parse and the decode
// finishing step.
//
// svpDecodeIlInstruction reads one instruction of categories 0-2 into a
// form that holds the default (svpInitDecodedInst) and answers the tokens
// it consumed. It never reads at or past `available`: an instruction whose
// operands run past it, whose source selects 6 or 7, or whose offset does
// not fit the form's 12 bits, answers -1.
//
// svpFinishDecodedInst maps register numbers the generators cannot address
// directly (indexed temporaries, constant-buffer and literal rows, the
// program's v and o registers) and refuses (-1) any register outside its
// type's area in the pipeline's limits.
#pragma once

#include <cstdint>

#include "driver/runtime/svp_interp.h"
#include "svp/program/svp_kind_program.h"

namespace orv::svp {

// Where the destination's words lie in the instruction, for the parse's
// rewrites of raw tokens.
struct SvpDecodeInfo {
  uint32_t destinationAt = 0;     // 0: no destination
  uint32_t destinationWords = 0;  // the token and its modifier, index and offset words
  uint32_t fullIndexDestination = 0;
  uint32_t truncated = 0;  // the operands ran past the tokens available
};

void svpInitDecodedInst(SvpDecodedInst* form);
// Info word 1, plus one with info flag 0x10 and control bit 13.
uint32_t svpSourceCount(const SvpDecodedInst& form);

int32_t svpDecodeIlInstruction(const uint32_t* tokens, uint32_t available, SvpDecodedInst* form,
                               SvpDecodeInfo* info = nullptr);
// cut, emit, emitcut: the zero form with opcode and control, one token.
int32_t svpDecodeStreamInstruction(const uint32_t* tokens, uint32_t available, SvpDecodedInst* form,
                                   SvpDecodeInfo* info = nullptr);

// The decoder per category 0-6; null where a category is not decoded.
using SvpInstructionDecoder = int32_t (*)(const uint32_t*, uint32_t, SvpDecodedInst*, SvpDecodeInfo*);
SvpInstructionDecoder svpDecoderFor(uint32_t category);

struct SvpMapContext {
  SvpIndexedTemp* tempMap = nullptr;  // kSvpIndexedTemps entries
  const int32_t* limits = nullptr;    // the pipeline's limit words
  uint32_t outputRemap = 0;           // the row output register 99 takes
  uint32_t shaderKind = 0;
  const SvpTempArray* arrays = nullptr;  // indexed temporary arrays declared so far
  uint32_t arrayCount = 0;
};

// The IL opcode, or -1 when a register cannot be placed.
int32_t svpFinishDecodedInst(const SvpMapContext& map, SvpDecodedInst* form);

// The interpreter's decode hook: decode and finish without an indexed-temporary map.
bool svpDecodeForInterpreter(const SvpInterpState& state, const uint32_t* tokens, uint32_t count,
                             SvpDecodedInst* form);

}  // namespace orv::svp
