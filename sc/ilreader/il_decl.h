// IL declarations: the dcl_ opcodes, `def`, `defb` and the `dclpi` forms make
// little IR; they fill the tables the rest of the compile reads. Register and
// literal declarations, resources and UAVs, constant buffers and indexed
// arrays, compute, geometry and tessellation parameters live in il_decl.cpp;
// inputs and outputs (`dcl_input`, `dclpi`, `dcl_output`) in il_decl_io.cpp.
//
// What outlives the translation goes into CFG fields: literal maps and
// offset, immediate constant-buffer words, thread-group and grid sizes, LDS
// words, and the resource dimensions (mirrored into the CFG's resource table,
// over which `CFG::resourceReads` is installed, for the passes after it).
//
// Contract on bad input: every declaration whose number becomes a table
// index or a size is checked first. Resource ids at or past the chip's
// resource-id limit and UAV ids at or past its UAV-id limit fail with 5; a
// constant-buffer slot past the chip's limit with 1; literals redefined with
// other values, arrays past the chip's limit, streams above 3, domains above
// 2 and sizes that overflow 32 bits with 13; a late geometry `dcl_stream`
// with 22. Failures carry the instruction's offset.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace orv::sc {

class CFG;
class Block;
class HwLimits;
class ILReader;
class IRInst;
struct IlBlockState;
struct IlBuildState;

inline constexpr int32_t kStatusResourceId = 5;
inline constexpr int32_t kStatusLateStream = 22;
// Per-opcode word of an input's entry definition holding its interpolation flags.
inline constexpr uint32_t kWordInterpolationFlags = 14;
// Indexed temporary arrays a program may declare (array numbers 0 .. limit - 1).
inline constexpr uint32_t kMaxIndexedTempArrays = 4096;

struct IlResourceRecord {
  int32_t kind = 0;  // 1, or 2 for the bit-31 form
  int32_t dimension = 0;
  int32_t mode = 0;
  int32_t strideDwords = 0;
  int32_t used = 0;
  int32_t samplerClass = 0;  // 3 texture, 1 raw buffer, 2 structured buffer
};

struct IlUavRecord {
  int32_t kind = 0;  // 0 undeclared, 1 raw, 2 structured, 3 typed
  int32_t dimension = 0;
  int32_t format = 0;
  int32_t formatWord = 0;
  int32_t access = 0;
  int32_t strideDwords = 0;
  uint32_t untypedDeclaration = 0;
  uint32_t untypedMode = 0;
};

// A lowest/highest register pair; empty while lowest > highest.
struct IlRegisterRange {
  int32_t lowest = 99999;
  int32_t highest = -1;
  void Widen(int32_t low, int32_t high) {
    if (low < lowest) lowest = low;
    if (high > highest) highest = high;
  }
};

// Hull-shader factor range: lowest and highest register and the first's channel.
struct IlFactorRange {
  int32_t lowest = -1;
  int32_t highest = -1;
  int32_t channel = 255;
};

// An LDS or GDS allocation: its id, element stride in bytes (1 for a plain
// allocation) and size in bytes. Declaration order is address order.
struct IlMemoryAllocation {
  uint32_t id = 0;
  uint32_t stride = 1;
  int64_t size = 0;
};

// The declaration tables of one translation.
struct IlDeclTables {
  // Sized by `SizeResourceTables`.
  std::vector<IlResourceRecord> resources;
  std::vector<uint8_t> declaredResources;
  std::vector<IlUavRecord> uavs;
  int32_t highestArenaUav = -1;
  // Literal register number -> its four values as declared.
  std::unordered_map<int32_t, std::array<uint32_t, 4>> literals;
  int32_t highestLiteral = -1;
  std::vector<int32_t> constantBufferSizes;
  int32_t persistentSize = 0;
  std::vector<int32_t> indexedTempSizes;
  std::vector<uint8_t> indexedTempDeclared;
  IlRegisterRange vertexInputs;
  IlRegisterRange interpolants;
  IlRegisterRange pixelInputArrays;
  IlRegisterRange otherInputArrays;
  int32_t lastArrayKind = -1;
  bool indexedPixelInputs = false;
  int32_t interpolantKind = 0;
  int32_t highestOutput = -1;
  bool outputDeclared = false;
  // Hull shader outputs.
  int32_t controlPointOutputs = 0;
  int32_t patchConstantOutputs = 0;
  IlFactorRange edgeFactors;
  IlFactorRange insideFactors;
  // Compute.
  int64_t ldsTotal = -1;
  int64_t gdsTotal = 0;
  std::vector<IlMemoryAllocation> ldsAllocations;
  std::vector<IlMemoryAllocation> gdsAllocations;
  // The temporary holding the thread's position bits (`MakeThreadIdValue`), 0 until made.
  int32_t threadIdValue = 0;
  // Geometry.
  int32_t inputPrimitive = 0;
  int32_t maxOutputVertices = 0;
  int32_t stream = -1;
  // Pixel shaders on the scalar back end: the block of each declared stream's input definitions.
  Block* streamBlocks[4] = {};
  int32_t instanceCount = 0;
  // Tessellation.
  int32_t domain = 0;
  int32_t partition = 0;
  int32_t outputPrimitive = 0;
  float maxTessFactor = 0.0f;
  int32_t inputControlPoints = 0;
  int32_t outputControlPoints = 0;
  int32_t phase = 0;
  int32_t gwsThreadCount = 0;
  // Channels a `prefix` marks precise for the next instruction that completes (0: none pending).
  uint32_t preciseMask = 0;
};

// Sizes the resource, declared and UAV tables by the chip model's limits;
// the resource and UAV tables get one more record each, the reserved slot
// of the extended forms.
void SizeResourceTables(IlDeclTables& tables, const HwLimits& chip);

// Trailing word i of the current instruction; a missing one fails with 13.
uint32_t TrailingWord(ILReader& reader, uint32_t i);

// Hands the UAV records to the CFG (arena 1) once the translation has set
// their access flags: the chip's passes read them after the reader is gone.
void PublishUavTable(CFG* cfg, const IlDeclTables& tables);
// Before the first instruction: sizes the resource, declared and UAV tables
// by the chip model's limits and installs `CFG::resourceReads`.
void BeginDeclarations(IlBuildState& state, IlDeclTables& tables);

// The declaration handler of the current opcode: true when it was one.
// `blocks` gives the current block for the few declarations that append IR.
bool TranslateDeclaration(IlBuildState& state, ILReader& reader, IlBlockState& blocks, IlDeclTables& tables);

// Input and output declarations (il_decl_io.cpp), by stage.
void DeclareInputOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks, IlDeclTables& tables);
void DeclarePixelInputOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks, IlDeclTables& tables);
void DeclareOutputOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks, IlDeclTables& tables);
// `dclv` and `memimport` (the chip's input declaration with a component map
// of consecutive fetch components), `dclpin`, `dclvout`.
void DeclareVertexFetchOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks, IlDeclTables& tables);
void DeclareMemoryImportOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks, IlDeclTables& tables);
void DeclarePixelInputUsageOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks, IlDeclTables& tables);
void DeclareVertexOutputUsageOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks, IlDeclTables& tables);

// The thread's position bits, made once per shader in the entry block on
// chips without the hardware form: a temporary whose x and w are -1, y the
// group bits masked by the integer literal and z the lane within the wave.
// Returns the temporary's number.
int32_t MakeThreadIdValue(IlBuildState& state, IlDeclTables& tables);
// The byte offset (the sizes declared before it) and stride of LDS or GDS
// allocation `id`; false when it was never declared.
bool FindMemoryAllocation(const IlDeclTables& tables, bool gds, uint32_t id, uint32_t* offset, uint32_t* stride);

// Whether TranslateDeclaration handles `opcode`.
bool IsDeclarationOpcode(uint32_t opcode);
}  // namespace orv::sc
