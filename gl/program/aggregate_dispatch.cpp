// The aggregate visit of every stage compiler: picks the emitter of a call,
// constructor or built-in by its operator from one table, with the texture
// calls' parameters from a second. The emitters belong to the translation;
// the call-argument walk, the parameter sequence, the fused multiply-add and
// the stage hooks (emit and cut, barriers, global writes) are run here.
#include <array>
#include <span>

#include "gl/compiler/il_ops.h"
#include "gl/program/stage_compilers.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

// Turns an aggregate node into code by using its operator number as an index into a table built at
// compile time. An entry holds a handler, an emitter family and the parameters for that family;
// OnAggregate switches on the handler and passes the other two to the translation object. Geometry
// emit and cut calls that arrive as function calls are picked out by name before the table is
// read. Operators without an entry produce nothing. TextureCallParams reads the same table, so the
// parameters it answers are the ones the emitters receive.
constexpr int kDiagTextureCK = 32;

// Says who handles an operator. kEmit and kTextureFamily both go to the translation and differ
// only in the check that follows; the others name work done by the stage compiler itself.
enum class Handler : uint8_t {
  kNone,
  kEmit,            // the family's emitter
  kTextureFamily,   // the family's emitter, then the deprecation check
  kParameterSequence,
  kFunctionDeclaration,
  kTextureCK,
  kEmitVertexOrCut,
  kGlobalWrite,
  kBarrier,
  kCallSequence,
  kFusedMultiplyAdd,
};

// The defaults describe an operator nobody handles, so an entry that BuildTable does not fill is
// ignored by the visit.
struct DispatchEntry {
  Handler handler = Handler::kNone;
  EmitterFamily family = EmitterFamily::kSequence;
  EmitParams params;
};

// Texture table rows: operators sharing (arguments, projective, offset,
// compare, generic operator).
struct TextureRow {
  // Unused places hold -1 and are skipped when the table is built.
  std::array<int16_t, 8> ops;
  int8_t arguments;
  bool projective, offset, compare;
  // Handed to the deprecation check together with the operator actually called.
  int16_t generic;
};

// Operator 207 sits in the first row: two arguments, no flags, generic operator 331. Operator 213
// has the same argument count and generic operator but sets compare. An operator should stand in
// one row only, since a later row would replace the entry of an earlier one.
constexpr TextureRow kTextureRows[] = {
    {{199, 203, 207, 211, 322, 331, 345, -1}, 2, false, false, false, 331},
    {{200, 204, 208, 323, 332, -1, -1, -1}, 2, true, false, false, 332},
    {{201, 205, 209, 212, 333, 346, -1, -1}, 3, false, false, false, 333},
    {{202, 206, 210, 339, -1, -1, -1, -1}, 3, true, false, false, 339},
    {{213, 217, 221, 324, -1, -1, -1, -1}, 2, false, false, true, 331},
    {{214, 218, 325, -1, -1, -1, -1, -1}, 2, true, false, true, 332},
    {{215, 219, -1, -1, -1, -1, -1, -1}, 3, false, false, true, 333},
    {{216, 220, -1, -1, -1, -1, -1, -1}, 3, true, false, true, 339},
    {{347, -1, -1, -1, -1, -1, -1, -1}, 3, false, false, true, 331},
    {{222, 260, 261, 318, 320, 328, -1, -1}, 4, false, false, true, 341},
    {{258, 259, 301, 303, 305, 307, 326, 341}, 4, false, false, false, 341},
    {{302, 304, 306, 327, 343, -1, -1, -1}, 4, true, false, false, 343},
    {{319, 321, 329, -1, -1, -1, -1, -1}, 4, true, false, true, 343},
    {{262, 266, 270, 274, 276, 277, 334, -1}, 3, false, true, false, 334},
    {{263, 267, 271, 275, 337, -1, -1, -1}, 3, true, true, false, 337},
    {{264, 268, 272, 278, 279, 338, -1, -1}, 4, false, true, false, 338},
    {{265, 269, 273, 340, -1, -1, -1, -1}, 4, true, true, false, 340},
    {{280, 281, 288, 290, 292, -1, -1, -1}, 3, false, true, true, 334},
    {{282, 283, 289, -1, -1, -1, -1, -1}, 3, true, true, true, 337},
    {{284, 285, 291, -1, -1, -1, -1, -1}, 4, false, true, true, 338},
    {{286, 287, -1, -1, -1, -1, -1, -1}, 4, true, true, true, 340},
    {{293, 295, 296, 298, 299, -1, -1, -1}, 5, false, true, true, 342},
    {{294, 297, 300, -1, -1, -1, -1, -1}, 5, true, true, true, 344},
    {{308, 310, 311, 313, 314, 316, 342, -1}, 5, false, true, false, 342},
    {{309, 312, 315, 317, 344, -1, -1, -1}, 5, true, true, false, 344},
};

// Sparse sampling operators 425-436: (operand count, flag A, flag B).
constexpr std::array<std::array<int8_t, 3>, 12> kSparseRows = {{
    {3, 0, 0}, {3, 1, 0}, {4, 0, 0}, {4, 0, 1}, {4, 1, 1}, {5, 0, 1},
    {4, 1, 0}, {5, 1, 1}, {5, 0, 0}, {6, 0, 1}, {5, 1, 0}, {6, 1, 1},
}};

// Row i of kSparseRows belongs to operator 425 + i, so the order of the rows is significant.
// Operator 429 reads row 4: four operands with both flags set.
constexpr int kFirstSparse = 425;

using Table = std::array<DispatchEntry, glsl::kOperatorCount>;

// Replaces the whole entry, parameters included. Since the table is evaluated at compile time, an
// operator number outside it stops the build instead of writing past the array.
constexpr void Set(Table& t, int op, Handler h, EmitterFamily f = EmitterFamily::kSequence, EmitParams p = {}) {
  t[static_cast<size_t>(op)] = DispatchEntry{h, f, p};
}
// Both ends are included: 46 to 51 fills six entries.
constexpr void SetRange(Table& t, int first, int last, Handler h, EmitterFamily f, EmitParams p = {}) {
  for (int op = first; op <= last; ++op) Set(t, op, h, f, p);
}

// Fills the table from an all-default start. Ranges, lists and rows are applied in order and the
// last write to an operator wins, so a new entry must not fall inside a range that is set after
// it.
constexpr Table BuildTable() {
  Table t{};
  using F = EmitterFamily;
  Set(t, 1, Handler::kEmit, F::kSequence);
  Set(t, 2, Handler::kEmit, F::kFunctionCall);
  Set(t, 3, Handler::kEmit, F::kSubroutineCall);
  Set(t, 4, Handler::kEmit, F::kFunctionDefinition);
  Set(t, 5, Handler::kFunctionDeclaration);
  Set(t, 6, Handler::kParameterSequence);
  // Operators 354 and 355 share this list but go to the carry and borrow family; the rest are
  // emitted as named built-ins.
  for (int op : {37, 52, 64, 72, 80, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 109, 110, 111, 113, 114, 115,
                 116, 124, 354, 355})
    Set(t, op, Handler::kEmit, op == 354 || op == 355 ? F::kCarryBorrow : F::kNamedBuiltIn);
  SetRange(t, 46, 51, Handler::kEmit, F::kComparison);
  // The vector constructors share one emitter and differ only in componentKind: operator 153 gets
  // kind 1, operator 156 kind 5.
  const auto vector = [&](std::initializer_list<int> ops, int kind) {
    EmitParams p;
    p.componentKind = kind;
    for (int op : ops) Set(t, op, Handler::kEmit, F::kVectorConstructor, p);
  };
  vector({145, 159, 160, 161}, 4);
  vector({146, 162, 163, 164}, 3);
  vector({147, 156, 157, 158}, 5);
  vector({148, 150, 151, 152}, 2);
  vector({149, 153, 154, 155}, 1);
  SetRange(t, 165, 182, Handler::kEmit, F::kMatrixConstructor);
  Set(t, 183, Handler::kEmit, F::kStructConstructor);
  for (const TextureRow& row : kTextureRows) {
    EmitParams p;
    p.argumentCount = row.arguments;
    p.projective = row.projective;
    p.offset = row.offset;
    p.compare = row.compare;
    p.genericOp = row.generic;
    for (int16_t op : row.ops)
      if (op >= 0) Set(t, op, Handler::kTextureFamily, F::kTexture, p);
  }
  Set(t, 223, Handler::kTextureCK);
  Set(t, 224, Handler::kEmit, F::kVertexFetch);
  // Operator 335 is listed among its own variants, so the generic form takes the same path as the
  // specific ones. The offset fetches (336) and size queries (330) are set up the same way.
  EmitParams fetch;
  fetch.genericOp = 335;
  for (int op : {225, 226, 227, 228, 229, 230, 237, 238, 239, 240, 335})
    Set(t, op, Handler::kTextureFamily, F::kTexelFetch, fetch);
  EmitParams fetchOffset;
  fetchOffset.offset = true;
  fetchOffset.genericOp = 336;
  for (int op : {231, 232, 233, 234, 235, 236, 336}) Set(t, op, Handler::kTextureFamily, F::kTexelFetch, fetchOffset);
  // Gathers use plain kEmit, so they skip the deprecation check and TextureCallParams answers null
  // for them.
  for (int op : {241, 242, 243, 244, 245, 246, 415}) Set(t, op, Handler::kEmit, F::kGather);
  EmitParams size;
  size.genericOp = 330;
  for (int op : {248, 249, 250, 251, 252, 253, 254, 255, 330}) Set(t, op, Handler::kTextureFamily, F::kTextureSize, size);
  Set(t, 352, Handler::kEmitVertexOrCut);
  Set(t, 353, Handler::kEmitVertexOrCut);
  SetRange(t, 357, 369, Handler::kEmit, F::kImageOperation);
  Set(t, 370, Handler::kEmit, F::kMemoryBarrier);
  Set(t, 376, Handler::kGlobalWrite);
  for (int op : {381, 382, 383, 402, 403, 386, 387, 389, 390, 391, 392, 417, 418})
    Set(t, op, Handler::kEmit, F::kSharedByOperator);
  Set(t, 385, Handler::kEmit, F::kSingle385);
  Set(t, 397, Handler::kBarrier);
  // The level queries have no emitter yet: they fail naming themselves.
  Set(t, 398, Handler::kEmit, F::kNamedBuiltIn);
  Set(t, 422, Handler::kEmit, F::kNamedBuiltIn);
  Set(t, 399, Handler::kFusedMultiplyAdd);
  Set(t, 400, Handler::kEmit, F::kDoubleOrShared);
  Set(t, 401, Handler::kEmit, F::kDoubleOrShared);
  Set(t, 412, Handler::kEmit, F::kPair412);
  Set(t, 413, Handler::kEmit, F::kPair412);
  // The operator number comes from the row index, so adding a row here also claims the next
  // operator after 436.
  for (size_t i = 0; i < kSparseRows.size(); ++i) {
    EmitParams p;
    p.operandCount = kSparseRows[i][0];
    p.flagA = kSparseRows[i][1] != 0;
    p.flagB = kSparseRows[i][2] != 0;
    Set(t, kFirstSparse + static_cast<int>(i), Handler::kEmit, F::kSparseSampling, p);
  }
  return t;
}

// Being constexpr, the table is ready before any run-time initialization and is never written
// afterwards.
constexpr Table kDispatch = BuildTable();

}  // namespace

// Answers a pointer into the constant table, which the caller does not own and which stays valid
// for the whole run. It is null for numbers outside the table and for operators that are not
// texture family entries; texel fetches and size queries do count as such.
const EmitParams* TextureCallParams(int32_t op) {
  if (op < 0 || op >= glsl::kOperatorCount) return nullptr;
  const DispatchEntry& e = kDispatch[static_cast<size_t>(op)];
  return e.handler == Handler::kTextureFamily ? &e.params : nullptr;
}

namespace {

// Emit and cut (plain and stream forms) reach the tree as calls of the
// built-in prototypes; they take the stage hook like the operator forms.
int32_t StreamCallOperator(const glsl::TIntermAggregate& node) {
  // 0 stands for "not an emit or cut call" and cannot clash with a real answer, since the visit
  // handles operators from 1 up.
  if (node.GetOp() != glsl::EOpFunctionCall) return 0;
  const std::string_view name = node.GetName();
  // The opening parenthesis is part of the prefix, so a function called EmitVertexColor does not
  // match.
  for (std::string_view emit : {"EmitVertex(", "EmitStreamVertex("})
    if (name.starts_with(emit)) return glsl::EOpEmitVertex;
  for (std::string_view cut : {"EndPrimitive(", "EndStreamPrimitive("})
    if (name.starts_with(cut)) return glsl::EOpEndPrimitive;
  return 0;
}

// The stream operand of an emit or cut call, null without one.
glsl::TIntermTyped* StreamOperand(const glsl::TIntermAggregate& node) {
  // Only a call with exactly one argument has a stream operand; the plain forms with none give
  // null.
  const auto& sequence = node.GetSequence();
  return sequence.size() == 1 && sequence[0] != nullptr ? sequence[0]->AsTyped() : nullptr;
}

}  // namespace

// Answers false on every path, so walking the arguments is left to the handlers, which decide when
// and in what order that happens.
bool GLStageCompiler::OnAggregate(bool, glsl::TIntermAggregate* node) {
  if (node == nullptr) return false;
  const int32_t op = node->GetOp();
  // Also guards the table lookup below, which indexes without a check of its own.
  if (op < 1 || op >= glsl::kOperatorCount) return false;
  // Has to come before the table, where these nodes would be treated as ordinary function calls.
  // In other stages they do go on to the table.
  if (const int32_t streamOp = StreamCallOperator(*node); streamOp != 0 && Stage() == kStageGeometry) {
    EmitVertexOrCut(streamOp, StreamOperand(*node));
    return false;
  }
  const DispatchEntry& entry = kDispatch[static_cast<size_t>(op)];
  switch (entry.handler) {
    case Handler::kNone: break;
    case Handler::kEmit:
    case Handler::kTextureFamily:
      // Without a translation the children are still visited, but the node itself emits nothing.
      if (translation_ == nullptr) {
        WalkChildren(node);
        break;
      }
      translation_->Emit(*this, entry.family, *node, entry.params);
      if (entry.handler == Handler::kTextureFamily)
        translation_->WarnDeprecatedTextureFunction(*this, *node, op, entry.params.genericOp);
      break;
    case Handler::kParameterSequence: EmitParameterSequence(*node); break;
    case Handler::kFunctionDeclaration: DeclareFunctionPrototype(*node); break;
    case Handler::kTextureCK: Report(kDiagTextureCK); break;
    case Handler::kEmitVertexOrCut: EmitVertexOrCut(op, StreamOperand(*node)); break;
    case Handler::kGlobalWrite: EmitGlobalWrite(*node); break;
    case Handler::kBarrier: EmitBarrier(); break;
    case Handler::kCallSequence: TraverseCallSequence(*node); break;
    // Walking the three arguments leaves their operands on the stack with the last on top, and the
    // reversal puts the first on top. The result is declared after that, which brings the count
    // for EmitStackOp to 4.
    case Handler::kFusedMultiplyAdd: {
      for (glsl::TIntermNode* argument : node->GetSequence()) TraverseChild(argument);
      // A failed argument may not have left its operand, so the stack is not touched after an
      // error.
      if (!compileOk) break;
      ReverseOperandStackTop(3);
      DeclareFromType(node);
      EmitStackOp(node->GetBasicType() == glsl::kTypeDouble ? IlOp("dmad") : IlOp("mad"), 4);
      break;
    }
  }
  return false;
}

// Walks the arguments in order and emits the call only after all of them succeeded. The first
// failure ends the loop and suppresses the call.
void GLStageCompiler::TraverseCallSequence(glsl::TIntermAggregate& node) {
  for (glsl::TIntermNode* argument : node.GetSequence()) {
    if (!compileOk) break;
    // Set before the walk so that code run for the argument can see which one it belongs to. It is
    // not reset, so it still names the last argument while the call is emitted.
    currentCallNode = argument;
    TraverseChild(argument);
  }
  if (translation_ != nullptr && compileOk) translation_->Emit(*this, EmitterFamily::kFunctionCall, node, {});
}

}  // namespace orv::SCL
