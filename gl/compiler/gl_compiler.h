// The GL compiler object: translates the GLSL tree of one shader stage into
// IL and keeps, after the translation, what linking and program assembly
// need. It is the front end's compiler handle and walks the tree as the
// front end's traverser; each stage derives its own class from it.
//
// Lifecycle: construct (stage class), SetCompileOptions, the front end's
// parse, Compile (walk + call graph), then linking; Reset readies a cached
// object for another link and keeps the compile's results.
//
// The walk runs on a stack of its own (kWalkStackBytes) and nests at most
// kMaxWalkNesting child translations; deeper trees fail the compile with a
// message instead of exhausting the stack. Popping an empty operand stack
// while the compile is still good is an internal error (diagnostic 17).
//
// Symbols, function records, the linker and the loop analyser come with
// their own classes; here they are held by pointer only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gl/compiler/functions/function_links.h"
#include "gl/compiler/functions/subroutines.h"
#include "gl/compiler/operand.h"
#include "gl/compiler/type_desc.h"
#include "glsl/tree/handles.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/intermediate.h"

namespace orv::glsl {
class TSymbolStack;
class TIntermSymbol;
class TVariable;
}

namespace orv::il {
struct IlInstruction;
}

namespace orv::SCL {

class GLFunction;
class GLSymbol;
class GLStructSymbol;
class RefCountedVecShStructElementInfo;
class GLLinker;

// Stage codes of the constructor.
enum GLStage : int32_t {
  kStageVertex = 0,
  kStageGeometry = 1,
  kStageFragment = 2,
  kStageTessEvaluation = 3,
  kStageTessControl = 4,
  kStageCompute = 5,
};

// Catalogue ids the object reports itself.
inline constexpr int kDiagUnexpectedOperator = 17;

inline constexpr int kVertexStreams = 4;
inline constexpr int kInternalSubroutines = 18;
inline constexpr int32_t kRegistersPerBuffer = 4096;
// Register fields of IL operand tokens are 16 bits wide.
inline constexpr int64_t kMaxRegisterNumber = 0xFFFF;

// The token streams of a function record the translator writes.
enum class FunctionStream { kInstructions, kLiteralDeclarations };

struct UniformPosition {
  int32_t buffer = 0;
  int32_t byteOffset = 0;
  int32_t memberWord = 0;
  int32_t kind = 0;
};

// The seven register and resource maps filled while linking.
struct SymbolMapSet {
  std::map<int32_t, int32_t> inputRegisterMap;
  std::map<int32_t, int32_t> outputRegisterMap;
  std::map<int32_t, int32_t> patchRegisterMap;
  std::map<int32_t, int32_t> resourceMap;
  std::map<int32_t, int32_t> uavMap;
  std::map<int32_t, UniformPosition> uniformPositions;
  std::map<int32_t, int32_t> locationMap;

  void Clear();
};

struct CallGraph {
  std::map<std::string, GLFunction*> byName;
  std::vector<GLFunction*> callOrder;
  std::vector<GLFunction*> work;

  // Erases the map and frees both vectors.
  void Release();
};

// Name-to-symbol tables of the stage interface and resources.
struct SymbolTables {
  std::map<std::string, GLSymbol*> inputSymbols;
  std::map<std::string, GLSymbol*> outputSymbols;
  std::map<std::string, GLSymbol*> samplerSymbols;
  std::map<std::string, GLSymbol*> uniformSymbols;
  std::map<std::string, GLSymbol*> imageSymbols;
  std::vector<GLSymbol*> symbolList;
  std::vector<GLSymbol*> indexedTempSymbols;
  std::vector<GLSymbol*> vertexSamplerSymbols;
  std::vector<std::string> blockMemberNames;
  // Members of the shared and std140 anonymous uniform blocks, by name.
  std::map<std::string, GLSymbol*> uniformBlockMap;
  // The shader's subroutine types, implementations and uniforms.
  SubroutineRecord subroutineRecord;
};

// Link options as copied from the linker.
struct GLLinkOptions {
  int32_t constantMode = 1;
  std::array<int32_t, kVertexStreams> maxStreamVertices = {0, 0, 0, 0};
  int32_t primitiveWord = 0;
  int32_t inputControlPoints = 3;
  int32_t outputControlPoints = 0;
  std::array<float, 6> floatWords = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  std::array<int32_t, 2> wordsThree = {3, 3};
  int32_t wordTwo = 2;
  int32_t wordZero = 0;
};

class GLCompiler : public glsl::TCompiler, public glsl::TIntermTraverser {
 public:
  // Deepest nesting of child translations one walk allows.
  static constexpr int kMaxWalkNesting = 4096;
  // Stack the walk runs on (reserved, committed as used).
  static constexpr size_t kWalkStackBytes = size_t{256} << 20;

  explicit GLCompiler(int32_t stage);
  ~GLCompiler() override;

  // ---- lifecycle
  glsl::TMessageSink* GetInfoSink() { return infoSink; }
  // Translates the tree (null allowed) and builds the call graph; the final
  // compileOk.
  bool Compile(glsl::TIntermNode* root, glsl::TSymbolStack& table) override;
  uint8_t GetCompileResult() const { return compileSucceeded; }
  uint8_t HandleFlagByte() const override { return GetCompileResult(); }
  // Per-link reset: keeps records, symbols, counters and the info log.
  void Reset() override;
  void ClearSymbolMaps() { symbolMaps.Clear(); }

  // ---- stage operations whose base behaviour is fixed here
  virtual bool FinishCallGraph() = 0;
  virtual bool CheckOutputs() { return true; }
  // Inputs (side true) of the fragment stage and outputs (side false) of
  // every other stage are assigned; the other two cases do nothing.
  virtual bool AssignInterfaceForSide(bool side);
  // Packs the interface symbols of one side into its register map (or, in
  // location mode, into locationMap from 64); always true.
  virtual void AssignInterfaceRegisters(bool side, int32_t mode);
  virtual bool AssignInputsForSide() { return AssignInterfaceForSide(true); }
  virtual bool AssignOutputsForSide() { return AssignInterfaceForSide(false); }
  virtual void AssignInputs() { AssignInterfaceRegisters(true, 0); }
  virtual void AssignOutputs() { AssignInterfaceRegisters(false, 0); }

  // ---- function records (their class belongs to the stage layer)
  // The stream of a record; null when the stage keeps none (emission into
  // it then fails the compile).
  virtual std::vector<uint32_t>* FunctionTokens(GLFunction*, FunctionStream) { return nullptr; }
  // The record's own reset (argument cursors, specialisation); Reset runs it
  // on every record.
  virtual void ResetFunctionRecord(GLFunction*) {}

  // ---- temporaries and literals (registers are never given back)
  // First register of a new run of RegisterCount x arraySize temporaries.
  // Fails the compile when the run would pass the 16-bit register field.
  int32_t AllocateTempRegisters(const SCLTypeDesc& desc);
  GLSymbol* NewTempSymbol(const SCLTypeDesc& desc);
  // Note the order: shape first.
  GLSymbol* NewTempOfKind(int32_t shape, int32_t basicKind);
  GLSymbol* CreateTempSymbol(SCLTypeDesc desc, int32_t basicKind);
  // Float temporaries naming an existing register; they take no registers.
  GLSymbol* NewTempAtRegister(int32_t shape, int32_t registerNumber);
  // A fresh plain symbol for a temporary or literal: a record an earlier
  // unrolled round gave back when there is one; null when memory runs out.
  GLSymbol* TakePlainSymbol();
  // Symbols that can keep a pointer to another: a round gives nothing back
  // when this changed during it.
  size_t SymbolHolderCount() const;
  // The end of a later unrolled round: the plain temporaries and literals it
  // made that nothing kept leave `symbols` (their entries become null) and
  // serve the next round.
  void GiveBackRoundSymbols(size_t roundStart);
  GLSymbol* NewTempFromDescAtRegister(const SCLTypeDesc& desc, int32_t registerNumber);
  // A temporary of the node's type, pushed as a full-register operand.
  void DeclareFromType(const glsl::TIntermTyped* node);
  // Each call declares a new literal (dcl_literal in the current function),
  // even for values already declared.
  GLSymbol* NewLiteralSymbol(uint32_t x, uint32_t y, uint32_t z, uint32_t w);
  GLSymbol* NewFloatLiteralSymbol(uint32_t x, uint32_t y, uint32_t z, uint32_t w);
  GLSymbol* NewDoubleLiteralSymbol(double d0, double d1);
  GLSymbol* NewDoubleOneLiteral() { return NewDoubleLiteralSymbol(1.0, 0.0); }
  // Raw bits low word first, or the emulation's exponent/mantissa pairs.
  void WriteDoubleLiteralWords(std::vector<uint32_t>& out, double d0, double d1) const;
  // Adds the current function (its position in `functions`) to the symbol's
  // set of using functions; nothing outside a function.
  void NoteUsingFunction(GLSymbol& symbol) const;
  // The current function's position in `functions` (the key of use sets and
  // per-function element extents); -1 outside a function.
  int32_t CurrentFunctionKey() const { return FunctionKey(currentFunction); }
  int32_t FunctionKey(const GLFunction* f) const;
  // Patches the mode bits of the ffb opcode token written at `tokenPosition`
  // of the current function; a position that is no ffb token changes nothing.
  void SetLastFfbMode(size_t tokenPosition, uint32_t mode);

  // ---- IL instruction writer
  // Writes expansion step `step` of one instruction into `stream` and answers
  // where its opcode token went (kNoInstruction when nothing was written).
  // The destination is not built with noDestination and stays at its own
  // register with keepDestination. At most kMaxWriterSources sources.
  static constexpr int kMaxWriterSources = 4;
  size_t WriteILInstruction(std::vector<uint32_t>& stream, const il::IlInstruction& record,
                            const GLOperand& destination, const GLOperand* sources, int count, int32_t step,
                            bool noDestination, bool keepDestination);
  // A double opcode while the shader asked for double emulation.
  bool IsEmulatedDoubleOp(uint32_t opcode) const;
  void ExpandEmulatedDoubleOp(std::vector<uint32_t>& stream, const GLOperand* sources,
                              const GLOperand& destination, int32_t step, uint32_t opcode);
  // The emulation subroutine of `slot`, made in its own function record on
  // first use from the operands of that use; null (and the compile failed)
  // when the slot has no body or the stage keeps no records.
  GLFunction* GetEmulationSubroutine(int32_t slot, const GLOperand& destination, const GLOperand* sources,
                                     int count);
  // Division and square root of emulated doubles.
  static void EmitEmulatedDivBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitEmulatedSqrtBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  // The other bodies: conversions between IEEE doubles, floats and the
  // emulated form (A double to float, B float to double, C frexp), then the
  // arithmetic and comparisons.
  static void EmitEmulatedConvertOutputBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitEmulatedConvertInputBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitDoubleEmulationA(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitDoubleEmulationB(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitDoubleEmulationC(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitEmulatedRcpBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitEmulatedRsqBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitEmulatedFracBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitEmulatedLdexpBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitEmulatedAddBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitEmulatedMulBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitEmulatedLtBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitEmulatedGeBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitEmulatedEqBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);
  static void EmitEmulatedNeBody(GLCompiler& compiler, const GLOperand* parameters, const GLOperand& result);

  // ---- variables, uniforms and the stage interface (variables/)
  using SymbolMap = std::map<std::string, GLSymbol*>;
  // Stage operations: the built-in code of a name (0 for user variables),
  // the bindable-uniform limit check on the new counter, the linker's pair
  // check of two declarations (0 irreconcilable, 3 the new one replaces the
  // old, else the old stays) and its initializer comparison.
  virtual int32_t BuiltInCodeOf(std::string_view) const { return 0; }
  virtual bool BindableLimitExceeded(int32_t) const { return false; }
  virtual int32_t LinkStageVariables(const GLSymbol& old, const GLSymbol& fresh) const;
  virtual bool InitializersMatch(const GLSymbol& old, const GLSymbol& fresh) const;

  int32_t AllocateInputRegisters(GLSymbol& symbol, const glsl::TType& type, bool perVertex);
  int32_t AllocateIndexedTempRegisters(SCLTypeDesc desc);
  void AppendInputDecl(std::vector<uint32_t>& tokens, uint32_t w1, uint32_t w2);
  void AppendDeclTokens(std::vector<uint32_t>& tokens, uint32_t w1, uint32_t w2, uint32_t w3);
  void AppendPatchInputDecl(std::vector<uint32_t>& tokens, uint32_t w1, uint32_t w2, uint32_t w3);
  void AppendOutputDecl(std::vector<uint32_t>& tokens, uint32_t w1, uint32_t w2);
  void AppendOutputDeclWithMask(std::vector<uint32_t>& tokens, uint32_t w1, uint32_t w2, uint32_t w3);
  void MapPatchRegisters(const SymbolMap& symbolMap, std::map<int32_t, int32_t>& registerMap,
                         std::map<int32_t, int32_t>& copyMap) const;
  bool ConvertsDoubleInputs() const;
  void ZeroFillOperandComponents(GLOperand& operand) const;

  // Enters an interface variable (or any symbol into another map); answers
  // the symbol that stands in the map: the symbol or its block.
  virtual GLSymbol* DeclareInterfaceSymbol(SymbolMap& map, GLSymbol*& symbol, const glsl::TIntermSymbol* node);
  virtual void DeclareStageOutputs();
  virtual void DeclareBlockOutputs(std::vector<uint32_t>& tokens, GLStructSymbol& block);
  virtual bool BuildOutputSemanticMap();
  virtual void DeclareStageInputs();
  virtual void DeclareBlockInputs(std::vector<uint32_t>& tokens, GLStructSymbol& block);
  // ---- output write-back (variables/output_writeback.cpp): moves from
  // each output's backing store into its output registers, appended to
  // mainEpilogueTokens; lastVertexStage: the last stage before rasterisation.
  virtual void WriteBackOutputs(bool lastVertexStage);
  void WriteBackOutput(std::vector<uint32_t>& tokens, GLSymbol& symbol, const std::map<int32_t, int32_t>& map,
                       bool lastVertexStage);
  void WriteBackStructElements(std::vector<uint32_t>& tokens, int32_t source, int32_t destination,
                               const RefCountedVecShStructElementInfo* elements, bool invariant,
                               bool lastVertexStage, bool indexedSource = false);
  // What the output move reads: the source, or the unpacked double.
  GLOperand PrepareOutputSource(std::vector<uint32_t>& tokens, const GLOperand& source, bool lastVertexStage);
  // Opens if_logicalnz on the stage's component of the inside-SSO-TF marker.
  void EmitInsideSsoTfTest(std::vector<uint32_t>& tokens, bool remap);
  struct WriteBackSide {
    int32_t reg = -1;
    int32_t kind = 7;  // temporary
    int32_t indexedArray = 0;
    uint32_t selection = 0;
  };
  void WriteBackMove(std::vector<uint32_t>& tokens, uint32_t opcode, const SCLTypeDesc& desc,
                     const WriteBackSide& destination, const WriteBackSide& source, bool lastVertexStage);
  // ---- resource declarations of the assembled program
  // (variables/resource_declarations.cpp), numbered through resourceMap.
  void DeclareSamplerResources();
  void DeclareResource(std::vector<uint32_t>& tokens, const GLSymbol& symbol, int32_t resource);
  void DeclareIndexedTempArrays();
  void CheckDeprecatedQualifier(const std::string& name, int32_t qualifier);
  void ReportDeprecated(int32_t version, const char* old, const char* suggestion);

  void DeclareUniform(GLSymbol* symbol, const glsl::TIntermSymbol* node);
  void DeclareBindableUniform(GLSymbol* symbol, const glsl::TIntermSymbol* node);
  void DeclareArrayBuffer(GLSymbol* symbol, const glsl::TType& type, bool hasOpaqueMember);
  // Reconciles a second declaration with the first; `symbol` becomes the
  // survivor. The loser is retired, never freed while anything may hold it.
  void MergeSymbolDeclaration(SymbolMap& map, GLSymbol*& symbol, const glsl::TIntermSymbol* node);
  GLOperand GetBuiltinUniformOperand(const std::string& name, int32_t basicKind, glsl::TType type);
  void RegisterStructOpaqueMembers(const glsl::TTypeList& members, GLSymbol* symbol, int32_t active);

  void AssignSymbolRegisters(GLSymbol* symbol, bool indexed);
  void DeclareParameter(GLSymbol* symbol, const glsl::TIntermSymbol* node, int32_t qualifier);
  void DeclareParameterOpaqueMembers(const glsl::TTypeList& members, GLSymbol* symbol);
  void RegisterIndexedStructMembers(const glsl::TTypeList& members, const std::string& prefix);
  // Index in `symbols` of the first symbol equal to this one (name, shape,
  // size, registers, array-ness, using functions); -1 when none.
  int32_t FindMatchingSymbol(const GLSymbol& symbol);
  void AssignStructElementRegisters(GLSymbol* symbol);
  // Gives an output (or a block member through its symbol) the store of
  // temporaries its writes go to; members of one declared block share
  // `sharedBlock`'s indexed array.
  // A member of a user-declared interface block entered through its block
  // symbol (made on first use, named after the block variable).
  GLSymbol* EnterBlockMember(SymbolMap& map, GLSymbol& symbol, const glsl::TVariable& declaring,
                             const glsl::TIntermSymbol& node, bool inputSide, bool backed);
  void GiveBackingStore(GLSymbol& symbol, bool isArray, int32_t builtInCode, GLSymbol* sharedBlock);
  void NoteUsingFunctionIn(std::map<int32_t, int32_t>& functionSet) const {
    // A symbol read again in the function whose position is known and which
    // its set already names first: no call and no search.
    if (currentFunction != nullptr && usingFunction_ == currentFunction && usingFunctionList_ == functions.data() &&
        usingFunctionCount_ == functions.size() && functions[usingFunctionIndex_] == currentFunction &&
        !functionSet.empty()) {
      if (const auto first = functionSet.begin(); first->first == static_cast<int32_t>(usingFunctionIndex_)) {
        first->second = 1;
        return;
      }
    }
    NoteUsingFunctionSearch(functionSet);
  }
  // The current function record's map of input registers (a stage keeps it
  // in its function records).
  virtual void NoteFunctionInputRegister(GLFunction*, int32_t, GLSymbol*) {}
  bool UsesConstantBuffers() const;
  // First register of the symbol's run in the constant file, with marker.
  int32_t TakeConstantRegisters(GLSymbol& symbol, int32_t marker);
  // First number of a run of registers x arraySize from counter.
  int32_t TakeCounted(int32_t& counter, const SCLTypeDesc& desc, const std::string& name);
  // Points every map and list naming loser at survivor; loser stays owned.
  void RetireSymbol(GLSymbol* loser, GLSymbol* survivor);
  // Appends a symbol the compiler owns from now on (once, however often
  // it is handed over).
  void AdoptSymbol(GLSymbol* symbol);
  // The sampler (image false) or image numbering of a function record.
  int32_t& FunctionOpaqueNumber(GLFunction* function, bool image);

  // Compile-information words the translator reads.
  struct TranslatorFlags {
    int32_t oneArrayPerVariable = 0;
    int32_t plainTemporaries = 0;
    int32_t locationOutputs = 0;
    int32_t warningOptions = 0;
    int32_t deprecationOff = 0;
    int32_t outputInterfaceReport = 0;
    int32_t inputInterfaceReport = 0;
    int32_t nativeDoubles = 0;
    int32_t fragmentMaskFetch = 0;
    int32_t fragmentMaskBase = 0;
    // Buffer fetches rearranged by their descriptor; multisample images
    // accepted; atomic counters in the global data share; media instructions.
    int32_t bufferSwizzle = 0;
    int32_t multisampleImages = 0;
    int32_t gdsCounters = 0;
    int32_t mediaInstructions = 0;
    // pow answers 0 in each component whose base is at or below 0;
    // ftransform multiplies by the untransposed projection matrix instead
    // of the transposed one.
    int32_t powGuard = 0;
    int32_t untransposedProjection = 0;
    // Outputs kept although the next stage does not read them: names,
    // "name[..." elements or "block.member" members.
    std::vector<std::string> keptOutputs;
    // Fragment stage: the qualifier check of a front colour pair is left out.
    int32_t colourCheckSkip = 0;
  } translatorFlags;

  // ---- expressions (expressions/): the visits of constants and operators
  bool OnConstantUnion(glsl::TIntermConstantUnion* node) override;
  bool OnBinary(bool pre, glsl::TIntermBinary* node) override;
  bool OnUnary(bool pre, glsl::TIntermUnary* node) override;
  // The one-instruction built-ins of float and integer operands; false for
  // the codes other emitters own.
  bool EmitUnaryBuiltIn(glsl::TIntermUnary* node);
  // Bit, half and media built-ins (false for other operators); the native
  // double rcp, rsq, sqrt, fract, abs, sign and floor (false for others).
  bool EmitPlainBuiltIn(glsl::TIntermUnary* node);
  bool EmitDoubleBuiltIn(glsl::TIntermUnary* node);
  // interpolateAtCentroid (unary), interpolateAtSample and
  // interpolateAtOffset (aggregates): one eval instruction of a fragment
  // input read in place.
  void EmitInterpolateAt(glsl::TIntermTyped* node, int32_t op);
  void EmitInterpolateAtAggregate(glsl::TIntermAggregate* node) { EmitInterpolateAt(node, node->GetOp()); }
  void WriteConstantLiterals(const struct ConstantWriter& values, const glsl::TTypeList& list, int32_t& regOffset,
                             int32_t& compOffset, GLSymbol& symbol, std::vector<uint32_t>& stream);
  void TraverseLeftOperand(glsl::TIntermBinary* node);
  void TraverseRightOperand(glsl::TIntermBinary* node);
  void PushNodeResultTemp(const glsl::TIntermTyped* node);
  // A fresh temporary of the node's type as a full-register operand.
  GLOperand NewResultTemp(const glsl::TIntermTyped* node);
  // The symbol's full-register operand (no components without a register).
  GLOperand WholeOperand(GLSymbol* symbol) const;
  void EmitBinaryOperator(glsl::TIntermBinary* node);
  void CheckBitwiseOperandTypes(int32_t left, int32_t right);
  void MarkAggregateOperandsUsed();
  void CheckUniformAssignment(glsl::TIntermBinary* node);
  void DuplicateTopOperand();
  // Toggles negate-all on the k-th operand from the top (1 = top).
  void NegateStackOperand(int k);
  void EmitIntegerDivide(glsl::TIntermBinary* node, bool remainder);
  void EmitModifiedIntegerAssign(glsl::TIntermBinary* node);
  void EmitLogicalAnd(glsl::TIntermBinary* node);
  void EmitLogicalOr(glsl::TIntermBinary* node);
  // Copies the matrix on top of the stack transposed into a temporary when
  // it is row-major.
  void RowMajorFixUp(glsl::TIntermTyped* child);
  // mov of source (top) register i component j into destination column k
  // component m.
  void MoveMatrixElement(const GLOperand& destination, int32_t i, int32_t j, int32_t k, int32_t m);
  void EmitMatrixTimesVector();
  void EmitVectorTimesMatrix();
  void EmitMatrixTimesMatrix();
  void EmitMatrixTimesVector(glsl::TIntermBinary*) { EmitMatrixTimesVector(); }
  void EmitVectorTimesMatrix(glsl::TIntermBinary*) { EmitVectorTimesMatrix(); }
  void EmitMatrixTimesMatrix(glsl::TIntermBinary*) { EmitMatrixTimesMatrix(); }
  void EmitComponentReduction(uint32_t opcode);
  // Stack [B, A, D]: D = A relation B, folded to one value with wholeValue.
  void EmitComparison(glsl::TIntermTyped* node, int32_t relation, bool wholeValue);
  void EmitComparisonOnStack(int32_t relation, bool wholeValue);
  bool OnSwizzle(glsl::TIntermBinary* node);
  bool OnIndexDirect(glsl::TIntermBinary* node);
  void IndexArrayOrMatrixDirect(glsl::TIntermBinary* node, int32_t c);
  void IndexFunctionArrayDirect(int32_t c);
  // Dimensions, sizes and used indexes of a constant index into an array
  // of two dimensions (a[c] and a[i][c]).
  void RecordArrayOfArraysIndex(glsl::TIntermBinary* node, int32_t c);
  // A run-time element of a subroutine-uniform array: the index code moves
  // in front of the call's index move, which then reads the index.
  void IndexFunctionArrayIndirect(glsl::TIntermBinary* node);
  // A sampler array that is a parameter of a subroutine implementation
  // holds the number passed at run time: it is added to the element offset
  // in `offsetRegister`, which is answered.
  int32_t AddPassedSamplerNumber(const GLSymbol& array, int32_t offsetRegister);
  // An element of an array of uniform blocks picked at run time: element 0
  // with the element number in its outer index register.
  void IndexBlockArrayIndirect(glsl::TIntermBinary* node, const GLOperand& base);
  // The value of a run-time index (the right operand of `node`) in a chain
  // of its own; false, with an internal error naming `what` when no value
  // came back. The operand stack is cut back to `depth`.
  bool TranslateIndexValue(glsl::TIntermBinary* node, size_t depth, const char* what, GLOperand* index);
  // The aggregate operators of straight-line code (sequences, commas,
  // constructors, min/max, component comparisons, mul); false for the
  // operators other visits own. The stage's aggregate visit calls it.
  bool EmitAggregateOperator(glsl::TIntermAggregate* node);
  // Translates the arguments in order, converting each to its parameter
  // type when convert is set.
  void TraverseArguments(glsl::TIntermAggregate* node, bool convert);
  void ConvertArgumentOperand(glsl::TIntermAggregate* node, int32_t i);
  // The top operand to a parameter of basic type P and N components (a
  // longer vector keeps its first N for N of 2 or 3); integers, unsigned
  // and booleans convert, exactly into doubles.
  void ConvertTopOperand(int32_t P, int32_t N);
  // The unary built-ins' argument: the operand visited, then converted to
  // the parameter the front end recorded (it inserts no conversion node).
  void VisitUnaryOperand(glsl::TIntermUnary* node);
  void CoerceBuiltinArgument(glsl::TIntermUnary* node);
  void EmitSequence(glsl::TIntermAggregate* node);
  void EmitComma(glsl::TIntermAggregate* node);
  void MergeConstantArguments(glsl::TIntermAggregate::Sequence& args);
  void EmitVectorConstructor(const SCLTypeDesc& desc, glsl::TIntermAggregate::Sequence& args, int32_t kind);
  void EmitStructConstructor(glsl::TIntermAggregate* node);
  // A matrix from one scalar (diagonal), one matrix (the identity's rest) or
  // a list of scalars, vectors and matrices taken column-major.
  // A double matrix from the arguments on the operand stack (count of them,
  // the first on top), each double moved as its pair of words.
  void EmitDoubleMatrixConstructor(const GLOperand& result, int32_t columns, int32_t rows, int count);
  void EmitMatrixConstructor(const SCLTypeDesc& desc, glsl::TIntermAggregate::Sequence& args);
  // Column `resultColumn` of result from column `sourceColumn` of a matrix
  // argument; rows the argument lacks (or a missing column) from the
  // identity when fill is set. A non-matrix argument reports 53.
  void CopyMatrixColumn(const GLOperand& result, const GLOperand& argument, int32_t sourceColumn,
                        int32_t resultColumn, int32_t resultRows, bool fill);
  // The first count components of a scalar or vector argument into the
  // result's components from `first` on (column-major).
  void CopyArgumentComponents(int32_t rows, const GLOperand& result, int32_t first, const GLOperand& argument,
                              int32_t count);
  // Column c of a matrix operand, owned by the compiler, with the matrix's
  // index words.
  GLOperand MatrixColumnOperand(const GLOperand& matrix, int32_t column);
  void EmitMulFunction(glsl::TIntermAggregate* node);
  void EmitOuterProduct(glsl::TIntermAggregate* node);
  void EmitOuterProductColumns(const GLOperand& result, glsl::TIntermAggregate* node);
  // ftransform(): gl_Vertex through the built-in projection matrix.
  void EmitFtransform(glsl::TIntermAggregate* node);
  // ---- common math built-ins (expressions/common_math.cpp): each traverses
  // and converts its arguments and leaves its result (modf also writes its
  // out argument, frexp its exponent).
  // The min/max/min3/max3/mid3 family by its operator.
  void EmitSelection(glsl::TIntermAggregate* node);
  void EmitClamp(glsl::TIntermAggregate* node);
  void EmitMix(glsl::TIntermAggregate* node);
  void EmitStep(glsl::TIntermAggregate* node);
  void EmitSmoothstep(glsl::TIntermAggregate* node);
  void EmitMod(glsl::TIntermAggregate* node);
  void EmitModf(glsl::TIntermAggregate* node);
  void EmitPow(glsl::TIntermAggregate* node);
  void EmitFrexpNative(glsl::TIntermAggregate* node);
  void EmitLdexpNative(glsl::TIntermAggregate* node);
  void EmitFrexpLdexpBits(glsl::TIntermAggregate* node);
  // One instruction whose opcode word (control fields included) is given.
  void EmitWithWord(uint32_t word, const GLOperand& destination, std::initializer_list<GLOperand> sources);
  // ---- geometric built-ins (expressions/geometric.cpp)
  void EmitDot(glsl::TIntermAggregate* node);
  void EmitCross(glsl::TIntermAggregate* node);
  void EmitFaceforward(glsl::TIntermAggregate* node);
  void EmitReflect(glsl::TIntermAggregate* node);
  void EmitRefract(glsl::TIntermAggregate* node);
  void EmitDistance(glsl::TIntermAggregate* node);
  // Stack (a, b, d), d on top: d = dot(a, b) in doubles.
  void EmitDoubleDot();
  // Stack (b, a, d): d = cross(a, b) in doubles.
  void EmitDoubleCross();
  // Stack (N, I, Nref, d).
  void EmitDoubleFaceforward();
  // Stack (N, I, d).
  void EmitDoubleReflect();
  // Stack (v, d): d = length(v); stack (a, b, d): d = distance(a, b).
  void EmitDoubleLength();
  void EmitDoubleDistance();
  // Pops X and opens `ifc` comparing it with the constant selector v.
  void EmitIfcAgainstConstant(uint32_t relation, uint32_t value);
  // ---- matrix functions of float matrices (expressions/matrix_functions.cpp)
  void EmitTranspose(glsl::TIntermUnary* node, int32_t rows, int32_t columns);
  // The matrix on top is replaced by its determinant or inverse (n rows).
  void EmitDeterminant(glsl::TIntermUnary* node, int32_t n);
  void EmitInverse(glsl::TIntermUnary* node, int32_t n);
  // D = the 3x3 determinant of M's columns d, e, f over the rows a, b, c
  // (selector codes), with T as the cross product's scratch; D is pushed.
  void EmitDet3ByCross(GLOperand M, GLOperand T, const GLOperand& D, uint32_t a, uint32_t b, uint32_t c, int32_t d,
                       int32_t e, int32_t f);
  // Double forms (native doubles): D = M[a].i M[b].j - M[a].j M[b].i, and
  // the 3x3 determinant of rows r over columns c expanded along c[0];
  // rows and columns are numbers 0-3. Each leaves D on the stack.
  void EmitDoubleMinor2(const GLOperand& M, int32_t i, int32_t j, int32_t a, int32_t b, const GLOperand& D);
  void EmitDoubleDet3(const GLOperand& M, const int32_t (&r)[3], const int32_t (&c)[3], const GLOperand& D);
  void EmitDoubleDeterminant(glsl::TIntermUnary* node, int32_t n);
  void EmitDoubleInverse(glsl::TIntermUnary* node, int32_t n);
  // ---- packing built-ins (expressions/packing.cpp): each visits its
  // operand and leaves its result.
  void EmitPack(glsl::TIntermUnary* node, int32_t op);
  void EmitUnpack(glsl::TIntermUnary* node, int32_t op);
  void EmitPackDouble2x32(glsl::TIntermUnary* node);
  void EmitUnpackDouble2x32(glsl::TIntermUnary* node);
  // ---- arc tangents (expressions/arc_tangent.cpp)
  // Stack (x, d): d = atan(x).
  void EmitAtan();
  void EmitAtan2(glsl::TIntermAggregate* node);
  // Stack holds r = atan(q); corrects r by the quadrant of (x, y).
  void EmitAtan2Fixup(const GLOperand& x, const GLOperand& y, const GLOperand& q);
  // Operand of shared float constant k (0-7: 3, 2, 180/pi, pi/180, 0.5,
  // then zeros), declared once per function like any other literal.
  void SharedFloatConstant(GLOperand& out, int32_t k);
  // Stack (s, d): d = |s| or sign(s), integer or double.
  void EmitAbsFromStack(bool isDouble);
  void EmitSignFromStack(bool isDouble);
  void EmitDoubleFloorFromStack(const glsl::TIntermTyped* node);
  // Pops d and three sources; one cmp with the relation and comparison value.
  void EmitCmpFromStack(uint32_t relation, uint32_t value);
  // One instruction into the current function's stream.
  void EmitOperation(uint32_t opcode, const GLOperand& destination, std::initializer_list<GLOperand> sources);
  void EmitControlWord(uint32_t word);
  // Where the last fcall token went in the current function (calls record
  // it); SIZE_MAX for none.
  size_t lastCallTokenPosition = SIZE_MAX;
  // The move that puts the element of a subroutine-uniform array into the
  // last call's index temporary: its tokens [begin, end) and the register.
  struct SubroutineIndexMove {
    size_t begin = SIZE_MAX;
    size_t end = 0;
    int32_t temp = -1;
  };
  SubroutineIndexMove lastSubroutineIndexMove;

  // ---- diagnostics: catalogue entry id, at its severity, at currentLine
  void Report(int id);
  void Report1(int id, const char* text);
  void Report2(int id, const char* text1, const char* text2);
  // An error of the translator's own (not in the catalogue).
  void ReportError(const std::string& text);
  // An operator whose translation other visits own and that is not built
  // yet: the compile fails naming it by its GLSL word; a code without one
  // is an unexpected operator (diagnostic 17).
  void ReportUntranslatedOperator(int32_t op);

  // ---- operand stack
  void PushOperand(const GLOperand& operand) { operandStack.push_back(operand); }
  // The top operand; an empty stack yields the empty operand (an internal
  // error while the compile is good).
  GLOperand PopOperand() {
    if (operandStack.empty()) return PopFromEmptyStack();
    const GLOperand top = operandStack.back();
    operandStack.pop_back();
    return top;
  }
  void SwapOperandStackTop();
  // Reverses the order of the top n operands.
  void ReverseOperandStackTop(int n);
  // Removes operands while more than depth remain.
  void PopOperandsTo(size_t depth);

  // ---- emitting stack operations: sources pushed first, the destination
  // last; each pops its operands and pushes the destination back. Counts
  // beyond the sources an instruction takes fail the compile.
  void EmitFromOperandStack(const il::IlInstruction& record, int n);
  void EmitStackOp(uint32_t opcode, int n);
  // One instruction per written component; short sources repeat their last
  // selector (a scalar reads xxxx).
  void EmitComponentwiseFromStack(uint32_t opcode, int n);
  void EmitUnaryFromStack(uint32_t opcode);
  // Conversions through a temporary; other opcodes emit nothing.
  void EmitConversionFromStack(uint32_t opcode);
  // Full-register selectors of the operand's symbol (none without a register).
  void ResetOperandSwizzle(GLOperand& operand) const;

  // ---- traversal
  // Translates a child: nothing for null or after an error.
  void TraverseChild(glsl::TIntermNode* node);
  int WalkNesting() const { return walkNesting_; }

  // ---- control flow (flow/): each visit translates its own children in
  // the order the IL needs and returns false.
  bool OnSelection(bool pre, glsl::TIntermSelection* node) override;
  bool OnLoop(bool pre, glsl::TIntermLoop* node) override;
  bool OnBranch(bool pre, glsl::TIntermBranch* node) override;
  bool OnSwitch(glsl::TIntermSwitch* node) override;
  bool OnCase(glsl::TIntermCase* node) override;
  bool OnDefault(glsl::TIntermDefault* node) override;
  // Most words one unrolled loop may write: a loop whose unrolling would
  // pass it is translated as an IL loop instead.
  static constexpr size_t kMaxUnrolledWords = size_t{1} << 20;
  // The loop's counted shape (start, count, step) when it may be unrolled.
  virtual bool AnalyzeCountedLoop(glsl::TIntermNode* init, glsl::TIntermLoop* loop, int32_t& start, int32_t& count,
                                  int32_t& step);
  // The induction variable's assignment the loop being unrolled started from.
  glsl::TIntermNode* unrollInit = nullptr;

  // ---- functions, calls and the call graph (functions/)
  // The stage's view of a function record (all null when it keeps none) and
  // a new record entered in `functions` (null when the stage makes none).
  virtual FunctionView ViewFunction(GLFunction*) { return {}; }
  virtual GLFunction* AddFunctionRecord(const std::string&) { return nullptr; }
  // The record of a mangled name in `functions`; null when there is none.
  GLFunction* FindFunctionRecord(std::string_view name);
  void TranslateFunctionDefinition(glsl::TIntermAggregate* node);
  // Leaves the call's value on the stack unless the callee returns void.
  void TranslateFunctionCall(glsl::TIntermAggregate* node);
  void BindSamplerArgument(GLSymbol* symbol, uint32_t indexWord);
  void BindImageArgument(GLSymbol* symbol, uint32_t indexWord);
  // Binds the sampler and image members of a structure argument (each
  // element of an array) as arguments of their own.
  // With a subroutine type, each member goes to its parameter-side symbol
  // of argument `position` instead.
  void BindOpaqueStructMembers(const glsl::TTypeList& members, GLSymbol* argument, uint32_t indexWord,
                               SubroutineType* subroutine = nullptr, int32_t position = 0);
  // The temporary every return of the current function writes, made on the
  // first return from the function's own return type.
  GLSymbol* ReturnTemporary(const glsl::TIntermTyped* value);
  // Orders the records reached from main and checks the graph; with a linker
  // set, a missing main or body is an error. Walks without recursion.
  bool BuildCallGraph();

  // ---- GLSL subroutines (functions/subroutines.cpp)
  // Enters a definition naming subroutine types as an implementation of
  // each; false (diagnostic 367) when one does not match.
  bool RegisterSubroutineImplementation(glsl::TIntermAggregate* node, GLFunction* record);
  // A call through a subroutine uniform; leaves the value of the call on the
  // stack unless it returns void.
  void TranslateSubroutineCall(glsl::TIntermAggregate* node);
  // Declares the uniform the call names and pushes its operand.
  void DeclareSubroutineUniform(glsl::TIntermAggregate* node);
  void EmitSubroutineCall(GLSymbol* uniform);
  // Binds a sampler argument (top) to subroutine parameter `parameter`.
  void PassSamplerToSubroutine(const GLOperand& argument, const GLOperand& parameter, SubroutineType& type);
  SubroutineType* FindSubroutineType(std::string_view name) const;
  // A call site naming a subroutine type (a call through a uniform).
  bool IsSubroutineTypeCall(const std::string& name) const;
  GLSymbol* FindMemberParameter(const std::string& suffix, int32_t position, const SubroutineType& type) const;
  // The type the function being translated implements; null for none.
  SubroutineType* CurrentSubroutineType();
  // The parameter-side names of the sampler members of a struct parameter
  // at `position` of a subroutine type: each takes a temporary register,
  // shared by every implementation.
  void DeclareSubroutineUniformNames(SubroutineType& type, int32_t position, int32_t arraySize,
                                     const glsl::TTypeList& members);

  // ---- run-time indexing (indexing/)
  // The IndexIndirect case of OnBinary.
  bool OnIndexIndirect(glsl::TIntermBinary* node);
  // Selects element, column or component c of the operand on top.
  void SelectConstantIndex(glsl::TIntermBinary* node, int32_t c);

  // ---- structure member selection (members/)
  // The IndexDirectStruct case of OnBinary.
  // A member of a per-vertex input block (gl_in[k].gl_Position): declared
  // once under "block.member", read at the vertex the base selects.
  void SelectPerVertexBlockMember(glsl::TIntermBinary* node, const GLOperand& base);
  // A member of an output block (out Data { ... } d; d.c): output registers
  // and a backing store of its own on first selection, entered as an output
  // under the member's name; later selections reuse them.
  void SelectOutputBlockMember(glsl::TIntermBinary* node, const GLOperand& base);
  // A member of an element of a geometry stage's output block array
  // (outs[k].c or outs[i].c): each element's member is an output of its own,
  // "c[k]" under the array block, kept in the array's one store at element
  // k's place; a run-time element enters every element's member and selects
  // element 0's place with the index register.
  void SelectOutputBlockArrayMember(glsl::TIntermBinary* node, const GLOperand& base);
  bool GiveBlockArrayStore(GLSymbol& arrayBlock);
  // Null (with a message) when the member cannot be entered.
  GLSymbol* EnterElementMember(glsl::TIntermBinary* node, GLSymbol& arrayBlock, const GLSymbol& element, int32_t k,
                               int32_t field);
  bool OnIndexDirectStruct(glsl::TIntermBinary* node);
  // Packs a fixed-function state member into its group's shared register.
  void PlaceStateMember(GLOperand& member);
  // Gives a sampler or image member its number and pushes its operand.
  void BindStructOpaqueMember(const GLOperand& base, GLOperand& member);
  // For a sampler member of a uniform structure element chosen at run time:
  // every element's samplers numbered element by element (when none has a
  // number yet) and checked to lie one element stride apart (the stride the
  // index accumulator's y counts); false with the reason otherwise.
  bool NumberElementSamplers(const GLOperand& base, int32_t memberShape, std::string& why);

  // ---- descriptors of this compile (memoised per compile)
  // False (with an error reported) for a null node or a type too large.
  bool DescribeNode(SCLTypeDesc& desc, const glsl::TIntermTyped* node);
  bool DescribeType(SCLTypeDesc& desc, const glsl::TType& type);

  // ---- fields (the TCompiler part holds the stage, the request as
  // compileInfo, the version, profile and barycentric words and the lock)
  glsl::TMessageSink* infoSink;
  uint8_t compileSucceeded = 0;

  std::vector<GLFunction*> functions;
  int32_t nextFunctionId = 0;
  int32_t nextCloneId = 0;
  int32_t bufferIndexBase = 0;
  CallGraph callGraph;
  GLFunction* globalFunction = nullptr;
  GLFunction* currentFunction = nullptr;
  std::map<int32_t, GLSymbol*> symbolsById;
  std::vector<GLSymbol*> symbols;
  int32_t nextTempRegister = 1;
  int32_t nextIndexedTempRegister = 0;
  int32_t indexedTempArray = 0;
  int32_t nextInputRegister = 0;
  int32_t nextOutputRegister = 0;
  int32_t nextConstantRegister = 0;
  int32_t nextLiteralRegister = 0;
  int32_t nextResourceIndex = 0;
  int32_t nextBindableRegister = kRegistersPerBuffer;
  int32_t nextImageIndex = 0;
  int32_t nextVertexSamplerIndex = 0;
  int32_t nextSubroutineUniformRegister = 0;
  SymbolMapSet symbolMaps;
  SymbolTables symbolTables;
  std::vector<GLOperand> operandStack;
  GLLinkOptions linkOptions;
  std::vector<uint32_t> programTokens;
  int32_t assemblyOk = 1;
  int32_t literalRegisterBase = 0;
  glsl::TSymbolStack* symbolTable = nullptr;
  std::array<int32_t, 8> lightSpotRegs;
  std::array<int32_t, 8> lightAttenuationRegs;
  std::array<int32_t, 4> stateGroupRegs;
  uint8_t inFunctionPrototype = 0;
  uint8_t compileOk = 1;
  glsl::TMessageSink messages;
  std::vector<int32_t> indexDepthStack = {0};
  uint8_t indexChained = 0;
  int32_t blockIndexDepth = 0;
  int32_t currentLine = 0;
  std::vector<glsl::TIntermLoop*> loopStack;
  glsl::TIntermNode* pendingLoopInit = nullptr;
  uint8_t unrollingLoop = 0;
  int32_t unrollValue = 0;
  std::array<uint8_t, kVertexStreams> streamEmitted = {0, 0, 0, 0};
  std::array<uint8_t, kVertexStreams> streamCut = {0, 0, 0, 0};
  GLLinker* linker = nullptr;
  std::vector<uint32_t> declarationTokens;
  std::vector<uint32_t> conversionTokens;
  std::vector<uint32_t> codeTokens;
  std::vector<uint32_t> mainEpilogueTokens;
  std::vector<uint32_t> mainEndTokens;
  int32_t firstSequenceFlag = 1;
  glsl::TIntermAggregate* rootSequence = nullptr;
  std::array<GLFunction*, kInternalSubroutines> internalSubroutines{};
  int32_t emulateDoubles = 1;
  std::map<int32_t, GLSymbol*> convertedConstants;
  std::map<int32_t, GLSymbol*> convertedInputs;
  int32_t highestConstantRegister = -1;
  int32_t highestConstantBuffer = -1;
  int32_t highestInputRegister = -1;
  int32_t highestOutputRegister = -1;
  int32_t highestPatchRegister = -1;
  int32_t usesGds = 0;
  // What the link-time matchers changed outside the register maps (counters,
  // block registers, used and skip marks), undone newest first by Reset so a
  // cached compiler links the same way again.
  std::vector<std::function<void()>> linkUndo;

 private:
  GLOperand PopFromEmptyStack();
  // Name index over `symbols` for FindMatchingSymbol, extended lazily.
  std::multimap<std::string, size_t> symbolNameIndex_;
  size_t symbolNameIndexed_ = 0;
  std::map<GLFunction*, std::array<int32_t, 2>> functionOpaqueNumbers_;
  std::set<GLSymbol*> ownedSymbols_;
  std::set<GLSymbol*> retiredSymbols_;
  std::map<std::string, GLSymbol*> builtinByName_;
  std::map<GLFunction*, std::array<GLSymbol*, 2>> sharedFloatConstants_;
  // Records of plain symbols given back by unrolled rounds (owned here), and
  // whether symbols made now are marked as round scratch.
  std::vector<GLSymbol*> spareSymbols_;
  std::vector<const GLSymbol*> roundParents_;
  bool markRoundScratch_ = false;
  // Position of the current function in `functions`, found once per function
  // rather than once per symbol; trusted only while the list is unchanged.
  mutable const GLFunction* usingFunction_ = nullptr;
  mutable const GLFunction* const* usingFunctionList_ = nullptr;
  mutable size_t usingFunctionCount_ = 0;
  mutable size_t usingFunctionIndex_ = 0;
  void NoteUsingFunctionSearch(std::map<int32_t, int32_t>& functionSet) const;

  void Walk(glsl::TIntermNode* root);
  void BindOpaqueArgument(GLSymbol* symbol, uint32_t indexWord, bool image);
  // The definition whose body is being translated (null outside one).
  glsl::TIntermAggregate* currentDefinition_ = nullptr;
  // Case and default labels written in the open switch bodies: first and
  // one-past-last instruction word.
  struct LabelSpan {
    size_t start;
    size_t end;
  };
  std::vector<LabelSpan> switchLabels_;
  void WriteReport(int id, const std::string& text);

  TypeDescMemo typeDescMemo_;
  int walkNesting_ = 0;
  bool nestingReported_ = false;
};

// ---- compile handles (the front-end context releases them)
// Deletes whichever object the handle answers as; nothing for null.
void DestroyShaderHandle(glsl::TShHandleBase* handle);
// A compiler handle is reset, then its lock released; others untouched.
void ReleaseShaderHandle(glsl::TShHandleBase* handle);
// 0 for null and for handles that are not compilers.
int32_t GetBarycentricKind(glsl::TShHandleBase* handle);
int32_t GetBarycentricFlag(glsl::TShHandleBase* handle);

}  // namespace orv::SCL
