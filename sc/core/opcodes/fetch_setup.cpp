/*
 * Brings fetch, sample and export instructions to their starting state by looking the opcode up in
 * a table built at compile time. A row names a family base and, optionally, a change to the source
 * count. InitFetchOrExportInst runs the base initialiser first and adjusts sourceCount afterwards;
 * the order matters because each base writes its own count. Opcodes without a row keep Base::None,
 * for which IsFetchOrExportSetup returns false, so OpcodeInfo::InitInst falls through to its own
 * table.
 */
#include "sc/core/opcodes/fetch_setup.h"

#include <array>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/opcodes/opcode_ranges.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindExportUnset = 54;
constexpr uint32_t kKindFetchIndex = 34;

// Shared body of the two sampling bases, which differ only in the source count passed in.
void InitSampleInst(IRInst* inst, int32_t sources, Compiler* compiler) {
  inst->resultCount = 1;
  inst->sourceCount = sources;
  inst->OpWord(kWordTextureResource) = 0xffffffffu;
  // Only one of the two valid bytes is cleared here, chosen by bit 0 of the opcode's flag byte 16;
  // an instruction without opcode info takes the fetch byte.
  if (inst->info && (inst->info->FlagByte(16) & 0x1)) inst->SetTextureValidByte(0);
  else inst->SetFetchValidByte(0);
  inst->ops[0].number = 0;
  inst->ops[0].kind = 0;
  inst->ops[1].number = 0;
  inst->ops[1].kind = 0;
  inst->fetchWords[0] = inst->fetchWords[1] = 0;
  // A descriptor is requested on each call, so setting up the same instruction again replaces the
  // one it held.
  inst->sampler = NewSamplerDescriptor(compiler);
  inst->OpWord(kWordFetchResource) = 0xffffffffu;
  SetAuxValue(inst, kIdentitySwizzle);
  if (inst->Opcode() == IrOp::IrFetchTextureMapKill) inst->flags[0] |= 0x8;
}

enum class Base : uint8_t { None, Sample1, Sample3, VertexFetch, Export };
// How the source count changes after the base: set to n, or raised by n.
enum class Count : uint8_t { Keep, Set, Add };

// n is read only when count is Set or Add; with Keep the count from the base stands.
struct FetchRow {
  Base base = Base::None;
  Count count = Count::Keep;
  int8_t n = 0;
};

// Each set call replaces whole rows, so a later call wins if two ranges overlap. Example: Sample1
// with Add 2 ends at 1 + 2 = 3 sources, while Sample3 with Set 4 drops the 3 and ends at 4.
constexpr std::array<FetchRow, kOpcodeTableSize> BuildFetchRows() {
  using opranges::ForEach;
  using opranges::Ranges;
  std::array<FetchRow, kOpcodeTableSize> t{};
  using enum IrOp;
  auto set = [&](Ranges r, FetchRow row) { ForEach(r, [&](uint32_t op) { t[op] = row; }); };
  set({{IrFetchTextureMap, IrFetchTextureMapKill}, {IrFetchTextureLOD, IrFetchTextureUncached}, IrFetchLoad,
       {IrSampleC, IrSampleCLZ}, IrSampleCL, IrSampleCB, IrGetResource, IrFetch4, IrGather4_C, IrGetDX101LOD,
       IrFetchLoadFptr},
      {Base::Sample1});
  set({IrFetchTextureMapGradients, IrSampleG, IrSampleCG}, {Base::Sample3});
  set({{IrFetchTextureMapCA, IrSample_B_CA}, {IrSample_LZ_CA, IrSampleCL_CA}, IrSampleCB_CA,
       {IrFetch4CA, IrGather4_O}, IrGather4_C_O},
      {Base::Sample1, Count::Set, 2});
  set({IrSample_LZ_EXT, IrGather4_O_EXT, IrGather4_C_O_EXT}, {Base::Sample1, Count::Set, 4});
  set({{IrFetchTextureMapExt, IrSample_B_EXT}, IrSample_L_EXT, {IrSampleC_EXT, IrSampleCL_EXT},
       {IrSampleCB_EXT, IrFetch4Ext}, IrGather4_C_EXT},
      {Base::Sample1, Count::Add, 2});
  set({IrFetchLoadExt, IrGetResourceEXT, IrSample_L_CA, IrFetchLoadFptrExt}, {Base::Sample1, Count::Add, 1});
  set({IrGetSampleInfo}, {Base::Sample1, Count::Set, 0});
  set({IrGetSampleInfoExt}, {Base::Sample1, Count::Set, 1});
  set({IrSample_G_CA, IrSampleCG_CA}, {Base::Sample3, Count::Set, 4});
  set({IrSampleG_EXT, IrSampleCG_EXT}, {Base::Sample3, Count::Add, 2});
  set({IrFetchVertex, IrLdBuffer, IrLdSrvBufferZelvan, IrLdSrvStructBufferZelvan, IrImmedConstLoad},
      {Base::VertexFetch});
  set({IrGetBufferInfo}, {Base::VertexFetch, Count::Set, 0});
  set({IrGetBufferInfoExt}, {Base::VertexFetch, Count::Set, 1});
  set({IrLdBufferExt, IrLdSrvBufferZelvanExt, IrLdSrvStructBufferZelvanExt}, {Base::VertexFetch, Count::Add, 1});
  set({IrExportFloat, IrExport}, {Base::Export});
  return t;
}

constexpr std::array<FetchRow, kOpcodeTableSize> kFetchRows = BuildFetchRows();

}  // namespace

void InitSampleInst1(IRInst* inst, Compiler* compiler) { InitSampleInst(inst, 1, compiler); }
void InitSampleInst3(IRInst* inst, Compiler* compiler) { InitSampleInst(inst, 3, compiler); }

void InitVertexFetch(IRInst* inst, Compiler*) {
  inst->resultCount = 1;
  inst->sourceCount = 1;
  // Auxiliary words 1, 2 and 5 are per-opcode words 12, 13 and 16.
  inst->OpWord(12) = 0;
  inst->OpWord(13) = 0;
  inst->OpWord(16) = 0;
  SetAuxValue(inst, kIdentitySwizzle);
  inst->ops[0].number = 0;
  inst->ops[0].kind = 0;
  inst->ops[1].number = 0;
  // The source operand starts with a kind already given, unlike the sampling bases, which leave
  // both operands at kind 0.
  inst->ops[1].kind = kKindFetchIndex;
  inst->ops[0].swizzle = 0;
}

void InitExport(IRInst* inst, Compiler* compiler) {
  inst->flags[0] |= 0x12;
  CFG* cfg = compiler->cfg;
  // Tracking is skipped without a CFG and in stage 2; the rest of the set-up runs either way.
  if (cfg && cfg->stage != 2) cfg->TrackInstruction(inst);
  inst->sourceCount = 1;
  inst->resultCount = 0;
  inst->ops[0].swizzle = 0x01010101u;
  inst->OpWord(kWordFormat) = kKindExportUnset;
  inst->OpWord(kWordAux) = 0;
  for (uint32_t c = 0; c < 4; ++c) SetComponentInfo(inst, c, 6, 0);
  inst->SetTextureValidByte(0);
  inst->SetFetchValidByte(0);
}

// Unlike InitExport, this leaves the swizzle of ops[0] alone and goes into the CFG's second vector
// rather than through TrackInstruction.
void InitCopyToKind54(IRInst* inst, Compiler* compiler) {
  inst->resultCount = 1;
  inst->sourceCount = 1;
  inst->flags[0] |= 0x12;
  inst->OpWord(kWordFormat) = kKindExportUnset;
  inst->OpWord(kWordAux) = 0;
  for (uint32_t c = 0; c < 4; ++c) SetComponentInfo(inst, c, 6, 0);
  inst->SetTextureValidByte(0);
  inst->SetFetchValidByte(0);
  CFG* cfg = compiler->cfg;
  if (cfg && cfg->stage != 2) cfg->AppendToSecondVector(inst);
}

bool IsFetchOrExportSetup(uint32_t opcode) {
  // The bound is tested first, so a number past the table yields false without an array read.
  return opcode < kOpcodeTableSize && kFetchRows[opcode].base != Base::None;
}

// An opcode without a row leaves the instruction untouched.
void InitFetchOrExportInst(IRInst* inst, Compiler* compiler) {
  const uint32_t op = inst->Opcode();
  if (!IsFetchOrExportSetup(op)) return;
  const FetchRow& row = kFetchRows[op];
  switch (row.base) {
    case Base::Sample1: InitSampleInst1(inst, compiler); break;
    case Base::Sample3: InitSampleInst3(inst, compiler); break;
    case Base::VertexFetch: InitVertexFetch(inst, compiler); break;
    case Base::Export: InitExport(inst, compiler); break;
    case Base::None: return;
  }
  // Set can also lower the count: IrGetBufferInfo gets 1 from the vertex fetch base and ends at 0.
  if (row.count == Count::Set) inst->sourceCount = row.n;
  else if (row.count == Count::Add) inst->sourceCount += row.n;
}

}  // namespace orv::sc
