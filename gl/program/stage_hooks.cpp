// Stage hooks shared by every stage, and the whole of the vertex, compute
// and hull barrier behaviour.
#include "gl/program/stage_hooks.h"

#include <algorithm>
#include <array>
#include <string>

#include "gl/compiler/linkinfo/link_undo.h"
#include "gl/compiler/linkinfo/stream_linking.h"
#include "gl/compiler/linkinfo/vertex_matching.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"

namespace orv::SCL {
namespace {

constexpr uint32_t kBindableBytes = 4096;


// Compute built-ins read from their own registers: no constant register.
constexpr int32_t kComputeOwnRegisterCodes[] = {93, 94, 96, 98};

void AppendFence(GLStageCompiler& c) {
  // The fence goes into the instruction stream of the function being compiled. When that function
  // has no such stream, the barrier writes nothing.
  if (std::vector<uint32_t>* stream = c.FunctionTokens(c.currentFunction, FunctionStream::kInstructions))
    stream->push_back(ILToken(IlOp("fence"), 3));
}

}  // namespace


// The two flags have opposite polarity: bit 26 marks the absence of origin_upper_left, bit 27 the
// presence of pixel_center_integer. Layout 0 sets bit 26 alone, layout 2 sets neither, and layout
// 6 sets bit 27 alone.
uint32_t FragCoordDeclaration(int32_t fragCoordLayout) {
  uint32_t word = 0x1FF0000u | IlOp("dclpi");
  if ((fragCoordLayout & 2) == 0) word |= 1u << 26;  // no origin_upper_left
  if ((fragCoordLayout & 4) != 0) word |= 1u << 27;  // pixel_center_integer
  return word;
}

// The counter is a register total (4096 per bindable uniform), the limit a
// count of uniforms.
static bool ExceedsBindableLimit(uint32_t total, int32_t limit) {
  // The division rounds down, so a partly filled last unit does not count. With a limit of 12, a
  // total of 53247 gives 12 and passes, while 53248 gives 13 and exceeds it.
  return total / kBindableBytes > static_cast<uint32_t>(limit);
}

void GLStageCompiler::CheckBindableUniformLimit(uint32_t total) {
  if (ExceedsBindableLimit(total, bindableUniformLimit)) Report(kDiagTooManyBindables);
}

// Answers without reporting, unlike CheckBindableUniformLimit, and exempts the compute stage,
// which that check does not do.
bool GLStageCompiler::BindableLimitExceeded(int32_t counter) const {
  return Stage() != kStageCompute && ExceedsBindableLimit(static_cast<uint32_t>(counter), bindableUniformLimit);
}

bool GLStageCompiler::LinkWithPreviousStage(GLStageCompiler&) { return false; }

void GLStageCompiler::CollectVertexResources() {
  // Cleared first so that names from an earlier collection do not survive into this one.
  vertexResourceMap.clear();
  for (const GLSymbol* s : symbolTables.vertexSamplerSymbols)
    if (s != nullptr) vertexResourceMap[s->name] = s;
  // Taken from the index counter and not from the map's size, which null entries and repeated
  // names would make smaller.
  vertexResourceCount = nextVertexSamplerIndex;
}

void DropUnreadOutput(GLStageCompiler& stage, GLSymbol& output) {
  // The link fields are noted before the two flags change, so that the stage's Reset can put the
  // old values back.
  NoteSymbolLinkFields(stage, output);
  output.linkStateFlag = 1;
  output.declareSkip = 1;
}

// A longer captured name counts only if an index or a member selection follows the prefix. For the
// output "color", both "color[2]" and "color.rgb" match, but "colorful" does not. The strict size
// comparison keeps the character lookup inside the string.
bool IsCapturedVarying(const GLStageCompiler& c, const std::string& name) {
  for (const std::string& v : c.tfVaryingNames)
    if (v == name || (v.size() > name.size() && v.compare(0, name.size(), name) == 0 &&
                      (v[name.size()] == '[' || v[name.size()] == '.')))
      return true;
  return false;
}

bool IsCapturedVarying(const GLStageCompiler& c, const GLSymbol& output, const std::string& name) {
  if (IsCapturedVarying(c, name)) return true;
  // A nameless block's members are captured by their own names.
  if (output.typeDesc.basicKind != kShapeBlock || output.name.rfind(kNamelessBlockPrefix, 0) != 0) return false;
  const GLStructSymbol* view = output.AsStructSymbolConst();
  // Without a struct view, the decltype expression yields an empty handle of the same type, so the
  // one test below covers both a missing view and a missing list.
  const auto list = view != nullptr ? view->GetBlockMemberInfo() : decltype(view->GetBlockMemberInfo()){};
  if (!list) return false;
  for (const auto& m : *list)
    if (m != nullptr && IsCapturedVarying(c, m->name)) return true;
  return false;
}

const _ShInterfaceMemberInfo* FindNamelessBlockMember(const GLStageCompiler& c, const std::string& name,
                                                      const GLSymbol** block) {
  // Blocks are searched in map order and the first one holding the name wins. The prefix is tested
  // on the map key, not on the symbol's own name.
  for (const auto& [key, s] : c.symbolTables.outputSymbols) {
    if (s == nullptr || s->typeDesc.basicKind != kShapeBlock || key.rfind(kNamelessBlockPrefix, 0) != 0) continue;
    const GLStructSymbol* view = s->AsStructSymbolConst();
    const auto list = view != nullptr ? view->GetBlockMemberInfo() : decltype(view->GetBlockMemberInfo()){};
    if (const _ShInterfaceMemberInfo* m = list ? RefCountedVecInterfaceElementInfo::FindByName(list.get(), name) : nullptr) {
      // Written only on success; a caller's pointer keeps its old value when null is returned.
      if (block != nullptr) *block = s;
      return m;
    }
  }
  return nullptr;
}

bool IsUserBlock(const GLSymbol* s) { return s != nullptr && s->typeDesc.basicKind == kShapeBlock && s->semanticCode == 0; }

// A symbol without a parent gives false, because IsUserBlock accepts null.
bool IsUserBlockMember(const GLSymbol& s) { return IsUserBlock(s.parent); }

void FoldBlockMemberStores(GLStageCompiler& p, GLSymbol& block) {
  const GLStructSymbol* view = block.AsStructSymbolConst();
  const auto list = view != nullptr ? view->GetBlockMemberInfo() : decltype(view->GetBlockMemberInfo()){};
  if (!list) return;
  for (const auto& owned : *list) {
    _ShInterfaceMemberInfo* m = owned.get();
    if (m == nullptr) continue;
    // The undo step is queued before the record is touched. It holds a copy of the list handle
    // beside the raw record pointer, which keeps the record alive until the undo runs, and a full
    // copy of the used elements, since the merge below adds to them in place.
    p.linkUndo.push_back([list, m, store = m->secondaryRegister, array = m->indexedArray, used = m->used,
                          elements = m->usedElements] {
      m->secondaryRegister = store;
      m->indexedArray = array;
      m->used = used;
      m->usedElements = elements;
    });
    const auto found = p.symbolTables.outputSymbols.find(m->name);
    GLSymbol* member = found == p.symbolTables.outputSymbols.end() ? nullptr : found->second;
    if (member == nullptr) {
      // A member of a nameless block was entered through its record, which
      // holds its store already; a named block's unselected member stays
      // unused.
      continue;
    }
    // Outputs are keyed by bare member name, so the symbol found may belong elsewhere. If its
    // parent is not this block, no write reached this record through it and the record is marked
    // unused.
    if (member->parent != &block) {
      m->used = 0;
      continue;
    }
    m->secondaryRegister = member->overrideRegister;
    m->indexedArray = member->indexedArray;
    m->used = 1;
    // The member symbol's elements are added to those the record already has, then sorted once
    // after the last addition.
    for (int32_t e : member->GetUsedElements()) m->usedElements.Add(e);
    m->usedElements.Sort();
    // Noted before declareSkip changes, as in DropUnreadOutput, so that Reset can restore it.
    NoteSymbolLinkFields(p, *member);
    member->declareSkip = 1;
  }
}

void DropBlockMembers(GLStageCompiler& p, const GLSymbol& block) {
  for (const auto& [name, s] : p.symbolTables.outputSymbols)
    if (s != nullptr && s->parent == &block) DropUnreadOutput(p, *s);
}

bool GLStageCompiler::MapStageUniform(GLSymbol&, int32_t) { return false; }

void GLComputeCompiler::EmitBarrier() { AppendFence(*this); }

void GLHullCompiler::EmitBarrier() { AppendFence(*this); }

bool GLComputeCompiler::MapStageUniform(GLSymbol& symbol, int32_t) {
  if (std::find(std::begin(kComputeOwnRegisterCodes), std::end(kComputeOwnRegisterCodes), symbol.semanticCode) ==
      std::end(kComputeOwnRegisterCodes))
    return false;
  // An identity entry makes the register count as mapped while leaving its number alone. emplace
  // keeps an entry that is already there.
  uniformRegisterRemap.emplace(symbol.registerNumber, symbol.registerNumber);
  return true;
}

void GLComputeCompiler::DeclareStageHeader() {
  constexpr uint32_t kThreadsPerGroup = 256;
  // The declaration takes two words, and the thread count must directly follow its opcode.
  headerTokens.push_back(ILToken(IlOp("dcl_max_thread_per_group"), 0));
  headerTokens.push_back(kThreadsPerGroup);
}

// The range is inclusive at both ends: first 4 and count 3 give operands 4 and 6. Zero or negative
// counts also write nothing.
void DeclareIndexRange(std::vector<uint32_t>& tokens, int32_t first, int32_t count, uint32_t type) {
  if (count <= 1) return;
  tokens.push_back(IlOp("dclarray"));
  tokens.push_back(ILOperand(static_cast<uint32_t>(first), type));
  tokens.push_back(ILOperand(static_cast<uint32_t>(first + count - 1), type));
}

int32_t RemapRegister(const std::map<int32_t, int32_t>& map, int32_t key) {
  const auto found = map.find(key);
  return found == map.end() ? key : found->second;
}

bool RemapInsertNew(std::map<int32_t, int32_t>& map, int32_t key, int32_t value) {
  return map.emplace(key, value).second;
}

// With everyStream set, the stream number is ignored and the symbol enters each list. A symbol
// already filed is not added twice but still answers true; false means only that the stream number
// has no list.
bool StreamLists::File(GLSymbol* symbol, int32_t stream, bool everyStream) {
  if (everyStream) {
    for (auto& list : lists_)
      if (std::find(list.begin(), list.end(), symbol) == list.end()) list.push_back(symbol);
    return true;
  }
  std::vector<GLSymbol*>* list = At(stream);
  if (list == nullptr) return false;
  if (std::find(list->begin(), list->end(), symbol) == list->end()) list->push_back(symbol);
  return true;
}

void LinkUserOutputBlock(GLStageCompiler& consumer, GLLinker& linker, GLStageCompiler& producer, GLSymbol& out,
                         const std::string& name, std::map<int32_t, int32_t>& outMap,
                         std::map<int32_t, int32_t>& inMap, int32_t& running) {
  GLSymbol* in = FindMatchingBlock(consumer.symbolTables.inputSymbols, out);
  // Done ahead of the three-way choice, so that matching and mapping both find the member stores
  // already in the block's records.
  FoldBlockMemberStores(producer, out);
  if (in != nullptr) {
    linker.CheckPrecisionMatch(out, *in);
    MatchBlockMembers(consumer, linker, producer, out, *in, outMap, inMap, running);
    // Advancing by the larger side keeps the next output clear of both blocks: 3 registers out and
    // 5 in move the counter by 5.
    running += std::max(out.blockRegisterCount, in->blockRegisterCount);
  } else if (IsCapturedVarying(producer, out, name)) {
    MapSymbolRegisters(producer, outMap, out, running);
    running += out.blockRegisterCount;
  } else {
    // A dropped block receives no registers, so the running counter stays where it was. Its
    // members are output symbols of their own and have to be dropped separately.
    linker.Report(kDiagUsageWarning, name.c_str());
    DropUnreadOutput(producer, out);
    DropBlockMembers(producer, out);
  }
}

}  // namespace orv::SCL
