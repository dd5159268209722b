// The program's uniform information: one record per uniform, per reported
// element of a uniform array and per reported member of a structure, with
// where each stage finds the value. Records of one name are appended
// together and names come in byte order, so the list is sorted by name.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>

#include "gl/compiler/link/program_link.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/interface_registers.h"

namespace orv::SCL {
namespace {

// Per-stage arrays in this file have this length and are indexed by the compiler's stage code, so
// slot j means the same stage in the compilers, the cursors, Working and a record's stages.
constexpr int kStages = 6;

// Float-kind GL types of the matrix shapes 4 to 12 and their double forms.
constexpr uint32_t kFloatMatrices[] = {0x8B5A, 0x8B5B, 0x8B5C, 0x8B65, 0x8B66, 0x8B67, 0x8B68, 0x8B69, 0x8B6A};
// Both matrix tables are indexed by shape minus 4, so shape 4 reads the first entry and shape 12
// the ninth. The two must keep the same order of shapes.
constexpr uint32_t kDoubleMatrices[] = {0x8F46, 0x8F47, 0x8F48, 0x8F49, 0x8F4A, 0x8F4B, 0x8F4C, 0x8F4D, 0x8F4E};

// Type codes of one basic kind: the scalar for shape 0, then the vectors for shapes 1 to 3. Float
// has its own row outside the table because it is also the fallback for a kind without a row.
struct KindRow {
  int32_t basicKind;
  uint32_t scalar;
  std::array<uint32_t, 3> vectors;
};
constexpr KindRow kKindRows[] = {
    {glsl::kTypeDouble, 0x140A, {0x8FFC, 0x8FFD, 0x8FFE}}, {glsl::kTypeUInt, 0x1405, {0x8DC6, 0x8DC7, 0x8DC8}},
    {glsl::kTypeInt, 0x1404, {0x8B53, 0x8B54, 0x8B55}},    {glsl::kTypeBool, 0x8B56, {0x8B57, 0x8B58, 0x8B59}},
};
constexpr KindRow kFloatRow = {glsl::kTypeFloat, 0x1406, {0x8B50, 0x8B51, 0x8B52}};

// Scratch state for one uniform name, one slot per stage. A buf or loc of -1 means that the stage
// has no place for the uniform. While an array is walked, loc is moved on to the current element,
// so it does not keep the starting location.
struct Working {
  std::array<GLSymbol*, kStages> sym{};
  std::array<int32_t, kStages> buf{-1, -1, -1, -1, -1, -1};
  std::array<int32_t, kStages> loc{-1, -1, -1, -1, -1, -1};
  std::array<int32_t, kStages> comp{};
};

// A nonzero type code on the symbol wins; only without one is the code derived from shape and
// basic kind.
uint32_t GLTypeOf(const GLSymbol& s) {
  return s.dataTypeCode != 0 ? static_cast<uint32_t>(s.dataTypeCode) : GetGLTypeEnumForShape(s.typeDesc);
}

// Bits 1-30 move down one place; bit 31 stays.
uint32_t ShiftUsedMask(uint32_t u) { return (u & 0x80000000u) | ((u & 0x7FFFFFFEu) >> 1); }

void SetStages(ShUniformInfo& r, const Working& w) {
  for (int j = 0; j < kStages; ++j) r.stages[static_cast<size_t>(j)] = {w.buf[j], w.loc[j], w.comp[j]};
}

// Reinterprets the bits of each word and converts no values, so an integer word 5 becomes the
// float with bit pattern 5, and a double arrives as two floats holding its halves. A range that
// runs past the end gives a shorter result.
std::vector<float> AsFloats(const std::vector<uint32_t>& words, size_t first, size_t count) {
  std::vector<float> out;
  for (size_t i = first; i < first + count && i < words.size(); ++i) {
    float f;
    std::memcpy(&f, &words[i], sizeof f);
    out.push_back(f);
  }
  return out;
}

// Copies the member records a structure holds under `prefix`; answers how
// many were appended.
int32_t ExpandMemberUniformInfo(UniformInfoList& list, const std::string& prefix, const RefCountedVecUniformInfo& members,
                                const Working& w, uint32_t usedMask, const std::vector<uint32_t>* defaults) {
  // The first member speaks for the whole structure: its bindable flag, block index and block name
  // decide below whether unused members are still reported.
  const ShUniformInfo* head = members.Size() > 0 ? members.At(0) : nullptr;
  const int32_t fb = head != nullptr ? head->isBindable : 0;
  const int32_t fi = head != nullptr ? head->blockIndex : 0;
  const bool named = head != nullptr && head->blockName.has_value() && !head->blockName->empty();
  size_t p = 0;
  int32_t e = 0;
  auto copy = [&](const ShUniformInfo& g) {
    auto r = std::make_unique<ShUniformInfo>();
    // Prefix and member name are joined with nothing between them, so the member's own name has to
    // bring any separator.
    r->name = prefix + g.name;
    r->glType = g.glType;
    r->isArray = g.isArray;
    r->shape = g.shape;
    r->basicKind = g.basicKind;
    r->used = g.used;
    r->elementIndex = g.elementIndex;
    r->active = g.active;
    r->byteSize = g.byteSize;
    r->binding = g.binding;
    if (g.baseName) r->baseName = prefix + *g.baseName;
    for (int j = 0; j < kStages; ++j) {
      UniformStageSlot& slot = r->stages[static_cast<size_t>(j)];
      slot.bufferIndex = w.buf[j];
      // Member locations are relative to the start of the structure. With the current element at 8
      // and a member at 2 the record gets 10; a stage without the uniform stays at -1 instead of
      // getting a false small location.
      slot.location = w.loc[j] == -1 ? -1 : w.loc[j] + g.stages[static_cast<size_t>(j)].location;
      slot.component = g.stages[static_cast<size_t>(j)].component;
    }
    // The mask describes the enclosing array element, not the member's own elements.
    r->usedMask = usedMask;
    r->isMember = 1;
    if (head != nullptr && head->blockName) r->blockName = *head->blockName;
    return r;
  };
  for (size_t i = 0; i < members.Size();) {
    const ShUniformInfo* m = members.At(i);
    if (m == nullptr || (m->shape >= 13 && m->shape <= 94)) {
      ++i;
      continue;
    }
    // Elements of an array member lie one after another in the list and are taken as a group here.
    // With an initializer they go one by one through the branch below instead, so that each takes
    // its own words.
    if (m->isArray != 0 && defaults == nullptr) {
      const size_t size = static_cast<size_t>(std::max(m->arraySize, 1));
      int32_t n = 0;
      // These layouts report the full array. Otherwise the array is cut after its highest used
      // element: with size 8 and elements 0 and 5 used, n is 6, and elements 1 to 4 are reported
      // although unused. With none used, n stays 0.
      if (m->blockPacking == 1 || m->blockPacking == 3 || fb != 0 || named) {
        n = m->arraySize;
      } else {
        for (size_t k = i; k < std::min(i + size, members.Size()); ++k)
          if (const ShUniformInfo* el = members.At(k); el != nullptr && el->used != 0)
            n = std::max(n, el->elementIndex + 1);
      }
      for (size_t k = i; k < std::min(i + static_cast<size_t>(std::max(n, 0)), members.Size()); ++k) {
        const ShUniformInfo* el = members.At(k);
        if (el == nullptr) continue;
        auto r = copy(*el);
        r->arraySize = r->declaredSize = n;
        r->matrixStride = el->matrixStride;
        r->isBindable = el->isBindable;
        r->blockIndex = el->blockIndex;
        list.push_back(std::move(r));
      }
      e += n;
      // Steps over the declared size, not n, so that the cut-off elements are not visited again as
      // members of their own.
      i += size;
      continue;
    }
    // An initializer keeps unused members too: its words follow member order, and skipping one
    // would shift the values of all later members.
    if (m->used != 0 || defaults != nullptr || fb != 0 || named) {
      auto r = copy(*m);
      r->arraySize = r->declaredSize = m->arraySize;
      r->isBindable = fb;
      r->blockIndex = fi;
      r->matrixStride = 0;
      if (defaults != nullptr) {
        // A double component takes two words of the initializer.
        const size_t c = static_cast<size_t>(std::max(ComponentCountForShape(m->shape, 1), 0)) *
                         (m->basicKind == glsl::kTypeDouble ? 2 : 1);
        r->defaultValues = AsFloats(*defaults, p, c);
        p += c;
      }
      list.push_back(std::move(r));
      ++e;
    }
    ++i;
  }
  // The count is known only after the walk, so it is written in a second pass over the records at
  // the end of the list.
  for (size_t k = list.size() - static_cast<size_t>(e); k < list.size(); ++k) list[k]->memberCount = e;
  return e;
}

}  // namespace

uint32_t GetGLTypeEnumForShape(const SCLTypeDesc& desc) {
  const int32_t shape = desc.shape;
  // Shapes outside 0 to 12 answer the same code as an int scalar. This check also keeps the table
  // indexes below in range.
  if (shape >= 13 || shape < 0) return 0x1404;
  const KindRow* row = &kFloatRow;
  for (const KindRow& r : kKindRows)
    if (r.basicKind == desc.basicKind) row = &r;
  if (shape == 0) return row->scalar;
  if (shape <= 3) return row->vectors[static_cast<size_t>(shape - 1)];
  // Matrices have just two tables, so every kind other than double gets the float code.
  return (desc.basicKind == glsl::kTypeDouble ? kDoubleMatrices : kFloatMatrices)[shape - 4];
}

// Returns raw 32-bit words, while count is the number of constants: two doubles give a count of 2
// and four words. For names starting with "gl_" count is set but no words are returned; without
// constants count is left untouched.
std::vector<uint32_t> GetSymbolDefaultValues(const GLSymbol& symbol, int32_t& count) {
  if (symbol.constantValues.empty()) return {};
  count = static_cast<int32_t>(symbol.constantValues.size());
  if (symbol.name.rfind("gl_", 0) == 0) return {};
  std::vector<uint32_t> words;
  for (const glsl::TConstValue& v : symbol.constantValues) {
    switch (v.Tag()) {
      case glsl::TConstValue::kDouble: {
        const double d = v.GetDouble();
        uint32_t pair[2];
        std::memcpy(pair, &d, sizeof d);
        words.push_back(pair[0]);
        words.push_back(pair[1]);
        break;
      }
      case glsl::TConstValue::kBool: words.push_back(v.GetBool() ? 1u : 0u); break;
      case glsl::TConstValue::kFloat: {
        const float f = v.GetFloat();
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof f);
        words.push_back(bits);
        break;
      }
      default: words.push_back(v.GetUInt()); break;
    }
  }
  return words;
}

void BuildUniformInfo(LinkServices& linker, std::span<GLCompiler* const> stages) {
  // 1. Each stage code's compiler: the first of that stage, up to the first
  // compiler that failed.
  std::array<GLCompiler*, kStages> compilers{};
  for (int j = 0; j < kStages; ++j) {
    for (GLCompiler* c : stages) {
      if (c == nullptr || c->GetCompileResult() == 0) break;
      if (c->Stage() == j) {
        compilers[static_cast<size_t>(j)] = c;
        break;
      }
    }
  }
  std::set<std::string> names;
  for (GLCompiler* c : compilers)
    if (c != nullptr)
      for (const auto& [name, s] : c->symbolTables.uniformSymbols) names.insert(name);

  // The single walk depends on the symbol maps sorting their keys exactly as the set of names
  // does.
  UniformInfoList& list = linker.UniformInfos();
  // The names come in map order, so each stage's map is walked once beside
  // them instead of searched per name.
  std::array<GLCompiler::SymbolMap::const_iterator, kStages> cursor{};
  for (int j = 0; j < kStages; ++j)
    if (GLCompiler* c = compilers[static_cast<size_t>(j)]) cursor[static_cast<size_t>(j)] = c->symbolTables.uniformSymbols.begin();
  for (const std::string& n : names) {
    Working w;
    GLSymbol* s = nullptr;
    for (int j = 0; j < kStages; ++j) {
      GLCompiler* c = compilers[static_cast<size_t>(j)];
      if (c == nullptr) continue;
      // A reference, so progress carries over to the next name. A cursor resting on a larger name
      // waits there until that name comes up.
      auto& found = cursor[static_cast<size_t>(j)];
      const auto end = c->symbolTables.uniformSymbols.cend();
      while (found != end && found->first < n) ++found;
      if (found == end || found->first != n || found->second == nullptr) continue;
      GLSymbol* symbol = found->second;
      w.sym[j] = symbol;
      w.loc[j] = symbol->registerNumber < 0 ? -1 : RegisterMapLookup(c->symbolMaps.patchRegisterMap, symbol->registerNumber);
      w.comp[j] = 0;
      // The last stage that has the name supplies type, array size, defaults and element usage for
      // all records. Registers stay separate for each stage.
      s = symbol;
    }
    if (s == nullptr) continue;
    // At least 1, because it is used as a divisor below.
    const int32_t d = std::max(s->typeDesc.arraySize, 1);
    int32_t e = d;
    const bool bindable = s->kind == kSymUniformBlock;
    for (int j = 0; j < kStages; ++j) {
      GLSymbol* symbol = w.sym[j];
      if (symbol == nullptr || symbol->registerNumber == -1) continue;
      // The buffer comes from the symbol's own register number, not from the remapped location in
      // loc. Uniforms that are not blocks use buffer 0.
      w.buf[j] = bindable ? symbol->registerNumber / kRegistersPerBuffer : 0;
    }
    int32_t count = 0;
    const std::vector<uint32_t> defaults = GetSymbolDefaultValues(*s, count);
    const bool hasDefaults = !defaults.empty();
    // Words per element: a double takes two, also inside a structure.
    const size_t perElement = defaults.size() / static_cast<size_t>(d);
    uint32_t u = 0;
    if (s->IsArray() && !s->GetUsedElements().empty()) {
      // Only elements below 31 mark the mask: element 32 is not element 0.
      for (int32_t x : s->GetUsedElements())
        if (x >= 0 && x < 31) u |= 1u << x;
      // With size 8 and elements 0 and 3 used, the mask is binary 1001 and e is 4. Blocks and
      // packings 1 and 3 go back to the declared size. When no usage is recorded, the full size
      // stands and the mask stays 0.
      e = s->GetMaxUsedElement() + 1;
      if (bindable || s->typeDesc.blockPacking == 1 || s->typeDesc.blockPacking == 3) e = d;
    }
    // For a positive array size the factor and divisor cancel, leaving RegisterCount as the step
    // from element to element. An array size of 0 gives 0, which makes the structure path below
    // skip the uniform. The product is 64-bit so that it cannot overflow before the clamp.
    const int64_t j64 = int64_t{s->typeDesc.RegisterCount()} * s->typeDesc.arraySize / d;
    const int32_t registersPerElement = static_cast<int32_t>(std::clamp<int64_t>(j64, 0, INT32_MAX));
    const int64_t bytes = s->typeDesc.SizeInBytes();
    const int32_t shape = s->typeDesc.shape;
    // Captures by reference and so reads the locations and mask of the moment; it has to run
    // before they are moved on to the next element.
    auto base = [&](ShUniformInfo& r) {
      r.glType = GLTypeOf(*s);
      r.arraySize = e;
      r.declaredSize = d;
      SetStages(r, w);
      r.usedMask = u;
      r.shape = shape;
      r.basicKind = s->typeDesc.basicKind;
      r.blockPacking = s->typeDesc.blockPacking;
      r.matrixLayout = s->typeDesc.matrixLayout;
      r.isBindable = bindable ? 1 : 0;
      r.matrixStride = -1;
    };
    if (shape != kShapeStruct && shape != kShapeBlock) {
      if (s->IsArray()) {
        for (int32_t k = 0; k < e; ++k) {
          auto r = std::make_unique<ShUniformInfo>();
          base(*r);
          r->name = n + "[" + std::to_string(k) + "]";
          r->isArray = 1;
          r->baseName = n;
          if (hasDefaults) r->defaultValues = AsFloats(defaults, static_cast<size_t>(k) * perElement, perElement);
          r->elementIndex = k;
          r->active = static_cast<uint8_t>(s->dynamicIndexing != 0);
          // The size of all reported elements together, repeated in each record: 64 bytes over 4
          // declared elements with 2 reported gives 32.
          r->byteSize = static_cast<int32_t>(std::clamp<int64_t>(bytes / d * e, 0, INT32_MAX));
          list.push_back(std::move(r));
          // Moves each present stage to the next element: starting at 5 with two registers per
          // element, the records get 5, 7, 9. The mask shifts along, so bit 0 always stands for
          // the current element.
          for (int32_t& l : w.loc)
            if (l != -1) l += registersPerElement;
          u = ShiftUsedMask(u);
        }
      } else {
        auto r = std::make_unique<ShUniformInfo>();
        base(*r);
        r->name = n;
        if (hasDefaults) r->defaultValues = AsFloats(defaults, 0, defaults.size());
        r->byteSize = static_cast<int32_t>(std::clamp<int64_t>(bytes, 0, INT32_MAX));
        r->binding = s->GetBinding();
        // A negative layout offset is reported as 0.
        r->offset = s->layoutOffset < 0 ? 0 : s->layoutOffset;
        list.push_back(std::move(r));
      }
      continue;
    }
    if (registersPerElement <= 0) continue;
    const SharedRef<RefCountedVecUniformInfo> holder = s->GetMemberInfo();
    if (!holder) continue;
    // Has to happen before the expansion, which copies the active flag from these member records.
    if (s->IsArray() && s->dynamicIndexing != 0)
      for (size_t i = 0; i < holder->Size(); ++i)
        if (ShUniformInfo* m = holder->At(i)) m->active = 1;
    // Adds the record for the block itself, placed directly ahead of its members. It overrides
    // what base set, so base must be called first.
    auto aggregate = [&](const std::string& name, int32_t element) {
      auto r = std::make_unique<ShUniformInfo>();
      base(*r);
      r->name = name;
      r->isArray = s->IsArray() ? 1 : 0;
      if (s->IsArray()) r->baseName = n;
      r->elementIndex = element;
      r->isBindable = 1;
      r->isAggregate = 1;
      r->blockIndex = 0;
      r->byteSize = static_cast<int32_t>(std::clamp<int64_t>(s->IsArray() ? bytes / d * e : bytes, 0, INT32_MAX));
      list.push_back(std::move(r));
    };
    if (s->IsArray()) {
      for (int32_t k = 0; k < e; ++k) {
        const std::string element = n + "[" + std::to_string(k) + "]";
        // The expansion reads its initializer from word 0, so each element gets its own cut. With
        // 12 words over 3 elements, element 1 receives words 4 to 7.
        std::vector<uint32_t> slice;
        if (hasDefaults) {
          const size_t from = static_cast<size_t>(k) * perElement;
          for (size_t i = from; i < from + perElement && i < defaults.size(); ++i) slice.push_back(defaults[i]);
        }
        if (bindable) aggregate(element, k);
        ExpandMemberUniformInfo(list, element, *holder, w, u, hasDefaults ? &slice : nullptr);
        // Only after the expansion, since the members add their own locations to the current
        // element's.
        for (int32_t& l : w.loc)
          if (l != -1) l += registersPerElement;
        u = ShiftUsedMask(u);
      }
    } else {
      // A structure that is not a block gets no record of its own and appears only through its
      // members.
      if (bindable) aggregate(n, 0);
      ExpandMemberUniformInfo(list, n, *holder, w, u, hasDefaults ? &defaults : nullptr);
    }
  }
}

}  // namespace orv::SCL
