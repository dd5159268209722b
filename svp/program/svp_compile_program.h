// The per-program compile: the client's request is fingerprinted and parsed,
// its kinds prepared, and every kind of the mask either found in the
// client's kind cache under its key or built into a new kind image; the
// client receives one compiled-program block that points at the images.
//
// Statuses: 0; 1 unsupported (an instruction or record the generators
// refuse, or a kind other than 0 on an interpreting record); 2 too short, or a stored key
// the cache does not hold or whose image does not hold up; 3 out of memory;
// 4 an opcode of 210 or above. On failure nothing the compile allocated
// stays allocated and the request's result is not written.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"
#include "svp/program/svp_kind_image.h"

namespace orv::svp {

enum SvpRequestFlag : uint32_t {
  kSvpRequestKindIndex = 0x03,
  kSvpRequestPositionOnly = 0x04,
  kSvpRequestPlainColours = 0x08,
  kSvpRequestJitFlag = 0x10,
  kSvpRequestStoredKeys = 0x20,
  kSvpRequestUnnarrowed = 0x40,
  kSvpRequestWholeOnly = 0x80,
};

struct SvpKindKey {
  uint32_t words[kSvpKeyWords] = {};
};
static_assert(sizeof(SvpKindKey) == 36);

struct SvpCompiledProgram;

struct SvpProgramRequest {
  SvpCompileRecord* owner = nullptr;
  uint32_t flags = 0;
  const uint32_t* tokens = nullptr;  // from the language token
  uint32_t tokenCount = 0;
  uint32_t clientAreaSize = 0;
  const SvpKindKey* storedKeys[4] = {};
  SvpCompiledProgram* result = nullptr;
};

inline constexpr uint32_t kSvpProgramFlagPlainColours = 0x2000;

struct SvpCompiledProgram {
  uint32_t shaderType = 0;
  const SvpIoEntry* inputs = nullptr;   // of the lowest kind of the mask
  uint32_t inputCount = 0;
  const SvpIoEntry* outputs = nullptr;
  uint32_t outputCount = 0;
  uint32_t zero[5] = {};
  uint8_t* clientArea = nullptr;
  uint32_t clientAreaOffset = 0;
  uint32_t clientAreaSize = 0;
  uint32_t flags = 0;  // bits 0-3 the kinds compiled
  SvpKindImage* images[4] = {};
  uint32_t primitive = 0, topology = 0, maxVertices = 0;
  uint32_t positionRegister = 0;
};

// Kind id tags, ORed with the record's program counter.
inline constexpr uint32_t kSvpKindTags[4] = {0xC000, 0x4000, 0x8000, 0xC800};
inline constexpr uint32_t kSvpProgramCounterMask = 0x1FFF;

int svpCompileProgram(SvpProgramRequest* request);
// Drops the program's references on its images (the last one removes an
// image from the cache and frees it) and frees the block.
int svpReleaseCompiledProgram(SvpCompileRecord* record, SvpCompiledProgram* program);

// The capability word every key and image of the record carries.
uint32_t svpRecordCapability(const SvpCompileRecord& record);

}  // namespace orv::svp
