// One translated stage becomes one IL program: the language and version
// tokens, the declarations, the linked code of every reached function
// (main's frame replaced by its epilogue and one endmain), then the limit
// check. The token vector is filled even when the check fails.
#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>

#include "gl/compiler/emission.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/link/program_link.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/interface_registers.h"

namespace orv::SCL {
namespace {

// Builds a stage's token vector from three streams kept on the compiler object: declarations, the
// double-conversion prologue and code. AssembleProgram resets the resource marks, has
// DeclareProgram fill the declarations, then calls AssembleFunctions, which links function
// streams, joins the three parts behind a two-word header and packs the literals. Linking records
// literal and operand positions relative to their own stream, and these are rebased once the
// streams' final places are known. Errors raised while declaring do not stop the sequence; they
// surface through the linker's success flag at the end.
constexpr uint32_t kOpDclCb = IlOp("dcl_cb");
constexpr uint32_t kOpDclGds = 354;
constexpr uint32_t kGdsBytes = 1024;
constexpr uint32_t kConstantBufferWord = 0x041F0000u;
constexpr uint32_t kOpEnd = IlOp("end");
constexpr uint32_t kOpCut = IlOp("cut");
constexpr uint32_t kOpCutStream = IlOp("cut_stream");
constexpr uint32_t kOpEndmain = IlOp("endmain");
constexpr const char* kMainName = "main(";
// Internal opcode the writer expands into a call of the input-conversion
// subroutine; the prologue's record has no function number of its own.
constexpr uint32_t kOpConvertInput = 555;
constexpr int32_t kConversionId = -2;

// IL shader type of each stage code.
constexpr uint32_t kShaderTypes[] = {0, 2, 1, 5, 4, 3};

// dcl_cb of every constant buffer the stage's bindable uniforms use. A
// uniform of the flat constant file means no buffer is declared at all.
void DeclareConstantBuffers(GLCompiler& c, LinkServices& linker) {
  // Sizes count 16-byte registers per buffer. The ordered map makes the declarations come out by
  // ascending buffer number.
  std::map<int32_t, int64_t> sizes;
  std::set<int32_t> handled;
  bool hasBlockMembers = false;
  const int64_t span = std::max(linker.Limits().bindableSpan, 1);
  for (const auto& [name, s] : c.symbolTables.uniformSymbols) {
    if (s == nullptr) continue;
    // Nothing has been pushed yet, so returning here also discards the sizes gathered from earlier
    // symbols.
    if (s->kind == kSymFloatConstant) return;
    if (s->kind != kSymUniformBlock || !handled.insert(s->registerNumber).second) continue;
    // Members of a block are measured from uniformPositions below, so here it is enough to note
    // that one exists.
    if (!s->GetFullName().empty()) {
      hasBlockMembers = true;
      continue;
    }
    // The mapped position splits into a buffer and an offset. With a span of 4096, position 4100
    // is register 4 of buffer 1; a four-register uniform there needs 8 registers, and an array of
    // them used up to element 2 needs 4 + 4 * 3 = 16.
    const int64_t p = RegisterMapLookup(c.symbolMaps.patchRegisterMap, s->registerNumber);
    const int32_t buffer = static_cast<int32_t>(p / span);
    const int64_t offset = p % span;
    const int64_t registers = s->typeDesc.RegisterCount();
    int64_t need = offset + registers;
    if (s->IsArray())
      for (int32_t v : s->GetUsedElements()) need = std::max(need, offset + registers * (int64_t{v} + 1));
    int64_t& size = sizes[buffer];
    size = std::max(size, need);
  }
  // Block members: every register the block table placed, up to the end
  // of its row (an array's last element included).
  if (hasBlockMembers)
    for (const auto& [reg, p] : c.symbolMaps.uniformPositions) {
      if (p.buffer < 0 || p.byteOffset < 0) continue;
      // Rounds the end up to whole registers: byte offset 16 with memberWord 20 ends at 36, and
      // (36 + 15) >> 4 gives 3.
      const int64_t need = (int64_t{p.byteOffset} + std::max(p.memberWord, 0) + 15) >> 4;
      int64_t& size = sizes[p.buffer];
      size = std::max(size, need);
    }
  for (const auto& [buffer, size] : sizes) {
    c.declarationTokens.push_back(kOpDclCb);
    c.declarationTokens.push_back(kConstantBufferWord + static_cast<uint32_t>(buffer));
    c.declarationTokens.push_back(static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX)));
    c.highestConstantBuffer = std::max(c.highestConstantBuffer, buffer);
  }
}

// dcl_uav fields by image kind: the dimension of each of the eleven image
// shapes, repeated for the float, signed and unsigned kinds.
constexpr int32_t kFirstImageKind = 62;
constexpr int32_t kLastImageKind = 94;
constexpr int32_t kImageShapes = 11;
// Indexed by the kind's distance from the first image kind, modulo 11, while the quotient picks
// the format. Kind 75 is 13 away, which gives dimension 3 and format 3 (signed).
constexpr uint32_t kImageDimensions[kImageShapes] = {1, 2, 3, 2, 4, 7, 8, 9, 13, 5, 10};
constexpr uint32_t kImageFormats[3] = {5, 3, 4};  // float, signed, unsigned
constexpr uint32_t kOpDclUav = IlOp("dcl_uav");
constexpr uint32_t kOpDclFunctionBody = IlOp("dcl_function_body");
constexpr uint32_t kOpDclFunctionTable = IlOp("dcl_function_table");
constexpr uint32_t kOpDclInterfacePtr = IlOp("dcl_interface_ptr");
constexpr uint32_t kTableNumberMask = 0x3FFFu;  // bits 16-29
// The declaration's UAV field holds four bits.
constexpr int32_t kUavNumbers = 16;

// basicKind wins over shape when both lie in the image range; -1 means that neither does.
int32_t ImageKind(const GLSymbol& s) {
  for (int32_t k : {s.typeDesc.basicKind, s.typeDesc.shape})
    if (k >= kFirstImageKind && k <= kLastImageKind) return k;
  return -1;
}

bool IsMainRecord(GLCompiler& c, GLFunction* f) {
  const FunctionView view = c.ViewFunction(f);
  return view.name != nullptr && *view.name == kMainName;
}

}  // namespace

// Appends one conversion to the shared prologue, creating its function record on first use. Later
// calls find the record in its slot and add to the same instruction stream, so conversions run in
// the order they were requested.
bool EmitInputConversion(GLCompiler& c, const GLOperand& source, const GLOperand& destination) {
  GLFunction*& prologue = c.internalSubroutines[kConversionSlot];
  if (prologue == nullptr) {
    GLFunction* f = c.AddFunctionRecord(kConversionName);
    const FunctionView view = c.ViewFunction(f);
    if (f == nullptr || !view.Valid()) {
      // Reported only while the compile is still good, so an earlier error is not followed by this
      // one.
      if (c.compileOk) c.ReportError("internal error: no record for the double-conversion prologue");
      return false;
    }
    *view.name = kConversionName;
    *view.id = kConversionId;
    *view.returnKind = 0;
    *view.returnSymbol = nullptr;
    // The slot is a reference and is filled only once the record is complete, so a failed attempt
    // leaves it null and the next call tries again.
    prologue = f;
  }
  std::vector<uint32_t>* body = c.FunctionTokens(prologue, FunctionStream::kInstructions);
  if (body == nullptr) return false;
  // The emitter works on the compiler's current function, so the prologue stands in for it during
  // this one instruction and the caller's function is put back afterwards.
  GLFunction* const saved = c.currentFunction;
  const uint8_t wasOk = c.compileOk;
  c.currentFunction = prologue;
  ILEmitter(c, *body).EmitOp(kOpConvertInput, destination, &source, 1);
  c.currentFunction = saved;
  const bool ok = c.compileOk != 0;
  // A failed prologue fails the link, not the finished compile.
  c.compileOk = wasOk;
  return ok;
}

// Declares one UAV per image, or one per used element of an image array. It stops at the first
// failure, leaving the declarations already pushed in the stream.
bool DeclareImageUavs(GLCompiler& c, LinkServices& linker) {
  for (const auto& [name, s] : c.symbolTables.imageSymbols) {
    if (s == nullptr) continue;
    const int32_t kind = ImageKind(*s);
    if (kind < 0) {
      linker.Fail("internal error: image '" + name + "' has no image type\n");
      return false;
    }
    const uint32_t fields = kImageDimensions[(kind - kFirstImageKind) % kImageShapes] << 24 |
                            kImageFormats[(kind - kFirstImageKind) / kImageShapes] << 20;
    std::vector<int64_t> registers;
    if (s->IsArray()) {
      for (int32_t e : s->GetUsedElements()) registers.push_back(int64_t{s->registerNumber} + e);
    } else {
      registers.push_back(s->registerNumber);
    }
    for (int64_t r : registers) {
      // An element sum outside 32 bits becomes -1 and so takes the same error path as an unmapped
      // register.
      const int32_t u = r < INT32_MIN || r > INT32_MAX
                            ? -1
                            : RegisterMapLookup(c.symbolMaps.uavMap, static_cast<int32_t>(r));
      if (u < 0 || u >= kUavNumbers) {
        linker.Fail("image '" + name + "' takes image unit " + std::to_string(u) + ", past the " +
                    std::to_string(kUavNumbers) + " a program can declare\n");
        return false;
      }
      // The unit occupies bits 16 to 19, directly below the format at bit 20, so a unit of 16 or
      // more would corrupt the format.
      c.declarationTokens.push_back(kOpDclUav | static_cast<uint32_t>(u) << 16 | fields);
    }
  }
  return true;
}

// Stage code 3 maps to shader type 5 and yields 0x00050200. A code outside the table yields 0.
uint32_t IlVersionToken(int32_t stageCode) {
  if (stageCode < 0 || stageCode > 5) return 0;
  return (kShaderTypes[stageCode] << 16) | 0x200u;
}

void DeclareProgram(GLCompiler& c, LinkServices& linker, const StageLinkHooks& hooks) {
  c.DeclareStageInputs();
  c.DeclareStageOutputs();
  c.DeclareSamplerResources();
  DeclareConstantBuffers(c, linker);
  // The result can be dropped because a failure has already cleared the linker's success flag,
  // which AssembleProgram tests before it reports a result.
  DeclareImageUavs(c, linker);
  if (c.usesGds != 0) {
    c.declarationTokens.push_back(kOpDclGds);
    c.declarationTokens.push_back(kGdsBytes);
  }
  if (hooks.declareProperties) hooks.declareProperties(c.declarationTokens);
  c.DeclareIndexedTempArrays();
  // A hook that is set has the final say: when it returns null no tables are declared, and the
  // compiler's own record is not consulted.
  if (hooks.subroutineTables) {
    if (const SubroutineTables* tables = hooks.subroutineTables()) DeclareFunctionTables(*tables, c.declarationTokens);
  } else if (!c.symbolTables.subroutineRecord.Empty()) {
    DeclareFunctionTables(SubroutineTablesOf(c.symbolTables.subroutineRecord), c.declarationTokens);
  }
}

SubroutineTables SubroutineTablesOf(const SubroutineRecord& record) {
  SubroutineTables tables;
  tables.functionIds = record.subroutineFunctionIds;
  for (const auto& type : record.subroutineTypes) tables.types.push_back({type->name, type->functionIds});
  tables.uniforms.assign(record.subroutineUniforms.begin(), record.subroutineUniforms.end());
  return tables;
}

// Declares every function body, then a one-entry table per function, then an interface pointer per
// uniform listing the tables it may select. With functions 7 and 9 in tables 0 and 1, a uniform
// whose type allows only 9 lists table 1.
void DeclareFunctionTables(const SubroutineTables& tables, std::vector<uint32_t>& out) {
  for (const auto& [name, id] : tables.functionIds) {
    out.push_back(kOpDclFunctionBody);
    out.push_back(static_cast<uint32_t>(id) & 0xFFFFu);
  }
  std::map<int32_t, uint32_t> tableOf;
  uint32_t k = 0;
  for (const auto& [name, id] : tables.functionIds) {
    out.push_back(kOpDclFunctionTable | (k & kTableNumberMask) << 16);
    out.push_back(1);
    out.push_back(static_cast<uint32_t>(id) & 0xFFFFu);
    // The counter advances even when the id is already present, so table numbers stay in step with
    // the declarations while a repeated id keeps its first table.
    tableOf.try_emplace(id, k++);
  }
  for (const GLSymbol* u : tables.uniforms) {
    if (u == nullptr) continue;
    const bool array = u->IsArray();
    // The register number has 13 bits, and the bit above them marks an array.
    const uint32_t reg = (static_cast<uint32_t>(u->registerNumber) & 0x1FFFu) | (array ? 1u << 13 : 0u);
    out.push_back(kOpDclInterfacePtr | reg << 16);
    out.push_back(array ? static_cast<uint32_t>(u->typeDesc.arraySize) & 0xFFFFu : 1u);
    out.push_back(1);
    // The first type of the uniform's type name; an unknown type, or an id
    // without a table, lists nothing.
    const auto type = std::find_if(tables.types.begin(), tables.types.end(),
                                   [&](const SubroutineTables::Type& t) { return t.name == u->typeName; });
    std::vector<uint32_t> list;
    if (type != tables.types.end())
      for (int32_t id : type->functionIds)
        if (const auto found = tableOf.find(id); found != tableOf.end()) list.push_back(found->second);
    out.push_back(static_cast<uint32_t>(list.size()));
    out.insert(out.end(), list.begin(), list.end());
  }
}

// Links all functions and joins the program. Operand positions are told apart by the order in
// which they were recorded, so the prologue must be linked in one uninterrupted run.
bool AssembleFunctions(GLCompiler& c, LinkServices& linker, const StageLinkHooks& hooks) {
  c.nextCloneId = c.nextFunctionId;
  // The prologue is rebuilt from what this link converts.
  if (GLFunction* prologue = c.internalSubroutines[kConversionSlot]) {
    for (FunctionStream which : {FunctionStream::kLiteralDeclarations, FunctionStream::kInstructions})
      if (std::vector<uint32_t>* tokens = c.FunctionTokens(prologue, which)) tokens->clear();
  }
  c.conversionTokens.clear();
  AssemblyState state;
  state.streamEmitTokens = hooks.streamEmitTokens;
  // This is a reference, so functions appended here and below stay in the compiler's call order
  // after the link.
  std::vector<GLFunction*>& order = c.callGraph.callOrder;
  for (size_t slot : {size_t{0}, size_t{1}}) {
    GLFunction* f = c.internalSubroutines[slot];
    if (f != nullptr && std::find(order.begin(), order.end(), f) == order.end()) order.push_back(f);
  }
  // Literal pass, then body pass, over the same order.
  for (GLFunction* f : order) {
    // Literals of successive functions are appended back to back, because PackLiterals gives up
    // when anything else sits between two of its records.
    const std::vector<uint32_t>* literals = c.FunctionTokens(f, FunctionStream::kLiteralDeclarations);
    if (literals != nullptr && !LinkFunctionTokens(c, linker, state, f, *literals, c.declarationTokens, false))
      return false;
  }
  c.codeTokens.clear();
  for (GLFunction* f : order) {
    const std::vector<uint32_t>* body = c.FunctionTokens(f, FunctionStream::kInstructions);
    const bool isMain = IsMainRecord(c, f);
    if (body != nullptr && !LinkFunctionTokens(c, linker, state, f, *body, c.codeTokens, isMain)) return false;
    if (!isMain) continue;
    // A geometry stage gets no epilogue here. If stream 0 emitted vertices and was never cut, a
    // closing cut is added, in its stream form when the context has more than one vertex stream.
    if (c.Stage() == kStageGeometry) {
      if (c.streamEmitted[0] != 0 && c.streamCut[0] == 0)
        c.mainEndTokens.push_back(linker.Limits().vertexStreamCount > 1 ? kOpCutStream : kOpCut);
    } else {
      c.codeTokens.insert(c.codeTokens.end(), c.mainEpilogueTokens.begin(), c.mainEpilogueTokens.end());
    }
    c.mainEndTokens.push_back(kOpEndmain);
    c.codeTokens.insert(c.codeTokens.end(), c.mainEndTokens.begin(), c.mainEndTokens.end());
  }
  // Specialised copies, including those their own calls make.
  for (size_t i = 0; i < state.clones.size(); ++i) {
    state.linkingClone = static_cast<int32_t>(i);
    GLFunction* f = state.clones[i].function;
    const std::vector<uint32_t>* body = c.FunctionTokens(f, FunctionStream::kInstructions);
    if (body != nullptr && !LinkFunctionTokens(c, linker, state, f, *body, c.codeTokens, false)) return false;
  }
  state.linkingClone = -1;

  // The conversion prologue, linked with emulation off so that its own
  // reads are not converted again; the input-conversion subroutine joins
  // the code when nothing called it before.
  size_t prologueOperands = state.operandPositions.size();
  size_t prologueOperandsEnd = prologueOperands;
  if (GLFunction* prologue = c.internalSubroutines[kConversionSlot]) {
    // The saved value is restored before the failure return below, so a failed link does not leave
    // emulation switched off.
    const int32_t emulate = c.emulateDoubles;
    c.emulateDoubles = 0;
    bool linked = true;
    GLFunction* input = c.internalSubroutines[1];
    if (input != nullptr && std::find(order.begin(), order.end(), input) == order.end()) {
      order.push_back(input);
      const std::vector<uint32_t>* literals = c.FunctionTokens(input, FunctionStream::kLiteralDeclarations);
      const std::vector<uint32_t>* body = c.FunctionTokens(input, FunctionStream::kInstructions);
      linked = (literals == nullptr || LinkFunctionTokens(c, linker, state, input, *literals, c.declarationTokens, false)) &&
               (body == nullptr || LinkFunctionTokens(c, linker, state, input, *body, c.codeTokens, false));
    }
    order.push_back(prologue);
    // Taken after the input subroutine is linked: that code goes into codeTokens, and its operands
    // must not be counted as the prologue's.
    prologueOperands = state.operandPositions.size();
    const std::vector<uint32_t>* body = c.FunctionTokens(prologue, FunctionStream::kInstructions);
    linked = linked && (body == nullptr || LinkFunctionTokens(c, linker, state, prologue, *body, c.conversionTokens, false));
    prologueOperandsEnd = state.operandPositions.size();
    c.emulateDoubles = emulate;
    c.convertedConstants.clear();
    c.convertedInputs.clear();
    if (state.tempsBeforeConversions >= 0)
      c.linkUndo.push_back([&c, first = state.tempsBeforeConversions] { c.nextTempRegister = first; });
    if (!linked) return false;
  }

  c.programTokens.clear();
  c.programTokens.push_back(1);
  c.programTokens.push_back(IlVersionToken(c.Stage()));
  const size_t header = c.programTokens.size();
  // Literal positions are relative to the declarations, which directly follow the header, so the
  // header length is their whole shift.
  for (LiteralRecord& r : state.literals) r.position += header;
  c.programTokens.insert(c.programTokens.end(), c.declarationTokens.begin(), c.declarationTokens.end());
  const size_t conversionStart = c.programTokens.size();
  c.programTokens.insert(c.programTokens.end(), c.conversionTokens.begin(), c.conversionTokens.end());
  const size_t codeStart = c.programTokens.size();
  // Operands written into the prologue are placed relative to it.
  for (size_t i = 0; i < state.operandPositions.size(); ++i) {
    OperandPosition& p = state.operandPositions[i];
    // With 2 header, 30 declaration and 8 conversion words, the prologue starts at 32 and the code
    // at 40; an operand recorded at 5 moves to 37 or 45 accordingly.
    const size_t base = i >= prologueOperands && i < prologueOperandsEnd ? conversionStart : codeStart;
    p.token += base;
    // Zero means no modifier and has to stay zero, or packing would take some unrelated word for a
    // swizzle.
    if (p.modifier != 0) p.modifier += base;
  }
  c.programTokens.insert(c.programTokens.end(), c.codeTokens.begin(), c.codeTokens.end());
  // Packing needs final positions for literals and operands alike, so it follows the joining of
  // all streams. It may move the code, after which the recorded positions are no longer used.
  PackLiterals(c.programTokens, state.literals, state.operandPositions);
  if (c.Stage() == kStageTessControl || c.Stage() == kStageTessEvaluation) c.programTokens.push_back(kOpEnd);
  return true;
}

int32_t AssembleProgram(GLCompiler& c, const GLLinkOptions& options, std::vector<uint32_t>& out,
                        LinkServices& linker, bool lastBeforeFragment, const StageLinkHooks& hooks) {
  c.linkOptions = options;
  // The marks start at -1, for none used, and must be reset before DeclareProgram, which already
  // raises the constant buffer mark.
  c.highestConstantRegister = -1;
  c.highestConstantBuffer = -1;
  c.highestInputRegister = -1;
  c.highestOutputRegister = -1;
  c.highestPatchRegister = -1;
  DeclareProgram(c, linker, hooks);
  if (c.Stage() != kStageTessControl) c.WriteBackOutputs(lastBeforeFragment);
  const bool linked = AssembleFunctions(c, linker, hooks);
  out = c.programTokens;
  // This also catches errors raised while declaring. The output has been assigned by now, so
  // callers must judge success by the return value and not by whether the vector holds tokens.
  if (!linked || !linker.Succeeded()) return 0;
  return CheckResourceLimits(c, linker);
}

}  // namespace orv::SCL
