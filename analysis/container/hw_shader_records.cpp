/*
 * Sets up and frees shader records on three levels: each Init runs the level below first, each
 * Release runs it last. Init overwrites pointers without freeing them, so a filled record needs
 * Release first.
 */
#include "analysis/container/hw_shader_records.h"

#include "analysis/os/memory.h"

#include <algorithm>
#include <iterator>

namespace orv {
namespace {

constexpr std::uint32_t kMinusOneWords[] = {10, 11, 62, 70, 71, 72, 73};
constexpr int kHeapTag = 1;

template <typename T>
void FreeOwned(T*& pointer) {
  // The caller's pointer is nulled so that a second Release cannot free the same buffer again.
  os::MemFree(kHeapTag, pointer);
  pointer = nullptr;
}

}  // namespace

void HwShaderInfo::Init() {
  std::fill(std::begin(words), std::end(words), 0u);
  // Has to follow the zero fill, which would wipe these values.
  for (std::uint32_t w : kMinusOneWords) words[w] = 0xFFFFFFFFu;
  extraWords = nullptr;
  blocks[0] = nullptr;
  blocks[1] = nullptr;
  std::fill(std::begin(tail), std::end(tail), 0u);
}

void HwShaderInfo::Release() {
  FreeOwned(extraWords);
  // Cleared with its array, so the record no longer announces extra words.
  words[kWordExtraCount] = 0;
  FreeOwned(blocks[0]);
  FreeOwned(blocks[1]);
}

void ProgramShaderInfo::Init() {
  HwShaderInfo::Init();
  std::fill(std::begin(programHead), std::end(programHead), 0u);
  std::fill(std::begin(tables), std::end(tables), nullptr);
  std::fill(std::begin(programTail), std::end(programTail), 0u);
}

void ProgramShaderInfo::Release() {
  for (std::uint32_t*& table : tables) FreeOwned(table);
  HwShaderInfo::Release();
}

void HwShaderOutput::Init() {
  ProgramShaderInfo::Init();
  codeSize = 0;
  code = nullptr;
  ilSize = 0;
  il = nullptr;
}

void HwShaderOutput::Release() {
  FreeOwned(code);
  codeSize = 0;
  FreeOwned(il);
  ilSize = 0;
  ProgramShaderInfo::Release();
}

}  // namespace orv
