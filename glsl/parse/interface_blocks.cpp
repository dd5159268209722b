// Interface blocks: uniform, input and output blocks with their stage rules,
// block scopes, instance variables and members.
#include "glsl/parse/interface_blocks.h"

#include <string>
#include <vector>

#include "glsl/parse/declarations.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/qualifiers.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/symbols.h"

namespace orv::glsl {
namespace {

// The values index state.blockScopes in DeclareBlock, so reordering them would put blocks into
// another kind's scope.
enum BlockKind { kUniformBlock, kInputBlock, kOutputBlock };

constexpr int kStageVertex = 0;
constexpr int kStageGeometry = 1;
constexpr int kStageFragment = 2;
constexpr int kStageTessEvaluation = 3;
constexpr int kStageTessControl = 4;

// These have to agree with the numbers in IsStageInput and IsStageOutput, where 61 and 63 count as
// inputs and 62 as an output.
constexpr int kQualTessControlIn = 61;
constexpr int kQualTessControlOut = 62;
constexpr int kQualTessEvalIn = 63;

// Stage rules for input and output blocks: the block refused in any form,
// refused as an array, or (geometry inputs) required to be a named array.
struct BlockStageRule {
  int stage;
  int kind;
  bool refused;
  bool arrayRefused;
  bool namedArrayRequired;
  const char* text;
};
// A stage and kind without a row passes the table unchecked. Uniform blocks have no rows, and the
// tessellation blocks that need a name and brackets are tested separately in DeclareBlock.
constexpr BlockStageRule kBlockStageRules[] = {
    {kStageVertex, kInputBlock, true, false, false, "'Vertex Shader in'"},
    {kStageVertex, kOutputBlock, false, true, false, "'Vertex Shader out'"},
    {kStageFragment, kInputBlock, false, true, false, "'Fragment Shader in'"},
    {kStageFragment, kOutputBlock, true, false, false, "'Fragment Shader out'"},
    {kStageGeometry, kInputBlock, false, false, true, "'Geometry Shader in'"},
    // An array of output blocks is valid in a geometry shader.
    {kStageGeometry, kOutputBlock, false, false, false, "'Geometry Shader out'"},
    {kStageTessEvaluation, kOutputBlock, false, true, false, "'Tessellation Evaluation Shader out'"},
};

// Index 0 is only a filler; CheckUniformMemberLayout indexes with 1 to 3.
constexpr const char* kPackingNames[] = {nullptr, "shared", "packed", "std140"};

bool IsStageInput(int q) { return q == 59 || q == 61 || q == 63 || q == 65 || q == 67; }
bool IsStageOutput(int q) { return q == 60 || q == 62 || q == 64 || q == 66 || q == 68; }

// Geometry outputs and fragment inputs are the blocks that carry a stream.
bool CarriesStream(int stage, int kind) {
  return (stage == kStageGeometry && kind == kOutputBlock) || (stage == kStageFragment && kind == kInputBlock);
}

// A member whose qualifier is neither Temporary nor the block's: 335.
bool CheckBlockMemberQualifier(TParseState& state, int blockQualifier, const TTypeLine& member) {
  // A member without a type counts as Temporary and so passes.
  const int q = member.type ? member.type->GetQualifier() : kQualTemporary;
  if (q == kQualTemporary || q == blockQualifier) return false;
  state.ReportAt(335, member.line);
  state.SetErrorFlag();
  return true;
}

// A uniform-block member with packing, binding or offset of its own: 386.
bool CheckUniformMemberLayout(TParseState& state, const TTypeLine& member) {
  const TType* t = member.type;
  if (!t) return false;
  const int packing = t->BlockPacking();
  // Only the first match is named, in the order packing, binding, offset, so a member with several
  // of them gets one report.
  const char* what = packing >= 1 && packing <= 3 ? kPackingNames[packing]
                     : t->Binding() != -1         ? "binding"
                     : t->Offset() != -1          ? "offset"
                                                  : nullptr;
  if (!what) return false;
  state.ReportAt(386, what, member.line);
  return true;
}

// A member's own matrix layout wins over the block's, with 0 meaning none was given; packing,
// binding and offset are overwritten. Run it only after CheckUniformMemberLayout, because it
// writes the very values which that check refuses.
void ApplyUniformBlockLayout(TType& member, const TType& block, std::string_view name) {
  member.SetBlockPacking(block.BlockPacking());
  if (member.MatrixLayout() == 0) member.SetMatrixLayout(block.MatrixLayout());
  member.SetBinding(block.Binding());
  member.SetOffset(block.Offset());
  member.SetBlockName(name);
}

// The members of a block belong to it alone, so the block may set their
// qualifiers and layout. Structure types inside members are never changed
// and stay shared: copying them recursively would follow nesting as deep
// as the source makes it.
TTypeList* CopyMembers(const TTypeList& members) {
  // A null member type stays null in the copy, so loops over the members have to test the type
  // before using it.
  TTypeList* copy = PoolMake<TTypeList>();
  copy->reserve(members.size());
  for (const TTypeLine& member : members)
    copy->push_back({member.type ? PoolMake<TType>(*member.type) : nullptr, member.line});
  return copy;
}

}  // namespace

// Works in stages: scope, stage and binding checks, then the block type, the block's name in its
// scope, the instance or the nameless members, and last the uniform layout. Early checks return at
// once, while errors among the members are mostly gathered in `failed` so that the remaining names
// are still entered. The member types are changed in place, so the caller must hand over a list
// that nothing else uses.
bool DeclareBlock(TParseState& state, const TQualifierRecord& r, const std::string& name, TTypeList* members,
                  const TPoolString* instance, int32_t size, int32_t line, std::vector<TVariable*>& declared) {
  if (!state.symbols || !members) return false;
  if (!state.symbols->IsGlobalScope()) {
    state.ReportAt(357, line);
    return true;
  }
  int kind;
  if (r.storage == kQualUniform) kind = kUniformBlock;
  else if (IsStageOutput(r.storage)) kind = kOutputBlock;
  else if (IsStageInput(r.storage)) kind = kInputBlock;
  else {
    state.ReportAt(347, line);
    return true;
  }
  const bool array = size != -1;
  for (const BlockStageRule& rule : kBlockStageRules) {
    if (rule.stage != state.stage || rule.kind != kind) continue;
    // A fragment output block is refused in any form, with 330 if it has brackets and 328 if not;
    // a vertex output block is refused only with brackets.
    if (rule.refused || (rule.arrayRefused && array)) {
      state.ReportAt(array ? 330 : 328, rule.text, line);
      return true;
    }
    if (rule.namedArrayRequired && (!instance || !array)) {
      state.ReportAt(346, rule.text, line);
      return true;
    }
  }
  // Both block kinds of tessellation control and the inputs of tessellation evaluation need an
  // instance name and brackets. Unlike the table's rules, this report does not stop the
  // declaration.
  if (kind != kUniformBlock && (!instance || !array) &&
      ((state.stage == kStageTessControl) || (state.stage == kStageTessEvaluation && kind == kInputBlock)))
    state.ReportAt(346, "This block", line);
  if (kind == kUniformBlock)
    WarnKeywordVersion(state, line, instance ? "uniform_block_with_instance" : "uniform_block_without_instance");
  else
    WarnKeywordVersion(state, line, instance ? "interface_block_with_instance" : "interface_block_without_instance");

  const bool bound = (r.layoutFlags & kLayoutBinding) != 0 && r.binding != -1;
  if (kind == kUniformBlock) {
    // Uniform blocks cannot leave their size open. The test also has to come before the binding
    // range below, where a size of 0 would make size - 1 wrap around.
    if (size == 0) {
      state.ReportAt(347, line);
      state.SetErrorFlag();
      return true;
    }
    if (bound) {
      // Each array element takes a binding of its own: binding 4 with size 3 uses 4 to 6, so the
      // limit must be at least 7.
      const uint32_t last = static_cast<uint32_t>(r.binding) + (array ? static_cast<uint32_t>(size) - 1u : 0u);
      if (last >= static_cast<uint32_t>(CurrentLimits(state).maxUniformBufferBindings)) {
        state.ReportAt(385, "uniform block", "GL_MAX_UNIFORM_BUFFER_BINDINGS", line);
        return true;
      }
    }
  }

  // The block type.
  const int qualifier = kind == kUniformBlock ? static_cast<int>(kQualUniformBlock) : static_cast<int>(r.storage);
  TType* type = PoolMake<TType>(members, name, false);
  type->SetBasic(kTypeInterfaceBlock, 1, 1, false);
  type->SetStructFields(nullptr);
  type->SetBlockFields(members);
  type->SetBlockName(name);
  type->SetQualifier(qualifier);
  const bool streamed = CarriesStream(state.stage, kind);
  if (kind == kUniformBlock) {
    // An absent binding or offset becomes 0 and not -1, so the finished type no longer tells
    // whether the source gave one.
    type->SetBinding(bound ? r.binding : 0);
    type->SetOffset((r.layoutFlags & kLayoutOffset) && r.offset != -1 ? r.offset : 0);
    type->SetBlockPacking((r.layoutFlags & kLayoutPacking) ? r.blockPacking : state.defaultBlockPacking);
    type->SetMatrixLayout((r.layoutFlags & kLayoutMatrix) ? r.matrixLayout : state.defaultMatrixLayout);
  } else if (streamed) {
    type->SetStream(r.stream == -1 ? state.defaultStream : r.stream);
  }
  if (array) {
    int32_t n = size;
    // "[]" takes its size from the stage: the patch limit for tessellation inputs, the declared
    // output patch size for control outputs, otherwise the geometry input vertex count, or 6 while
    // that count is still 0.
    if (n == 0) {
      if (r.storage == kQualTessControlIn || r.storage == kQualTessEvalIn) n = CurrentLimits(state).maxPatchVertices;
      else if (r.storage == kQualTessControlOut) n = state.outputPatchVertices;
      else n = state.geometryInputVertices != 0 ? state.geometryInputVertices : 6;
    }
    type->SetArraySize1(kTypeInterfaceBlock, 1, 1, false, n);
  }

  // The block's name in its scope; a matching earlier block is kept.
  TSymbolTableLevel* scope = state.blockScopes ? state.blockScopes[kind] : nullptr;
  if (scope) {
    // The prefix keeps the block's name apart from member names, because members of nameless input
    // and output blocks are entered in this same scope under their own names.
    const std::string internal = "___" + name;
    if (TSymbol* existing = scope->Find(internal); existing && existing->IsVariable()) {
      const TType& old = static_cast<TVariable*>(existing)->Type();
      // An open size on either side matches, so "[]" may be followed by "[3]"; "[2]" followed by
      // "[3]" is refused with 322.
      const bool sameSize = old.ArraySize(0) == 0 || size == 0 || old.ArraySize(0) == size;
      if (!SameMembers(old.BlockFields(), members) || !sameSize) {
        state.ReportAt(322, name.c_str(), line);
        return true;
      }
    } else {
      auto* entry = PoolMake<TVariable>(internal, *type);
      entry->SetUniqueId(state.symbols->NewUniqueId());
      if (!scope->Insert(entry, 0)) {
        state.ReportAt(231, name.c_str(), line);
        return true;
      }
    }
  }

  bool failed = false;
  if (instance) {
    const std::string instanceName = NameText(instance);
    auto* variable = PoolMake<TVariable>(instanceName, *type);
    if (!state.symbols->Insert(variable)) {
      state.ReportAt(kind == kUniformBlock ? 198 : 231, instanceName.c_str(), line);
      return true;
    }
    // Only a named instance reaches `declared`; a nameless block adds nothing to the list.
    declared.push_back(variable);
  }
  // Member qualifiers: input and output blocks stop at the first offender,
  // uniform blocks report every one.
  for (const TTypeLine& member : *members) {
    if (!CheckBlockMemberQualifier(state, kind == kUniformBlock ? static_cast<int>(kQualUniform) : static_cast<int>(r.storage), member)) continue;
    // The failure is remembered instead of returned, so the members still get their symbols.
    failed = true;
    if (kind != kUniformBlock) break;
  }

  std::vector<TVariable*> globals;
  if (!instance) {
    if (kind == kUniformBlock) {
      for (const TTypeLine& member : *members) {
        if (!member.type) continue;
        // Each global works on its own copy of the type, so the qualifier set next does not reach
        // the block's member. That is also why the layout is later applied to both.
        TType memberType(*member.type);
        memberType.SetQualifier(static_cast<int32_t>(kQualUniformBlock));
        // The translation declares every member of a shared or std140 block
        // on the first reference to any of them.
        memberType.SetBlockFields(members);
        const std::string memberName(memberType.GetFieldName());
        auto* variable = PoolMake<TVariable>(memberName, memberType);
        if (!state.symbols->Insert(variable)) {
          state.ReportAt(198, memberName.c_str(), member.line);
          failed = true;
          continue;
        }
        globals.push_back(variable);
      }
    } else {
      // Per-vertex blocks redeclare gl_in or gl_out; other nameless blocks
      // are reached through a variable named after the block.
      const bool perFragment = name == "gl_PerFragment";
      if (!perFragment) {
        // An input block gl_PerVertex is entered as gl_in and an output one as gl_out, while a
        // block named Light becomes gl_WexLight. The result of the insertion is not looked at, so
        // a name already present raises no report here.
        const std::string blockVariable = name == "gl_PerVertex" ? (kind == kInputBlock ? "gl_in" : "gl_out")
                                                                 : "gl_Wex" + name;
        state.symbols->Insert(PoolMake<TVariable>(blockVariable, *type));
      }
      for (const TTypeLine& member : *members) {
        if (!member.type) continue;
        // A reference, not a copy: stream, qualifier and block name land in the block's own member
        // list.
        TType& memberType = *member.type;
        if (streamed) {
          // A member may repeat the block's stream but not differ from it: stream 2 inside a block
          // on stream 1 gives 322. A member without one (-1) inherits the block's.
          if (memberType.Stream() != -1 && memberType.Stream() != type->Stream()) {
            state.ReportAt(322, "stream ID", member.line);
            failed = true;
          }
          memberType.SetStream(type->Stream());
        }
        memberType.SetQualifier(qualifier);
        memberType.SetBlockName(name);
        const std::string memberName(memberType.GetFieldName());
        auto* variable = PoolMake<TVariable>(memberName, memberType);
        // Members of gl_PerFragment also go into the ordinary symbol table. Other nameless members
        // live only in the block scope, where ClassifyIdentifier finds them after its normal
        // lookup fails.
        if (perFragment) state.symbols->Insert(PoolMake<TVariable>(memberName, memberType));
        variable->SetUniqueId(state.symbols->NewUniqueId());
        variable->AddOwnerId(state.symbols->OwnerId());
        // A missing scope is handled like a name clash and reported with 198.
        if (!scope || !scope->Insert(variable, 0)) {
          state.ReportAt(198, memberName.c_str(), member.line);
          failed = true;
        }
      }
    }
  }

  if (kind == kUniformBlock) {
    for (const TTypeLine& member : *members) {
      // Every member is checked before any layout is applied. After ApplyUniformBlockLayout even a
      // plain member has the block's binding, at least the default 0, and would be refused because
      // it is not -1.
      if (CheckUniformMemberLayout(state, member)) return true;
    }
    for (const TTypeLine& member : *members)
      if (member.type) ApplyUniformBlockLayout(*member.type, *type, name);
    for (TVariable* global : globals) ApplyUniformBlockLayout(global->Type(), *type, name);
    state.usesSubroutinesOrBlocks = true;
  }
  // A primitive or vertex-count layout on a block is reported without changing the return value,
  // and the block stays declared.
  if (r.layoutFlags & (kLayoutPrimitive | kLayoutMaxVertices)) state.ReportAt(331, line);
  return failed;
}

void ActInterfaceBlock(TParseState& state, TParserValue& out, const TParserValue& qualifiers,
                       const TParserValue& blockName, const TParserValue& fields, const TBlockDeclarator& declarator,
                       int32_t line) {
  // Cleared first, so the early return for a missing member list leaves no node behind.
  out.node = nullptr;
  int32_t size = -1;
  if (declarator.array) {
    size = 0;
    if (declarator.size) {
      // A bracketed expression starts from 1, so if the check leaves the size untouched it is read
      // neither as "[]" (0) nor as no brackets (-1).
      size = 1;
      TIntermTyped* expression = declarator.size->node ? declarator.size->node->AsTyped() : nullptr;
      if (CheckArraySize(state, declarator.bracketLine, expression, size)) state.SetErrorFlag();
    }
  }
  if (!fields.typeList) return;
  std::vector<TVariable*> declared;
  const TPoolString* instance = declarator.instance ? declarator.instance->name : nullptr;
  const bool provisionalSize = size == 0 && GeometryInputSizeProvisional(state, qualifiers.type.storage);
  // The members are copied because DeclareBlock writes qualifiers and layout into them. Several of
  // its error paths only report, so the error flag is raised here from its result. The node is
  // built even after a failure, from whatever was declared by then.
  if (DeclareBlock(state, qualifiers.type, NameText(blockName.name), CopyMembers(*fields.typeList), instance, size, line,
                   declared))
    state.SetErrorFlag();
  out.node = DeclareStageIoList(state, declared, line, provisionalSize);
}

}  // namespace orv::glsl
