// The geometry stage's hooks: outputs filed per vertex stream, emit and cut
// per stream, the header and output declarations, the transform-feedback
// stream check, and the pairing with the previous stage.
#include <algorithm>
#include <string>

#include "gl/compiler/linkinfo/link_undo.h"
#include "gl/compiler/linkinfo/stream_linking.h"
#include "gl/compiler/linkinfo/vertex_matching.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/interface_registers.h"
#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/stage_hooks.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

constexpr int kDiagConstantRequired = 165;
constexpr int kDiagStreamOutOfRange = 350;
constexpr int kDiagInputTopology = 359;
constexpr int kDiagOutputTopology = 360;
constexpr int kDiagMixedStreamsInBuffer = 362;
constexpr int32_t kVertexAttributeLimit = 32;

// Input topology codes to dcl_input_primitive controls (patches: 4 + count).
constexpr int32_t kInputPrimitive[] = {0, 1, 2, 3, 4};
constexpr int32_t kPatchTopology = 5;
// Output topology codes to dcl_output_topology controls.
constexpr int32_t kOutputTopology[] = {0, 1, 2, 2};

struct FixedInput {
  int32_t code;
  int32_t interfaceRegister;
};
// Pairs a built-in input's semantic code with its fixed interface register. Code 32 is mapped
// element by element upward from its register, so it holds the highest one, 7, and its elements
// can't run into another entry.
constexpr FixedInput kFixedInputs[] = {{34, 0}, {36, 1}, {28, 2}, {30, 3}, {29, 4}, {31, 5}, {33, 6}, {32, 7}};

bool IsClipDistance(int32_t code) { return code == 25 || code == 48 || code == 73; }

// Counts the registers of all elements. The max makes a size of 0 or less count as one element: 4
// registers with array size 3 give 12, and with size 0 give 4.
int32_t RegistersOf(const GLSymbol& s) { return s.typeDesc.RegisterCount() * std::max(s.typeDesc.arraySize, 1); }

// Returns null both for a missing name and for a name filed with a null symbol, and never adds an
// entry as operator[] would.
GLSymbol* Find(const std::map<std::string, GLSymbol*>& map, const std::string& name) {
  const auto found = map.find(name);
  return found == map.end() ? nullptr : found->second;
}

// A nameless block's members are filed as outputs of their own: when the
// link drops the block, it drops them with it.
bool DroppedByLink(const GLSymbol& s) {
  return s.declareSkip != 0 || (IsUserBlockMember(s) && s.parent->declareSkip != 0);
}

// The outputs of the elements' members of an output block array (all
// elements once one is chosen at run time), entered under the array block.
std::vector<GLSymbol*> ElementMembers(const GLStageCompiler& c, const GLSymbol& block) {
  // The members come in the order of their names in the map, not in register order.
  std::vector<GLSymbol*> members;
  for (const auto& [name, s] : c.symbolTables.outputSymbols)
    if (s != nullptr && s != &block && s->parent == &block && !DroppedByLink(*s)) members.push_back(s);
  return members;
}

bool IsUserBlockArray(const GLSymbol& s) { return IsUserBlock(&s) && s.IsArray(); }

}  // namespace

// The base class declares the symbol first; an output is then also filed under its vertex stream,
// which is the list the declarations and write-back below walk.
GLSymbol* GLGeometryCompiler::DeclareStageOutputs(bool inputSide, GLSymbol* symbol, const glsl::TIntermSymbol* node) {
  GLStageCompiler::DeclareStageOutputs(inputSide, symbol, node);
  if (!inputSide && symbol != nullptr) {
    // User outputs count as the stream's own, and so does every output once transform-feedback
    // names are given.
    const bool ownStream = symbol->semanticCode == 0 || !tfVaryingNames.empty();
    if (!streamSymbols.File(symbol, symbol->outputStream, !ownStream)) Report(kDiagStreamOutOfRange);
  }
  return symbol;
}

void GLGeometryCompiler::DeclareStageOutputs() {
  // Each stream's outputs follow its dcl_stream word; a stream word after an
  // output declaration is refused by the reader.
  std::vector<uint32_t> header;
  // Lends out an empty headerTokens, since DeclareStageOutputRegisters writes there. Its words are
  // then appended to declarationTokens and the saved header is swapped back unchanged.
  header.swap(headerTokens);
  DeclareStageOutputRegisters();
  declarationTokens.insert(declarationTokens.end(), headerTokens.begin(), headerTokens.end());
  headerTokens.swap(header);
}

void GLGeometryCompiler::EmitVertexOrCut(int32_t op, glsl::TIntermTyped* stream) {
  std::vector<uint32_t>* out = FunctionTokens(currentFunction, FunctionStream::kInstructions);
  if (out == nullptr) return;
  const bool emit = op == glsl::EOpEmitVertex;
  // The plain form serves only a shader with one stream and no stream operand. With several
  // streams, a call without an operand becomes the stream form with control 0.
  if (stream == nullptr && vertexStreamCount <= 1) {
    out->push_back(ILToken(emit ? IlOp("emit") : IlOp("cut"), 0));
    return;
  }
  const uint32_t opcode = emit ? IlOp("emit_stream") : IlOp("cut_stream");
  uint32_t control = 0;
  if (stream != nullptr) {
    glsl::TIntermConstantUnion* constant = stream->AsConstantUnion();
    if (constant == nullptr || constant->GetConstArray() == nullptr) {
      Report(kDiagConstantRequired);
    } else {
      // The unsigned cast lets one comparison catch negative numbers too: -1 becomes 4294967295,
      // which is above any stream count.
      const uint32_t value = static_cast<uint32_t>(constant->GetConstArray()[0].GetInt());
      if (value >= static_cast<uint32_t>(vertexStreamCount)) {
        Report(kDiagStreamOutOfRange);
        return;
      }
      control = value;
    }
  }
  out->push_back(ILToken(opcode, control));
}

// Writes the input primitive and, if set, the instance count. An unknown topology clears
// layoutValid but still leaves a primitive word with control 0, so the tokens alone don't show the
// failure.
void GLGeometryCompiler::DeclareStageHeader() {
  uint32_t control = 0;
  const int32_t topology = layout.inputTopology;
  if (topology >= 0 && topology < static_cast<int32_t>(std::size(kInputPrimitive))) {
    control = static_cast<uint32_t>(kInputPrimitive[topology]);
  } else if (topology == kPatchTopology && layout.patchVertices >= 1 && layout.patchVertices <= 32) {
    // Patches continue after the table's values 0 to 4: 1 vertex gives 5, 3 give 7 and 32 give 36.
    control = static_cast<uint32_t>(4 + layout.patchVertices);
  } else {
    if (linker != nullptr) linker->Report(kDiagInputTopology);
    layoutValid = 0;
  }
  headerTokens.push_back(ILToken(IlOp("dcl_input_primitive"), control));
  // Zero means the layout set no count, and no word is written for it.
  if (layout.invocations != 0) {
    if (layout.invocations < 0 || layout.invocations > kMaxControlValue) {
      ReportError("the invocation count does not fit its declaration\n");
      return;
    }
    headerTokens.push_back(ILToken(IlOp("dcl_num_instances"), static_cast<uint32_t>(layout.invocations)));
  }
}

// Writes, for each stream with outputs, its topology, its vertex limit and then its registers. It
// returns false only when a vertex limit doesn't fit the control field; a bad topology is reported
// and clears layoutValid while the walk goes on.
bool GLGeometryCompiler::DeclareStageOutputRegisters() {
  const auto& remap = symbolMaps.outputRegisterMap;
  // Kept outside the loop, so a stream with a bad topology repeats the control of the stream
  // before it, or 0 if there was none.
  uint32_t topologyControl = 0;
  bool any = false;
  // Bounded by both counts, so no list is read for a stream that was never filed.
  const int32_t streams = std::min<int32_t>(vertexStreamCount, static_cast<int32_t>(streamSymbols.Count()));
  for (int32_t s = 0; s < streams; ++s) {
    const std::vector<GLSymbol*>& outputs = streamSymbols.Of(s);
    if (outputs.empty()) continue;
    any = true;
    // A shader with a single stream gets no stream word.
    if (vertexStreamCount > 1) headerTokens.push_back(ILToken(IlOp("dcl_stream"), static_cast<uint32_t>(s)));
    const int32_t topology = layout.outputTopology[static_cast<size_t>(s)];
    if (topology >= 0 && topology < static_cast<int32_t>(std::size(kOutputTopology))) {
      topologyControl = static_cast<uint32_t>(kOutputTopology[topology]);
    } else {
      if (linker != nullptr) linker->Report(kDiagOutputTopology);
      layoutValid = 0;
    }
    headerTokens.push_back(ILToken(IlOp("dcl_output_topology"), topologyControl));
    const int32_t maxVertices = layout.maxVertices[static_cast<size_t>(s)];
    if (maxVertices < 0 || maxVertices > kMaxControlValue) {
      ReportError("the maximum output vertex count does not fit its declaration\n");
      return false;
    }
    headerTokens.push_back(ILToken(IlOp("dcl_max_output_vertex_count"), static_cast<uint32_t>(maxVertices)));
    GLSymbol* outBlock = nullptr;
    auto declare = [&](int32_t usage, int32_t key) {
      // The key is a register in the symbols' own numbering; the map turns it into the linked one,
      // which is what the declaration and highestOutputRegister need.
      const int32_t reg = RemapRegister(remap, key);
      headerTokens.push_back(DclOutput(static_cast<uint32_t>(usage)));
      headerTokens.push_back(ILOperand(static_cast<uint32_t>(reg), kRegTypeOutput));
      if (usage != kUsagePosition) highestOutputRegister = std::max(highestOutputRegister, reg);
    };
    for (GLSymbol* output : outputs) {
      // An output the link dropped is neither declared nor written.
      if (output == nullptr || DroppedByLink(*output)) continue;
      // The block with code 102 is held back and declared member by member after the stream's
      // other outputs.
      if (output->semanticCode == 102) {
        outBlock = output;
        continue;
      }
      const int32_t usage = BuiltInUsage(output->semanticCode);
      if (IsUserBlockArray(*output)) {
        for (const GLSymbol* member : ElementMembers(*this, *output))
          for (int32_t k = 0; k < RegistersOf(*member); ++k) declare(usage, member->registerNumber + k);
        continue;
      }
      if (IsUserBlock(output) && !output->IsArray()) {
        // A named block stands for its members' run of registers.
        for (int32_t k = 0; k < output->blockRegisterCount; ++k) declare(usage, output->registerNumber + k);
        continue;
      }
      if (output->IsArray()) {
        const int32_t length = output->GetArrayLength() > 0 ? output->GetArrayLength() : 1;
        // Registers per element, so that only used elements are declared. An array of 3 elements
        // with 6 registers from register 10 has n = 2, and its element 2 declares keys 14 and 15.
        const int32_t n = RegistersOf(*output) / length;
        for (int32_t e : output->GetUsedElements())
          for (int32_t k = 0; k < n; ++k) declare(usage, output->registerNumber + e * n + k);
      } else {
        for (int32_t k = 0; k < RegistersOf(*output); ++k) declare(usage, output->registerNumber + k);
      }
    }
    if (outBlock != nullptr) DeclareOutputBlockMembers(headerTokens, *outBlock, s);
  }
  // With no outputs in any stream the program still gets one topology word, with control 0.
  if (!any) headerTokens.push_back(ILToken(IlOp("dcl_output_topology"), 0));
  return true;
}

// Declares the used members of a built-in output block for one stream. Only registers of members
// marked as used appear, and a symbol without a struct view or member list adds nothing.
void GLGeometryCompiler::DeclareOutputBlockMembers(std::vector<uint32_t>& tokens, GLSymbol& block, int32_t stream) {
  const GLStructSymbol* view = block.AsStructSymbolConst();
  const auto members = view != nullptr ? view->GetBlockMemberInfo() : nullptr;
  if (!members) return;
  const auto& remap = symbolMaps.outputRegisterMap;
  for (const auto& member : *members) {
    if (member == nullptr || member->used == 0) continue;
    // Members without a semantic code are declared for stream 0 only.
    if (member->semanticCode == 0 && stream != 0) continue;
    const int32_t usage = BuiltInUsage(member->semanticCode);
    const int32_t m = member->registerNumber;
    if (!member->isArray) {
      for (int32_t k = 0; k < member->registerCount; ++k) {
        tokens.push_back(DclOutput(static_cast<uint32_t>(usage)));
        tokens.push_back(ILOperand(static_cast<uint32_t>(RemapRegister(remap, m + k)), kRegTypeOutput));
      }
      continue;
    }
    // An unknown length counts as 1, which also keeps the division below from dividing by zero.
    const int32_t length = member->arrayLength > 0 ? member->arrayLength : 1;
    const int32_t perElement = member->registerCount / length;
    for (int32_t e : member->usedElements.Values()) {
      const bool clip = IsClipDistance(member->semanticCode);
      // Clip distances pack four elements to a register, while other arrays start each element on
      // its own registers. Clip element 5 is thus found at m + 1.
      const int32_t key = clip ? m + e / 4 : m + e * perElement;
      tokens.push_back(DclOutput(static_cast<uint32_t>(usage)));
      const uint32_t operand = ILOperand(static_cast<uint32_t>(RemapRegister(remap, key)), kRegTypeOutput);
      if (clip) {
        // The modifier bit announces one more word, so the component mask must follow the operand
        // directly.
        tokens.push_back(operand | kOperandModifierBit);
        // Each component has two bits in the mask: element 5 is component 1 and sets bit 2, giving
        // the word 4.
        tokens.push_back(1u << (2 * (e % 4)));
      } else {
        tokens.push_back(operand);
      }
    }
  }
}

// Fills one token list per stream with the stores of its outputs. The folding loop must finish
// first, because WriteBackOutput reads the block records it completes.
void GLGeometryCompiler::EmitOutputWrites(bool lastBeforeFragment) {
  // The members of a named block were entered as the body selected them:
  // their stores move into the block's records, which the write-back reads.
  for (int32_t s = 0; s < vertexStreamCount; ++s)
    for (GLSymbol* output : streamSymbols.Of(s))
      if (output != nullptr && output->declareSkip == 0 && IsUserBlock(output) && !output->IsArray())
        FoldBlockMemberStores(*this, *output);
  // Runs over all possible streams, not just those in use, so that a list left from an earlier
  // call is emptied even if its stream is no longer active.
  for (int32_t s = 0; s < kVertexStreams; ++s) {
    std::vector<uint32_t>* tokens = StreamTokens(s);
    if (tokens == nullptr) continue;
    tokens->clear();
    if (s >= vertexStreamCount) continue;
    for (GLSymbol* output : streamSymbols.Of(s)) {
      if (output == nullptr || DroppedByLink(*output)) continue;
      if (IsUserBlockArray(*output)) {
        for (GLSymbol* member : ElementMembers(*this, *output))
          WriteBackOutput(*tokens, *member, symbolMaps.outputRegisterMap, lastBeforeFragment);
        continue;
      }
      WriteBackOutput(*tokens, *output, symbolMaps.outputRegisterMap, lastBeforeFragment);
    }
  }
}

// Finds the stream of each captured output, then empties the lists of streams that aren't needed.
// Later walks over streamSymbols neither declare nor write what was removed, so this has to run
// before them.
bool GLGeometryCompiler::CheckTransformFeedbackStreams(int32_t multiStreamWord) {
  std::array<bool, kVertexStreams> used{};
  // Stream 0 counts as used from the start, so its list is never cleared here.
  used[0] = true;
  if (kVertexAttributeLimit > 1 && !tfVaryingNames.empty()) {
    bool nextBuffer = false;
    int32_t lastStream = -1;
    for (const std::string& name : tfVaryingNames) {
      if (name == "gl_NextBuffer") {
        nextBuffer = true;
        continue;
      }
      // The prefix has 17 characters, so index 17 is the digit after it; the names ending in 1 to
      // 4 only leave gaps and belong to no stream.
      if (name.rfind("gl_SkipComponents", 0) == 0 && name.size() > 17 && name[17] >= '1' && name[17] <= '4') continue;
      GLSymbol* output = Find(symbolTables.outputSymbols, name);
      const _ShInterfaceMemberInfo* member = output == nullptr ? FindNamelessBlockMember(*this, name) : nullptr;
      // A name that matches neither an output nor a nameless block's member is passed over without
      // a report.
      if (output == nullptr && member == nullptr) continue;
      const int32_t t = output != nullptr ? output->outputStream : member->stream;
      if (!nextBuffer && lastStream != -1 && lastStream != t) {
        if (linker != nullptr) linker->Report(kDiagMixedStreamsInBuffer);
        return false;
      }
      // Stays -1 until the first captured output is found, so that one has nothing to conflict
      // with.
      lastStream = t;
      if (t >= 0 && t < kVertexStreams) used[static_cast<size_t>(t)] = true;
    }
  }
  // With names given, a stream above 0 keeps its outputs only if one of them is captured. Without
  // names the streams survive only when multiStreamWord is nonzero; otherwise stream 0 alone is
  // left.
  if (!tfVaryingNames.empty() || multiStreamWord == 0)
    for (int32_t s = 1; s < kVertexStreams; ++s)
      if (!used[static_cast<size_t>(s)])
        if (std::vector<GLSymbol*>* list = streamSymbols.At(s)) list->clear();
  return true;
}

// Maps built-in inputs straight to their fixed registers, without pairing them with another
// stage's outputs. Inputs whose code is not in the table get no entry from this loop.
bool GLGeometryCompiler::MapFirstStageInputs() {
  auto& remap = symbolMaps.inputRegisterMap;
  remap.clear();
  for (const auto& [name, symbol] : symbolTables.inputSymbols) {
    if (symbol == nullptr) continue;
    const int32_t code = symbol->semanticCode;
    const auto fixed = std::find_if(std::begin(kFixedInputs), std::end(kFixedInputs),
                                    [code](const FixedInput& f) { return f.code == code; });
    if (fixed == std::end(kFixedInputs)) continue;
    if (symbol->semanticCode == 32) {
      // Each used element has its own entry: element 2 of code 32 reads register 7 + 2 = 9.
      for (int32_t e : symbol->GetUsedElements()) remap[symbol->registerNumber + e] = fixed->interfaceRegister + e;
    } else {
      remap[symbol->registerNumber] = fixed->interfaceRegister;
    }
  }
  // The members of gl_in read the fixed registers the stage before would
  // write them to; the block stands at its first member.
  if (GLSymbol* gin = Find(symbolTables.inputSymbols, "gl_in")) {
    if (const GLStructSymbol* block = gin->AsStructSymbolConst()) {
      MapBuiltInOutputSemantics(remap, *block);
      const auto members = block->GetBlockMemberInfo();
      if (members && members->At(0) != nullptr) {
        // Called before registerNumber is overwritten, so it still sees the symbol's old value.
        NoteSymbolLinkFields(*this, *gin);
        gin->registerNumber = members->At(0)->registerNumber;
      }
    }
  }
  // Comes last, when the map holds both the single inputs and the members of gl_in.
  AssignInputs();
  return true;
}

// Pairs the outputs of stage p with this stage's inputs by name and gives both sides the same
// linked register. Both returns give true: mismatches go to the linker's reports, and without a
// linker nothing is mapped.
bool GLGeometryCompiler::LinkWithPreviousStage(GLStageCompiler& p) {
  if (linker == nullptr) return true;
  GLLinker& l = *linker;
  auto& outMap = p.symbolMaps.outputRegisterMap;
  auto& inMap = symbolMaps.inputRegisterMap;
  // The next free linked register. It is shared by all the branches and passed to the block
  // helpers, so that no two outputs get the same run.
  int32_t c = 0;
  for (const auto& [name, out] : p.symbolTables.outputSymbols) {
    if (out == nullptr) continue;
    const int32_t code = out->semanticCode;
    if ((code == kBuiltInVertexOut || code == kBuiltInEvaluationOut) && !out->IsArray()) {
      // The per-vertex block: gl_in by members, the old "In" names after.
      LinkGeometryInputs(*this, l, p, outMap, *out, c);
      continue;
    }
    // Other built-ins are not paired by name here, and the members of a user block are left to
    // their block.
    if (code != 0 || IsUserBlockMember(*out)) continue;
    if (IsUserBlock(out) && !out->IsArray()) {
      LinkUserOutputBlock(*this, l, p, *out, name, outMap, inMap, c);
      continue;
    }
    GLSymbol* in = Find(symbolTables.inputSymbols, name);
    if (out->IsArray()) {
      if (in == nullptr) continue;
      l.CheckInterpolationMatch(*out, *in);
      l.LinkStageVariables(*out, *in);
      l.CompareMemberLists(*out, *in);
      const int32_t d = out->typeDesc.RegisterCount();
      for (int32_t e : out->GetUsedElements()) {
        for (int32_t k = 0; k < d; ++k) {
          RemapInsertNew(outMap, out->registerNumber + e + k, c + k);
          RemapInsertNew(inMap, in->registerNumber + e + k, c + k);
        }
        c += d;
      }
      continue;
    }
    // Nothing reads this output. A part of a block is only flagged, since removing it alone would
    // break up the block, while any other output is dropped; both cases are reported by name.
    if (in == nullptr) {
      // Members of a named block stay with their block.
      const bool blockPart = out->typeDesc.basicKind == 96 || (out->parent != nullptr && out->parent->typeDesc.basicKind == 96);
      if (blockPart) out->linkStateFlag = 1;
      else DropUnreadOutput(p, *out);
      l.Report(kDiagUsageWarning, name.c_str());
      continue;
    }
    if (in->typeDesc.basicKind == 96) {
      l.CheckPrecisionMatch(*out, *in);
      l.LinkStageVariables(*out, *in);
      // No map entries are made here, but the registers are still set aside, using the larger of
      // the two sizes so that the next variable clears both.
      c += std::max(RegistersOf(*out), RegistersOf(*in));
      continue;
    }
    if (in->typeDesc.basicKind == 95) l.CompareUniformLists(out->GetStructElementInfo(), in->GetStructElementInfo(), false, true, false);
    l.CheckInterpolationMatch(*out, *in);
    l.LinkStageVariables(*out, *in);
    const int32_t r = RegistersOf(*out);
    // The rest of a run is entered only if its first register was new, so an earlier mapping is
    // kept. With the output at 5, the input at 9, r = 2 and c = 3, registers 5 and 9 map to 3, 6
    // and 10 map to 4, and c moves on to 5.
    if (RemapInsertNew(outMap, out->registerNumber, c)) {
      for (int32_t k = 1; k < r; ++k) outMap[out->registerNumber + k] = c + k;
    }
    if (RemapInsertNew(inMap, in->registerNumber, c)) {
      for (int32_t k = 1; k < r; ++k) inMap[in->registerNumber + k] = c + k;
    }
    c += r;
  }
  // The loop above starts from outputs and can't notice an input that nothing writes, so this one
  // looks from the other side at per-vertex arrays, both user ones and code 32.
  for (const auto& [name, in] : symbolTables.inputSymbols) {
    if (in == nullptr || !in->IsArray() || !in->IsPerVertexArrayKind() || in->typeDesc.basicKind == 96) continue;
    const bool user = in->semanticCode == 0 && Find(p.symbolTables.outputSymbols, name) == nullptr;
    const bool texCoord = in->semanticCode == 32 && Find(p.symbolTables.outputSymbols, "gl_TexCoord") == nullptr;
    if (user || texCoord) l.WarnUsageMismatch(*in, -1);
  }
  return true;
}

// Gives linked registers to the outputs of streams above 0 and returns how many symbols gained a
// mapping, not how many registers. Both counters run on from stream to stream, so the runs they
// hand out don't restart for each one.
int32_t GLGeometryCompiler::MapExtraStreamOutputs() {
  if (vertexStreamCount < 2) return 0;
  const bool varyings = !tfVaryingNames.empty();
  int32_t user = 0;
  // Without captured names, user outputs start after stream 0's built-ins. If those take 2
  // registers, the first user output of stream 1 gets register 2, while the first built-in there
  // gets 0.
  if (!varyings)
    for (const GLSymbol* s : streamSymbols.Of(0))
      if (s != nullptr && s->semanticCode != 0) user += RegistersOf(*s);
  int32_t builtIn = 0;
  int32_t mapped = 0;
  auto& remap = symbolMaps.outputRegisterMap;
  auto take = [&remap](int32_t first, int32_t count, int32_t& counter) {
    // A first register that is already mapped keeps its old entry, and the counter doesn't move,
    // so no numbers are wasted on it.
    if (!RemapInsertNew(remap, first, counter)) return false;
    for (int32_t k = 1; k < count; ++k) remap[first + k] = counter + k;
    counter += count;
    return true;
  };
  for (int32_t stream = 1; stream < vertexStreamCount; ++stream) {
    for (const GLSymbol* s : streamSymbols.Of(stream)) {
      if (s == nullptr) continue;
      if (s->IsArray()) {
        const int32_t perElement = std::max(s->typeDesc.RegisterCount(), 1);
        bool any = false;
        // The |= calls take for each used element even after one has succeeded; a short-circuiting
        // || would leave the later elements unmapped. Element 3 of an array at register 20 with 2
        // registers each maps 26 and 27.
        for (int32_t e : s->GetUsedElements()) any |= take(s->registerNumber + e * perElement, perElement, user);
        // An array counts once, however many of its elements were mapped.
        mapped += any ? 1 : 0;
        continue;
      }
      // With captured names, built-ins draw from the same counter as user outputs, so the two
      // kinds can't overlap.
      const bool own = s->semanticCode == 0 || varyings;
      mapped += take(s->registerNumber, RegistersOf(*s), own ? user : builtIn) ? 1 : 0;
    }
  }
  return mapped;
}

}  // namespace orv::SCL
