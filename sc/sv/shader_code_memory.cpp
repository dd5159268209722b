// Finished code goes into memory the client gives, asked for with the code
// field of the stage's output record as the client's allocation word.
#include <cstddef>
#include <cstring>

#include "sc/core/compiler.h"
#include "sc/core/failure.h"
#include "sc/core/sc_interface.h"
#include "sc/core/zelvan_stage_record.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

// Output record slots by stage.
inline constexpr uint32_t kPixelSlot = 0;
inline constexpr uint32_t kVertexSlot = 1;
inline constexpr uint32_t kGeometrySlot = 2;
inline constexpr uint32_t kComputeSlot = 3;
inline constexpr uint32_t kHullSlot = 4;

uint32_t OutputSlotOf(const SCShaderInfo* info) {
  if (!info) return kGeometrySlot;
  if (info->IsVertexStage()) return kVertexSlot;
  if (info->IsPS()) return kPixelSlot;
  if (info->IsCS()) return kComputeSlot;
  if (info->IsHS()) return kHullSlot;
  return kGeometrySlot;
}

// The copy shader's code field, inside the geometry record's embedded copy
// record (whose head reads as a compile output); null when the client's
// record is too small to hold it. The block follows this build's head in
// memory, not the client format's 2312 bytes.
void* CopyRecordCodeWord(SCCompileOutput* out) {
  static_assert(sizeof(SCCompileOutput) <= sizeof(ZelvanCopyVertexRecord::head));
  const ZelvanGeometryBlock* block = ZelvanBlockOf<ZelvanGeometryBlock>(out);
  if (!block) return nullptr;
  void* word = nullptr;
  std::memcpy(&word, block->copyRecord.head + offsetof(SCCompileOutput, code), sizeof(word));
  return word;
}

}  // namespace

void* SCHandle::AllocateShaderCode(std::size_t size, Compiler* compiler, int32_t codeFlag) {
  const uint32_t slot = OutputSlotOf(compiler->scShaderInfo);
  SCCompileOutput* out = GetOutputRecord(slot);
  void* word = nullptr;
  if (out) word = slot == kGeometrySlot && codeFlag == 0 ? CopyRecordCodeWord(out) : out->code;
  void* block = allocWithHandle ? allocWithHandle(compiler->client.userData, size, static_cast<void**>(word))
                                : compiler->client.alloc(compiler->client.userData, size);
  if (!block) compiler->Fail(kStatusOutOfMemory, 0xffffffffu);
  return block;
}

}  // namespace orv::sc
