// The GL compiler object: construction, Compile, the per-link Reset,
// diagnostics, the side guard of interface assignment and the release of
// compile handles.
#include "gl/compiler/gl_compiler.h"

#include <vector>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"

#include "analysis/os/lock.h"
#include "glsl/tree/diagnostics.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {

using glsl::TMessageSink;

// Carries a compiler object from its first translation through repeated links to its deletion.
// Compile walks the tree and then lets the stage finish the call graph, with compileOk as the
// shared verdict that error reports clear. Reset takes back what a link added but leaves that
// verdict alone, so a cached object can be linked again. The handle functions at the end reach the
// same object through the front end's base class.
void SymbolMapSet::Clear() {
  inputRegisterMap.clear();
  outputRegisterMap.clear();
  patchRegisterMap.clear();
  resourceMap.clear();
  uavMap.clear();
  uniformPositions.clear();
  locationMap.clear();
}

void CallGraph::Release() {
  byName.clear();
  // Swapping with an empty temporary gives the storage back, which clear() need not do; Reset uses
  // clear() instead and so can reuse the capacity.
  std::vector<GLFunction*>().swap(callOrder);
  std::vector<GLFunction*>().swap(work);
}

// Base classes are built before members, so the base constructor receives the address of messages
// before that object exists and may only store it.
GLCompiler::GLCompiler(int32_t stage) : TCompiler(stage, &messages), infoSink(&messages) {
  lightSpotRegs.fill(-1);
  lightAttenuationRegs.fill(-1);
  stateGroupRegs.fill(-1);
}

GLCompiler::~GLCompiler() {
  callGraph.Release();
  // The symbol list owns every symbol the translation made, each once
  // however often a visit appended it.
  // Each symbol's first entry marks it and collects it: a tree or a sort of
  // every symbol cost more than the walk that made them.
  std::vector<GLSymbol*> distinct;
  distinct.reserve(symbols.size() + ownedSymbols_.size() + spareSymbols_.size());
  auto collect = [&distinct](GLSymbol* symbol) {
    // Skips null entries, which a finished unroll round leaves in `symbols`, and symbols already
    // marked, so one listed twice is deleted once.
    if (symbol == nullptr || symbol->releaseMark != 0) return;
    symbol->releaseMark = 1;
    distinct.push_back(symbol);
  };
  for (GLSymbol* symbol : symbols) collect(symbol);
  for (GLSymbol* symbol : ownedSymbols_) collect(symbol);
  for (GLSymbol* symbol : spareSymbols_) collect(symbol);
  // Deletion waits until all three lists are collected: a repeated entry has its mark read again,
  // which must not happen in freed memory.
  for (GLSymbol* symbol : distinct) delete symbol;
}

bool GLCompiler::Compile(glsl::TIntermNode* root, glsl::TSymbolStack& table) {
  emulateDoubles = Request().doubleEmulationRequested;
  symbolTable = &table;
  // Descriptors remembered from an earlier compile point into its pool.
  typeDescMemo_.Clear();
  if (root != nullptr && compileOk) {
    currentLine = root->GetLine();
    Walk(root);
  }
  // Runs for a null root too, but not after a failed walk, whose function records may be
  // incomplete.
  if (compileOk && !FinishCallGraph()) compileOk = 0;
  typeDescMemo_.Clear();
  // Keeps the verdict for GetCompileResult: an error reported after this point clears compileOk
  // but not this copy.
  compileSucceeded = compileOk;
  return compileOk != 0;
}

void GLCompiler::Reset() {
  // Newest first matters when two steps changed the same value: for 5 to 7 to 9, undoing restores
  // 7 and then 5, while the other order would end at 7.
  for (auto undo = linkUndo.rbegin(); undo != linkUndo.rend(); ++undo) (*undo)();
  linkUndo.clear();
  for (GLFunction* function : functions)
    if (function != nullptr) ResetFunctionRecord(function);
  ClearSymbolMaps();
  declarationTokens.clear();
  conversionTokens.clear();
  codeTokens.clear();
  mainEpilogueTokens.clear();
  mainEndTokens.clear();
  programTokens.clear();
  assemblyOk = 1;
  callGraph.byName.clear();
  callGraph.callOrder.clear();
  for (int group = 4; group <= 5; ++group)
    for (int i = 0; i < TMessageSink::kSparePerGroup; ++i) infoSink->Spare(group, i).clear();
  nextCloneId = 0;
}

void GLCompiler::SetLastFfbMode(size_t tokenPosition, uint32_t mode) {
  // The writer tells where the ffb token is: a backward scan for the opcode
  // value would also match an operand word (temporary 296).
  constexpr uint32_t kModeMask = 0x3FFFu << 16;
  std::vector<uint32_t>* stream = FunctionTokens(currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr || tokenPosition >= stream->size()) return;
  uint32_t& token = (*stream)[tokenPosition];
  if (il::IlOpcodeOf(token) != IlOp("ffb")) return;
  // The mask covers bits 16 to 29, so the low 16 and the top 2 bits of the token survive. Mode 2
  // is written as 0x00020000; a mode wider than 14 bits is cut, 0x4001 becoming 1.
  token = (token & ~kModeMask) | ((mode << 16) & kModeMask);
}

bool GLCompiler::AssignInterfaceForSide(bool side) {
  const bool fragment = Stage() == kStageFragment;
  if (side != fragment) return false;
  AssignInterfaceRegisters(side, 1);
  return true;
}

void GLCompiler::WriteReport(int id, const std::string& text) {
  // An id without a catalogue record, or with a severity not listed below, stays informational and
  // does not fail the compile.
  int level = glsl::kMsgInfo;
  if (const glsl::DiagnosticRecord* record = glsl::FindDiagnostic(id)) {
    switch (record->severity) {
      case glsl::kSeverityWarning:
      case glsl::kSeverityDeprecated130:
        level = glsl::kMsgWarning;
        break;
      case glsl::kSeverityError:
        level = glsl::kMsgError;
        break;
      default:
        break;
    }
  }
  infoSink->Message(level, text, currentLine);
  if (level == glsl::kMsgError) compileOk = 0;
}

void GLCompiler::Report(int id) { WriteReport(id, glsl::FormatDiagnostic(id)); }

void GLCompiler::Report1(int id, const char* text) { WriteReport(id, glsl::FormatDiagnostic1(id, text)); }

void GLCompiler::Report2(int id, const char* text1, const char* text2) {
  WriteReport(id, glsl::FormatDiagnostic2(id, text1, text2));
}

void GLCompiler::ReportError(const std::string& text) {
  infoSink->Message(glsl::kMsgError, text, currentLine);
  compileOk = 0;
}

void GLCompiler::ReportUntranslatedOperator(int32_t op) {
  // After an earlier error the operator is not reported, so the log keeps to the first cause.
  if (!compileOk) return;
  const char* word = glsl::BinaryOperatorPhrase(op);
  if (word == nullptr) word = glsl::UnaryOperatorPhrase(op);
  if (word == nullptr) word = glsl::AggregateOperatorWord(op);
  // A code without a GLSL word is no operator a shader can spell.
  if (word == nullptr) {
    Report(kDiagUnexpectedOperator);
    return;
  }
  std::string text = "'";
  text += word;
  text += "' is not translated yet\n";
  ReportError(text);
}

bool GLCompiler::DescribeType(SCLTypeDesc& desc, const glsl::TType& type) {
  // Types already described in this compile can be answered from the memo, which Compile empties
  // at both ends.
  if (BuildSCLTypeDesc(desc, type, &typeDescMemo_)) return true;
  std::string text = "'";
  text += type.Describe();
  text += "' is too large or too deeply nested to translate\n";
  ReportError(text);
  return false;
}

bool GLCompiler::DescribeNode(SCLTypeDesc& desc, const glsl::TIntermTyped* node) {
  if (node == nullptr) {
    // Emptied so the caller cannot read a shape left from an earlier use; the report is held back
    // once the compile has failed.
    desc = SCLTypeDesc{};
    if (compileOk) Report(kDiagUnexpectedOperator);
    return false;
  }
  return DescribeType(desc, *node->GetTypePointer());
}

void DestroyShaderHandle(glsl::TShHandleBase* handle) {
  if (handle == nullptr) return;
  if (glsl::TCompiler* compiler = handle->AsCompiler()) {
    delete compiler;
  } else if (glsl::TLinker* linker = handle->AsLinker()) {
    delete linker;
  } else if (glsl::TUniformMap* map = handle->AsUniformMap()) {
    delete map;
  }
}

void ReleaseShaderHandle(glsl::TShHandleBase* handle) {
  glsl::TCompiler* compiler = handle != nullptr ? handle->AsCompiler() : nullptr;
  if (compiler == nullptr) return;
  // Reset must come before the release: once the lock is free, another thread may take the object
  // and must find it ready to link. The caller therefore holds the lock on entry.
  compiler->Reset();
  os::LockRelease(compiler->Lock());
}

int32_t GetBarycentricKind(glsl::TShHandleBase* handle) {
  glsl::TCompiler* compiler = handle != nullptr ? handle->AsCompiler() : nullptr;
  // A result of 0 does not tell a missing compiler from one whose word is 0.
  return compiler != nullptr ? compiler->barycentricKind : 0;
}

int32_t GetBarycentricFlag(glsl::TShHandleBase* handle) {
  glsl::TCompiler* compiler = handle != nullptr ? handle->AsCompiler() : nullptr;
  return compiler != nullptr ? compiler->barycentricFlag : 0;
}

}  // namespace orv::SCL
