// Set-up of the fetch, sample and export instructions: the family base
// initialisers (sampling, vertex fetch, export) and the per-opcode source
// counts applied after them.
#pragma once

#include <cstdint>

namespace orv::sc {

class Compiler;
class IRInst;

// One result and one source (or three, for the gradient forms); resource and
// sampler unset, a fresh sampler descriptor, the identity channel word.
void InitSampleInst1(IRInst* inst, Compiler* compiler);
void InitSampleInst3(IRInst* inst, Compiler* compiler);
// One result, one index source of kind 34, all channels written.
void InitVertexFetch(IRInst* inst, Compiler* compiler);
// No result, one source, tracked; kind 54 with empty component information.
void InitExport(IRInst* inst, Compiler* compiler);
// The ring export: the export set-up with a result (a copy to kind 54),
// registered with the CFG outside geometry shaders.
void InitCopyToKind54(IRInst* inst, Compiler* compiler);

// Whether the opcode is set up here.
bool IsFetchOrExportSetup(uint32_t opcode);
// The family base of the opcode, then its own source count.
void InitFetchOrExportInst(IRInst* inst, Compiler* compiler);

}  // namespace orv::sc
