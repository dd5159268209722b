// The six stage compilers and the stage factory. Each stage class is a GL
// compiler with its stage's starting register counters, its built-in name
// map (built-in variable name to built-in code, one numbering 1 to 102
// across the stages) and its own function-record class, of which it makes
// the main function at construction.
//
// The symbol visit, the aggregate dispatch, the function prototypes and the
// stage hooks are these classes' own; the declarations and emitters they call
// belong to the translation and are reached through StageTranslation (see
// stage_translation.h for what a stage does while none is bound). With a
// translation bound, constants, operators and control flow are the GL
// compiler's own visits.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "gl/program/gl_function.h"
#include "gl/program/stage_translation.h"
#include "glsl/builtins/limits.h"

namespace orv::SCL {

class RefCountedVecInterfaceElementInfo;

struct BuiltInName {
  const char* name;
  int32_t code;
};

// The stage's built-in name table in insertion order (a name already present
// keeps its first code); empty for codes outside 0..5.
std::span<const BuiltInName> BuiltInNamesOfStage(int32_t stageCode);

// A stage's resource record: symbols with a value list each, and named values.
struct StageResourceRecord {
  std::vector<const GLSymbol*> symbols;
  std::vector<std::vector<int32_t>> values;  // per symbol
  std::map<std::string, int32_t> namedValues;
  bool Empty() const { return symbols.empty() && namedValues.empty(); }
};

class GLStageCompiler : public GLCompiler {
 public:
  using BuiltInNameMap = std::map<std::string, int32_t, std::less<>>;

  ~GLStageCompiler() override;

  // A new record of the stage's function class; null when out of memory.
  virtual GLFunction* NewFunction() = 0;
  // The ready flag: the stage compiled and its results stand.
  bool IsReady() const { return compileOk != 0; }
  BuiltInNameMap& BuiltInNames() { return builtInNames_; }
  const BuiltInNameMap& BuiltInNames() const { return builtInNames_; }
  // The built-in code of a name, 0 when the stage has none.
  int32_t BuiltInCode(std::string_view name) const;

  // Empties the symbol map, the operand stack, the per-function state and
  // the built-in name map (a kept compiler is cleared with it).
  virtual void ResetFunctionState();

  // No calls are recorded without the translation, so there is nothing to
  // resolve; with it the GL compiler's call graph runs.
  bool FinishCallGraph() override { return TranslatesOperators() ? BuildCallGraph() : true; }
  // The translator's view of this stage's records; "main(" is the main
  // record made at construction.
  FunctionView ViewFunction(GLFunction* function) override;
  GLFunction* AddFunctionRecord(const std::string& name) override;
  // The translation's view of the stage: built-in codes from the stage's
  // map, and the bindable-uniform limit (none for compute).
  int32_t BuiltInCodeOf(std::string_view name) const override { return BuiltInCode(name); }
  bool BindableLimitExceeded(int32_t counter) const override;
  // The function record's instruction body and literal declarations.
  std::vector<uint32_t>* FunctionTokens(GLFunction* function, FunctionStream which) override;

  // ---- the translation bound to this compiler (not owned; may be null)
  void SetTranslation(StageTranslation* translation) { translation_ = translation; }
  StageTranslation* Translation() const { return translation_; }
  bool TranslatesOperators() const { return translation_ != nullptr && translation_->TranslatesOperators(); }

  // Compile-information words the symbol visit and member records read.
  struct VisitWords {
    int32_t declaresInputs = 1;
    int32_t declaresOutputs = 1;
    int32_t flatColour = 0;         // smooth colour inputs become flat
    int32_t integerFlat = 0;        // non-flat integer varyings become flat
    int32_t attributesInTemps = 0;  // vertex attributes live in temporaries
    int32_t outputTemporaries = 0;  // block output offsets from temporaries
    int32_t outputIdentifier = 0;   // block output offsets relative to the first member
  };
  VisitWords visitWords;

  // ---- symbol visit (every stage; the declarations differ by the stage's table)
  bool OnSymbol(glsl::TIntermSymbol* node) override;
  // The symbolsById entry of a node id, null when there is none. A few
  // recent ids answer from the entry they found: map entries stay where
  // they are until the map is cleared, and ResetFunctionState forgets them
  // with it.
  std::pair<const int32_t, GLSymbol*>* KnownSymbolEntry(int32_t id) {
    KnownSlot& slot = knownSymbols_[static_cast<uint32_t>(id) % knownSymbols_.size()];
    if (slot.entry != nullptr && slot.id == id) return slot.entry;
    const auto found = symbolsById.find(id);
    if (found == symbolsById.end()) return nullptr;
    slot = KnownSlot{id, &*found};
    return slot.entry;
  }
  // Struct-element list and interface member records of a new struct or
  // block symbol; answers whether the struct-element list has an array member.
  bool BuildStructAndBlockInfo(glsl::TIntermSymbol& node, GLSymbol& symbol);
  // The interpolation class of a declaration (0 without a translation).
  InterpolationClass InterpolationOf(int32_t storage, int32_t interpolation);
  void SetInterpolation(GLSymbol& symbol, int32_t storage, int32_t interpolation);
  // Enters a declared interface symbol into inputSymbols (side true) or
  // outputSymbols; the fragment and geometry stages also file it by stream.
  // `node` is the declaring node: members of nameless blocks enter their
  // block through it.
  virtual GLSymbol* DeclareStageOutputs(bool inputSide, GLSymbol* symbol, const glsl::TIntermSymbol* node = nullptr);
  using GLCompiler::DeclareStageOutputs;  // the stage's output declarations keep their name
  // ---- the stage's resources as the translation records them: the vertex
  // stage's resource map (each symbol at its register of a table of
  // vertexResourceCount entries) and the resource record (symbols with a
  // value list each, and named values).
  std::map<std::string, const GLSymbol*> vertexResourceMap;
  int32_t vertexResourceCount = 0;
  // The vertex resources are the stage's vertex samplers (the only
  // resources of the vertex-sampler GL type the table gives its entries),
  // each at its vertex-sampler index; the count is the number of indexes
  // given out.
  void CollectVertexResources();
  StageResourceRecord resourceRecord;

  // ---- link state of the stage
  // Replaces the input remap (fragment stage first in a separable program)
  // or the output remap (last stage before rasterisation) at a boundary.
  std::map<int32_t, int32_t> boundaryRegisterRemap;
  // Uniform registers mapped to constant registers.
  std::map<int32_t, int32_t> uniformRegisterRemap;
  // Separable-program positions: no earlier stage, last before rasterisation.
  uint8_t noEarlierStage = 0;
  uint8_t lastBeforeRasterisation = 0;
  // The value the linker keeps for the fragment stage.
  int32_t fragmentStageValue = 0;
  // Output blocks whose members live in uniform registers, and the
  // identifier counter their members draw from.
  std::vector<GLSymbol*> outputBlocks;
  int32_t nextOutputIdentifier = 0;
  // Symbols the compute stage enters by name (constant-buffer built-ins).
  std::map<std::string, GLSymbol*> namedConstantSymbols;

  // ---- aggregate dispatch and function prototypes
  bool OnAggregate(bool pre, glsl::TIntermAggregate* node) override;
  // A function record for a prototype (one per name) with its return
  // temporary and parameters; subroutine prototypes also get a record.
  void DeclareFunctionPrototype(glsl::TIntermAggregate& node);
  // The parameters of the function being defined: visited, recorded at the
  // first definition, bound to the recorded symbols at later ones.
  void EmitParameterSequence(glsl::TIntermAggregate& node);
  void TraverseCallSequence(glsl::TIntermAggregate& node);
  // Set while a prototype's parameters are visited.
  uint8_t declaringPrototype = 0;
  glsl::TIntermNode* currentCallNode = nullptr;
  // A parameter of an implementation of a subroutine type: the first
  // implementation lists it (a sampler as a temporary holding its number),
  // later ones take the listed parameter's registers and give back the
  // temporaries the parameter took.
  void ShareSubroutineParameter(SubroutineType& type, bool first, size_t position, GLSymbol& symbol,
                                int32_t tempsBefore);
  // Silences the GLSL 1.30 deprecation warnings.
  uint8_t silenceDeprecation = 0;

  // Constants and operators are the GL compiler's own visits when the bound
  // translation says so; otherwise they only walk the children.
  // Interface declarations were made by the symbol visit and leave no
  // operand.
  bool OnConstantUnion(glsl::TIntermConstantUnion* node) override;
  bool OnBinary(bool pre, glsl::TIntermBinary* node) override;
  bool OnUnary(bool pre, glsl::TIntermUnary* node) override;
  // The control-flow visits: the GL compiler's own with a translation that
  // translates operators; otherwise they walk the children and emit nothing.
  bool OnSelection(bool pre, glsl::TIntermSelection* node) override;
  bool OnLoop(bool pre, glsl::TIntermLoop* node) override;
  bool OnBranch(bool pre, glsl::TIntermBranch* node) override;
  bool OnSwitch(glsl::TIntermSwitch* node) override;
  bool OnCase(glsl::TIntermCase* node) override;
  bool OnDefault(glsl::TIntermDefault* node) override;

  // The function record made at construction (current and main function).
  GLFunction* MainFunction() const { return mainFunction_.get(); }

  // ---- stage hooks called by the visits
  // The emit and end-primitive built-ins; `stream` is the stream operand of
  // the stream forms (null without one).
  virtual void EmitVertexOrCut(int32_t op, glsl::TIntermTyped* stream) {
    (void)op;
    (void)stream;
  }
  virtual void EmitBarrier() {}
  virtual void EmitGlobalWrite(glsl::TIntermAggregate& node) { WalkChildren(&node); }
  // globalread(address); false when the stage leaves it to the translation.
  virtual bool EmitGlobalRead(glsl::TIntermUnary& node) {
    (void)node;
    return false;
  }

  // ---- stage hooks of declaration and linking
  // Reports 49 when the bindable-uniform bytes pass the stage's limit.
  virtual void CheckBindableUniformLimit(uint32_t total);
  // Pairs this stage's inputs with the previous stage's outputs.
  virtual bool LinkWithPreviousStage(GLStageCompiler& previous);
  // True when the stage places the uniform itself (no constant register).
  virtual bool MapStageUniform(GLSymbol& symbol, int32_t nextConstantRegister);
  // The fixed interface registers of a first stage's built-in inputs.
  virtual bool MapFirstStageInputs() { return false; }
  virtual bool CheckTransformFeedbackStreams(int32_t multiStreamWord) {
    (void)multiStreamWord;
    return true;
  }
  virtual void DeclareStageHeader() {}
  virtual bool DeclareStageOutputRegisters() { return false; }
  virtual int32_t MapExtraStreamOutputs() { return 0; }

  // IL declarations written ahead of the instructions.
  std::vector<uint32_t> headerTokens;
  // Transform-feedback varyings of the program.
  std::vector<std::string> tfVaryingNames;
  // Output vertex streams of the chip (1 for the oldest families) and the
  // bindable-uniform limit per stage.
  int32_t vertexStreamCount = kVertexStreams;
  int32_t bindableUniformLimit = 15;
  // The limits of the context compiling the stage: a declaration that
  // cannot fit them is refused before anything is sized by its length.
  // Null: only the register file bounds declarations.
  const glsl::ImplementationLimits* limits = nullptr;
  // Cleared when a declaration met an invalid layout.
  uint8_t layoutValid = 1;
  int32_t highestInputRegister = -1;
  int32_t highestOutputRegister = -1;

 protected:
  GLStageCompiler(int32_t stage, int32_t nextInput, int32_t nextOutput);
  // Runs after the derived part exists: makes the main function record.
  void InstallMainFunction();

 protected:
  // Walks a node's children without translating them; the operand stack
  // keeps the depth it had.
  bool WalkChildren(glsl::TIntermNode* node);

 private:
  StageTranslation* translation_ = nullptr;
  struct KnownSlot {
    int32_t id = 0;
    std::pair<const int32_t, GLSymbol*>* entry = nullptr;
  };
  std::array<KnownSlot, 8> knownSymbols_{};
  std::vector<std::unique_ptr<GLFunction>> ownedFunctions_;
  BuiltInNameMap builtInNames_;
  std::unique_ptr<GLFunction> mainFunction_;
};

class GLVertexCompiler final : public GLStageCompiler {
 public:
  GLVertexCompiler();
  GLFunction* NewFunction() override;
  bool LinkWithPreviousStage(GLStageCompiler&) override { return true; }
  bool MapFirstStageInputs() override { return true; }
};

// Per-stream symbol lists of the fragment and geometry stages: one list per
// stream of the chip; a stream the chip lacks reads as an empty list.
class StreamLists {
 public:
  void Resize(int32_t streams) { lists_.resize(static_cast<size_t>(std::clamp(streams, 1, kVertexStreams))); }
  // The list of stream s; null outside the chip's streams.
  std::vector<GLSymbol*>* At(int32_t s) {
    return s >= 0 && static_cast<size_t>(s) < lists_.size() ? &lists_[static_cast<size_t>(s)] : nullptr;
  }
  const std::vector<GLSymbol*>& Of(int32_t s) const {
    static const std::vector<GLSymbol*> kEmpty;
    return s >= 0 && static_cast<size_t>(s) < lists_.size() ? lists_[static_cast<size_t>(s)] : kEmpty;
  }
  size_t Count() const { return lists_.size(); }
  // Files the symbol in its stream's list (every list when `everyStream`);
  // false when its stream is not one of the chip's.
  bool File(GLSymbol* symbol, int32_t stream, bool everyStream);

 private:
  std::vector<std::vector<GLSymbol*>> lists_ = std::vector<std::vector<GLSymbol*>>(kVertexStreams);
};

// Geometry layout as the stage layout record gives it.
struct GeometryLayout {
  std::array<int32_t, kVertexStreams> maxVertices = {0, 0, 0, 0};
  std::array<int32_t, kVertexStreams> outputTopology = {0, 0, 0, 0};
  int32_t inputTopology = 2;
  int32_t patchVertices = 0;
  int32_t invocations = 0;
};

class GLGeometryCompiler final : public GLStageCompiler {
 public:
  GLGeometryCompiler();
  GLFunction* NewFunction() override;
  GLSymbol* DeclareStageOutputs(bool inputSide, GLSymbol* symbol, const glsl::TIntermSymbol* node = nullptr) override;
  // The output declarations, per vertex stream, in place of the base's.
  void DeclareStageOutputs() override;
  void EmitVertexOrCut(int32_t op, glsl::TIntermTyped* stream) override;
  bool LinkWithPreviousStage(GLStageCompiler& previous) override;
  bool MapFirstStageInputs() override;
  bool CheckTransformFeedbackStreams(int32_t multiStreamWord) override;
  void DeclareStageHeader() override;
  bool DeclareStageOutputRegisters() override;
  // Streams 1 and up when the fragment stage reads stream 0 only (or none
  // follows): user outputs (every output with transform-feedback varyings)
  // take interface registers after stream 0's built-ins, built-in outputs
  // from 0, where their first register is not mapped yet. Answers how many
  // outputs were mapped.
  int32_t MapExtraStreamOutputs() override;
  // Declares the active members of the "gl_out" block for one stream.
  void DeclareOutputBlockMembers(std::vector<uint32_t>& tokens, GLSymbol& block, int32_t stream);
  // Each stream's output writes (from the outputs' stores into their
  // interface registers), written before every emit of that stream.
  void EmitOutputWrites(bool lastBeforeFragment);

  StreamLists streamSymbols;
  GeometryLayout layout;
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
  GLSymbol* DeclareStageOutputs(bool inputSide, GLSymbol* symbol, const glsl::TIntermSymbol* node = nullptr) override;
  bool LinkWithPreviousStage(GLStageCompiler& previous) override;
  bool MapFirstStageInputs() override;
  // globalwrite(address, value): the address moved into a temporary, the
  // value stored in global memory at it (21 for an address not int).
  void EmitGlobalWrite(glsl::TIntermAggregate& node) override;
  // globalread(address): the address moved into a temporary, the value read
  // from global memory at it into the node's result (21 for an address not
  // int).
  bool EmitGlobalRead(glsl::TIntermUnary& node) override;
  // The address (21 when not int) moved into a temporary; null when none
  // could be made.
  GLSymbol* MoveGlobalAddress(const GLOperand& address);
  // Global memory of `valueType` indexed by the moved address; no symbol
  // when a temporary could not be made.
  GLOperand GlobalMemoryAt(const GLSymbol& movedAddress, const SCLTypeDesc& valueType);
  // Several vertex streams declare their inputs per stream; otherwise the
  // translation's own declaration runs.
  void DeclareStageInputs() override;
  // True when the inputs were declared per stream.
  bool DeclareStreamInputs();
  void Reset() override;

  StreamLists streamSymbols;
  // Last word of the stage layout: the geometry stage writes several streams.
  int32_t multiStreamLayout = 0;
  // The fragment outputs as the translation binds them: name and two words.
  struct FragmentOutput {
    std::string name;
    int32_t first = 0;
    int32_t second = 0;
  };
  std::vector<FragmentOutput> fragmentOutputs;
  uint8_t perSample = 0;

  std::vector<uint32_t> fragmentWords;
  int32_t fragmentWord = 0;
  int32_t depthLayout = 0;
  std::array<int32_t, kVertexStreams> streamWords{};
};

// Tessellation layout as the stage layout record gives it: the control
// stage's vertex counts and the evaluation stage's primitive layout.
struct TessellationLayout {
  int32_t inputVertices = 3;
  int32_t outputVertices = 0;
  int32_t primitiveMode = 3;  // 0 triangles, 1 quads, 2 isolines, 3 not given
  int32_t spacing = 3;        // 0 equal, 1 fractional odd, 2 fractional even, 3 not given
  int32_t vertexOrder = 2;    // 0 clockwise, 1 counter-clockwise, 2 not given
  int32_t pointMode = 0;
};

// The tessellation header words (vertex counts, domain, partitioning,
// output primitive, largest level).
void WriteTessellationHeader(std::vector<uint32_t>& tokens, const TessellationLayout& layout);

class GLDomainCompiler final : public GLStageCompiler {
 public:
  GLDomainCompiler();
  GLFunction* NewFunction() override;
  // Patch inputs pair with the control stage's patch outputs from
  // interface register 6 (0-5 are the levels'); per-vertex inputs from 0.
  bool LinkWithPreviousStage(GLStageCompiler& previous) override;
  bool MapFirstStageInputs() override;
  // Control-point inputs two-dimensional, patch inputs and the domain
  // coordinate with a component mask.
  void DeclareStageInputs() override;

  TessellationLayout layout;
};

class GLHullCompiler final : public GLStageCompiler {
 public:
  GLHullCompiler();
  GLFunction* NewFunction() override;
  void EmitBarrier() override;
  bool LinkWithPreviousStage(GLStageCompiler& previous) override;
  bool MapFirstStageInputs() override;
  // As the last stage: the levels take interface registers 0-5 and the
  // patch outputs follow from 6.
  bool BuildOutputSemanticMap() override;
  // The header, then the inputs (control points two-dimensional).
  void DeclareStageInputs() override;
  // Per-vertex and patch outputs in place of the base's declarations.
  using GLStageCompiler::DeclareStageOutputs;
  void DeclareStageOutputs() override;
  bool DeclareStageOutputRegisters() override;

  TessellationLayout layout;
};

class GLComputeCompiler final : public GLStageCompiler {
 public:
  GLComputeCompiler();
  GLFunction* NewFunction() override;
  void CheckBindableUniformLimit(uint32_t) override {}
  void EmitBarrier() override;
  bool LinkWithPreviousStage(GLStageCompiler&) override { return false; }
  bool MapStageUniform(GLSymbol& symbol, int32_t nextConstantRegister) override;
  bool MapFirstStageInputs() override { return true; }
  void DeclareStageHeader() override;
};

// A new compiler of stage code 0 vertex, 1 geometry, 2 fragment, 3 domain,
// 4 hull, 5 compute; null for any other code or when out of memory.
GLStageCompiler* CreateStageCompiler(int32_t stageCode);

}  // namespace orv::SCL
