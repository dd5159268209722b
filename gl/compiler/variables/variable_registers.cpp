// Registers of variables and parameters: temporaries, indexed temporary
// arrays (with the member symbols of structures that live in them) and the
// per-function sampler and image numbers of opaque parameters.
#include <algorithm>
#include <cstdio>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/member_info.h"
#include "gl/compiler/variables/value_classes.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

// Numbers the storage of variables and parameters from separate counters: plain temporaries,
// indexed temporaries and, for samplers and images, a pair of counters per function. For a
// structure in indexed storage, the starting register is settled first, then its element records
// are numbered, and then a symbol is made for each non-sampler member, which moves
// nextIndexedTempRegister. That order matters, because the element records read the counter
// without moving it. With oneArrayPerVariable set, indexedTempArray moves on after a variable, so
// the symbol must have stored the current array index before that.
constexpr int32_t kSamplerNumberMark = 0x80;
// The marks are ORed over the running number: sampler number 2 is stored as 0x82 and image number
// 2 as 0x102.
constexpr int32_t kImageNumberMark = 0x100;



// Element 3 of "lights" becomes "lights[3]". The 16 bytes hold the longest case: two brackets, a
// sign, ten digits and the terminator.
std::string Subscripted(const std::string& name, int32_t e) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "[%d]", e);
  return name + buffer;
}

}  // namespace

// Hands out the counter itself by reference, so a caller that adds to it moves the numbering for
// later opaque parameters of the same function. Samplers and images count separately.
int32_t& GLCompiler::FunctionOpaqueNumber(GLFunction* function, bool image) {
  return functionOpaqueNumbers_[function][image ? 1 : 0];
}

// Reserves a run of indexed registers and answers its first. The end is computed in 64 bits, so a
// huge array is caught before the counter could wrap. On failure the counter stays where it was
// and the caller still gets a register number, beside the reported error.
int32_t GLCompiler::AllocateIndexedTempRegisters(SCLTypeDesc desc) {
  const int32_t first = nextIndexedTempRegister;
  const int64_t next = int64_t{first} + RegistersOf(desc);
  // next is one past the last register of the run, so a run ending exactly on kMaxRegisterNumber
  // still fits.
  if (next > kMaxRegisterNumber + 1) {
    ReportError("the shader needs more indexed temporary registers than it can address\n");
    return first;
  }
  nextIndexedTempRegister = static_cast<int32_t>(next);
  return first;
}

void GLCompiler::AssignSymbolRegisters(GLSymbol* symbol, bool indexed) {
  if (symbol == nullptr) return;
  if (!indexed) {
    symbol->kind = kSymTemporary;
    symbol->registerNumber = AllocateTempRegisters(symbol->typeDesc);
    return;
  }
  symbol->kind = kSymIndexedTemporary;
  // The start is noted before anything is reserved, which is why the array branch can ignore the
  // allocator's answer: it is this same number.
  symbol->registerNumber = nextIndexedTempRegister;
  symbol->indexedArray = indexedTempArray;
  if (symbol->IsArray()) {
    AllocateIndexedTempRegisters(symbol->typeDesc);
    symbolTables.indexedTempSymbols.push_back(symbol);
  } else if (symbol->typeDesc.members != nullptr) {
    // Must come before the members are registered. Both calls begin at nextIndexedTempRegister,
    // and only the second one moves it.
    AssignStructElementRegisters(symbol);
    RegisterIndexedStructMembers(*symbol->typeDesc.members, symbol->name);
  }
  if (translatorFlags.oneArrayPerVariable != 0) {
    symbol->registerNumber = 0;
    ++indexedTempArray;
  }
}

// Sorts a parameter into an opaque number, a plain temporary, an indexed structure or an indexed
// array. Past the opaque case the plain temporary is assigned as the default, and the indexed
// cases then overwrite its kind and number.
void GLCompiler::DeclareParameter(GLSymbol* symbol, const glsl::TIntermSymbol* node, int32_t qualifier) {
  if (symbol == nullptr) return;
  // Stored relative to kQualIn, so an "in" parameter holds 0.
  symbol->parameterQualifier = qualifier - glsl::kQualIn;
  const int32_t shape = symbol->typeDesc.shape;
  if (IsSamplerShape(shape) || IsImageShape(shape)) {
    const bool image = IsImageShape(shape);
    int32_t& number = FunctionOpaqueNumber(currentFunction, image);
    symbol->kind = kSymTemporary;
    symbol->registerNumber = number | (image ? kImageNumberMark : kSamplerNumberMark);
    // A prototype leaves the counter alone, so it uses up no numbers. Otherwise a sampler array of
    // 3 registers at number 0 is stored as 0x80 and the next sampler as 0x83.
    if (inFunctionPrototype == 0) number = static_cast<int32_t>(std::min<int64_t>(number + RegistersOf(symbol->typeDesc), INT32_MAX));
    return;
  }
  symbol->kind = kSymTemporary;
  symbol->registerNumber = AllocateTempRegisters(symbol->typeDesc);
  const bool oneArray = translatorFlags.oneArrayPerVariable != 0;
  const glsl::TType* type = node != nullptr ? node->GetTypePointer() : nullptr;
  if (symbol->typeDesc.memberRegisters != 0 && type != nullptr && type->StructFields() != nullptr) {
    const glsl::TTypeList& fields = *type->StructFields();
    auto holder = SharedRef<RefCountedVecUniformInfo>::Make();
    uint32_t offset = 0;
    // The call that fills the member records also answers whether the opaque members need a walk
    // of their own, which happens once the registers are settled.
    const bool opaque = BuildMemberUniformInfo(holder, *type, fields, offset, "", 0);
    symbol->SetMemberInfo(holder);
    if (symbol->IsArray() || symbol->hasArrayMember != 0) {
      symbol->kind = kSymIndexedTemporary;
      symbol->registerNumber = nextIndexedTempRegister;
      symbol->indexedArray = indexedTempArray;
      AssignStructElementRegisters(symbol);
      if (symbol->IsArray()) {
        // Each element gets its own member symbols: a two-element parameter p with a field a
        // yields p[0].a and p[1].a.
        for (int32_t e = 0; e < symbol->typeDesc.arraySize; ++e)
          RegisterIndexedStructMembers(fields, Subscripted(symbol->name, e));
      } else {
        RegisterIndexedStructMembers(fields, symbol->name);
      }
      if (oneArray) {
        // The array is this parameter's own: the next indexed variable must
        // not start inside it.
        symbol->registerNumber = 0;
        ++indexedTempArray;
      }
    }
    if (opaque) DeclareParameterOpaqueMembers(fields, symbol);
    return;
  }
  if (symbol->IsArray()) {
    symbol->kind = kSymIndexedTemporary;
    symbol->registerNumber = AllocateIndexedTempRegisters(symbol->typeDesc);
    symbol->indexedArray = indexedTempArray;
    if (oneArray) {
      symbol->registerNumber = 0;
      ++indexedTempArray;
    }
    symbolTables.indexedTempSymbols.push_back(symbol);
  }
}

// Gives each sampler or image inside a structure parameter the next number of the current
// function. A nested structure recurses with a symbol whose name holds the path so far, so a leaf
// can be called p[1].inner.tex.
void GLCompiler::DeclareParameterOpaqueMembers(const glsl::TTypeList& members, GLSymbol* symbol) {
  if (symbol == nullptr) return;
  const int32_t elements = symbol->IsArray() ? std::max(symbol->typeDesc.arraySize, 0) : 1;
  for (int32_t e = 0; e < elements; ++e) {
    GLSymbol* element = symbol;
    if (symbol->IsArray()) {
      element = symbol->MakeElementOperand(e).symbol;
      if (element == nullptr) return;
      AdoptSymbol(element);
    }
    for (const glsl::TTypeLine& line : members) {
      const glsl::TType* m = line.type;
      if (m == nullptr) continue;
      const std::string path = element->name + "." + std::string(m->GetFieldName());
      const int32_t basic = m->GetBasicType();
      if (basic == glsl::kTypeStruct && m->StructFields() != nullptr) {
        GLSymbol* nested = NewGLSymbol(m->IsArray(), true);
        if (nested == nullptr) return;
        NoteUsingFunction(*nested);
        nested->name = path;
        // The nested symbol only carries the walk; the compiler owns it.
        AdoptSymbol(nested);
        DeclareParameterOpaqueMembers(*m->StructFields(), nested);
        continue;
      }
      // Kinds outside 6 to 94 are not opaque and are passed over here. Kind 61 still draws from
      // the sampler counter, 62 from the image counter.
      if (basic < 6 || basic > 94) continue;
      GLSymbol* opaque = NewGLSymbol(m->IsArray(), false);
      if (opaque == nullptr) return;
      NoteUsingFunction(*opaque);
      opaque->name = path;
      DescribeType(opaque->typeDesc, *m);
      opaque->typeDesc.basicKind = basic;
      opaque->dataTypeCode = static_cast<int32_t>(GetGLTypeEnum(*m));
      opaque->kind = kSymTemporary;
      const bool image = basic >= 62;
      int32_t& number = FunctionOpaqueNumber(currentFunction, image);
      opaque->registerNumber = number | (image ? kImageNumberMark : kSamplerNumberMark);
      number = static_cast<int32_t>(std::min<int64_t>(number + RegistersOf(opaque->typeDesc), INT32_MAX));
      AdoptSymbol(opaque);
    }
  }
}

// Walks the members in declaration order and makes one indexed symbol per leaf, named by its full
// path. Nested structures recurse, once per element when they are arrays. Sampler kinds are
// skipped and so take no indexed registers.
void GLCompiler::RegisterIndexedStructMembers(const glsl::TTypeList& members, const std::string& prefix) {
  for (const glsl::TTypeLine& line : members) {
    const glsl::TType* m = line.type;
    if (m == nullptr) continue;
    const int32_t basic = m->GetBasicType();
    if (basic >= 6 && basic <= 61) continue;
    const std::string path = prefix + "." + std::string(m->GetFieldName());
    if (basic == glsl::kTypeStruct && m->StructFields() != nullptr) {
      if (m->IsArray()) {
        for (int32_t e = 0; e < m->ArraySize(0); ++e) RegisterIndexedStructMembers(*m->StructFields(), Subscripted(path, e));
      } else {
        RegisterIndexedStructMembers(*m->StructFields(), path);
      }
      continue;
    }
    GLSymbol* leaf = NewGLSymbol(m->IsArray(), false);
    if (leaf == nullptr) return;
    DescribeType(leaf->typeDesc, *m);
    leaf->kind = kSymIndexedTemporary;
    leaf->name = path;
    NoteUsingFunction(*leaf);
    leaf->indexedArray = indexedTempArray;
    // The lookup compares name, type and functionSet, so it runs after the leaf has been
    // described, named and noted. A match shares the earlier symbol's register; only a new leaf
    // moves the counter.
    const int32_t match = FindMatchingSymbol(*leaf);
    if (match >= 0) {
      leaf->registerNumber = symbols[static_cast<size_t>(match)]->registerNumber;
    } else {
      leaf->registerNumber = AllocateIndexedTempRegisters(leaf->typeDesc);
    }
    if (leaf->IsArray())
      for (int32_t e = 0; e < leaf->typeDesc.arraySize; ++e) leaf->MarkElementReferenced(e);
    symbolTables.indexedTempSymbols.push_back(leaf);
    AdoptSymbol(leaf);
  }
}

// Answers the lowest index in symbols whose name, shape, array size, register total, array state
// and function set all agree, or -1 when there is none.
int32_t GLCompiler::FindMatchingSymbol(const GLSymbol& symbol) {
  // Symbols are indexed by name as they are appended; a name changed after
  // indexing is found again under its new name on the next rebuild.
  for (; symbolNameIndexed_ < symbols.size(); ++symbolNameIndexed_)
    if (symbols[symbolNameIndexed_] != nullptr)
      symbolNameIndex_.emplace(symbols[symbolNameIndexed_]->name, symbolNameIndexed_);
  const auto [begin, end] = symbolNameIndex_.equal_range(symbol.name);
  int64_t best = -1;
  for (auto it = begin; it != end; ++it) {
    const size_t at = it->second;
    // Candidates may come in any order: with matches at 9 and 4 the result is 4 either way. The
    // size test drops indices past the present end of symbols.
    if (at >= symbols.size() || (best >= 0 && static_cast<int64_t>(at) >= best)) continue;
    const GLSymbol* other = symbols[at];
    // The index key is the name held when the symbol was indexed, so the present name is compared
    // again.
    if (other == nullptr || other == &symbol || other->name != symbol.name) continue;
    if (other->typeDesc.shape != symbol.typeDesc.shape || other->typeDesc.arraySize != symbol.typeDesc.arraySize)
      continue;
    if (RegistersOf(other->typeDesc) != RegistersOf(symbol.typeDesc)) continue;
    if (other->IsArray() != symbol.IsArray() || other->functionSet != symbol.functionSet) continue;
    best = static_cast<int64_t>(at);
  }
  return static_cast<int32_t>(best);
}

// Numbers the element records from a local counter and leaves nextIndexedTempRegister for the
// caller to advance. Starting at 10, records of 1 and 4 registers get 10 and 11, and the next one
// gets 15. Null records and those without registers take no space.
void GLCompiler::AssignStructElementRegisters(GLSymbol* symbol) {
  if (symbol == nullptr) return;
  auto elements = symbol->GetStructElementInfo();
  if (!elements) return;
  int32_t counter = nextIndexedTempRegister;
  for (const auto& record : *elements) {
    if (record == nullptr) continue;
    SCLTypeDesc d;
    d.basicKind = record->basicKind;
    d.shape = record->shape;
    d.arraySize = 1;
    const int32_t n = d.RegisterCount();
    if (n <= 0) continue;
    record->registerNumber = counter;
    record->indexedArray = symbol->indexedArray;
    counter += n;
  }
  symbol->SetStructElementInfo(elements);
}

}  // namespace orv::SCL
