// Questions the passes ask of a decoded instruction, the fusion of
// single-component dot products into one matrix multiply, and the kind's
// hot-source list of the constant components it reads most.
#pragma once

#include <cstdint>

#include "driver/runtime/svp_interp.h"
#include "svp/program/svp_kind_program.h"

namespace orv::svp {

uint32_t svpWrittenMask(const SvpDecodedInst& form);
SvpDecodedInst& svpMaskWrites(SvpDecodedInst& form, uint32_t mask);
bool svpWritesOutputRegister(const SvpDecodedInst& form, uint32_t reg);
uint32_t svpReadSourceCount(const SvpDecodedInst& form);
// Source j of an mmul reads slot 0 (j = 0) or slot 1 with the register + j - 1.
uint32_t svpSourceRegister(const SvpDecodedInst& form, uint32_t j);
const SvpSourceRecord& svpSourceSlot(const SvpDecodedInst& form, uint32_t j);
uint32_t svpSourceSelector(const SvpDecodedInst& form, uint32_t j, uint32_t c);
uint32_t svpSourceReadMask(const SvpDecodedInst& form, uint32_t j);
uint32_t svpSourceComponentsForWrites(const SvpDecodedInst& form, uint32_t j, uint32_t c);
bool svpWritesSourceOf(const SvpDecodedInst& writer, const SvpDecodedInst& reader, uint32_t j);
bool svpSourceIndexedByDestination(const SvpDecodedInst& writer, const SvpDecodedInst& reader, uint32_t j);
bool svpSourceIsTemporary(const SvpDecodedInst& form, uint32_t j);
bool svpSourceIsInputOrConstant(const SvpDecodedInst& form, uint32_t j);
bool svpSourceIndexMode1(const SvpDecodedInst& form, uint32_t j);
bool svpSameSource(const SvpDecodedInst& a, uint32_t j, const SvpDecodedInst& b, uint32_t k);
bool svpSameSourceButRegister(const SvpSourceRecord& s, const SvpSourceRecord& t);
bool svpSourceRegisterDistance(const SvpDecodedInst& a, uint32_t j, const SvpDecodedInst& b, uint32_t k, int32_t d);
bool svpSourcesIdentical(const SvpDecodedInst& form);
uint32_t svpDotKind(const SvpDecodedInst& form);
uint32_t svpCountWrittenComponents(uint32_t count, const SvpDecodedInst* forms);

// The fusion's view of the liveness pass: per instruction its kind
// membership (bits 0-1) and the merged mark; the flags word enables it.
enum SvpFusionFlag : uint32_t {
  kSvpFusionEnabled = 0x8,
  kSvpFusionDisabled = 0x400000,
  kSvpFusionMerged = 0x10,
};
struct SvpFusionState {
  uint32_t flags = kSvpFusionEnabled;
  uint32_t* instructionFlags = nullptr;  // one word per instruction
  uint32_t count = 0;
  // The kind classes of an instruction's readers; without it, its own bits 0-1.
  uint32_t (*membership)(const void* user, uint32_t index) = nullptr;
  const void* user = nullptr;
};

// The fused write mask (the candidate's own when no partner fused), or 0.
uint32_t svpFuseDotProducts(SvpFusionState& state, SvpDecodedInst* forms, uint32_t index);
bool svpRewriteAsMatrixMultiply(SvpDecodedInst& form, uint32_t mask, uint32_t component, bool matrixInSource0);

// Over the kind's decoded instructions; the list length. With flat
// components (no broadcast rows) the list is left as it is.
uint32_t svpBuildHotSourceList(SvpKindProgram* kind, bool flatComponents);

}  // namespace orv::svp
