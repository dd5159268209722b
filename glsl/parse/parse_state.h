// The per-compile parse context: the language version, profile and
// extensions a shader declares, the lexer's and parser's running state, the
// stage's layout results, and the error state behind every diagnostic the
// front end reports at a source location.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "glsl/parse/extensions.h"
#include "glsl/tree/const_value.h"
#include "glsl/tree/symbol_table.h"
#include "glsl/tree/types.h"

namespace orv::glsl {

class TLexer;
class TMessageSink;
class TTreeBuilder;
class TIntermNode;
struct ImplementationLimits;
struct TLayoutResult;

// Indices of a stage's interface-block name scopes.
enum TBlockScopeIndex : int { kUniformBlockScope = 0, kInputBlockScope = 1, kOutputBlockScope = 2 };

enum TExtensionBehavior : int32_t {
  kBehaviorNone = 0,
  kBehaviorRequire = 1,
  kBehaviorEnable = 2,
  kBehaviorWarn = 3,
  kBehaviorDisable = 4,
};

enum TStatementContext : int32_t {
  kContextCompound = 0,
  kContextFunctionBody,
  kContextFor,
  kContextWhile,
  kContextDo,
  kContextSelection,
  kContextSwitch,
};

class TParseState {
 public:
  // `blockScopes` points at the stage's three block scopes (or is null).
  TParseState(TSymbolStack* symbols, TSymbolTableLevel** blockScopes, TLexer* scanner, TTreeBuilder* treeBuilder,
              int32_t stage, TMessageSink* sink, int32_t shaderIndex, int32_t maxVersion);
  TParseState(const TParseState&) = delete;
  TParseState& operator=(const TParseState&) = delete;

  bool IsVersion130() const { return version >= 130; }
  bool IsVersion400() const { return version >= 400; }
  void SetErrorFlag() { errorFlag = true; }

  // Diagnostic `id` at the scanner's current location.
  void Report(int id);
  void Report(int id, const char* s1);
  void Report(int id, const char* s1, const char* s2);
  void Report(int id, const char* s1, const char* s2, const char* s3);
  // The same at a given location word (-1 for none).
  void ReportAt(int id, int32_t line);
  void ReportAt(int id, const char* s1, int32_t line);
  void ReportAt(int id, const char* s1, const char* s2, int32_t line);
  void ReportAt(int id, const char* s1, const char* s2, const char* s3, int32_t line);
  // The scanner's current location word.
  int32_t CurrentLocation() const;

  // Extension gates; true means an error was reported.
  bool CheckExtension(int32_t line, const char* feature, uint64_t mask);
  bool CheckVersionOrExtension(int32_t line, const char* feature, int32_t minVersion, uint64_t mask);
  // The symbol's own extension gate, when it has one.
  bool CheckSymbolExtension(int32_t line, const TSymbol& symbol);
  int32_t GetExtensionBehavior(std::string_view name) const;
  // An int or uint constant initialising a float becomes a float.
  static void ConvertInitConstant(const TType& type, TConstValue& value);
  // Every supported extension recorded as disabled; no extension enabled.
  void ResetExtensionStates();

  // Default precisions of int and float, scoped; other basic types have
  // none.
  void PushPrecisionScope();
  void PopPrecisionScope();
  void SetDefaultPrecision(TBasicType basic, int32_t precision);
  int32_t GetDefaultPrecision(TBasicType basic) const;

  // ---- links to the stage compile (not owned)
  TTreeBuilder* treeBuilder;
  TSymbolStack* symbols;
  TSymbolTableLevel** blockScopes;
  TLexer* scanner;
  TMessageSink* sink;
  int32_t stage;
  int32_t shaderIndex;
  TIntermNode* treeRoot = nullptr;

  // ---- the compile's chip and results (not owned): without them no
  // extension is supported, every limit is zero and layout results are
  // dropped.
  const ExtensionSupportBytes* extensionSupport = nullptr;
  const ImplementationLimits* limits = nullptr;
  TLayoutResult* layoutResult = nullptr;
  bool ExtensionSupported(int index) const {
    return extensionSupport != nullptr && index >= 0 && index < kExtensionCount &&
           (*extensionSupport)[static_cast<size_t>(index)] != 0;
  }

  // ---- error state
  bool errorFlag = false;
  int32_t errorCount = 0;

  // ---- lexer and parser state
  bool lastTokenWasType = false;
  int32_t loopDepth = 0;
  bool inParentheses = false;
  TType* currentReturnType = nullptr;
  bool returnSeen = false;
  int32_t endOfInput = 0;
  // The name of the latest identifier token; an opening bracket carries it
  // for the messages on arrays of too many dimensions.
  const TPoolString* lastIdentifierName = nullptr;
  std::vector<int32_t> statementContexts;
  struct CaseSet {
    std::vector<int64_t> values;
    bool defaultSeen = false;
  };
  std::vector<CaseSet> switchCaseSets;

  // ---- pragmas
  bool pragmaOptimize = true;
  bool pragmaDebug = false;
  bool invariantAll = false;
  bool doubleEmulationRequested = false;
  std::map<std::string, std::string> pragmaTable;

  // ---- compile request switches
  bool allowDoubleUnderscore = false;
  bool doublePrecisionSupported = false;
  bool requirePerVertexRedeclaration = false;
  bool unreadRequestByte = false;
  bool allowVectorTruncation = false;
  int32_t perVertexCheckOff = 0;

  // ---- language version, profile and extensions
  uint64_t enabledExtensions = 0;
  uint64_t warnOnceExtensions;
  bool esProfile = false;
  std::map<std::string, int32_t, std::less<>> extensionBehavior;
  std::string directiveText;
  int32_t version = 110;
  int32_t profile = 0;
  int32_t maxVersion;

  // ---- stage layout results
  int32_t barycentricKind = 0;
  int32_t barycentricFlag = 0;
  int32_t defaultBlockPacking = 1;
  int32_t defaultMatrixLayout = 2;
  std::array<int32_t, 4> maxVertices{-1, -1, -1, -1};
  int32_t geometryInputVertices = 0;
  // Set while the count above comes only from inputs declared without a
  // size; the input layout then gives them (their variables' and
  // declarations' types, listed below) its own count.
  bool geometryInputVerticesProvisional = false;
  std::vector<TType*> provisionalGeometryInputs;
  int32_t geometryInputPrimitive = 6;
  std::array<int32_t, 4> outputPrimitive{4, 4, 4, 4};
  int32_t invocations = 0;
  int32_t currentStream = 0;
  int32_t unreadWord3 = 3;
  int32_t outputPatchVertices = 0;
  std::array<float, 6> unreadFloats{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  int32_t tessMode = 3;
  int32_t tessSpacing = 3;
  int32_t tessOrder = 2;
  int32_t tessPointMode = 0;
  int32_t unreadWord0 = 0;
  bool usesSubroutinesOrBlocks = false;
  bool perSampleShading = false;
  int32_t defaultStream = 0;

 private:
  struct PrecisionEntry {
    int32_t intPrecision;
    int32_t floatPrecision;
    int32_t enclosing;
  };

  void Deliver(int id, const std::string& text, int32_t line);

  std::vector<PrecisionEntry> precisionStack_;
  int32_t precisionCurrent_ = 0;
};

}  // namespace orv::glsl
