// The symbol visit of every stage compiler: finds or makes the GL symbol of
// a variable, declares a new one by its storage qualifier through the
// stage's table, and pushes its operand. The visit never stops the walk:
// every problem is a numbered report and the symbol is still made, mapped
// and pushed; only a declaration too large for the stage's limits or the
// register file is refused with no symbol (its length would size the
// symbol's element lists).
#include <algorithm>
#include <memory>
#include <span>

#include "gl/compiler/link/program_link.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/stage_compilers.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

// Catalogue entries the visit reports.
enum VisitDiagnostic : int {
  kDiagAttributeQualifier = 0,
  kDiagFlatBuiltIn = 1,
  kDiagPositionOutsideVertex = 7,
  kDiagClipOutsideVertex = 8,
  kDiagLayerOutsideGeometry = 10,
  kDiagPrimitiveIdMisplaced = 11,
  kDiagUnexpectedQualifier = 12,
  kDiagIntegerNotFlat = 310,
  kDiagStructNotAllowed = 329,
  kDiagTooManyUniforms = 376,
  kDiagTooManyInputs = 380,
  kDiagTooManyOutputs = 381,
};

constexpr int32_t kBasicStruct = 95;
constexpr int32_t kBasicBlock = 96;
constexpr int32_t kInterpSmooth = 1;
constexpr int32_t kInterpFlat = 2;

// What Declare does for a qualifier. The stage tables choose a recipe and the switch in Declare
// carries it out, so a new enumerator needs a case there as well as a row.
enum class Recipe : uint8_t {
  kTemporary,
  kUniform,
  kBindable,
  kBlock,
  kParameter,
  kArrayBuffer,
  kReport,             // arg: the diagnostic
  kFixed,              // kind and register, no declaration map
  kInput,              // kind, register rule, into inputSymbols
  kOutput,             // kind, register rule, into outputSymbols
  kVertexAttribute,    // 4, 59
  kVertexTempOrInput,  // 16, 17
  kVertexOutput,       // DeclareVertexOutput
  kFragmentVarying,    // 5, 6, 67, 72, 73
  kFragmentDepth,      // 41
  kGeometryInput,      // 5, 9, 65, 71
  kGeometryOutput,     // 7, 10, 66, 70, 75
  kHullOutput,         // 62
  kHullPatch,          // 77
  kComputeConstant,    // 51, 52, 54, 57: arg is the register
};

// Register rules of the input and output recipes.
constexpr int8_t kFromIn = -2;
// Rules are negative so that Register can tell them from literal register numbers, which are zero
// or more. The value -1 is left out because it means "no register" on a symbol.
constexpr int8_t kFromInPerVertex = -3;
constexpr int8_t kFromOut = -4;

// Row flags.
constexpr uint8_t kInvariant = 1;         // isInvariant = T's invariant bit
constexpr uint8_t kTypeName = 2;          // typeName = struct name (95, 96)
constexpr uint8_t kIntCheckInputs = 4;    // int-check("Inputs"), user symbols only
constexpr uint8_t kIntCheckOutputs = 8;   // int-check("Outputs"), built-ins too
// Set ahead of the switch, so the symbol already has this interpolation when it is filed. The
// "after" flag instead replaces the class once filing is done.
constexpr uint8_t kInterpolationFirst = 16;  // SetInterpolation(interpStorage, interpValue) before declaring
constexpr uint8_t kInterpolationAfter = 32;  // ... after declaring

// Rows are filled by position and trailing columns default to zero. The fragment row {33, kInput,
// 28, kFromIn, kInterpolationFirst, 0, 5, kInterpFlat} therefore means: kind 28, an allocated
// input register, arg unused, and interpolation looked up for storage 5 as flat before the symbol
// is declared.
struct VisitRow {
  int16_t qualifier;
  Recipe recipe;
  int8_t kind = 0;
  int8_t reg = 0;
  uint8_t flags = 0;
  int16_t arg = 0;
  int8_t interpStorage = 0;
  int8_t interpValue = 0;
};

using R = Recipe;

// Searched after the stage's own rows, so a stage row for the same qualifier would take
// precedence.
constexpr VisitRow kCommonRows[] = {
    {1, R::kTemporary},  {2, R::kTemporary},  {3, R::kTemporary},  {12, R::kUniform},
    {13, R::kBindable},  {14, R::kBlock},     {26, R::kParameter}, {27, R::kParameter},
    {28, R::kParameter}, {29, R::kParameter}, {80, R::kArrayBuffer},
};

// In the kReport rows the three zeros only fill kind, reg and flags to reach the diagnostic in
// arg. The kFixed rows get register 0 and are not entered in the input map.
constexpr VisitRow kVertexRows[] = {
    {4, R::kVertexAttribute},   {59, R::kVertexAttribute},   {16, R::kVertexTempOrInput},
    {17, R::kVertexTempOrInput}, {7, R::kVertexOutput},      {8, R::kVertexOutput},
    {32, R::kVertexOutput},     {60, R::kVertexOutput},      {69, R::kVertexOutput},
    {74, R::kVertexOutput},     {18, R::kFixed, 24, 0},      {19, R::kInput, 2, 0},
    {21, R::kInput, 2, 0},      {23, R::kInput, 2, 0},       {20, R::kFixed, 25, 0},
    {22, R::kFixed, 23, 0},     {30, R::kOutput, 27, kFromOut, kInvariant},
    {31, R::kOutput, 27, kFromOut, kInvariant},              {46, R::kReport, 0, 0, 0, kDiagPrimitiveIdMisplaced},
    {47, R::kReport, 0, 0, 0, kDiagPrimitiveIdMisplaced},    {48, R::kOutput, 27, kFromOut},
    {49, R::kOutput, 27, kFromOut},
};

// Rows 33, 39 and 46 borrow storage 5 to be classed as flat before filing, while 36 to 38 look up
// their own qualifier afterwards. Row 35 has neither flag and keeps the interpolation MakeSymbol
// gave it.
constexpr VisitRow kFragmentRows[] = {
    {5, R::kFragmentVarying},  {6, R::kFragmentVarying},  {67, R::kFragmentVarying},
    {72, R::kFragmentVarying}, {73, R::kFragmentVarying}, {11, R::kOutput, 9, kFromOut},
    {68, R::kOutput, 9, kFromOut},
    {30, R::kReport, 0, 0, 0, kDiagPositionOutsideVertex},
    {31, R::kReport, 0, 0, 0, kDiagPositionOutsideVertex},
    {32, R::kReport, 0, 0, 0, kDiagClipOutsideVertex},
    {33, R::kInput, 28, kFromIn, kInterpolationFirst, 0, 5, kInterpFlat},
    {46, R::kInput, 28, kFromIn, kInterpolationFirst, 0, 5, kInterpFlat},
    {34, R::kInput, 17, 0},
    {35, R::kInput, 28, kFromIn},
    {39, R::kInput, 28, kFromIn, kInterpolationFirst, 0, 5, kInterpFlat},
    {36, R::kInput, 28, kFromIn, kInterpolationAfter, 0, 36, 0},
    {37, R::kInput, 28, kFromIn, kInterpolationAfter, 0, 37, kInterpFlat},
    {38, R::kInput, 28, kFromIn, kInterpolationAfter, 0, 38, kInterpSmooth},
    {40, R::kOutput, 9, 0},    {42, R::kOutput, 9, 0},    {41, R::kFragmentDepth, 10, 0},
    {43, R::kOutput, 13, 0},   {44, R::kOutput, 14, 0},   {45, R::kOutput, 45, 0},
    {47, R::kReport, 0, 0, 0, kDiagPrimitiveIdMisplaced},
    {48, R::kReport, 0, 0, 0, kDiagLayerOutsideGeometry},
    {49, R::kReport, 0, 0, 0, kDiagLayerOutsideGeometry},
};

// Qualifier 30 is pinned to output register 0 here and in the domain table, whereas the vertex
// table draws its register from the output counter.
constexpr VisitRow kGeometryRows[] = {
    {5, R::kGeometryInput},   {9, R::kGeometryInput},   {65, R::kGeometryInput},
    {71, R::kGeometryInput},  {7, R::kGeometryOutput},  {10, R::kGeometryOutput},
    {66, R::kGeometryOutput}, {70, R::kGeometryOutput}, {75, R::kGeometryOutput},
    {30, R::kOutput, 27, 0, kInvariant},                {31, R::kOutput, 27, kFromOut, kInvariant},
    {32, R::kOutput, 27, kFromOut},                     {47, R::kOutput, 27, kFromOut},
    {48, R::kOutput, 27, kFromOut},                     {49, R::kOutput, 27, kFromOut},
    {46, R::kInput, 20, 0},   {50, R::kInput, 43, 0},
};

// Rows 62 and 77 have recipes of their own because their register choice does not fit the reg
// column; see kHullOutput and kHullPatch in Declare.
constexpr VisitRow kHullRows[] = {
    {46, R::kInput, 20, 0},
    {61, R::kInput, 30, kFromInPerVertex, kInvariant | kTypeName | kIntCheckInputs},
    {62, R::kHullOutput},
    {77, R::kHullPatch},
    {78, R::kInput, 42, 0},
};

// Rows 63 and 64 use the general recipes and leave the type name and integer check to flags, which
// Declare handles after the switch.
constexpr VisitRow kDomainRows[] = {
    {30, R::kOutput, 27, 0, kInvariant},
    {31, R::kOutput, 27, kFromOut, kInvariant},
    {32, R::kOutput, 27, kFromOut},
    {46, R::kInput, 20, 0},
    {63, R::kInput, 31, kFromInPerVertex, kInvariant | kTypeName | kIntCheckInputs},
    {64, R::kOutput, 27, kFromOut, kInvariant | kTypeName | kIntCheckOutputs},
    {76, R::kInput, 41, kFromIn, kInvariant},
    {79, R::kInput, 44, 0},
};

// For kComputeConstant the register sits in arg, not in reg: qualifiers 51, 52, 54 and 57 get
// registers 0 to 3 in that order.
constexpr VisitRow kComputeRows[] = {
    {51, R::kComputeConstant, 32, 0, 0, 0}, {52, R::kComputeConstant, 32, 0, 0, 1},
    {54, R::kComputeConstant, 32, 0, 0, 2}, {57, R::kComputeConstant, 32, 0, 0, 3},
    {53, R::kInput, 48, 0},                 {55, R::kInput, 49, 0},
    {56, R::kInput, 50, 0},                 {58, R::kInput, 51, 0},
};

// An unknown stage gets an empty span, which leaves FindRow with the common rows alone.
std::span<const VisitRow> StageRows(int32_t stage) {
  switch (stage) {
    case kStageVertex: return kVertexRows;
    case kStageFragment: return kFragmentRows;
    case kStageGeometry: return kGeometryRows;
    case kStageTessControl: return kHullRows;
    case kStageTessEvaluation: return kDomainRows;
    case kStageCompute: return kComputeRows;
    default: return {};
  }
}

const VisitRow* FindRow(int32_t stage, int32_t qualifier) {
  for (std::span<const VisitRow> rows : {StageRows(stage), std::span<const VisitRow>(kCommonRows)}) {
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const VisitRow& r) { return r.qualifier == qualifier; });
    // The pointer stays valid after the return because the spans view constant tables that live as
    // long as the program.
    if (found != rows.end()) return &*found;
  }
  return nullptr;
}

// Qualifiers whose non-flat integer varyings become flat under the
// integer-flat word (other rows only warn).
bool FlattensIntegers(int32_t stage, int32_t qualifier) {
  switch (stage) {
    case kStageFragment: return qualifier == 5 || qualifier == 6;
    case kStageGeometry: return qualifier == 5 || qualifier == 9 || qualifier == 7 || qualifier == 10;
    case kStageTessControl: return qualifier == 61 || qualifier == 62;
    case kStageTessEvaluation: return qualifier == 63 || qualifier == 64;
    default: return false;
  }
}

constexpr const char* kVertexPerVertexNames[] = {
    "gl_Position",  "gl_PointSize",          "gl_ClipDistance",          "gl_ClipVertex",  "gl_FrontColor",
    "gl_BackColor", "gl_FrontSecondaryColor", "gl_BackSecondaryColor", "gl_TexCoord", "gl_FogFragCoord",
};

bool IsStructOrBlock(int32_t basic) { return basic == kBasicStruct || basic == kBasicBlock; }

// Lives for one symbol node and holds only references, so the compiler and node must outlive it.
// The qualifier and basic type are read once at construction, and the node's type pointer must not
// be null.
class SymbolVisit {
 public:
  SymbolVisit(GLStageCompiler& c, glsl::TIntermSymbol& node)
      : c_(c), node_(node), type_(*node.GetTypePointer()), q_(type_.GetQualifier()),
        basic_(type_.GetBasicType()) {}

  void Run();

 private:
  GLSymbol* MakeSymbol();
  // False, with the limit's report, when the declaration cannot fit.
  bool WithinLimits();
  void Declare(GLSymbol& s, const VisitRow* row);
  int32_t Register(GLSymbol& s, int8_t rule, bool isBlock);
  void DeclareInterface(GLSymbol& s, bool input, int32_t kind, int8_t rule);
  void IntCheck(GLSymbol& s, const char* word, bool builtInsToo);
  void CheckBuiltInInterpolation(GLSymbol& s, int32_t firstColour, int32_t lastColour);
  void SetTypeName(GLSymbol& s) {
    if (IsStructOrBlock(basic_)) s.typeName = std::string(type_.GetStructName());
  }
  bool InterfaceArray() const;

  GLStageCompiler& c_;
  glsl::TIntermSymbol& node_;
  glsl::TType& type_;
  int32_t q_;
  int32_t basic_;
  // Filled by MakeSymbol just before it calls Declare, which passes it on as part of the indexed
  // flag of temporaries.
  bool hasArrayMember_ = false;
};

// Scalar components a declaration holds, saturating; a block counts its
// members (its type's own count does not).
int64_t DeclaredComponents(const glsl::TType& type) {
  const glsl::TTypeList* members = type.GetBasicType() == kBasicBlock ? type.BlockFields() : nullptr;
  if (members == nullptr) return type.ComponentCount();
  constexpr int64_t cap = glsl::TType::kMaxComponentCount;
  int64_t sum = 0;
  for (const glsl::TTypeLine& m : *members)
    if (m.type != nullptr) sum = std::min(sum + m.type->ComponentCount(), cap);
  // An array reporting no dimensions still counts as having one, and at most three are multiplied.
  // A block of 20 components declared as an array of 3 comes to 60.
  for (int d = 0; type.IsArray() && d < std::max(type.ArrayDims(), 1) && d < 3; ++d) {
    // The largest of declared size, used size and 1, so an unsized dimension never multiplies by
    // zero.
    const int64_t n = std::max({type.ArraySize(d), type.UsedSize(d), 1});
    // Comparing with cap / n before multiplying keeps the product from overflowing.
    sum = sum > cap / n ? cap : sum * n;
  }
  return sum;
}

// Estimates the registers as if components were packed four to a register, rounding up: 5
// components need at least 2. The estimate is first held against the stage's link limits and then
// against the addressable register range.
bool SymbolVisit::WithinLimits() {
  const int32_t stage = c_.Stage();
  int64_t registers = (DeclaredComponents(type_) + 3) / 4;
  const bool input = glsl::IsShaderInputQualifier(q_);
  const bool output = glsl::IsShaderOutputQualifier(q_);
  // Per-vertex arrays (the inputs of the stages between vertex and
  // fragment, the outputs of tessellation control) hold one vertex's
  // registers.
  const bool perVertex = (input && (stage == kStageGeometry || stage == kStageTessEvaluation)) ||
                         ((input || output) && stage == kStageTessControl);
  // Divides the vertex dimension back out: 32 vertices of one vec4 are 128 components, 32
  // registers, and so 1 per vertex. Truncation can only lower the figure, so it stays a lower
  // bound.
  if (perVertex && type_.IsArray())
    registers /= std::max({type_.ArraySize(0), type_.UsedSize(0), 1});
  const bool plainUniform = q_ == glsl::kQualUniform && (basic_ <= glsl::kTypeBool || basic_ == kBasicStruct);
  // The stage test guards the table lookups below, which are indexed by stage. Without limits this
  // whole check is skipped and only the addressing check remains.
  if (c_.limits != nullptr && (input || output || plainUniform) && stage >= 0 && stage < 6) {
    // Fewer components cannot take fewer registers: what is refused here the
    // check after linking would refuse too, only after sizing every element.
    const LinkLimitTables t = BuildLinkLimitTables(*c_.limits);
    const size_t i = static_cast<size_t>(stage);
    const int32_t limit = input ? t.inputRegisters[i] : output ? t.outputRegisters[i] : t.constantRegisters[i];
    if (registers > limit) {
      // Each reference comes back here: the first one reports.
      if (!c_.compileOk) return false;
      if (plainUniform) c_.Report(kDiagTooManyUniforms);
      else c_.Report1(input ? kDiagTooManyInputs : kDiagTooManyOutputs, StageLimitName(stage));
      return false;
    }
  }
  // Temporaries, constants, parameters and uniform blocks have no entry in the link limits above,
  // so the addressing check is the one that bounds them.
  const bool temporary = q_ == glsl::kQualTemporary || q_ == glsl::kQualGlobal || q_ == glsl::kQualConst ||
                         glsl::IsParameterQualifier(q_);
  const bool uniformBlock = q_ == glsl::kQualUniformBlock;
  // Register numbers start at 0, so kMaxRegisterNumber + 1 registers still fit and only a larger
  // need is refused. Qualifiers outside these groups pass unchecked.
  if ((input || output || plainUniform || temporary || uniformBlock) && registers > kMaxRegisterNumber + 1) {
    if (c_.compileOk)
      c_.ReportError("'" + std::string(node_.GetName()) + (uniformBlock ? "' needs more uniform-block" : "' needs more") +
                     " registers than a shader can address\n");
    return false;
  }
  return true;
}

void SymbolVisit::Run() {
  const int32_t stage = c_.Stage();
  GLSymbol* symbol = nullptr;
  // Meets a member of a uniform block, not the block itself, since the basic type is not a block
  // while block fields are present. A null answer from the translation falls through to the
  // ordinary lookup below.
  if (basic_ != kBasicBlock && q_ == glsl::kQualUniformBlock && type_.BlockFields() != nullptr &&
      (type_.BlockPacking() == 1 || type_.BlockPacking() == 3) && c_.Translation() != nullptr) {
    symbol = c_.Translation()->GetOrCreateUniformBlock(c_, node_);
  }
  if (symbol == nullptr) {
    // A variable met before keeps its symbol and is not declared again; only the function now
    // using it is noted.
    if (const auto* known = c_.KnownSymbolEntry(node_.GetId())) {
      symbol = known->second;
      c_.NoteUsingFunctionIn(symbol->functionSet);
    } else {
      symbol = MakeSymbol();
    }
  }
  // A refused declaration pushes no operand at all.
  if (symbol == nullptr) return;
  GLOperand operand;
  operand.symbol = symbol;
  operand.components = 0;
  // A symbol without a register keeps an empty component mask, since the mask describes register
  // contents.
  if (symbol->registerNumber != -1) SetWriteMaskForShape(symbol->typeDesc, operand.components);
  // Has to follow the shape mask, which it replaces: qualifier 51 is read through x alone.
  if (stage == kStageCompute && q_ == 51) operand.components = kSelX;
  c_.PushOperand(operand);
}

GLSymbol* SymbolVisit::MakeSymbol() {
  // Must come first, because the declared lengths size the symbol's element lists further down.
  if (!WithinLimits()) return nullptr;
  // The unique_ptr frees the symbol if anything throws before the compiler's list takes it over.
  std::unique_ptr<GLSymbol> owned(NewGLSymbol(node_.IsArray(), IsStructOrBlock(basic_)));
  if (owned == nullptr) {
    c_.ReportError("not enough memory for a symbol\n");
    return nullptr;
  }
  GLSymbol& s = *owned;
  c_.NoteUsingFunction(s);
  s.name = std::string(node_.GetName());
  const int32_t stage = c_.Stage();
  // Zero marks a name that is not a built-in. User symbols take their type name from the
  // declaration, built-ins from the fixed names below.
  s.semanticCode = c_.BuiltInCode(s.name);
  if (s.semanticCode == 0) {
    if ((q_ == glsl::kQualUniformBlock || type_.IsInterStageIO()) && IsStructOrBlock(basic_))
      s.typeName = std::string(type_.GetStructName());
    if (q_ == glsl::kQualUniformBlock) s.fullName = std::string(type_.BlockName());
  } else {
    // Holds for version 110 and for 150 upwards; 120 to 140 leave the type name of these vertex
    // built-ins empty.
    const bool perVertexVersion = c_.version == 110 || c_.version > 149;
    if (stage == kStageVertex && perVertexVersion &&
        std::find_if(std::begin(kVertexPerVertexNames), std::end(kVertexPerVertexNames),
                     [&](const char* n) { return s.name == n; }) != std::end(kVertexPerVertexNames))
      s.typeName = "gl_PerVertex";
    if ((stage == kStageVertex || stage == kStageGeometry || stage == kStageTessEvaluation) && s.name == "gl_out")
      s.typeName = "gl_PerVertex";
  }

  c_.DescribeType(s.typeDesc, type_);
  // Written after DescribeType so that the node's own basic type is the one that stays.
  s.typeDesc.basicKind = basic_;
  s.dataTypeCode = static_cast<int32_t>(GetGLTypeEnum(type_));
  // This is the declared interpolation. Row flags, the integer check and the built-in colour check
  // in Declare may replace it later.
  c_.SetInterpolation(s, q_, type_.Interpolation());
  s.layoutWords[0] = type_.Location();
  if (stage == kStageCompute || stage == kStageFragment) {
    s.layoutWords[1] = type_.Index();
    if (c_.Translation() != nullptr) c_.Translation()->CheckDeprecatedAttributeName(c_, s.name, q_);
  }
  s.auxiliaryNumber = 0;
  s.elementCopiedWord = 0;
  if (s.IsArray()) {
    // Unsized arrays count as one element wherever lengths divide.
    s.SetArrayLength(type_.ArraySize(0));
    if (stage == kStageGeometry) {
      // The node's dimensions: a per-vertex input of one dimension is read
      // per vertex at its own registers; only gl_TexCoordIn[][n] has two.
      s.SetArrayKind(std::max(type_.ArrayDims(), 1));
      s.SetArrayValue3(type_.ArraySize(1));
    }
  }
  hasArrayMember_ = c_.BuildStructAndBlockInfo(node_, s);

  // When the interface declaration words ask for it, each element of a sized interface array is
  // marked used up front, without waiting for the shader body to touch it.
  if (s.IsArray() && InterfaceArray()) {
    for (int32_t i = 0; i < type_.ArraySize(0); ++i) s.MarkElementUsed(i);
  }
  // Owned by the compiler from here on, whatever the declaration reports.
  GLSymbol* symbol = owned.release();
  // Entered in both the owning list and the id map before Declare runs. A declaration that only
  // reports a problem thus still leaves a symbol, and the next reference to the variable finds it
  // without reporting again.
  c_.symbols.push_back(symbol);
  c_.symbolsById[node_.GetId()] = symbol;
  Declare(*symbol, FindRow(stage, q_));
  return symbol;
}

// Vertex looks at outputs only and fragment at inputs only, while the three stages between look at
// both sides. Compute has no interface arrays here.
bool SymbolVisit::InterfaceArray() const {
  switch (c_.Stage()) {
    case kStageVertex: return c_.visitWords.declaresOutputs == 1 && glsl::IsShaderOutputQualifier(q_);
    case kStageFragment: return c_.visitWords.declaresInputs == 1 && glsl::IsShaderInputQualifier(q_);
    case kStageGeometry:
    case kStageTessControl:
    case kStageTessEvaluation:
      return (glsl::IsShaderInputQualifier(q_) && c_.visitWords.declaresInputs == 1) ||
             (glsl::IsShaderOutputQualifier(q_) && c_.visitWords.declaresOutputs == 1);
    default: return false;
  }
}

// A rule of zero or more is itself the register. Otherwise blocks, and any symbol when no
// translation is bound, get -1, and the rest draw from the counter the rule names: -3 takes
// per-vertex input registers, -4 output registers.
int32_t SymbolVisit::Register(GLSymbol& s, int8_t rule, bool isBlock) {
  if (rule >= 0) return rule;
  if (isBlock || c_.Translation() == nullptr) return -1;
  const RegisterSource source = rule == kFromOut           ? RegisterSource::kOutput
                                : rule == kFromInPerVertex ? RegisterSource::kInputPerVertex
                                                           : RegisterSource::kInput;
  return c_.Translation()->AllocateRegisters(c_, s, type_, source);
}

// Kind and register are set first so that the symbol is complete when it is filed. The input flag
// decides which of the two symbol maps receives it.
void SymbolVisit::DeclareInterface(GLSymbol& s, bool input, int32_t kind, int8_t rule) {
  s.kind = kind;
  s.registerNumber = Register(s, rule, basic_ == kBasicBlock);
  c_.DeclareStageOutputs(input, &s, &node_);
}

// Reports an int or uint varying that is not declared flat. With the integerFlat word set it also
// makes the symbol flat, for the qualifiers FlattensIntegers lists. In the fragment stage a smooth
// int under qualifier 5 is reported and flattened, while one under 67 is only reported.
void SymbolVisit::IntCheck(GLSymbol& s, const char* word, bool builtInsToo) {
  if (!builtInsToo && s.semanticCode != 0) return;
  if (type_.Interpolation() == kInterpFlat) return;
  if (basic_ != glsl::kTypeUInt && basic_ != glsl::kTypeInt) return;
  c_.Report1(kDiagIntegerNotFlat, word);
  if (c_.visitWords.integerFlat != 0 && FlattensIntegers(c_.Stage(), q_)) c_.SetInterpolation(s, q_, kInterpFlat);
}

// The colour range is inclusive and depends on the caller: codes 82 to 83 for fragment inputs, 28
// to 31 for geometry inputs. An explicit flat or smooth on any other built-in is reported. Colours
// are exempt, and become flat when flatColour is set and their current mode is 1.
void SymbolVisit::CheckBuiltInInterpolation(GLSymbol& s, int32_t firstColour, int32_t lastColour) {
  const bool colour = s.semanticCode >= firstColour && s.semanticCode <= lastColour;
  const int32_t interpolation = type_.Interpolation();
  if ((interpolation == kInterpFlat || interpolation == kInterpSmooth) && !colour) c_.Report(kDiagFlatBuiltIn);
  if (c_.visitWords.flatColour != 0 && colour && s.interpolationMode == 1) c_.SetInterpolation(s, q_, kInterpFlat);
}

void SymbolVisit::Declare(GLSymbol& s, const VisitRow* row) {
  StageTranslation* t = c_.Translation();
  auto translate = [&](DeclareAction action, bool indexed = false) {
    if (t != nullptr) t->Declare(c_, action, s, node_, indexed);
  };
  // The symbol is already in the compiler's tables here, so an unexpected qualifier leaves it
  // undeclared but still usable as an operand.
  if (row == nullptr) {
    c_.Report(kDiagUnexpectedQualifier);
    return;
  }
  if (row->flags & kInvariant) s.isInvariant = type_.Invariant();
  if (row->flags & kInterpolationFirst) c_.SetInterpolation(s, row->interpStorage, row->interpValue);
  switch (row->recipe) {
    // A struct holding an array member counts as indexed even when the variable itself is not an
    // array.
    case R::kTemporary: translate(DeclareAction::kTemporary, s.IsArray() || hasArrayMember_); break;
    case R::kUniform: translate(DeclareAction::kUniform); break;
    case R::kBindable: translate(DeclareAction::kBindable); break;
    case R::kBlock: translate(DeclareAction::kBlock); break;
    case R::kParameter: translate(DeclareAction::kParameter); break;
    case R::kArrayBuffer: translate(DeclareAction::kArrayBuffer); break;
    case R::kVertexOutput: translate(DeclareAction::kVertexOutput); break;
    case R::kReport: c_.Report(row->arg); break;
    case R::kFixed:
      s.kind = row->kind;
      s.registerNumber = row->reg;
      break;
    case R::kInput: DeclareInterface(s, true, row->kind, row->reg); break;
    case R::kOutput: DeclareInterface(s, false, row->kind, row->reg); break;
    case R::kFragmentDepth:
      // The depth layout is kept on the fragment compiler as well as on the symbol; for any other
      // compiler type the cast gives null and nothing is stored.
      if (auto* fragment = dynamic_cast<GLFragmentCompiler*>(&c_)) fragment->depthLayout = s.typeDesc.depthLayout;
      DeclareInterface(s, false, row->kind, row->reg);
      break;
    case R::kVertexAttribute:
      // Only qualifier 59 reports a struct. The declaration still goes on, then falls through to
      // the register choice shared with qualifiers 16 and 17.
      if (q_ == 59 && basic_ == kBasicStruct) c_.Report1(kDiagStructNotAllowed, "'vs in'");
      if (s.IsArray()) s.SetArrayLength(type_.ArraySize(0));
      [[fallthrough]];
    case R::kVertexTempOrInput:
      // With attributesInTemps set, the attribute becomes a temporary and is not filed among the
      // inputs. The qualifier check is made only on the other path.
      if (c_.visitWords.attributesInTemps != 0) {
        s.kind = kSymTemporary;
        s.registerNumber = t != nullptr ? t->AllocateRegisters(c_, s, type_, RegisterSource::kTemporary) : -1;
      } else {
        DeclareInterface(s, true, kSymInput, kFromIn);
        if (type_.Interpolation() != 0 || type_.Invariant() != 0) c_.Report(kDiagAttributeQualifier);
      }
      break;
    case R::kFragmentVarying:
      // Set here because the rows of this recipe carry no kInvariant flag; the geometry and hull
      // recipes do the same.
      s.isInvariant = type_.Invariant();
      DeclareInterface(s, true, 28, kFromIn);
      SetTypeName(s);
      if (s.semanticCode != 0)
        CheckBuiltInInterpolation(s, 82, 83);
      else
        IntCheck(s, "Inputs", false);
      break;
    case R::kGeometryInput:
      s.isInvariant = type_.Invariant();
      // The built-in with code 34 sits at register 0; every other geometry input draws a
      // per-vertex register.
      DeclareInterface(s, true, kSymPerVertexInput, s.semanticCode == 34 ? 0 : kFromInPerVertex);
      SetTypeName(s);
      if (s.semanticCode != 0)
        CheckBuiltInInterpolation(s, 28, 31);
      else
        IntCheck(s, "Inputs", false);
      break;
    case R::kGeometryOutput:
      s.isInvariant = type_.Invariant();
      DeclareInterface(s, false, kSymStageOutput, kFromOut);
      IntCheck(s, "Outputs", true);
      // Uses the block name, where SetTypeName would take the struct name.
      if (IsStructOrBlock(basic_)) s.typeName = std::string(type_.BlockName());
      break;
    case R::kHullOutput:
      s.isInvariant = type_.Invariant();
      s.kind = kSymPerVertexControlOutput;
      // Registers come straight from the compiler's output counter, so this works without a
      // translation. With the counter at 3, a symbol of 2 registers gets 3 and the counter moves
      // to 5. A block takes none here.
      if (basic_ != kBasicBlock) {
        s.registerNumber = c_.nextOutputRegister;
        c_.nextOutputRegister += s.typeDesc.RegisterCount();
      }
      IntCheck(s, "Outputs", true);
      SetTypeName(s);
      c_.DeclareStageOutputs(false, &s, &node_);
      break;
    case R::kHullPatch:
      s.isInvariant = type_.Invariant();
      s.kind = kSymPatch;
      // The two tessellation levels have fixed registers, 0 for inner and 2 for outer, chosen by
      // name. Other patch outputs draw from the output counter.
      if (s.name == "gl_TessLevelInner")
        s.registerNumber = 0;
      else if (s.name == "gl_TessLevelOuter")
        s.registerNumber = 2;
      else
        s.registerNumber = Register(s, kFromOut, basic_ == kBasicBlock);
      c_.DeclareStageOutputs(false, &s, &node_);
      break;
    case R::kComputeConstant: {
      s.kind = row->kind;
      s.registerNumber = row->arg;
      if (const glsl::TConstValue* values = node_.GetConstArray()) {
        // A negative component count is clamped to zero, since the cast to size_t would turn it
        // into a huge span.
        const int64_t count = std::max<int64_t>(0, type_.ComponentCount());
        s.SetConstantValues(std::span<const glsl::TConstValue>(values, static_cast<size_t>(count)));
      }
      // Filed by name in a map of its own and not among the inputs. A later symbol of the same
      // name replaces the earlier one.
      c_.namedConstantSymbols[s.name] = &s;
      break;
    }
  }
  if (row->flags & kInterpolationAfter) c_.SetInterpolation(s, row->interpStorage, row->interpValue);
  if (row->flags & kTypeName) SetTypeName(s);
  // The integer checks come last because they may replace the interpolation set before them.
  if (row->flags & kIntCheckInputs) IntCheck(s, "Inputs", false);
  if (row->flags & kIntCheckOutputs) IntCheck(s, "Outputs", true);
}

}  // namespace

bool GLStageCompiler::OnSymbol(glsl::TIntermSymbol* node) {
  if (node == nullptr) return false;
  // The visitor is a temporary, so nothing but the compiler's own tables and operand stack carries
  // over from one symbol to the next.
  SymbolVisit(*this, *node).Run();
  return false;
}

InterpolationClass GLStageCompiler::InterpolationOf(int32_t storage, int32_t interpolation) {
  // Without a translation both the mode and the interpolated flag are zero.
  return translation_ != nullptr ? translation_->GetInterpolationMode(storage, interpolation) : InterpolationClass{};
}

// Overwrites both fields each time, so the last call for a symbol decides its interpolation.
void GLStageCompiler::SetInterpolation(GLSymbol& symbol, int32_t storage, int32_t interpolation) {
  const InterpolationClass found = InterpolationOf(storage, interpolation);
  symbol.interpolationMode = found.mode;
  symbol.isInterpolated = found.interpolated;
}

GLSymbol* GLStageCompiler::DeclareStageOutputs(bool inputSide, GLSymbol* symbol, const glsl::TIntermSymbol* node) {
  if (symbol == nullptr) return nullptr;
  auto& map = inputSide ? symbolTables.inputSymbols : symbolTables.outputSymbols;
  // The translation files built-ins of the per-vertex block under it, and
  // members of nameless blocks under theirs.
  if (TranslatesOperators()) return DeclareInterfaceSymbol(map, symbol, node);
  // emplace keeps the first symbol filed under a name. A later one is returned to the caller but
  // does not enter the map.
  map.emplace(symbol->name, symbol);
  return symbol;
}

}  // namespace orv::SCL
