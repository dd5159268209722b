// Register maps, the built-in usage table, interpolation tables, register
// reservation of inputs and the declaration appenders with their
// highest-register marks.
#include "gl/compiler/variables/interface_registers.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/symbols/gl_symbol.h"

namespace orv::SCL {
namespace {

// Built at compile time and indexed by built-in code. The generic fill comes first, so a code in
// no row keeps it: 26 and 51 read 17, while 30 reads kUsageGeneric. A row code must stay below
// kBuiltInCodeCount, or the constant evaluation fails.
constexpr std::array<int32_t, kBuiltInCodeCount> kUsageByCode = [] {
  std::array<int32_t, kBuiltInCodeCount> t{};
  t.fill(kUsageGeneric);
  struct Row {
    int32_t usage;
    std::initializer_list<int32_t> codes;
  };
  const Row rows[] = {
      {10, {13}},
      {11, {14}},
      {kUsagePosition, {16, 34, 46, 72, 74, 80}},
      {kUsagePointSize, {17, 36, 49, 71}},
      {kUsageClipDistance, {25, 48, 73, 86}},
      {17, {26, 51}},
      {18, {27, 52}},
      {kUsagePrimitiveId, {38, 50, 54, 60, 77}},
      {22, {56, 62}},
      {21, {57, 63}},
      {12, {75}},
      {kUsageCoverage, {78}},
      {20, {79}},
      {25, {81}},
  };
  for (const Row& row : rows)
    for (int32_t code : row.codes) t[static_cast<size_t>(code)] = row.usage;
  return t;
}();

// Built-in output codes of the three pre-fragment stages by slot.
struct SlotRow {
  int32_t slot;
  std::array<int32_t, 3> codes;
};
// The columns run vertex, geometry, evaluation, as 25, 48, 73 for the clip distances show. No code
// stands in two rows, so row order does not affect BuiltInOutputSlot.
constexpr SlotRow kOutputSlots[] = {
    {0, {16, 46, 72}},  {1, {17, 49, 71}},  {2, {19, 40, 64}},  {3, {21, 42, 66}},
    {4, {20, 41, 65}},  {5, {22, 43, 67}},  {6, {24, 45, 69}},  {7, {23, 44, 68}},
    {23, {25, 48, 73}}, {25, {18, 47, 70}},
};

struct NamedSlot {
  const char* name;
  int32_t slot;
};
// Position and point size get the same slots as in kOutputSlots. gl_ClipDistance and gl_TexCoord
// are absent because they can take several slots; MapBuiltInOutputSemantics treats them itself.
constexpr NamedSlot kNamedSlots[] = {
    {"gl_Position", 0},      {"gl_PointSize", 1},           {"gl_ClipVertex", 25},
    {"gl_FrontColor", 2},    {"gl_BackColor", 4},           {"gl_FrontSecondaryColor", 3},
    {"gl_BackSecondaryColor", 5}, {"gl_FogFragCoord", 6},
};

// Interpolation classes of one qualifier group: none, smooth, flat,
// noperspective; and when the class counts as given by default.
enum class Defaulted { kWhenNone, kAlways, kNever };
struct InterpolationRow {
  std::initializer_list<int32_t> qualifiers;
  std::array<int32_t, 4> classes;
  Defaulted defaulted;
};
// The interpolation qualifier, 0 to 3, picks the column: qualifier 73 with noperspective (3) gives
// class 8.
const InterpolationRow kInterpolationRows[] = {
    {{5, 7, 9, 10, 60, 61, 62, 63, 64, 65, 66, 67}, {1, 3, 2, 6}, Defaulted::kWhenNone},
    {{6, 8, 69, 70, 71, 72}, {4, 4, 2, 7}, Defaulted::kWhenNone},
    {{73, 74, 75}, {5, 5, 2, 8}, Defaulted::kWhenNone},
    {{30, 31, 32}, {1, 1, 1, 1}, Defaulted::kAlways},
    {{36}, {0, 0, 0, 0}, Defaulted::kAlways},
    {{37, 39, 46, 47}, {2, 2, 2, 2}, Defaulted::kAlways},
    {{38}, {3, 3, 3, 3}, Defaulted::kNever},
};

// IL mode per class: without and with per-sample shading (class 1 is
// decided by the basic kind).
constexpr std::array<std::array<int32_t, 2>, 9> kModeByClass = {{
    {0, 0}, {2, 6}, {1, 1}, {2, 6}, {3, 6}, {6, 6}, {4, 7}, {5, 7}, {7, 7},
}};

// Double counts with the integer kinds here, so in class 1 it gets mode 1, the mode class 2 has
// without per-sample shading.
bool IsIntegerLikeKind(int32_t basicKind) {
  return basicKind == glsl::kTypeDouble || basicKind == glsl::kTypeUInt || basicKind == glsl::kTypeInt ||
         basicKind == glsl::kTypeBool;
}

// The wide parameter lets a caller form a last register in 64 bits before it is cut to the 16-bit
// register field.
uint32_t Low16(int64_t v) { return static_cast<uint32_t>(v) & 0xFFFFu; }

}  // namespace

int32_t BuiltInUsage(int32_t code) {
  return code >= 0 && code < kBuiltInCodeCount ? kUsageByCode[static_cast<size_t>(code)] : kUsageGeneric;
}

// The fragment code 86 answers false, though BuiltInUsage gives it the clip-distance usage too.
bool IsClipDistanceCode(int32_t code) {
  return code == kBuiltInVertexClipDistance || code == kBuiltInGeometryClipDistance ||
         code == kBuiltInEvaluationClipDistance;
}

int32_t BuiltInOutputSlot(int32_t code) {
  for (const SlotRow& row : kOutputSlots)
    if (std::find(row.codes.begin(), row.codes.end(), code) != row.codes.end()) return row.slot;
  return -1;
}

int32_t RegisterMapLookup(const RegisterMap& map, int32_t key) {
  const auto it = map.find(key);
  return it == map.end() ? key : it->second;
}

// With checkPresent just the first key is tested; later keys of the range are overwritten. A count
// of zero or less inserts nothing and, unless that test fails, answers true.
bool RegisterMapInsertRange(RegisterMap& map, int32_t key, int32_t value, int32_t count, bool checkPresent) {
  if (checkPresent && map.count(key) != 0) return false;
  for (int32_t i = 0; i < count; ++i) map[key + i] = value + i;
  return true;
}

// Looks at the mapped values, not the keys, and reserves nothing: the caller must enter the run
// before it asks for the next one.
int32_t FindFreeRegisterRun(const RegisterMap& map, int32_t count, int32_t base) {
  std::vector<uint32_t> values;
  for (const auto& [key, value] : map)
    if (static_cast<uint32_t>(value) >= static_cast<uint32_t>(base)) values.push_back(static_cast<uint32_t>(value));
  if (values.empty()) return base;
  const uint32_t want = static_cast<uint32_t>(count);
  if (values.size() == 1) {
    const uint32_t v = values[0];
    // With base 0 and the single value 5, a count of 4 returns 0 and a count of 5 returns 6. The
    // subtraction cannot wrap, since values below base were dropped.
    return v - static_cast<uint32_t>(base) > want ? base : static_cast<int32_t>(v + 1);
  }
  // The map is ordered by reserved register, so the values need sorting before neighbours can be
  // compared.
  std::sort(values.begin(), values.end());
  // Between 2 and 7 a count of 4 fits and returns 3, while a count of 5 returns 8. Equal
  // neighbours differ by 0 and leave no room.
  for (size_t i = 1; i < values.size(); ++i)
    if (want < values[i] - values[i - 1]) return static_cast<int32_t>(values[i - 1] + 1);
  return static_cast<int32_t>(values.back() + 1);
}

int32_t MaxMappedRegister(const RegisterMap& map, int32_t floor) {
  // AssignInterfaceRegisters adds 1 to the result, so an empty map makes its explicit locations
  // start at 0.
  if (map.empty()) return -1;
  int32_t best = floor;
  for (const auto& entry : map) best = std::max(best, entry.second);
  return best;
}

// Both ends are inclusive: first 4 and count 3 push the array word, then registers 4 and 6 under
// the same type.
void EmitRegisterArrayDecl(int32_t first, uint32_t count, std::vector<uint32_t>& tokens, int32_t regType) {
  if (count <= 1) return;
  const uint32_t type = (static_cast<uint32_t>(regType) & 0x3Fu) << kRegTypeShift;
  tokens.push_back(kIlDclArray);
  tokens.push_back(type | Low16(first));
  tokens.push_back(type | Low16(int64_t{first} + count - 1));
}

// Gives the length of the run mapped for a symbol. The reservation in AllocateInputRegisters has
// to agree with it, or one input's run would reach into the next one's registers.
int32_t SymbolRegisterCount(const GLSymbol& symbol) {
  const int32_t perElement = symbol.typeDesc.RegisterCount();
  // The array part keeps the dimensions in its kind and the second size in
  // its length.
  if (symbol.IsArrayKindThree()) return 0;
  // A per-vertex one keeps the vertex count first and the second size next.
  if (symbol.IsArrayKindTwo())
    return (symbol.IsPerVertexArrayKind() ? symbol.GetArrayValue3() : symbol.GetArrayLength()) * perElement;
  // The only dimension counts vertices, which take no registers of their own.
  if (symbol.IsArray() && symbol.IsPerVertexArrayKind()) return perElement;
  // Formed in 64 bits and capped, so a huge array gives INT32_MAX instead of wrapping.
  return static_cast<int32_t>(std::min<int64_t>(int64_t{perElement} * symbol.typeDesc.arraySize, INT32_MAX));
}

// The flag behind defaulted is raised to 1 but never cleared, so the caller must initialise it;
// the pointer may be null.
int32_t GetInterpolationMode(int32_t qualifier, int32_t interpolation, int32_t* defaulted) {
  // Every symbol a walk meets asks, temporaries (no row) most: the first
  // row naming each qualifier, found once.
  static const std::array<int8_t, 128> kRowOf = [] {
    std::array<int8_t, 128> t;
    t.fill(-1);
    // Rows are walked from last to first, so an earlier row overwrites a later one that names the
    // same qualifier.
    for (size_t r = std::size(kInterpolationRows); r-- > 0;)
      for (int32_t q : kInterpolationRows[r].qualifiers) t.at(static_cast<size_t>(q)) = static_cast<int8_t>(r);
    return t;
  }();
  const int32_t at = qualifier >= 0 && qualifier < 128 ? kRowOf[static_cast<size_t>(qualifier)] : -1;
  // A qualifier without a row gets class 1 and leaves defaulted untouched.
  if (at < 0) return 1;
  const InterpolationRow& row = kInterpolationRows[at];
  const int32_t column = interpolation >= 0 && interpolation <= 3 ? interpolation : 0;
  // Qualifier 7 with interpolation 0 gives class 1 and raises the flag; with 3 it gives class 6
  // and does not. Values outside 0 to 3 were read as 0 above.
  const bool flag = row.defaulted == Defaulted::kAlways || (row.defaulted == Defaulted::kWhenNone && column == 0);
  if (flag && defaulted != nullptr) *defaulted = 1;
  return row.classes[static_cast<size_t>(column)];
}

int32_t GetInputInterpolationMode(int32_t interpolationClass, int32_t basicKind, bool perSample) {
  if (interpolationClass < 0 || interpolationClass > 8) return 0;
  // Must precede the table, which would give 2 or 6: an int input of class 1 keeps mode 1 with
  // per-sample shading too.
  if (interpolationClass == 1 && IsIntegerLikeKind(basicKind)) return 1;
  return kModeByClass[static_cast<size_t>(interpolationClass)][perSample ? 1 : 0];
}

// Members are recognised by name, and their reserved registers become the keys, so registerNumber
// must be set before this runs.
void MapBuiltInOutputSemantics(RegisterMap& map, const GLStructSymbol& block) {
  const auto& list = block.GetBlockMemberInfo();
  if (!list) return;
  for (const auto& member : *list) {
    if (member == nullptr) continue;
    int32_t slot = -1;
    int32_t count = 1;
    for (const NamedSlot& named : kNamedSlots)
      if (member->name == named.name) slot = named.slot;
    if (member->name == "gl_ClipDistance") {
      slot = 23;
      // Four distances share a register: if element 5 is the highest used, the array takes slots
      // 23 and 24.
      count = member->usedElements.Max() > 3 ? 2 : 1;
    } else if (member->name == "gl_TexCoord") {
      slot = 7;
      // One slot per element up to the highest used: a highest of 2 maps slots 7, 8 and 9.
      count = member->usedElements.Max() + 1;
    }
    if (slot < 0) continue;
    for (int32_t k = 0; k < count; ++k) map[member->registerNumber + k] = slot + k;
  }
}

// ---- the compiler's share

int32_t GLCompiler::AllocateInputRegisters(GLSymbol& symbol, const glsl::TType& type, bool perVertex) {
  // Counting in 64 bits keeps a large array from wrapping before the limit is checked.
  const int64_t perElement = symbol.typeDesc.RegisterCount();
  int64_t count = 0;
  if (type.IsArray() && type.ArrayDims() == 2) {
    // A non-per-vertex input reserves what SymbolRegisterCount counts for
    // it, so its registers never overlap the next input's.
    count = perElement * std::max(type.ArraySize(1), 0);
  } else if (type.IsArray() && type.ArrayDims() == 3) {
    count = perVertex ? perElement * std::max(type.ArraySize(2), 0) : 0;
  } else if (type.IsArray()) {
    // The per-vertex dimension selects a vertex, not a register, so one element's registers are
    // enough.
    count = perVertex ? perElement : perElement * symbol.typeDesc.arraySize;
  } else {
    count = perElement * symbol.typeDesc.arraySize;
  }
  const int32_t first = nextInputRegister;
  // Tested before the counter moves: on failure nextInputRegister stays put and the caller still
  // receives a register number, with the error reported.
  if (int64_t{first} + count > kMaxRegisterNumber + 1) {
    ReportError("'" + symbol.name + "' needs more input registers than a shader can address\n");
    return first;
  }
  nextInputRegister = static_cast<int32_t>(first + count);
  return first;
}

void GLCompiler::AppendInputDecl(std::vector<uint32_t>& tokens, uint32_t w1, uint32_t w2) {
  tokens.push_back(w1);
  tokens.push_back(w2);
  highestInputRegister = std::max(highestInputRegister, static_cast<int32_t>(w2 & 0xFFFFu));
}

void GLCompiler::AppendDeclTokens(std::vector<uint32_t>& tokens, uint32_t w1, uint32_t w2, uint32_t w3) {
  tokens.insert(tokens.end(), {w1, w2, w3});
  highestInputRegister = std::max(highestInputRegister, static_cast<int32_t>(w3 & 0xFFFFu));
}

void GLCompiler::AppendPatchInputDecl(std::vector<uint32_t>& tokens, uint32_t w1, uint32_t w2, uint32_t w3) {
  tokens.insert(tokens.end(), {w1, w2, w3});
  const int32_t reg = static_cast<int32_t>(w2 & 0xFFFFu);
  // Bits 16 to 21 of the register word hold its type. Patch registers have a mark of their own, so
  // they must not raise the ordinary input mark.
  if (((w2 >> kRegTypeShift) & 0x3Fu) == kPatchRegisterType)
    highestPatchRegister = std::max(highestPatchRegister, reg);
  else
    highestInputRegister = std::max(highestInputRegister, reg);
}

void GLCompiler::AppendOutputDecl(std::vector<uint32_t>& tokens, uint32_t w1, uint32_t w2) {
  tokens.push_back(w1);
  tokens.push_back(w2);
  // With bits 16 to 29 all zero the words are written but the mark stays; AppendOutputDeclWithMask
  // has no such condition.
  if ((w1 & kUsageFieldMask) != 0)
    highestOutputRegister = std::max(highestOutputRegister, static_cast<int32_t>(w2 & 0xFFFFu));
}

void GLCompiler::AppendOutputDeclWithMask(std::vector<uint32_t>& tokens, uint32_t w1, uint32_t w2, uint32_t w3) {
  tokens.insert(tokens.end(), {w1, w2, w3});
  highestOutputRegister = std::max(highestOutputRegister, static_cast<int32_t>(w2 & 0xFFFFu));
}

namespace {

// Maps a block's members (registers relative to `start`) into target; the
// input side records the per-register interpolation classes.
void MapBlockMembers(GLSymbol& symbol, RegisterMap& target, int32_t start, bool recordClasses) {
  // Members are laid end to end whatever gaps their reserved registers have: with start 10,
  // members at 4 (two registers) and 8 (one) map 4, 5 and 8 to 10, 11 and 12.
  const auto list = symbol.AsStructSymbol() != nullptr ? symbol.AsStructSymbol()->GetBlockMemberInfo() : nullptr;
  if (!list) return;
  int32_t prefix = 0;
  bool first = true;
  for (const auto& member : *list) {
    if (member == nullptr) continue;
    if (first) symbol.registerNumber = member->registerNumber;
    first = false;
    for (int32_t i = 0; i < member->registerCount; ++i) {
      target[member->registerNumber + i] = start + prefix + i;
      // One entry per register, in packed order. Entries are appended, so mapping the same block
      // again would add them again.
      if (recordClasses) symbol.registerInterpolation.push_back(member->interpolationMode);
    }
    prefix += member->registerCount;
  }
}

int32_t BlockTotal(const GLSymbol& symbol) {
  const auto* block = const_cast<GLSymbol&>(symbol).AsStructSymbol();
  if (block == nullptr || !block->GetBlockMemberInfo()) return 0;
  int64_t total = 0;
  for (const auto& member : *block->GetBlockMemberInfo())
    if (member != nullptr) total += member->registerCount;
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

}  // namespace

// Numbers the symbols of one side in two passes. A nonzero mode sends inputs and outputs alike to
// locationMap with fixed bases; otherwise each side has its own map, and the packed pass must run
// first because the explicit one starts behind it.
void GLCompiler::AssignInterfaceRegisters(bool side, int32_t mode) {
  SymbolMap& symbolsOfSide = side ? symbolTables.inputSymbols : symbolTables.outputSymbols;
  const bool locationMode = mode != 0;
  RegisterMap& target =
      locationMode ? symbolMaps.locationMap : (side ? symbolMaps.inputRegisterMap : symbolMaps.outputRegisterMap);
  const int32_t base = locationMode ? kLocationModeBase : 0;
  auto takes = [&](const GLSymbol& s, bool explicitLocation) {
    // Symbols with a semantic code get no number here, patch symbols are left to
    // MapPatchRegisters, and in the geometry stage just stream 0 takes part.
    if (s.semanticCode != 0) return false;
    if ((s.inputLocation != -1) != explicitLocation) return false;
    if (s.kind == kSymPatch) return false;
    return Stage() != kStageGeometry || s.outputStream == 0;
  };
  // Pass 1: packed symbols.
  for (auto& [name, symbol] : symbolsOfSide) {
    if (symbol == nullptr || !takes(*symbol, false)) continue;
    if (symbol->typeDesc.basicKind == kShapeBlock || symbol->typeDesc.shape == kShapeBlock) {
      const int32_t total = BlockTotal(*symbol);
      // The run is sought for the whole block at once, so its members stay contiguous.
      const int32_t start = FindFreeRegisterRun(target, total, base);
      symbol->blockRegisterCount = total;
      MapBlockMembers(*symbol, target, start, side && !locationMode);
      continue;
    }
    const int32_t n = SymbolRegisterCount(*symbol);
    const int32_t start = FindFreeRegisterRun(target, n, base);
    for (int32_t i = 0; i < n; ++i) target[symbol->registerNumber + i] = start + i;
  }
  // Pass 2: explicit locations count from the first register after them.
  const int32_t base2 = locationMode ? kLocationModeExplicitBase : MaxMappedRegister(target, 0) + 1;
  for (auto& [name, symbol] : symbolsOfSide) {
    if (symbol == nullptr || !takes(*symbol, true)) continue;
    // If the packed symbols end at register 4, location 2 becomes 7; in location mode it becomes
    // 130 however many were packed. Overlapping locations land on the same registers.
    const int32_t start = symbol->inputLocation + base2;
    if (symbol->typeDesc.basicKind == kShapeBlock || symbol->typeDesc.shape == kShapeBlock) {
      symbol->blockRegisterCount = BlockTotal(*symbol);
      MapBlockMembers(*symbol, target, start, side && !locationMode);
      continue;
    }
    const int32_t n = SymbolRegisterCount(*symbol);
    for (int32_t i = 0; i < n; ++i) target[symbol->registerNumber + i] = start + i;
  }
}

void GLCompiler::MapPatchRegisters(const SymbolMap& symbolMap, RegisterMap& registerMap, RegisterMap& copyMap) const {
  auto patch = [](const GLSymbol* s) {
    return s != nullptr && s->semanticCode == 0 && s->kind == kSymPatch && s->typeDesc.basicKind != kShapeBlock;
  };
  int32_t next = kFirstPatchOutput;
  for (const auto& [name, s] : symbolMap) {
    if (!patch(s) || s->inputLocation != -1) continue;
    const int32_t n = SymbolRegisterCount(*s);
    RegisterMapInsertRange(registerMap, s->registerNumber, next, n, false);
    next += n;
  }
  for (const auto& [name, s] : symbolMap) {
    if (!patch(s) || s->inputLocation == -1) continue;
    const int32_t n = SymbolRegisterCount(*s);
    // next no longer moves here: with 6 and 7 packed it is 8, and location 1 becomes 9.
    for (int32_t i = 0; i < n; ++i) registerMap[s->registerNumber + i] = s->inputLocation + next + i;
  }
  // Entries that registerMap held before this call are copied too, replacing those under the same
  // keys in copyMap.
  for (const auto& entry : registerMap) copyMap[entry.first] = entry.second;
}

// With emulation on, vertex inputs convert unconditionally, fragment inputs when either request
// flag is set, and other stages not at all.
bool GLCompiler::ConvertsDoubleInputs() const {
  if (emulateDoubles == 0) return false;
  if (Stage() == kStageVertex) return true;
  return Stage() == kStageFragment && (Request().doubleUnpackGuarded != 0 || Request().doubleUnpackAtLastStage != 0);
}

void GLCompiler::ZeroFillOperandComponents(GLOperand& operand) const {
  int n = 0;
  if (operand.indexReg != 0 || operand.componentIndexReg != 0) {
    // An indexed operand keeps just its first slot, whatever the others hold.
    n = 1;
  } else {
    for (int i = 0; i < 4; ++i)
      if (SelectorOf(operand.components, i) != kSelAbsent) ++n;
  }
  // The count doubles as the first slot to fill, so present selectors must come first: two of them
  // leave slots 2 and 3 to become zero. Slot 0 is never replaced, even with no selector present.
  for (int i = std::max(n, 1); i < 4; ++i) {
    const uint32_t shift = 3u * static_cast<uint32_t>(i);
    operand.components = (operand.components & ~(7u << shift)) | (kSelZero << shift);
  }
}

}  // namespace orv::SCL
