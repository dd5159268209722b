// What the translation's link-time steps ask of the program linker: its
// message writer and flags, the implementation limits of the context that
// links, the pairwise checks of two declarations and the program-wide lists
// the steps fill. The program layer's linker implements it; the translation
// never sees that class, and tests hand in a fake.
//
// Contract: Report formats a catalogue diagnostic (null arguments read "")
// at its catalogue severity; an error clears the success flag. Fail reports
// an error of the linker's own and clears the flag too. Nothing here stops a
// link: callers test Succeeded() where the sequence says so.
//
// Members are only ever appended to this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gl/compiler/linkinfo/interface_info.h"
#include "gl/compiler/symbols/shared_lists.h"
#include "glsl/builtins/limits.h"
#include "glsl/tree/info_sink.h"

namespace orv::SCL {

class GLSymbol;

// Link error codes the steps set beside their diagnostics.
inline constexpr int32_t kLinkErrorConstantFile = 12;

// The program's uniform information records, in name order.
using UniformInfoList = std::vector<std::unique_ptr<ShUniformInfo>>;

class LinkServices {
 public:
  virtual ~LinkServices() = default;

  // ---- messages and flags
  virtual int Report(int number, const char* first = nullptr, const char* second = nullptr,
                     const char* third = nullptr) = 0;
  virtual void Fail(const std::string& text) = 0;
  virtual glsl::TMessageSink& Sink() = 0;
  virtual bool Succeeded() const = 0;
  virtual void ClearSuccess() = 0;
  virtual int32_t ErrorCode() const = 0;
  virtual void SetErrorCode(int32_t code) = 0;
  // The option word the stage checks are handed.
  virtual int32_t OptionWord() const = 0;
  // The limits of the context that links (one per context).
  virtual const glsl::ImplementationLimits& Limits() const = 0;

  // ---- pairwise checks of two declarations (a: earlier stage, b: later)
  // 0 irreconcilable, 1 a's array larger, 2 matched, 3 b's array larger.
  virtual int LinkStageVariables(GLSymbol& a, GLSymbol& b) = 0;
  // Diagnostic 277 (an error) and 276 (a warning) naming the symbol.
  virtual void ReportUsageMismatch(const GLSymbol& symbol, int32_t index) = 0;
  virtual void WarnUsageMismatch(const GLSymbol& symbol, int32_t index) = 0;
  virtual bool CheckQualifierMatch(const _ShInterfaceMemberInfo& member, const GLSymbol& symbol) = 0;
  virtual bool CheckInterpolationMatch(const GLSymbol& a, const GLSymbol& b) = 0;
  virtual bool CheckPrecisionMatch(const GLSymbol& a, const GLSymbol& b) = 0;
  virtual bool CompareMemberLists(GLSymbol& a, GLSymbol& b) = 0;
  virtual bool CompareUniformLists(SharedRef<RefCountedVecShStructElementInfo> listA,
                                   SharedRef<RefCountedVecShStructElementInfo> listB, bool ignoreNames,
                                   bool ignoreExtraValue, bool strict) = 0;

  // ---- the program's lists
  virtual UniformInfoList& UniformInfos() = 0;

  // ---- interface information (a linker without these lists collects
  // nothing)
  // While 0 no interface entries are collected.
  virtual int32_t InterfaceInfoOption() const { return 0; }
  // Entries carry registers in place of explicit locations.
  virtual int32_t RegisterLocationOption() const { return 0; }
  virtual InterfaceInfoList* InputInterfaceInfo() { return nullptr; }
  virtual InterfaceInfoList* OutputInterfaceInfo() { return nullptr; }
};

}  // namespace orv::SCL
