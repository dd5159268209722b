// Function records: one per GLSL function a stage compiler translates (main
// and every user function it emits as an IL subroutine). Each stage has its
// own record class, made by the stage compiler's NewFunction; the classes
// differ in the IL program header they write and in a few extra lists. The
// translation fills the lists and words; a record only fixes their number,
// order, ownership and starting values. Symbols are referred to by pointer.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gl/compiler/functions/function_links.h"

namespace orv::SCL {

class GLSymbol;

// IL language word and the version word's parts of a program header.
inline constexpr uint32_t kIlLanguageWord = 1;
inline constexpr uint32_t kIlVersionMajor2 = 0x200;
inline constexpr uint32_t kIlShaderTypeShift = 16;

class GLFunction {
 public:
  GLFunction();
  virtual ~GLFunction();
  GLFunction(const GLFunction&) = delete;
  GLFunction& operator=(const GLFunction&) = delete;

  // Appends the two header words of the stage's IL program (language 1,
  // version with the shader type); the base record writes nothing.
  virtual void WriteProgramHeader(std::vector<uint32_t>& out) const;
  // Restarts both call positions and asks for the header again; the call
  // counts stay.
  virtual void ResetCallCounters();

  int32_t leadingWord = 0;
  std::string name;
  int32_t functionNumber = -1;
  int32_t word3 = 0;
  std::vector<uint32_t> body;                 // the function's emitted IL tokens
  std::vector<uint32_t> growable;             // growable word array
  std::vector<std::vector<uint32_t>> ownedRecords;
  std::set<int32_t> orderedSets[2];
  std::vector<uint32_t> lists[9];
  int32_t callWord = 0;
  int32_t callIndexA = 0;
  int32_t callCountA = 0;
  int32_t callIndexB = 0;
  int32_t callCountB = 0;
  int32_t trailingWords[3] = {-1, -1, -1};
  int32_t lastWord = 0;
  std::set<const GLSymbol*> symbolSet;
  uint8_t needsHeader = 1;
  // Basic type of the return value (0 void) and its temporary (null for void).
  int32_t returnKind = 0;
  GLSymbol* returnSymbol = nullptr;
  // Parameter symbols in order, recorded at the first definition.
  std::vector<GLSymbol*> parameters;
  // Calls made and samplers and images passed, for the call graph and
  // program assembly.
  FunctionLinks links;
};

// A stage's record: the IL shader type of its header and its extra lists.
template <uint32_t kShaderType, int kExtraLists>
class GLStageFunction : public GLFunction {
 public:
  static constexpr uint32_t kVersionWord = kIlVersionMajor2 | (kShaderType << kIlShaderTypeShift);

  void WriteProgramHeader(std::vector<uint32_t>& out) const override {
    out.push_back(kIlLanguageWord);
    out.push_back(kVersionWord);
  }

  std::vector<uint32_t> extraLists[kExtraLists > 0 ? kExtraLists : 1];
  static constexpr int kExtraListCount = kExtraLists;
};

class GLVertexFunction final : public GLStageFunction<0, 0> {};
class GLFragmentFunction final : public GLStageFunction<1, 2> {};
class GLGeometryFunction final : public GLStageFunction<2, 3> {};
class GLComputeFunction final : public GLStageFunction<3, 0> {};
class GLHullFunction final : public GLStageFunction<4, 3> {};
class GLDomainFunction final : public GLStageFunction<5, 3> {};

}  // namespace orv::SCL
