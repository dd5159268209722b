// The six stage compilers and the stage factory. Each stage class is a GL
// compiler with its stage's starting register counters, its built-in name
// map (built-in variable name to built-in code, one numbering 1 to 102
// across the stages) and its own function-record class, of which it makes
// the main function at construction.
//
// The tree translation (the visits that emit IL) is not part of these
// classes yet: until it is, a stage compiler walks the tree within the walk's
// nesting bound and emits no IL, so a compile reports exactly what the front
// end reports and leaves no program behind.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "gl/program/gl_function.h"

namespace orv::SCL {

struct BuiltInName {
  const char* name;
  int32_t code;
};

// The stage's built-in name table in insertion order (a name already present
// keeps its first code); empty for codes outside 0..5.
std::span<const BuiltInName> BuiltInNamesOfStage(int32_t stageCode);

class GLStageCompiler : public GLCompiler {
 public:
  using BuiltInNameMap = std::map<std::string, int32_t, std::less<>>;

  ~GLStageCompiler() override;

  // A new record of the stage's function class; null when out of memory.
  virtual GLFunction* NewFunction() = 0;
  BuiltInNameMap& BuiltInNames() { return builtInNames_; }
  const BuiltInNameMap& BuiltInNames() const { return builtInNames_; }
  // The built-in code of a name, 0 when the stage has none.
  int32_t BuiltInCode(std::string_view name) const;

  // Empties the symbol map, the operand stack, the per-function state and
  // the built-in name map (a kept compiler is cleared with it).
  virtual void ResetFunctionState();

  // No calls are recorded without the translation, so there is nothing to
  // resolve.
  bool FinishCallGraph() override { return true; }
  // Interface registers are given by the link, not built here.
  void AssignInterfaceRegisters(bool, int32_t) override {}

  // Stand-ins for the translation visits: they walk the children and emit
  // nothing. They go when the GL compiler's own visits exist.
  bool OnSymbol(glsl::TIntermSymbol* node) override;
  bool OnConstantUnion(glsl::TIntermConstantUnion* node) override;
  bool OnBinary(bool pre, glsl::TIntermBinary* node) override;
  bool OnUnary(bool pre, glsl::TIntermUnary* node) override;
  bool OnSelection(bool pre, glsl::TIntermSelection* node) override;
  bool OnAggregate(bool pre, glsl::TIntermAggregate* node) override;
  bool OnLoop(bool pre, glsl::TIntermLoop* node) override;
  bool OnBranch(bool pre, glsl::TIntermBranch* node) override;
  bool OnSwitch(glsl::TIntermSwitch* node) override;
  bool OnCase(glsl::TIntermCase* node) override;
  bool OnDefault(glsl::TIntermDefault* node) override;

  // The function record made at construction (current and main function).
  GLFunction* MainFunction() const { return mainFunction_.get(); }

 protected:
  GLStageCompiler(int32_t stage, int32_t nextInput, int32_t nextOutput);
  // Runs after the derived part exists: makes the main function record.
  void InstallMainFunction();

 private:
  // Walks a node's children without translating them.
  bool WalkChildren(glsl::TIntermNode* node);

  BuiltInNameMap builtInNames_;
  std::unique_ptr<GLFunction> mainFunction_;
};

class GLVertexCompiler final : public GLStageCompiler {
 public:
  GLVertexCompiler();
  GLFunction* NewFunction() override;
};

class GLGeometryCompiler final : public GLStageCompiler {
 public:
  GLGeometryCompiler();
  GLFunction* NewFunction() override;
  // The token vector of output stream `index`; null outside the streams.
  std::vector<uint32_t>* StreamTokens(int index);

  std::array<int32_t, kVertexStreams> streamWords{};

 private:
  std::array<std::vector<uint32_t>, kVertexStreams> streamTokens_;
};

class GLFragmentCompiler final : public GLStageCompiler {
 public:
  GLFragmentCompiler();
  GLFunction* NewFunction() override;

  std::vector<uint32_t> fragmentWords;
  int32_t fragmentWord = 0;
  std::array<int32_t, kVertexStreams> streamWords{};
};

class GLDomainCompiler final : public GLStageCompiler {
 public:
  GLDomainCompiler();
  GLFunction* NewFunction() override;
};

class GLHullCompiler final : public GLStageCompiler {
 public:
  GLHullCompiler();
  GLFunction* NewFunction() override;
};

class GLComputeCompiler final : public GLStageCompiler {
 public:
  GLComputeCompiler();
  GLFunction* NewFunction() override;
};

// A new compiler of stage code 0 vertex, 1 geometry, 2 fragment, 3 domain,
// 4 hull, 5 compute; null for any other code or when out of memory.
GLStageCompiler* CreateStageCompiler(int32_t stageCode);

}  // namespace orv::SCL
