// What the parse of one vertex program leaves in a pipeline kind: the
// decoded instructions (or, interpret-only, the raw tokens with their
// lengths), the input, output and system-value tables, the declaration
// lists and the flow-control records, plus the kind's hot-source list.
//
// The kind owns a private copy of the caller's tokens; every rewrite of the
// parse (invariant move, call_logical) lands in that copy, never in the
// caller's stream.
#pragma once

#include <cstdint>

#include "driver/runtime/svp_interp.h"
#include "driver/runtime/svp_runtime.h"

namespace orv::svp {

inline constexpr uint32_t kSvpTableRows = 32;
inline constexpr uint32_t kSvpSystemValues = 26;
inline constexpr uint32_t kSvpAddressModeRegisters = 5;
inline constexpr uint32_t kSvpIndexedTemps = 28;
inline constexpr uint32_t kSvpHotSourceMax = 64;

struct SvpInputEntry {
  uint8_t component = 0;  // 1-3; 0 not declared
  uint8_t unused = 0;
  uint16_t usage = 0;
  uint32_t reg = 0;  // register word: bits 0-21, component 23-24
};
static_assert(sizeof(SvpInputEntry) == 8);

struct SvpOutputEntry {
  uint8_t component = 0;
  uint8_t usage = 0;
  uint8_t aux = 0;
  uint8_t row = 0;
  uint32_t reg = 0;
};
static_assert(sizeof(SvpOutputEntry) == 8);

struct SvpSystemValue {
  uint8_t inUse = 0;
  uint8_t mask = 0;
  uint8_t unused[2] = {};
  uint32_t reg = 0;
};

struct SvpIndexedTemp {
  uint32_t inUse = 0;
  uint32_t number = 0;  // the program's register number (4096 or more)
  uint32_t row = 0;
};

enum SvpFlowRecordKind : uint32_t { kSvpFlowDefault = 1, kSvpFlowEndswitch = 2, kSvpFlowCase = 4 };
struct SvpFlowRecord {
  uint32_t kind = 0;
  uint32_t switchIndex = 0;
  uint32_t instruction = 0;
  uint32_t caseToken = 0;
  uint32_t extraToken = 0;
  uint32_t zero = 0;
};
static_assert(sizeof(SvpFlowRecord) == 24);

// An indexed temporary array: its rows are temporaries from `base` on.
struct SvpTempArray {
  uint32_t number = 0;
  uint32_t size = 0;
  int32_t base = 0;
};

struct SvpAddressModeRegister {
  uint32_t reg = 0;
  uint32_t mode = 0;
};

enum SvpKindFlag : uint32_t {
  kSvpKindParsed = 0x100,
  kSvpKindHasFlow = 0x1,
  kSvpKindSpecialDestination = 0x2,
};

struct SvpKindProgram {
  // Growable parts; all from the kind's allocator.
  SvpBuffer tokens;               // the private copy of the program
  SvpBuffer decoded;              // SvpDecodedInst, or raw tokens interpret-only
  SvpBuffer tokenLengths;         // uint32_t per instruction, interpret-only
  SvpBuffer declarationRecords;   // 20-byte records of opcodes 28 and 29
  SvpBuffer indexedRecords;       // 16-byte records at their index
  SvpBuffer literals;             // inline constant-buffer bytes
  SvpBuffer resources;            // uint32_t per resource declaration
  SvpBuffer constantBufferSizes;  // two uint32_t per constant-buffer number
  SvpBuffer tempArrays;           // SvpTempArray
  SvpBuffer flowRecords;          // SvpFlowRecord

  uint32_t flags = 0;
  uint32_t languageToken = 0;
  uint32_t versionToken = 0;
  uint32_t shaderType = 0;
  uint32_t decodedCount = 0;
  uint32_t declarationRecordCount = 0;
  SvpInputEntry inputs[kSvpTableRows][4];
  SvpOutputEntry outputs[kSvpTableRows][4];
  uint32_t inputCount = 0;
  uint32_t outputCount = 0;
  int32_t positionRegister = -1;
  uint32_t positionMask = 15;
  SvpSystemValue systemValues[kSvpSystemValues];
  SvpAddressModeRegister addressModes[kSvpAddressModeRegisters];
  uint32_t addressModeCount = 0;
  uint32_t primitive = 0, maxVertices = 0, topology = 0, verticesPerPrimitive = 0;
  uint32_t constantBufferCount[2] = {};  // what the program needs, shader types 0 and 2
  SvpIndexedTemp tempMap[kSvpIndexedTemps];
  uint32_t parseHash = 0;
  uint32_t decodedHash = 0;         // over the kind's decoded forms
  uint32_t writtenComponents = 0;
  uint32_t requestKind = 0;
  uint32_t stoppedAt = 0;  // the token where a failed parse stopped
  uint32_t hotSources[kSvpHotSourceMax] = {};
  uint32_t hotSourceCount = 0;
};

// Every buffer empty, on the given allocator.
void svpInitKindProgram(SvpKindProgram* kind, const SvpAllocCallbacks* alloc);
void svpReleaseKindProgram(SvpKindProgram* kind);
// Buffer lengths to 0, tables and counts cleared; storage kept.
void svpResetKindProgram(SvpKindProgram* kind);

inline const SvpDecodedInst* svpKindForms(const SvpKindProgram& kind) {
  return reinterpret_cast<const SvpDecodedInst*>(kind.decoded.data);
}
inline SvpDecodedInst* svpKindForms(SvpKindProgram& kind) { return reinterpret_cast<SvpDecodedInst*>(kind.decoded.data); }

}  // namespace orv::svp
