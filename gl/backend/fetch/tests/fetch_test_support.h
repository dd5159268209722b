// Helpers of the fetch-shader tests: attribute records as the request makes
// them, a built subroutine block read back word by word, and a walk of its
// code with the VLIW disassembler, which checks the hardware rules as it
// decodes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "analysis/container/hw_shader_records.h"
#include "analysis/vliw/disassembler.h"
#include "gl/backend/fetch/fetch_records.h"
#include "gl/backend/fetch/vliw_fetch_builders.h"

namespace orv::backend::test {

// A float attribute of `components` components, mapped, per vertex.
inline FetchAttribute FloatAttribute(uint32_t components, uint32_t buffer = 0, uint32_t slot = 0,
                                     uint32_t offset = 0, uint32_t divisor = 0) {
  static constexpr uint32_t kTypes[] = {0, 1, 2, 3};
  static constexpr uint32_t kSelects[4][4] = {{0, 4, 4, 5}, {0, 1, 4, 5}, {0, 1, 2, 5}, {0, 1, 2, 3}};
  FetchAttribute a{};
  a.elementType = kTypes[components - 1];
  std::memcpy(a.select, kSelects[components - 1], sizeof a.select);
  for (uint32_t& one : a.ones) one = 1;
  a.signRepresentation = 2;
  a.bufferIndex = buffer;
  a.slot = slot;
  a.offset = offset;
  a.divisor = divisor;
  a.mapped = 1;
  a.stride = 16;
  return a;
}

inline uint32_t LoadU32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// A subroutine block built for one generation.
struct Built {
  int ok = 0;
  std::vector<uint8_t> bytes;
  HwShaderInfo info{};

  uint32_t Record(uint32_t record, uint32_t word) const { return LoadU32(bytes.data() + record * 28 + word * 4); }
  const uint8_t* Code() const { return bytes.data() + Record(0, 5) * 28; }
  uint32_t CodeBytes() const { return Record(0, 6); }
  uint32_t CodeWord(uint32_t byteOffset) const { return LoadU32(Code() + byteOffset); }
  // CF word pairs up to and including the return.
  std::vector<std::pair<uint32_t, uint32_t>> Cf() const {
    std::vector<std::pair<uint32_t, uint32_t>> cf;
    for (uint32_t at = 0; at + 8 <= CodeBytes(); at += 8) {
      cf.emplace_back(CodeWord(at), CodeWord(at + 4));
      if (cf.back().second == 0x8A000000u || cf.back().second == 0x85000000u) break;
    }
    return cf;
  }
};

inline Built Build(int generation, const std::vector<FetchAttribute>& attributes,
                   const VliwFetchOptions* options = nullptr) {
  static const VliwFetchOptions kPlain{};
  Built b;
  b.info.Init();
  const FetchShaderRequest request{generation, 0, nullptr, options != nullptr ? options : &kPlain};
  void* block = nullptr;
  uint32_t size = 0;
  const auto count = static_cast<uint32_t>(attributes.size());
  b.ok = generation <= 2 ? BuildTovanFetchSubroutine(request, count, attributes.data(), &block, &size, b.info)
                         : BuildVexanFetchSubroutine(request, count, attributes.data(), &block, &size);
  if (b.ok == 1) {
    b.bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    FreeVliwFetchSubroutine(block);
  }
  b.info.Release();
  return b;
}

inline DisasmTarget TargetOf(int generation) {
  static constexpr DisasmTarget kTargets[] = {DisasmTarget::TovanA, DisasmTarget::TovanB, DisasmTarget::UlvanA,
                                              DisasmTarget::Vexan, DisasmTarget::Wyran};
  return kTargets[generation];
}

// Walks a subroutine from its first CF word to its return.
class SubroutineWalk : public vliw::TovanDisassembler {
 public:
  std::string text;

  bool Walk(const uint8_t* code, uint32_t size, DisasmTarget target) {
    static const vliw::OutputCallback kSink{&SubroutineWalk::Collect};
    SetTarget(target);
    SetStage(vliw::kStageVertex);
    SetOutput(&kSink, this);
    ResetWalk();
    code_ = code;
    size_ = size;
    bool ok = true;
    returnSeen_ = false;
    while (ok && !returnSeen_ && !eopSeen_) ok = HandleNextCf();
    return ok && returnSeen_ && !HasError();
  }

 private:
  static int Collect(void* user, const char*, const char* line, void*) {
    static_cast<SubroutineWalk*>(user)->text += line;
    return 0;
  }
};

// Decodes the code of a block; the text never reports an error.
inline ::testing::AssertionResult DecodesCleanly(const Built& b, int generation) {
  SubroutineWalk walk;
  const bool ok = walk.Walk(b.Code(), b.CodeBytes(), TargetOf(generation));
  if (ok && walk.text.find("rror") == std::string::npos && walk.text.find("ERROR") == std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "generation " << generation << ":\n" << walk.text;
}

}  // namespace orv::backend::test
