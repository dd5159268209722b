/*
 * Sets up the compiler of each shader stage and decides, node by node, whether a visit translates
 * or merely walks the tree. The base constructor fills the built-in name map and the starting
 * registers, then each derived constructor installs its main function record. The operator and
 * control-flow visits ask TranslatesOperators: with it the GL compiler's visit runs, without it
 * WalkChildren traverses the children and restores the operand stack. The functions list holds
 * plain pointers, while the records made here belong to mainFunction_ or ownedFunctions_.
 * ResetFunctionState also empties the name map, after which BuiltInCode finds nothing.
 */
#include "gl/program/stage_compilers.h"

#include <algorithm>
#include <new>

#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

// Codes start at 1, leaving 0 for BuiltInCode to answer when a name is not found. One name has a
// different code in each stage that lists it: gl_Position is 16 here, 46 for geometry and 72 for
// evaluation. Aliases share a code, as gl_InstanceID and gl_InstanceIDARB do with 14.
constexpr BuiltInName kVertexNames[] = {
    {"gl_Color", 1},          {"gl_SecondaryColor", 2},     {"gl_Normal", 3},
    {"gl_Vertex", 4},         {"gl_MultiTexCoord0", 5},     {"gl_MultiTexCoord1", 6},
    {"gl_MultiTexCoord2", 7}, {"gl_MultiTexCoord3", 8},     {"gl_MultiTexCoord4", 9},
    {"gl_MultiTexCoord5", 10}, {"gl_MultiTexCoord6", 11},   {"gl_MultiTexCoord7", 12},
    {"gl_VertexID", 13},      {"gl_InstanceID", 14},        {"gl_InstanceIDARB", 14},
    {"gl_FogCoord", 15},      {"gl_Position", 16},          {"gl_PointSize", 17},
    {"gl_ClipVertex", 18},    {"gl_FrontColor", 19},        {"gl_BackColor", 20},
    {"gl_FrontSecondaryColor", 21}, {"gl_BackSecondaryColor", 22}, {"gl_TexCoord", 23},
    {"gl_FogFragCoord", 24},  {"gl_ClipDistance", 25},      {"gl_Layer", 26},
    {"gl_ViewportIndex", 27}, {"gl_out", 100},
};

constexpr BuiltInName kGeometryNames[] = {
    {"gl_FrontColorIn", 28},  {"gl_BackColorIn", 29},       {"gl_FrontSecondaryColorIn", 30},
    {"gl_BackSecondaryColorIn", 31}, {"gl_TexCoordIn", 32}, {"gl_FogFragCoordIn", 33},
    {"gl_PositionIn", 34},    {"gl_ClipVertexIn", 35},      {"gl_PointSizeIn", 36},
    {"gl_in", 37},            {"gl_PrimitiveIDIn", 38},     {"gl_InvocationID", 39},
    {"gl_FrontColor", 40},    {"gl_BackColor", 41},         {"gl_FrontSecondaryColor", 42},
    {"gl_BackSecondaryColor", 43}, {"gl_TexCoord", 44},     {"gl_FogFragCoord", 45},
    {"gl_Position", 46},      {"gl_ClipVertex", 47},        {"gl_ClipDistance", 48},
    {"gl_PointSize", 49},     {"gl_PrimitiveID", 50},       {"gl_Layer", 51},
    {"gl_ViewportIndex", 52}, {"gl_out", 102},
};

constexpr BuiltInName kHullNames[] = {
    {"gl_in", 53},             {"gl_PrimitiveID", 54},     {"gl_InvocationID", 55},
    {"gl_TessLevelInner", 56}, {"gl_TessLevelOuter", 57}, {"gl_out", 58},
};

constexpr BuiltInName kDomainNames[] = {
    {"gl_in", 59},            {"gl_PrimitiveID", 60},          {"gl_TessCoord", 61},
    {"gl_TessLevelInner", 62}, {"gl_TessLevelOuter", 63},      {"gl_FrontColor", 64},
    {"gl_BackColor", 65},     {"gl_FrontSecondaryColor", 66},  {"gl_BackSecondaryColor", 67},
    {"gl_TexCoord", 68},      {"gl_FogFragCoord", 69},         {"gl_ClipVertex", 70},
    {"gl_PointSize", 71},     {"gl_Position", 72},             {"gl_ClipDistance", 73},
    {"gl_out", 101},
};

constexpr BuiltInName kFragmentNames[] = {
    {"gl_FragCoord", 74},     {"gl_FrontFacing", 75},          {"gl_PointCoord", 76},
    {"gl_PrimitiveID", 77},   {"gl_Coverage", 78},             {"gl_SampleMaskIn", 78},
    {"gl_SampleID", 79},      {"gl_SamplePosition", 80},       {"gl_StreamID", 81},
    {"gl_Color", 82},         {"gl_SecondaryColor", 83},       {"gl_FogFragCoord", 84},
    {"gl_TexCoord", 85},      {"gl_ClipDistance", 86},         {"gl_FragColor", 87},
    {"gl_FragData", 88},      {"gl_FragDepth", 89},            {"gl_FragStencilRefZEV", 90},
    {"gl_FragStencilRefARB", 90}, {"gl_FragStencilValueZEV", 91}, {"gl_SampleMask", 92},
};

constexpr BuiltInName kComputeNames[] = {
    {"gl_WorkDimensionZEV", 93}, {"gl_GlobalSizeZEV", 94}, {"gl_GlobalIndexZEV", 95},
    {"gl_LocalSizeZEV", 96},     {"gl_LocalIndexZEV", 97}, {"gl_NumGroupsZEV", 98},
    {"gl_GroupIdZEV", 99},
};

// The compute class's bindable-uniform counter.
constexpr int32_t kComputeBindableStart = 2;

}  // namespace

std::span<const BuiltInName> BuiltInNamesOfStage(int32_t stageCode) {
  switch (stageCode) {
    case kStageVertex: return kVertexNames;
    case kStageGeometry: return kGeometryNames;
    case kStageFragment: return kFragmentNames;
    case kStageTessEvaluation: return kDomainNames;
    case kStageTessControl: return kHullNames;
    case kStageCompute: return kComputeNames;
    default: return {};
  }
}

GLStageCompiler::GLStageCompiler(int32_t stage, int32_t nextInput, int32_t nextOutput) : GLCompiler(stage) {
  for (const BuiltInName& entry : BuiltInNamesOfStage(stage)) builtInNames_.emplace(entry.name, entry.code);
  nextInputRegister = nextInput;
  nextOutputRegister = nextOutput;
}

// Both pointers can refer to records this class owns. Those records are gone before the base
// destructor runs, so the pointers are cleared while they are still valid.
GLStageCompiler::~GLStageCompiler() {
  builtInNames_.clear();
  currentFunction = nullptr;
  globalFunction = nullptr;
}

// Called from the derived constructors' bodies, where the virtual NewFunction already resolves to
// the stage's own class; in the base constructor it would still be pure. When NewFunction gives
// null, all three pointers are null.
void GLStageCompiler::InstallMainFunction() {
  mainFunction_.reset(NewFunction());
  currentFunction = mainFunction_.get();
  globalFunction = mainFunction_.get();
}

int32_t GLStageCompiler::BuiltInCode(std::string_view name) const {
  const auto found = builtInNames_.find(name);
  return found == builtInNames_.end() ? 0 : found->second;
}

void GLStageCompiler::ResetFunctionState() {
  symbolsById.clear();
  knownSymbols_ = {};
  operandStack.clear();
  loopStack.clear();
  indexDepthStack.assign(1, 0);
  pendingLoopInit = nullptr;
  builtInNames_.clear();
}

// The depth is taken before the children run, so whatever they push is dropped: a stack of 2 that
// grows to 5 goes back to 2. The visits return the false answer as their own, the children having
// been traversed already.
bool GLStageCompiler::WalkChildren(glsl::TIntermNode* node) {
  const size_t depth = operandStack.size();
  const size_t count = node->ChildCount();
  for (size_t i = 0; i < count; ++i) TraverseChild(node->ChildAt(i));
  PopOperandsTo(depth);
  return false;
}

// A stream other than kInstructions selects growable. The pointer leads into the record itself, so
// it is good only as long as the record lives.
std::vector<uint32_t>* GLStageCompiler::FunctionTokens(GLFunction* function, FunctionStream which) {
  if (function == nullptr) return nullptr;
  return which == FunctionStream::kInstructions ? &function->body : &function->growable;
}

bool GLStageCompiler::OnConstantUnion(glsl::TIntermConstantUnion* node) {
  return TranslatesOperators() ? GLCompiler::OnConstantUnion(node) : false;
}
bool GLStageCompiler::OnBinary(bool pre, glsl::TIntermBinary* node) {
  return TranslatesOperators() ? GLCompiler::OnBinary(pre, node) : WalkChildren(node);
}
bool GLStageCompiler::OnUnary(bool pre, glsl::TIntermUnary* node) {
  if (!TranslatesOperators()) return WalkChildren(node);
  if (node->GetOp() == glsl::EOpInput_dcl || node->GetOp() == glsl::EOpOutput_dcl) {
    const size_t depth = operandStack.size();
    TraverseChild(node->GetOperand());
    PopOperandsTo(depth);
    return false;
  }
  // A true answer means the stage has handled the read itself; false, which is also the base's
  // answer, falls through to the GL compiler's visit.
  if (node->GetOp() == glsl::EOpGlobalread && EmitGlobalRead(*node)) return false;
  return GLCompiler::OnUnary(pre, node);
}
bool GLStageCompiler::OnSelection(bool pre, glsl::TIntermSelection* node) {
  return TranslatesOperators() ? GLCompiler::OnSelection(pre, node) : WalkChildren(node);
}
bool GLStageCompiler::OnLoop(bool pre, glsl::TIntermLoop* node) {
  return TranslatesOperators() ? GLCompiler::OnLoop(pre, node) : WalkChildren(node);
}
bool GLStageCompiler::OnBranch(bool pre, glsl::TIntermBranch* node) {
  return TranslatesOperators() ? GLCompiler::OnBranch(pre, node) : WalkChildren(node);
}
bool GLStageCompiler::OnSwitch(glsl::TIntermSwitch* node) {
  return TranslatesOperators() ? GLCompiler::OnSwitch(node) : WalkChildren(node);
}
bool GLStageCompiler::OnCase(glsl::TIntermCase* node) {
  return TranslatesOperators() ? GLCompiler::OnCase(node) : WalkChildren(node);
}
bool GLStageCompiler::OnDefault(glsl::TIntermDefault* node) {
  return TranslatesOperators() ? GLCompiler::OnDefault(node) : WalkChildren(node);
}

// The view points at the record's own fields, so writing through it changes the record, and it
// must not outlive it. A null record gives an empty view.
FunctionView GLStageCompiler::ViewFunction(GLFunction* f) {
  if (f == nullptr) return {};
  return {&f->name, &f->functionNumber, &f->returnKind, &f->returnSymbol, &f->parameters, &f->links};
}

GLFunction* GLStageCompiler::AddFunctionRecord(const std::string& name) {
  GLFunction* record = nullptr;
  // The first "main(" takes the record made at construction, the one currentFunction and
  // globalFunction were set to. Once that record is in the list, a further "main(" falls to the
  // other branch and gets a record of its own.
  if (name == "main(" && MainFunction() != nullptr &&
      std::find(functions.begin(), functions.end(), MainFunction()) == functions.end()) {
    record = MainFunction();
  } else {
    std::unique_ptr<GLFunction> made(NewFunction());
    if (made == nullptr) return nullptr;
    record = made.get();
    // Ownership moves here while functions keeps only the bare address, which stays the same when
    // this vector grows because each record is a separate heap object.
    ownedFunctions_.push_back(std::move(made));
  }
  record->name = name;
  functions.push_back(record);
  return record;
}

GLVertexCompiler::GLVertexCompiler() : GLStageCompiler(kStageVertex, 0, 0) { InstallMainFunction(); }
GLFunction* GLVertexCompiler::NewFunction() { return new (std::nothrow) GLVertexFunction; }

GLGeometryCompiler::GLGeometryCompiler() : GLStageCompiler(kStageGeometry, 1, 1) { InstallMainFunction(); }
GLFunction* GLGeometryCompiler::NewFunction() { return new (std::nothrow) GLGeometryFunction; }
std::vector<uint32_t>* GLGeometryCompiler::StreamTokens(int index) {
  if (index < 0 || index >= kVertexStreams) return nullptr;
  return &streamTokens_[static_cast<size_t>(index)];
}

GLFragmentCompiler::GLFragmentCompiler() : GLStageCompiler(kStageFragment, 0, 0) { InstallMainFunction(); }
GLFunction* GLFragmentCompiler::NewFunction() { return new (std::nothrow) GLFragmentFunction; }

GLDomainCompiler::GLDomainCompiler() : GLStageCompiler(kStageTessEvaluation, 1, 1) { InstallMainFunction(); }
GLFunction* GLDomainCompiler::NewFunction() { return new (std::nothrow) GLDomainFunction; }

// Outputs count from 6 here, so the first output block member recorded by BuildStructAndBlockInfo
// takes register 6 when nothing took one before it; if it needs 2 registers, the next member
// starts at 8.
GLHullCompiler::GLHullCompiler() : GLStageCompiler(kStageTessControl, 1, 6) { InstallMainFunction(); }
GLFunction* GLHullCompiler::NewFunction() { return new (std::nothrow) GLHullFunction; }

GLComputeCompiler::GLComputeCompiler() : GLStageCompiler(kStageCompute, 1, 1) {
  nextBindableRegister = kComputeBindableStart;
  InstallMainFunction();
}
GLFunction* GLComputeCompiler::NewFunction() { return new (std::nothrow) GLComputeFunction; }

// The caller owns the returned compiler and may delete it through this base pointer, since the
// destructor is virtual. The constructor already sets up the name map and the main record, so no
// separate call is needed for them.
GLStageCompiler* CreateStageCompiler(int32_t stageCode) {
  switch (stageCode) {
    case kStageVertex: return new (std::nothrow) GLVertexCompiler;
    case kStageGeometry: return new (std::nothrow) GLGeometryCompiler;
    case kStageFragment: return new (std::nothrow) GLFragmentCompiler;
    case kStageTessEvaluation: return new (std::nothrow) GLDomainCompiler;
    case kStageTessControl: return new (std::nothrow) GLHullCompiler;
    case kStageCompute: return new (std::nothrow) GLComputeCompiler;
    default: return nullptr;
  }
}

}  // namespace orv::SCL
