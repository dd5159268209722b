// Temporaries and literals: fresh registers from the compiler's counters,
// never given back during a compile.
#include "gl/compiler/temporaries.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/symbols/symbol_storage.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

constexpr uint32_t kGlIntVec4 = 0x8B55;
constexpr int kFloatKind = glsl::kTypeFloat;

// Leaf records of a structure's members under `prefix`, nested structures
// flattened with dotted names.
void AppendMemberRecords(RefCountedVecShStructElementInfo& list, const glsl::TTypeList& members,
                         const std::string& prefix, int depth) {
  // Ends the recursion: structures nested deeper than the limit add no records.
  if (depth > kMaxStructNesting) return;
  for (const glsl::TTypeLine& line : members) {
    if (line.type == nullptr) continue;
    const std::string name = prefix + "." + std::string(line.type->GetFieldName());
    // A nested structure gets no record of its own, only its leaves do. With prefix "anonymous", a
    // member "light" holding "pos" yields the single name "anonymous.light.pos".
    if (const glsl::TTypeList* inner = line.type->StructFields()) {
      AppendMemberRecords(list, *inner, name, depth + 1);
      continue;
    }
    SCLTypeDesc member;
    BuildSCLTypeDesc(member, *line.type);
    ShStructElementInfo* record = list.AppendNew();
    record->name = name;
    // Taken from the type, not from the size, so an array of one element can still be told from a
    // plain member.
    record->isArray = line.type->IsArray() ? 1 : 0;
    record->arraySize = member.arraySize;
    record->shape = member.shape;
    record->basicKind = member.basicKind;
    record->precision = member.precision;
  }
}

// The factory answers null only when memory ran out.
GLSymbol* MakeSymbol(bool isArray, bool isStruct) {
  GLSymbol* symbol = NewGLSymbol(isArray, isStruct);
  if (symbol == nullptr) throw std::bad_alloc();
  return symbol;
}

GLSymbol* MakePlainSymbol(GLCompiler& compiler) {
  GLSymbol* symbol = compiler.TakePlainSymbol();
  if (symbol == nullptr) throw std::bad_alloc();
  return symbol;
}

// A plain descriptor of one vector.
SCLTypeDesc VectorDesc(int32_t basicKind, int32_t shape) {
  SCLTypeDesc desc;
  desc.basicKind = basicKind;
  desc.shape = shape;
  desc.arraySize = 1;
  return desc;
}

}  // namespace

// Splits a normal double into an exponent and a signed integer so that value = out[1] * 2^out[0].
// The mantissa keeps the implicit leading one plus the top 30 fraction bits; the low 22 are
// dropped. The bias 1053 is 1023 + 30. For -1.5 the biased exponent is 1023, giving out[0] = -30,
// and the mantissa is 2^30 + 2^29, giving out[1] = -1610612736.
void SplitDoubleForLiteral(int32_t out[2], double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const int32_t biasedExponent = static_cast<int32_t>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const int32_t mantissa = static_cast<int32_t>((uint64_t{1} << 30) | (fraction >> 22));
  out[0] = biasedExponent - 1053;
  out[1] = (bits >> 63) != 0 ? -mantissa : mantissa;
}

// Reserves one consecutive run and returns its first register. With the counter at 10, an array of
// 3 elements at 2 registers each returns 10 and leaves the counter at 16. An array size of zero or
// less reserves nothing, so the next request gets the same number.
int32_t GLCompiler::AllocateTempRegisters(const SCLTypeDesc& desc) {
  const int32_t first = nextTempRegister;
  // Computed in 64 bits so that a huge array reaches the limit check below instead of overflowing.
  const int64_t count = int64_t{desc.RegisterCount()} * std::max<int64_t>(desc.arraySize, 0);
  const int64_t next = int64_t{nextTempRegister} + count;
  // next - 1 is the last register of the run, so a run ending exactly on the limit is still
  // accepted.
  if (next - 1 > kMaxRegisterNumber) {
    // Wrapping the 16-bit register field would alias live values.
    if (compileOk) ReportError("internal error: the shader needs more temporary registers than IL can number\n");
    // Parks the counter just past the limit, so each later request for at least one register fails
    // here as well. The caller still gets a number and can finish building its symbol.
    nextTempRegister = static_cast<int32_t>(kMaxRegisterNumber + 1);
    return first;
  }
  nextTempRegister = static_cast<int32_t>(next);
  return first;
}

GLSymbol* GLCompiler::NewTempSymbol(const SCLTypeDesc& desc) {
  // Only symbols with neither an array nor member registers may come from the recycled records;
  // the others need the factory's array or structure form.
  const bool plain = desc.arraySize <= 1 && desc.memberRegisters <= 0;
  GLSymbol* symbol = plain ? MakePlainSymbol(*this) : MakeSymbol(desc.arraySize > 1, desc.memberRegisters > 0);
  if (desc.memberRegisters > 0) {
    auto list = SharedRef<RefCountedVecShStructElementInfo>::Make();
    // Without a member list the symbol still receives an empty record list, so a structure symbol
    // has one either way.
    if (desc.members != nullptr) AppendMemberRecords(*list, *desc.members, "anonymous", 0);
    symbol->SetStructElementInfo(std::move(list));
  }
  symbol->typeDesc = desc;
  symbol->kind = kSymTemporary;
  symbol->registerNumber = AllocateTempRegisters(desc);
  symbols.push_back(symbol);
  return symbol;
}

GLSymbol* GLCompiler::NewTempOfKind(int32_t shape, int32_t basicKind) {
  return NewTempSymbol(VectorDesc(basicKind, shape));
}

// The descriptor is taken by value, so changing its kind leaves the caller's copy as it was.
GLSymbol* GLCompiler::CreateTempSymbol(SCLTypeDesc desc, int32_t basicKind) {
  desc.basicKind = basicKind;
  return NewTempSymbol(desc);
}

// Names a register the caller has chosen and leaves nextTempRegister alone, so several symbols may
// refer to the same register.
GLSymbol* GLCompiler::NewTempAtRegister(int32_t shape, int32_t registerNumber) {
  GLSymbol* symbol = MakePlainSymbol(*this);
  symbol->typeDesc = VectorDesc(kFloatKind, shape);
  symbol->kind = kSymTemporary;
  symbol->registerNumber = registerNumber;
  symbols.push_back(symbol);
  return symbol;
}

GLSymbol* GLCompiler::NewTempFromDescAtRegister(const SCLTypeDesc& desc, int32_t registerNumber) {
  const bool plain = desc.arraySize <= 1 && desc.memberRegisters <= 0;
  GLSymbol* symbol = plain ? MakePlainSymbol(*this) : MakeSymbol(desc.arraySize > 1, desc.memberRegisters > 0);
  if (desc.memberRegisters > 0) {
    auto list = SharedRef<RefCountedVecShStructElementInfo>::Make();
    if (desc.members != nullptr) AppendMemberRecords(*list, *desc.members, "anonymous", 0);
    symbol->SetStructElementInfo(std::move(list));
  }
  symbol->typeDesc = desc;
  symbol->kind = kSymTemporary;
  symbol->registerNumber = registerNumber;
  // Must follow the descriptor copy above, which would otherwise bring back the caller's basic
  // kind.
  symbol->typeDesc.basicKind = kFloatKind;
  symbols.push_back(symbol);
  return symbol;
}

void GLCompiler::DeclareFromType(const glsl::TIntermTyped* node) {
  SCLTypeDesc desc;
  DescribeNode(desc, node);
  GLOperand operand;
  operand.symbol = NewTempSymbol(desc);
  SetWriteMaskForShape(desc, operand.components);
  PushOperand(operand);
}

namespace {

// Literal symbol kind: constants in constant buffers (modes 0 and 2) keep
// their literals apart from the flat constant file.
int32_t LiteralKind(int32_t constantMode) {
  return constantMode == 0 || constantMode == 2 ? kSymLiteralAlt : kSymLiteral;
}

}  // namespace

// Shared steps of the three literal forms; `words` are the four value words.
static GLSymbol* NewLiteral(GLCompiler& compiler, const SCLTypeDesc& desc, const uint32_t words[4]) {
  GLSymbol* symbol = MakePlainSymbol(compiler);
  symbol->typeDesc = desc;
  symbol->kind = LiteralKind(compiler.linkOptions.constantMode);
  // Unlike the temporaries, the counter stops at one past the limit and all further literals share
  // the highest number. The symbol is still completed and listed, so callers never have to handle
  // null.
  if (compiler.nextLiteralRegister > kMaxRegisterNumber) {
    if (compiler.compileOk) compiler.ReportError("internal error: the shader needs more literals than IL can number\n");
    symbol->registerNumber = static_cast<int32_t>(kMaxRegisterNumber);
  } else {
    symbol->registerNumber = compiler.nextLiteralRegister++;
  }
  compiler.symbols.push_back(symbol);
  std::vector<uint32_t>* stream = compiler.FunctionTokens(compiler.currentFunction, FunctionStream::kLiteralDeclarations);
  if (stream == nullptr) {
    if (compiler.compileOk) compiler.ReportError("internal error: a literal was declared outside a function");
    return symbol;
  }
  // Each declaration is six words: the opcode, the register token with the number in its low 16
  // bits and the register type above them, then the four values.
  stream->push_back(kIlOpDclLiteral);
  stream->push_back((static_cast<uint32_t>(symbol->registerNumber) & 0xFFFFu) | (kIlRegLiteral << 16));
  stream->insert(stream->end(), words, words + 4);
  return symbol;
}

GLSymbol* GLCompiler::TakePlainSymbol() {
  GLSymbol* symbol = nullptr;
  if (!spareSymbols_.empty()) {
    // A plain record of an earlier round, reset in place to a new one's
    // state.
    symbol = spareSymbols_.back();
    spareSymbols_.pop_back();
    symbol->ResetPlainRecord();
  } else {
    symbol = NewGLSymbol(false, false);
    if (symbol == nullptr) return nullptr;
  }
  // Set for new and reused records alike, because GiveBackRoundSymbols clears the mark before it
  // stores a record. Only marked symbols can be given back.
  symbol->roundScratch = markRoundScratch_ ? 1 : 0;
  return symbol;
}

// Adds up table sizes, not distinct symbols: one held in two tables counts twice. The symbols list
// is not part of the sum, so making a temporary leaves the total unchanged.
size_t GLCompiler::SymbolHolderCount() const {
  const SymbolTables& t = symbolTables;
  const SubroutineRecord& r = t.subroutineRecord;
  // Adopted symbols are left out: each is checked on its own.
  return symbolsById.size() + retiredSymbols_.size() + builtinByName_.size() +
         sharedFloatConstants_.size() + convertedConstants.size() + convertedInputs.size() + functions.size() +
         t.inputSymbols.size() + t.outputSymbols.size() + t.samplerSymbols.size() + t.uniformSymbols.size() +
         t.imageSymbols.size() + t.symbolList.size() + t.indexedTempSymbols.size() + t.vertexSamplerSymbols.size() +
         t.uniformBlockMap.size() + r.subroutineTypes.size() + r.subroutineUniforms.size();
}

// Gives back marked symbols from position roundStart onwards in two passes: the first counts
// entries and collects parents, the second releases. Only parents and ownedSymbols_ are consulted
// here, so the caller must know that nothing else still points at these symbols.
void GLCompiler::GiveBackRoundSymbols(size_t roundStart) {
  if (roundStart >= symbols.size()) return;
  // A symbol the round made that another of its symbols names as parent
  // stays: the child may outlive the round.
  // One pass also marks each scratch symbol 2 when met once, 3 when entered
  // twice (kept).
  roundParents_.clear();
  for (size_t i = roundStart; i < symbols.size(); ++i) {
    GLSymbol* s = symbols[i];
    if (s == nullptr) continue;
    if (s->roundScratch != 0)
      s->roundScratch = s->roundScratch == 1 ? 2 : 3;
    else if (s->parent != nullptr)
      roundParents_.push_back(s->parent);
  }
  // The binary search in the second pass needs sorted input.
  std::sort(roundParents_.begin(), roundParents_.end());
  const bool anyParent = !roundParents_.empty();
  const bool anyOwned = !ownedSymbols_.empty();
  const bool reuse = !SymbolStorageChecksEachSymbol();
  for (size_t i = roundStart; i < symbols.size(); ++i) {
    GLSymbol* s = symbols[i];
    if (s == nullptr || s->roundScratch == 0) continue;
    const bool once = s->roundScratch == 2;
    // Cleared before the keep test, so a kept symbol becomes an ordinary one that no later round
    // gives back, and its second entry is skipped above.
    s->roundScratch = 0;
    if (!once || (anyParent && std::binary_search(roundParents_.begin(), roundParents_.end(), s)) ||
        (anyOwned && ownedSymbols_.count(s) != 0))
      continue;
    // Null keeps the positions the name index of `symbols` recorded.
    symbols[i] = nullptr;
    // A spare is stored as it is; TakePlainSymbol resets it when it is handed out again. When the
    // storage checks each symbol, records are deleted and none are recycled.
    if (reuse)
      spareSymbols_.push_back(s);
    else
      delete s;
  }
}

GLSymbol* GLCompiler::NewLiteralSymbol(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
  const uint32_t words[4] = {x, y, z, w};
  // The literal's own function must keep it when functions are pruned.
  GLSymbol* symbol = NewLiteral(*this, VectorDesc(glsl::kTypeInt, kShapeVec4), words);
  symbol->dataTypeCode = static_cast<int32_t>(kGlIntVec4);
  NoteUsingFunction(*symbol);
  return symbol;
}

// The arguments are raw bit patterns and are not converted: 1.0f has to arrive as 0x3F800000.
GLSymbol* GLCompiler::NewFloatLiteralSymbol(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
  const uint32_t words[4] = {x, y, z, w};
  return NewLiteral(*this, VectorDesc(glsl::kTypeFloat, kShapeVec4), words);
}

GLSymbol* GLCompiler::NewDoubleLiteralSymbol(double d0, double d1) {
  std::vector<uint32_t> values;
  WriteDoubleLiteralWords(values, d0, d1);
  // Two doubles give exactly the four words that NewLiteral reads through this pointer.
  return NewLiteral(*this, VectorDesc(glsl::kTypeDouble, kShapeVec2), values.data());
}

// Appends two words per double and does not clear out first. For 1.0 the emulated form is
// 0xFFFFFFE2 (-30) then 0x40000000; the native form is the low word 0, then 0x3FF00000.
void GLCompiler::WriteDoubleLiteralWords(std::vector<uint32_t>& out, double d0, double d1) const {
  for (double d : {d0, d1}) {
    if (Request().doubleEmulationRequested != 0) {
      int32_t split[2];
      SplitDoubleForLiteral(split, d);
      out.push_back(static_cast<uint32_t>(split[0]));
      out.push_back(static_cast<uint32_t>(split[1]));
    } else {
      const uint64_t bits = std::bit_cast<uint64_t>(d);
      out.push_back(static_cast<uint32_t>(bits));
      out.push_back(static_cast<uint32_t>(bits >> 32));
    }
  }
}

// The key is the position in functions, the same index the functionSet maps use. Null and an
// unlisted function both answer -1.
int32_t GLCompiler::FunctionKey(const GLFunction* f) const {
  if (f == nullptr) return -1;
  for (size_t i = 0; i < functions.size(); ++i)
    if (functions[i] == f) return static_cast<int32_t>(i);
  return -1;
}

void GLCompiler::NoteUsingFunction(GLSymbol& symbol) const { NoteUsingFunctionIn(symbol.functionSet); }

void GLCompiler::NoteUsingFunctionSearch(std::map<int32_t, int32_t>& functionSet) const {
  if (currentFunction == nullptr) return;
  // The remembered index is reused only if function, array address and length all match. Those
  // tests come before the element access, so the index is within range when it is read; the last
  // one catches a list reordered in place.
  if (usingFunction_ != currentFunction || usingFunctionList_ != functions.data() ||
      usingFunctionCount_ != functions.size() || functions[usingFunctionIndex_] != currentFunction) {
    const auto found = std::find(functions.begin(), functions.end(), currentFunction);
    // A function not yet in the list has no index, so nothing is noted and the remembered entry
    // stays as it was.
    if (found == functions.end()) return;
    usingFunction_ = currentFunction;
    usingFunctionList_ = functions.data();
    usingFunctionCount_ = functions.size();
    usingFunctionIndex_ = static_cast<size_t>(found - functions.begin());
  }
  const auto index = static_cast<int32_t>(usingFunctionIndex_);
  // A symbol read again in a function it already names: no tree search.
  if (!functionSet.empty()) {
    // Only the smallest and largest keys are tried. With keys 2, 5 and 9, indices 2 and 9 end here
    // or just below, while 5 goes on to the ordinary lookup, which sets the same value.
    if (const auto first = functionSet.begin(); first->first == index) {
      first->second = 1;
      return;
    }
    if (const auto last = functionSet.rbegin(); last->first == index) {
      last->second = 1;
      return;
    }
  }
  functionSet[index] = 1;
}

}  // namespace orv::SCL
