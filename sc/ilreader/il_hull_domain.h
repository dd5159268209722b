// Hull and domain shaders exchange control points and patch constants
// through LDS. The driver publishes the layout in words of its constant
// buffer (the chip model names the buffer and the words); the translation
// computes the current patch's byte bases once per shader, in the first
// block after the entry, and turns every read of an input or output
// control-point register or of a patch constant into address arithmetic
// and LDS reads. The hull shader's patch offset (the patch's place in the
// tessellation-factor buffer) is built here too.
//
// Contract:
// - The layout is built by the first read that needs it and reused by
//   later ones; its values are long-lived temporaries of kind `R`.
// - A driver buffer id below 0, or a word channel outside 0-3, fails with 13
//   rather than read a buffer or channel that does not exist.
// - A control-point read whose relative mode is not address-relative fails
//   with 13.
// - A domain above 2 fails with 13 before it indexes the stride table.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class DList;
class IRInst;
struct IlBuildState;

// The tessellation values of one shader (register numbers of kind `R`; 0
// while absent), and what the declarations say about control points.
struct IlTessLayout {
  bool built = false;
  int32_t inputPatchSize = 0;
  int32_t inputPatchBase = 0;
  int32_t patchCount = 0;
  int32_t inputAreaEnd = 0;
  int32_t outputPatchBase = 0;
  int32_t patchConstantBase = 0;
  // The output control-point base and its defining move, whose literal the
  // end of translation fills in.
  int32_t outputBase = 0;
  IRInst* outputBaseDef = nullptr;
  // The output control-point area size: a literal the end of translation
  // fills in from the output declarations.
  int32_t outputAreaSize = 0;
  IRInst* outputAreaSizeDef = nullptr;
  // The output control-point stride, a literal filled in the same way.
  int32_t outputStride = 0;
  IRInst* outputStrideDef = nullptr;
  // The highest output number a hull-shader destination wrote, -1 for none.
  int32_t highestWritten = -1;
  // Tessellation-factor output ranges (lowest, highest, -1 when none).
  int32_t edgeFactorsLowest = -1, edgeFactorsHighest = -1;
  int32_t insideFactorsLowest = -1, insideFactorsHighest = -1;
  // Domain shader.
  int32_t patchId = 0;
  int32_t controlPointBase = 0;
  // Tessellation-factor bookkeeping (descriptor flag, option 205).
  int32_t factorSum = 0;
  int32_t sharedCounterAddress = 0;
  int32_t factorClass = 0;
  // The patch's offset in the factor buffer (hull shader).
  int32_t patchOffset = 0;

  // Phases: the threads of one patch, the current phase's instance count,
  // and whether it opened a loop over its instances and an instance guard.
  int32_t threadsPerPatch = 1;
  int32_t phaseInstances = 0;
  bool phaseLoop = false;
  bool phaseGuard = false;

  // Declarations.
  int32_t inputControlPoints = 0;
  int32_t outputControlPoints = 0;
  bool outputControlPointsDeclared = false;
  int32_t domain = 0;
  int32_t phase = 0;  // 0 none, 1 control point, 2 fork, 3 join
  bool perControlPointOutputs = false;
  // The declared output control point count, 1 when none is declared.
  int32_t OutputControlPoints() const { return outputControlPointsDeclared ? outputControlPoints : 1; }
};

// The hull shader's values: patch sizes and bases from the driver's words.
void BuildHullLdsLayout(IlBuildState& state);
// The domain shader's patch id and bases.
void BuildDomainLdsLayout(IlBuildState& state);

// Reads the four-channel control-point register the two-dimensional source
// `source` names (control point, register) from the input area or, with
// `outputArea`, the output area of the hull shader; the address arithmetic
// and the reads go to `list`. Returns the temporary (kind `R`) read into.
int32_t LdsReadControlPoint(IlBuildState& state, DList& list, const uint32_t* source, bool outputArea);
// The same for a patch-constant register.
int32_t LdsReadPatchConstant(IlBuildState& state, DList& list, const uint32_t* source);

// A hull-shader output (`o` or `vpc`) is stored to LDS: the byte address of
// the register in this control point's or this patch's area, then one
// store per pair of written channels (write modes not 0), appended to
// `epilogue`. Returns the temporary the stores read, which the instruction
// must write. A write to a tessellation-factor output of a fork or join
// phase fails with 13 (the factor buffer writes are not built).
int32_t EmitHullOutput(IlBuildState& state, DList& epilogue, const uint32_t* destination, uint32_t type,
                       int32_t number, const uint32_t modes[4]);

// The hull shader's patch offset register, appended to `block`; returns it.
int32_t BuildPatchOffset(IlBuildState& state, Block* block);

}  // namespace orv::sc
