// Front-end compile driver.
#include "glsl/parse/compile_driver.h"

#include <new>
#include <string>

#include "glsl/parse/declarations.h"
#include "glsl/parse/extensions.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/parser_value.h"
#include "glsl/parse/qualifiers.h"
#include "glsl/parse/tree_builder.h"
#include "glsl/tree/diagnostics.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/symbols.h"

namespace orv::glsl {
namespace {

// Drives one compile of a stage source, from the request to the tree handed to the stage's
// compiler. The entry point wraps the real work so that running out of memory becomes a failed
// compile. The work readies the stage's built-in table, sets up a parse state, scans the preamble
// and then the source, and passes a successful parse on; layout results go back into the request
// whether or not it succeeded. The symbol stack, block scopes and thread pool outlive a single
// call: they carry over between the sources of a stage and are cleared after its last one.
constexpr int kStageGeometry = builtins::kStageGeometry;
constexpr int kStageTessEvaluation = builtins::kStageTessEvaluation;
constexpr int kStageTessControl = builtins::kStageTessControl;
constexpr int kStageCompute = builtins::kStageCompute;
// "Unable to re-allocate required memory".
constexpr int kOutOfMemory = 103;

// Vertices per input primitive, by the request's primitive code; -1 keeps
// the request's own size, 0 means "not a listed code".
constexpr int32_t kRequestInputSize[] = {1, 2, 0, 4, 6, -1};
// The same after a layout in the source fixed the primitive (5 keeps it).
constexpr int32_t kLayoutInputSize[] = {1, 2, 3, 4, 6, -1};

// Primitive codes outside 0 to 5, and code 2, whose table entry is 0, give 3 vertices. Code 3
// gives 4 from the table, while code 5 hits the -1 entry and returns the size the request carries.
int32_t GeometryInputSize(const TCompileInfo& request) {
  const int32_t primitive = request.geometryInputPrimitive;
  if (primitive < 0 || primitive > 5 || kRequestInputSize[primitive] == 0) return 3;
  const int32_t size = kRequestInputSize[primitive];
  return size < 0 ? request.geometryInputSize : size;
}

// Forward-compatible contexts refuse the old implicit and explicit versions.
struct ForwardCompatibleRefusal {
  int32_t version;
  int id;
};
// Pairs a source version with the diagnostic that refuses it: 120 reports 271 and 110 reports 272.
constexpr ForwardCompatibleRefusal kForwardCompatibleRefusals[] = {{120, 271}, {110, 272}};

void EnsureBuiltIns(TFrontEndBlock& block, int stage, const TCompileInfo& request, int32_t geometryInputSize,
                    bool& failed) {
  TSymbolStack& stack = *block.tables.Stack(stage);
  builtins::StageBuildRequest build;
  build.geometryInputSize = geometryInputSize;
  build.tessControlPatchVertices = request.controlPatchVertices;
  build.tessEvaluationPatchVertices = request.evaluationPatchVertices;
  // A table built by this call took its sizes from `build`. An existing one may still hold the
  // sizes of an earlier compile, so the stage-dependent ones are written again from the current
  // request.
  switch (block.tables.EnsureStageTable(stage, build)) {
    case builtins::BuiltInTables::BuildResult::kBuilt:
      break;
    case builtins::BuiltInTables::BuildResult::kFailed:
      failed = true;
      return;
    case builtins::BuiltInTables::BuildResult::kExisting:
      if (stage == kStageGeometry) {
        builtins::SetGeometryVerticesIn(stack, geometryInputSize);
        builtins::SetGeometryInArraySize(stack, geometryInputSize);
      } else if (stage == kStageTessControl) {
        builtins::SetPatchVerticesIn(stack, request.controlPatchVertices);
      } else if (stage == kStageTessEvaluation) {
        builtins::SetPatchVerticesIn(stack, request.evaluationPatchVertices);
      }
      break;
  }
  // Runs for new and existing tables alike, since the limit comes from the block and not from the
  // build request; a failed build returns before it.
  builtins::SetMaxVertexAttribs(stack, block.maxVertexAttribs);
}

void TransferRequest(const TCompileInfo& request, TParseState& state) {
  // These request words count as set only when they equal exactly 1; a value such as 2 leaves the
  // option off.
  state.allowDoubleUnderscore = request.allowDoubleUnderscoreWord == 1;
  state.doublePrecisionSupported = request.doublePrecisionWord == 1;
  state.requirePerVertexRedeclaration = request.perVertexRedeclarationWord == 1;
  state.unreadRequestByte = request.unreadFlagWord == 1;
  state.perVertexCheckOff = request.perVertexCheckOff;
  // ES sources start at version 100, and this has to be in place before the preamble and the
  // source are scanned.
  if (request.esSource != 0) {
    state.esProfile = true;
    state.version = 100;
  }
  // Any nonzero word turns truncation on, but an ES source keeps it off whatever the request says.
  state.allowVectorTruncation = request.allowVectorTruncationWord != 0 && request.esSource == 0;
}

int ScanOne(const char* text, TParseState& state) {
  const char* strings[] = {text};
  return ScanShaderStrings(strings, nullptr, 1, state, &ParseShader);
}

// Hands the parse results to the compiler; false when the compile fails.
bool FinishCompile(TFrontEndBlock& block, TCompiler& compiler, TCompileInfo& request, TParseState& state,
                   TLayoutResult& layout) {
  TIntermNode* root = state.treeRoot;
  // A parse that left no tree counts as success here: no context words are stored and the compiler
  // is not run.
  if (!root) return true;
  if (block.contextWordStore) block.contextWordStore->StoreContextWords(request.contextWords);
  const int32_t contextWord = request.contextWords[0];
  // Either of the two bits is enough. A version other than 110 or 120 passes through the loop
  // untouched.
  if (contextWord & 0x6) {
    for (const ForwardCompatibleRefusal& refusal : kForwardCompatibleRefusals) {
      if (state.version != refusal.version) continue;
      state.ReportAt(refusal.id, kNoLocation);
      return false;
    }
  }
  if (state.usesSubroutinesOrBlocks) {
    layout.setMask |= 0x200;
    layout.subroutines = 1;
  }
  // What the parse found out about the source must reach the compiler before Compile runs at the
  // end of this function.
  compiler.version = state.version;
  compiler.profile = state.profile;
  compiler.barycentricKind = state.barycentricKind;
  compiler.barycentricFlag = state.barycentricFlag;
  compiler.ApplyBlockUse(state.usesSubroutinesOrBlocks ? 1 : 0);
  TCompileInfo& copy = compiler.Request();
  compiler.MarkPerSampleShading(state.perSampleShading ? 1 : 0);
  compiler.RequestDoubleEmulation(state.doubleEmulationRequested ? 1 : 0);
  // A request mode of 1 is replaced by the value the compiler holds in its own copy of the
  // request; other modes stay as given.
  if (request.constantMode == 1) request.constantMode = copy.constantMode;
  // A check-only request ends here, successfully, with an informational message; the version and
  // flags above have already been passed on.
  if (request.generateCode == 0) {
    compiler.GetMessageSink()->Message(kMsgInfo, "No errors.  No code generation or linking was requested.",
                                       kNoLocation);
    return true;
  }
  // An aggregate root that still has no operator becomes a sequence before it is dumped or
  // compiled.
  if (TIntermAggregate* aggregate = root->AsAggregate(); aggregate && aggregate->GetOp() == EOpNull)
    aggregate->SetOp(EOpSequence);
  // The front end owns no dump files: the GL layer's, when it gave any.
  if ((request.debugBits & 0x2) && state.treeBuilder) state.treeBuilder->DumpTree(root, block.dumpOutput);
  return compiler.Compile(root, *state.symbols);
}

void CopyResultsBack(const TParseState& state, const TCompiler& compiler, const TBlockScopes& scopes, int count,
                     TCompileInfo& request, TLayoutResult& layout) {
  // The parse state uses marker values for "not set by the source": -1 for maximum vertices, 4 for
  // the output primitive, 6 for the input primitive, 3 for tessellation mode and spacing, 2 for
  // order, 0 for the rest. A marker leaves the request's value alone, so layouts in the source
  // override the request only where they exist.
  switch (state.stage) {
    case kStageGeometry:
      for (size_t s = 0; s < 4; ++s) {
        // Stream 0 is settled first, and later streams without a value fall back to it. State
        // values {8, -1, -1, 4} become {8, 8, 8, 4}; if stream 0 is unset as well, the request's
        // own first value spreads.
        request.maxVertices[s] = state.maxVertices[s] == -1 ? request.maxVertices[0] : state.maxVertices[s];
        request.outputPrimitive[s] =
            state.outputPrimitive[s] == 4 ? request.outputPrimitive[0] : state.outputPrimitive[s];
      }
      if (state.geometryInputPrimitive != 6) {
        request.geometryInputPrimitive = state.geometryInputPrimitive;
        const int32_t p = state.geometryInputPrimitive;
        // Code 2 gives 3 vertices here; code 5 is left out so that the request's size survives.
        if (p >= 0 && p <= 4) request.geometryInputSize = kLayoutInputSize[p];
      }
      if (state.invocations != 0) request.invocations = state.invocations;
      for (size_t s = 0; s < 4; ++s) {
        // Each stream's output primitive takes four bits: stream 0 goes to bits 4 to 7 and stream
        // 3 to bits 16 to 19. The mask clears the old field first and keeps the other bits of the
        // word.
        const unsigned shift = 4 + 4 * static_cast<unsigned>(s);
        const auto primitive = static_cast<uint32_t>(request.outputPrimitive[s]) & 0xfu;
        layout.words[3] = (layout.words[3] & ~(0xfu << shift)) | (primitive << shift);
      }
      // Two streams share a word, the lower one in the low half: maxima of 8 and 4 pack to
      // 0x00040008. Values are cut to 16 bits.
      layout.words[0] = (static_cast<uint32_t>(request.maxVertices[0]) & 0xffffu) |
                        ((static_cast<uint32_t>(request.maxVertices[1]) & 0xffffu) << 16);
      layout.words[1] = (static_cast<uint32_t>(request.maxVertices[2]) & 0xffffu) |
                        ((static_cast<uint32_t>(request.maxVertices[3]) & 0xffffu) << 16);
      break;
    case kStageTessControl:
      if (state.outputPatchVertices != 0) request.evaluationPatchVertices = state.outputPatchVertices;
      break;
    case builtins::kStageFragment:
      request.fragmentLayout = layout.earlyFragmentTests;
      break;
    case kStageTessEvaluation:
      if (state.tessMode != 3) request.tessMode = state.tessMode;
      if (state.tessSpacing != 3) request.tessSpacing = state.tessSpacing;
      if (state.tessOrder != 2) request.tessOrder = state.tessOrder;
      if (state.tessPointMode != 0) request.tessPointMode = state.tessPointMode;
      break;
    default:
      break;
  }
  // Reads the block scopes, so it has to run before the clean-up destroys them.
  request.singleSourceResult = compiler.singleSource != 0 && scopes.AllEmpty() && count == 1 ? 1 : 0;
}

// The built-in level keeps nothing of a finished compile: index uses of
// unsized built-in arrays pointed into the compile's tree.
void ResetBuiltInUsage(TSymbolStack& symbols) {
  TSymbolTableLevel* builtIns = symbols.Level(0);
  if (!builtIns) return;
  for (TVariable* variable : builtIns->Variables()) {
    TType& type = variable->Type();
    if (type.IsArray() && type.ArraySize(0) == 0) type.SetUsedSize(0, 0);
    // Invariant, precise and coordinate-layout marks belong to the compile
    // that set them; the built-in level is shared by later compiles.
    type.SetInvariant(0);
    type.SetPrecise(false);
    type.SetFragCoordLayout(0);
    variable->SetUseList(nullptr);
  }
}

}  // namespace

// Scopes left by an earlier source of the stage are kept; just the null slots are filled, from the
// pool.
void TBlockScopes::CreateMissing() {
  for (TSymbolTableLevel*& level : levels)
    if (!level) level = PoolMake<TSymbolTableLevel>();
}

void TBlockScopes::Destroy() {
  for (TSymbolTableLevel*& level : levels) {
    // The levels live in pool memory, so the destructor is called by hand and nothing is deleted.
    // Nulling the slot lets CreateMissing build a new level next time.
    if (level) level->~TSymbolTableLevel();
    level = nullptr;
  }
}

// A level that was not created counts as empty.
bool TBlockScopes::AllEmpty() const {
  for (const TSymbolTableLevel* level : levels)
    if (level && !level->Symbols().empty()) return false;
  return true;
}

namespace {

// Memory ran out: the compile fails with this message, if there is room for it.
void ReportOutOfMemory(TMessageSink& sink) {
  // Formatting the message allocates too, so a second failure is swallowed and the sink keeps
  // whatever got in.
  try {
    sink.Message(DiagnosticMessageKind(kOutOfMemory), FormatDiagnostic(kOutOfMemory), kNoLocation);
    sink.Message(kMsgError, FormatDiagnostic1(273, std::to_string(sink.ErrorCount()).c_str()), kNoLocation);
  } catch (const std::bad_alloc&) {
  }
}

// Returns 1 on success and 0 on failure. The steps depend on each other: the table must exist
// before its stack is used, the builder and state must be linked before scanning, and results must
// be copied out before the levels and the pool are released.
int CompileOnce(TFrontEndBlock& block, TShHandleBase* handle, const char* const* strings, int count,
                TCompileInfo& request, int sourceIndex, int stageSourceCount, TLayoutResult* summary) {
  TCompiler* compiler = handle ? handle->AsCompiler() : nullptr;
  if (!compiler) return 0;
  TMessageSink& sink = *compiler->GetMessageSink();
  sink.Clear();
  // Nothing to compile is a success; by now the sink has been emptied of earlier messages, but no
  // table or pool has been touched.
  if (count == 0) return 1;
  const int stage = compiler->Stage();
  if (stage < 0 || stage >= builtins::kStageCount) return 0;
  const int32_t geometryInputSize = stage == kStageGeometry ? GeometryInputSize(request) : 0;

  TLayoutResult layoutResult;
  TPool& pool = *GetThreadPoolAllocator();
  // PopToBase at the end needs a base mark to return to, so the first compile on a thread sets
  // one.
  if (pool.MarkCount() == 0) pool.PushBaseMark();
  bool failed = false;
  EnsureBuiltIns(block, stage, request, geometryInputSize, failed);
  pool.Push();
  TSymbolStack& symbols = *block.tables.Stack(stage);
  TBlockScopes& scopes = block.blockScopes[static_cast<size_t>(stage)];
  scopes.CreateMissing();
  // True for all but the last source: with three sources, indexes 0 and 1 keep the global scope
  // and index 2 tears it down.
  const bool keepGlobalScope = sourceIndex < stageSourceCount - 1;

  TTreeBuilder builder(&sink, nullptr);
  auto state = std::make_unique<TParseState>(&symbols, scopes.levels.data(), &block.scanner, &builder, stage, &sink,
                                             sourceIndex, request.allowVersion420 != 0 ? 420 : 330);
  // Builder and state refer to each other. The builder is constructed first with no state, and the
  // link is closed here, before anything is parsed.
  builder.parseState = state.get();
  // The lexer and preprocessor see the same extension support as the
  // block's tables.
  state->extensionSupport = &block.tables.Support().Bytes();
  state->limits = &block.tables.Limits();
  state->layoutResult = &layoutResult;
  state->ResetExtensionStates();
  compiler->SetCompileOptions(request);
  TransferRequest(request, *state);

  block.scanner.ResetStartCondition();
  block.preprocessor = pp::PpContext::Create();
  if (!block.preprocessor) {
    // A library never writes to the host's stdout: the text goes to the log.
    sink.Message(kMsgInternalError, "Unable to intialize the Preprocessor\n", kNoLocation);
    return 0;
  }
  block.scanner.SetPreprocessor(block.preprocessor.get());

  bool outOfMemory = false;
  try {
    // At the built-in level this is the first source of a stage, so the built-in arrays are sized
    // and a global level is pushed. A later source finds the global level still there and adds its
    // symbols to it.
    if (symbols.AtBuiltInLevel()) {
      if (SizeBuiltInArrays(*state)) failed = true;
      symbols.PushLevel();
    } else if (symbols.LevelCount() == 0) {
      symbols.PushLevel();
    }
    // One built-in and one global level are expected here; a third means a scope was left open,
    // which is reported as 270.
    if (symbols.LevelCount() >= 3) state->ReportAt(270, kNoLocation);
    ScanOne(request.esSource != 0 ? block.esPreamble : block.desktopPreamble, *state);
    if (stage == kStageCompute) ScanOne(builtins::GetComputePreamble(), *state);
    std::vector<const char*> sources(strings, strings + count);
    if (ScanShaderStrings(sources.data(), nullptr, count, *state, &ParseShader) != 0) failed = true;
    // The tree is handed on only if the tables, the array sizing and the scan all succeeded;
    // otherwise the parse serves for its diagnostics.
    if (!failed) failed = !FinishCompile(block, *compiler, request, *state, layoutResult);
  } catch (const std::bad_alloc&) {
    // The pool or the heap ran out, in the front end or in the compiler it
    // handed the tree to.
    failed = true;
    outOfMemory = true;
  }
  if (failed) {
    try {
      if (outOfMemory) state->ReportAt(kOutOfMemory, kNoLocation);
      // The count is read after the out-of-memory report and before 273 is added, so the closing
      // message does not count itself.
      const std::string errors = std::to_string(sink.ErrorCount());
      state->ReportAt(273, errors.c_str(), kNoLocation);
    } catch (const std::bad_alloc&) {
    }
  }
  CopyResultsBack(*state, *compiler, scopes, count, request, layoutResult);

  // The tree is taken apart while its symbols and pool memory still exist.
  if (state->treeRoot) {
    TRemoveTraverser remover;
    state->treeRoot->Traverse(&remover);
  }
  // With more sources to come, levels above the global one go and two remain. After the last
  // source only the built-in level stays, and the block scopes are destroyed with the rest.
  if (keepGlobalScope) {
    while (symbols.LevelCount() >= 3) symbols.PopLevel();
  } else {
    while (symbols.LevelCount() > 1) symbols.PopLevel();
    scopes.Destroy();
  }
  if (summary) *summary = layoutResult;
  // While the global level is kept, the stage is unfinished and its usage marks must carry over to
  // the next source.
  if (symbols.LevelCount() == 1) ResetBuiltInUsage(symbols);
  block.preprocessor.reset();
  block.scanner.SetPreprocessor(nullptr);
  // The state points at scope levels in the pool, so it goes before the pool is rewound. The
  // rewind waits for the last source because the kept global and block scopes live until then.
  state.reset();
  if (!keepGlobalScope) pool.PopToBase();
  return failed ? 0 : 1;
}

}  // namespace

// Catches memory failures that the inner handler does not cover. The preprocessor is dropped and
// the scanner's pointer to it cleared, so that the block holds no leftover of the aborted compile.
int CompileShaderFrontEnd(TFrontEndBlock& block, TShHandleBase* handle, const char* const* strings, int count,
                          TCompileInfo& request, int sourceIndex, int stageSourceCount, TLayoutResult* summary) {
  try {
    return CompileOnce(block, handle, strings, count, request, sourceIndex, stageSourceCount, summary);
  } catch (const std::bad_alloc&) {
    // Out of memory outside the parse (built-in tables, set-up, clean-up):
    // the compile fails rather than the host process.
    block.preprocessor.reset();
    block.scanner.SetPreprocessor(nullptr);
    if (TCompiler* compiler = handle ? handle->AsCompiler() : nullptr) ReportOutOfMemory(*compiler->GetMessageSink());
    return 0;
  }
}

}  // namespace orv::glsl
