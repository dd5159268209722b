// Qualifier and type-specifier actions.
#include "glsl/parse/qualifier_actions.h"

#include <string>

#include "glsl/parse/extensions.h"
#include "glsl/parse/lexer_tables.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/tokens.h"
#include "glsl/tree/pool_string.h"
#include "glsl/tree/types.h"

namespace orv::glsl {
namespace {

// Stage numbers as held in state.stage; they also index the per-stage qualifier tables below.
constexpr int kVertex = 0, kFragment = 2;
// The two stages in which ActTypeKeyword rejects rows flagged kPack.
constexpr int kPackStage = 6, kUnpackStage = 7;

// Bits tested by ActTypeKeyword. kPack and kVertexOnly restrict the stage, kV130 asks for a report
// when IsVersion130 is false, and kUniform makes the type's storage uniform wherever it appears,
// in place of the scope's default.
enum TypeFlag : uint8_t { kPack = 1, kV130 = 2, kVertexOnly = 4, kUniform = 8 };

// What one type keyword puts into a qualifier record, and the checks it must pass first. `size` is
// the component count of a vector but the row count of a matrix, so DMAT2X3 has size 3 and columns
// 2. `extension` is a bit number for ExtensionBit, or -1 when none is needed.
struct TypeKeywordRow {
  int token;
  uint8_t basic;
  uint8_t size;
  uint8_t columns;
  bool matrix;
  uint8_t flags;
  int8_t extension;
  const char* text;  // null: the keyword as written
};

// Searched from the top by token, so a token should have one row. Different tokens may share a
// basic type: SAMPLERVERTEXZEV and SAMPLERVERTEXZEVX both give 55 and differ only in the extension
// they ask for. A text entry changes just the name used in messages, as with the double matrices,
// which are reported under the "mat" names.
constexpr TypeKeywordRow kTypeKeywords[] = {
    {VOID, 0, 1, 1, false, 0, -1, nullptr},
    {DOUBLE, 1, 1, 1, false, 0, -1, nullptr},
    {FLOAT, 2, 1, 1, false, 0, -1, nullptr},
    {INT, 4, 1, 1, false, 0, -1, nullptr},
    {BOOL, 5, 1, 1, false, 0, -1, nullptr},
    {UINT, 3, 1, 1, false, 0, 6, nullptr},
    {DVEC2, 1, 2, 1, false, 0, -1, nullptr},
    {DVEC3, 1, 3, 1, false, 0, -1, nullptr},
    {DVEC4, 1, 4, 1, false, 0, -1, nullptr},
    {VEC2, 2, 2, 1, false, 0, -1, nullptr},
    {VEC3, 2, 3, 1, false, 0, -1, nullptr},
    {VEC4, 2, 4, 1, false, 0, -1, nullptr},
    {BVEC2, 5, 2, 1, false, 0, -1, nullptr},
    {BVEC3, 5, 3, 1, false, 0, -1, nullptr},
    {BVEC4, 5, 4, 1, false, 0, -1, nullptr},
    {IVEC2, 4, 2, 1, false, 0, -1, nullptr},
    {IVEC3, 4, 3, 1, false, 0, -1, nullptr},
    {IVEC4, 4, 4, 1, false, 0, -1, nullptr},
    {UVEC2, 3, 2, 1, false, 0, -1, nullptr},
    {UVEC3, 3, 3, 1, false, 0, -1, nullptr},
    {UVEC4, 3, 4, 1, false, 0, -1, nullptr},
    {DMAT2, 1, 2, 2, true, kPack, -1, "mat2"},
    {DMAT3, 1, 3, 3, true, kPack, -1, "mat3"},
    {DMAT4, 1, 4, 4, true, kPack, -1, "mat4"},
    {DMAT2X3, 1, 3, 2, true, kPack, -1, "mat2x3"},
    {DMAT3X2, 1, 2, 3, true, kPack, -1, "mat3x2"},
    {DMAT2X4, 1, 4, 2, true, kPack, -1, "mat2x4"},
    {DMAT4X2, 1, 2, 4, true, kPack, -1, "mat4x2"},
    {DMAT3X4, 1, 4, 3, true, kPack, -1, "mat3x4"},
    {DMAT4X3, 1, 3, 4, true, kPack, -1, "mat4x3"},
    {MAT2, 2, 2, 2, true, kPack, -1, "mat2"},
    {MAT3, 2, 3, 3, true, kPack, -1, "mat3"},
    {MAT4, 2, 4, 4, true, kPack, -1, "mat4"},
    {MAT2X3, 2, 3, 2, true, kPack, -1, "mat2x3"},
    {MAT3X2, 2, 2, 3, true, kPack, -1, "mat3x2"},
    {MAT2X4, 2, 4, 2, true, kPack, -1, "mat2x4"},
    {MAT4X2, 2, 2, 4, true, kPack, -1, "mat4x2"},
    {MAT3X4, 2, 4, 3, true, kPack, -1, "mat3x4"},
    {MAT4X3, 2, 3, 4, true, kPack, -1, "mat4x3"},
    {ATOMIC_UINT, 98, 1, 1, false, kPack, -1, nullptr},
    {SAMPLER1D, 6, 1, 1, false, kPack, -1, nullptr},
    {SAMPLER2D, 7, 1, 1, false, kPack, -1, nullptr},
    {MSSAMPLER2D, 16, 1, 1, false, kPack, -1, nullptr},
    {SAMPLER3D, 8, 1, 1, false, kPack, -1, nullptr},
    {SAMPLERCK, 9, 1, 1, false, kPack, -1, nullptr},
    {SAMPLERCUBE, 10, 1, 1, false, kPack, -1, nullptr},
    {SAMPLER1DSHADOW, 11, 1, 1, false, kPack, -1, nullptr},
    {SAMPLER2DSHADOW, 12, 1, 1, false, kPack, -1, nullptr},
    {SAMPLERCUBESHADOW, 15, 1, 1, false, kPack, -1, nullptr},
    {SAMPLER2DRECT, 13, 1, 1, false, kPack, 1, "sampler2dRect"},
    {SAMPLER2DRECTSHADOW, 14, 1, 1, false, kPack, 1, nullptr},
    {ISAMPLER1D, 26, 1, 1, false, kPack, 6, nullptr},
    {ISAMPLER2D, 27, 1, 1, false, kPack, 6, nullptr},
    {ISAMPLER3D, 28, 1, 1, false, kPack, 6, nullptr},
    {ISAMPLERCUBE, 29, 1, 1, false, kPack, 6, nullptr},
    {ISAMPLER2DRECT, 30, 1, 1, false, kPack, 6, nullptr},
    {USAMPLER1D, 37, 1, 1, false, kPack, 6, nullptr},
    {USAMPLER2D, 38, 1, 1, false, kPack, 6, nullptr},
    {USAMPLER3D, 39, 1, 1, false, kPack, 6, nullptr},
    {USAMPLERCUBE, 40, 1, 1, false, kPack, 6, nullptr},
    {USAMPLER2DRECT, 41, 1, 1, false, kPack, 6, nullptr},
    {DSAMPLER1D, 48, 1, 1, false, kPack|kV130, -1, nullptr},
    {DSAMPLER2D, 49, 1, 1, false, kPack|kV130, -1, nullptr},
    {DSAMPLER3D, 50, 1, 1, false, kPack|kV130, -1, nullptr},
    {DSAMPLERCUBE, 51, 1, 1, false, kPack|kV130, -1, nullptr},
    {DSAMPLER2DRECT, 52, 1, 1, false, kPack|kV130, -1, nullptr},
    {DSAMPLER1DARRAY, 53, 1, 1, false, kPack|kV130, -1, nullptr},
    {DSAMPLER2DARRAY, 54, 1, 1, false, kPack|kV130, -1, nullptr},
    {SAMPLER1DARRAY, 17, 1, 1, false, kPack, 7, nullptr},
    {SAMPLER2DARRAY, 18, 1, 1, false, kPack, 7, nullptr},
    {ISAMPLER1DARRAY, 31, 1, 1, false, kPack, 7, nullptr},
    {ISAMPLER2DARRAY, 32, 1, 1, false, kPack, 7, nullptr},
    {USAMPLER1DARRAY, 42, 1, 1, false, kPack, 7, nullptr},
    {USAMPLER2DARRAY, 43, 1, 1, false, kPack, 7, nullptr},
    {SAMPLER1DARRAYSHADOW, 20, 1, 1, false, kPack, 7, nullptr},
    {SAMPLER2DARRAYSHADOW, 21, 1, 1, false, kPack, 7, nullptr},
    {SAMPLERCUBEARRAY, 19, 1, 1, false, kPack, 16, nullptr},
    {SAMPLERCUBEARRAYSHADOW, 22, 1, 1, false, kPack, 16, nullptr},
    {ISAMPLERCUBEARRAY, 33, 1, 1, false, kPack, 16, nullptr},
    {USAMPLERCUBEARRAY, 44, 1, 1, false, kPack, 16, nullptr},
    {SAMPLERBUFFER, 61, 1, 1, false, kPack, 6, nullptr},
    {ISAMPLERBUFFER, 58, 1, 1, false, kPack, 6, nullptr},
    {USAMPLERBUFFER, 59, 1, 1, false, kPack, 6, nullptr},
    {DSAMPLERBUFFER, 60, 1, 1, false, kPack|kV130, 6, nullptr},
    {SAMPLERRENDERBUFFER, 23, 1, 1, false, kPack, 4, nullptr},
    {ISAMPLERRENDERBUFFER, 34, 1, 1, false, kPack, 4, nullptr},
    {USAMPLERRENDERBUFFER, 45, 1, 1, false, kPack, 4, nullptr},
    {SAMPLER2DMS, 24, 1, 1, false, kPack, 5, nullptr},
    {ISAMPLER2DMS, 35, 1, 1, false, kPack, 5, nullptr},
    {USAMPLER2DMS, 46, 1, 1, false, kPack, 5, nullptr},
    {SAMPLER2DMSARRAY, 25, 1, 1, false, kPack, 5, nullptr},
    {ISAMPLER2DMSARRAY, 36, 1, 1, false, kPack, 5, nullptr},
    {USAMPLER2DMSARRAY, 47, 1, 1, false, kPack, 5, nullptr},
    {SAMPLERVERTEXZEV, 55, 1, 1, false, kVertexOnly|kUniform, 2, nullptr},
    {ISAMPLERVERTEXZEV, 56, 1, 1, false, kVertexOnly|kUniform, 2, nullptr},
    {USAMPLERVERTEXZEV, 57, 1, 1, false, kVertexOnly|kUniform, 2, nullptr},
    {SAMPLERVERTEXZEVX, 55, 1, 1, false, kVertexOnly|kUniform, 3, nullptr},
    {ISAMPLERVERTEXZEVX, 56, 1, 1, false, kVertexOnly|kUniform, 3, nullptr},
    {USAMPLERVERTEXZEVX, 57, 1, 1, false, kVertexOnly|kUniform, 3, nullptr},
    {IMAGE1D, 62, 1, 1, false, kUniform, 39, nullptr},
    {IMAGE2D, 63, 1, 1, false, kUniform, 39, nullptr},
    {IMAGE3D, 64, 1, 1, false, kUniform, 39, nullptr},
    {IMAGE2DRECT, 65, 1, 1, false, kUniform, 39, "imageRect"},
    {IMAGECUBE, 66, 1, 1, false, kUniform, 39, nullptr},
    {IMAGEBUFFER, 67, 1, 1, false, kUniform, 39, nullptr},
    {IMAGE1DARRAY, 68, 1, 1, false, kUniform, 39, nullptr},
    {IMAGE2DARRAY, 69, 1, 1, false, kUniform, 39, nullptr},
    {IMAGECUBEARRAY, 70, 1, 1, false, kUniform, 39, nullptr},
    {IMAGE2DMS, 71, 1, 1, false, kUniform, 39, nullptr},
    {IMAGE2DMSARRAY, 72, 1, 1, false, kUniform, 39, nullptr},
    {IIMAGE1D, 73, 1, 1, false, kUniform, 39, nullptr},
    {IIMAGE2D, 74, 1, 1, false, kUniform, 39, nullptr},
    {IIMAGE3D, 75, 1, 1, false, kUniform, 39, nullptr},
    {IIMAGE2DRECT, 76, 1, 1, false, kUniform, 39, "iimageRect"},
    {IIMAGECUBE, 77, 1, 1, false, kUniform, 39, nullptr},
    {IIMAGEBUFFER, 78, 1, 1, false, kUniform, 39, nullptr},
    {IIMAGE1DARRAY, 79, 1, 1, false, kUniform, 39, nullptr},
    {IIMAGE2DARRAY, 80, 1, 1, false, kUniform, 39, nullptr},
    {IIMAGECUBEARRAY, 81, 1, 1, false, kUniform, 39, nullptr},
    {IIMAGE2DMS, 82, 1, 1, false, kUniform, 39, nullptr},
    {IIMAGE2DMSARRAY, 83, 1, 1, false, kUniform, 39, nullptr},
    {UIMAGE1D, 84, 1, 1, false, kUniform, 39, nullptr},
    {UIMAGE2D, 85, 1, 1, false, kUniform, 39, nullptr},
    {UIMAGE3D, 86, 1, 1, false, kUniform, 39, nullptr},
    {UIMAGE2DRECT, 87, 1, 1, false, kUniform, 39, "uimageRect"},
    {UIMAGECUBE, 88, 1, 1, false, kUniform, 39, nullptr},
    {UIMAGEBUFFER, 89, 1, 1, false, kUniform, 39, nullptr},
    {UIMAGE1DARRAY, 90, 1, 1, false, kUniform, 39, nullptr},
    {UIMAGE2DARRAY, 91, 1, 1, false, kUniform, 39, nullptr},
    {UIMAGECUBEARRAY, 92, 1, 1, false, kUniform, 39, nullptr},
    {UIMAGE2DMS, 93, 1, 1, false, kUniform, 39, nullptr},
    {UIMAGE2DMSARRAY, 94, 1, 1, false, kUniform, 39, nullptr},
};

// uint came with an extension before 1.30 made it the language's own: from
// 1.30 on it needs none, even with the extension disabled.
constexpr int32_t kNativeUIntVersion = 130;

// The version matters for UINT alone. A row such as ISAMPLER2D has its extension 6 checked at any
// version, while UINT asks for the same extension only below 130.
bool NeedsExtension(const TParseState& state, const TypeKeywordRow& row) {
  if (row.extension < 0) return false;
  return row.token != UINT || state.version < kNativeUIntVersion;
}

// Null for a token that is not a type keyword; ActTypeKeyword then leaves its output untouched.
const TypeKeywordRow* FindTypeKeyword(int token) {
  for (const TypeKeywordRow& row : kTypeKeywords)
    if (row.token == token) return &row;
  return nullptr;
}

// Gives the spelling of a keyword for messages. An unlisted token yields an empty string and not
// null, so the result can be passed on as a C string.
const char* KeywordText(int token) {
  for (const lexer_tables::Keyword& k : lexer_tables::kKeywords)
    if (k.token == token) return k.text.data();  // literals: NUL-terminated
  return "";
}

// Default storage for a type that brings none of its own. Without a symbol table the scope counts
// as global.
int ScopeQualifier(const TParseState& state) {
  return !state.symbols || state.symbols->IsGlobalScope() ? kQualGlobal : kQualTemporary;
}

// Storage keywords: qualifier code per stage, keyword code, scope-check text.
struct StorageRow {
  int token;
  uint8_t keyword;
  // Null skips the global scope check, which is how const stays usable inside functions.
  const char* scopeText;
};
// BUFFERZEV has no row, because ActStorage handles it before searching here.
constexpr StorageRow kStorageRows[] = {
    {CONST, kKeyConst, nullptr},       {IN, kKeyIn, "in"},
    {OUT, kKeyOut, "out"},             {UNIFORM, kKeyUniform, "uniform"},
    {VARYING, kKeyVarying, "varying"}, {ATTRIBUTE, kKeyAttribute, "attribute"},
    {SUBROUTINE, kKeySubroutine, "subroutine"}, {BINDABLE, kKeyBindableUniform, "bindable uniform"},
};

// Input and output qualifier codes by stage (vertex, geometry, fragment,
// tessellation evaluation, tessellation control; others as fragment).
constexpr int kInputQualifier[] = {59, 65, 67, 63, 61};
// Same stage order as the input codes: stage 1 gives 65 for in and 66 for out, stage 3 gives 63
// and 64.
constexpr int kOutputQualifier[] = {60, 66, 68, 64, 62};

// The range test keeps stages of 5 and above, and negative ones, out of the array. Callers pass
// the fragment code as `other`, so stage 5 gets 67 for in and 68 for out.
int ByStage(const int (&codes)[5], int stage, int other) { return stage >= 0 && stage < 5 ? codes[stage] : other; }

// Bit numbers for ExtensionBit, in the same numbering as the extension column of kTypeKeywords; 39
// is also what the image types there ask for.
constexpr int kExtSubroutine = 26;
constexpr int kExtBindable = 18;
constexpr int kExtImage = 39;

// Memory qualifier keywords: code before a type, code after it, texts.
struct MemoryRow {
  int token;
  uint8_t before;
  uint8_t after;
  const char* feature;
  const char* postFeature;
};
// The two code columns go to different record fields, `before` to memory and `after` to
// imageAccess. They number readonly and writeonly differently, so a value from one field can't be
// compared with the other.
constexpr MemoryRow kMemoryRows[] = {
    {COHERENT, 1, 1, "coherent qualifier", "uniform coherent"},
    {VOLATILE, 2, 2, "volatile qualifier", "uniform volatile"},
    {RESTRICT, 3, 3, "restrict qualifier", "uniform restrict"},
    {READONLY, 5, 4, "readonly qualifier", "uniform readonly"},
    {WRITEONLY, 4, 5, "writeonly qualifier", "uniform writeonly"},
};

// Sets the error flag and never clears it, so a later check that passes can't hide an earlier
// failure. Wrapping calls this way also lets an action run its remaining checks after one has
// failed.
void Flag(TParseState& state, bool failed) {
  if (failed) state.SetErrorFlag();
}

}  // namespace

// Sets the default precision for int or float. Only the scalar forms are accepted: `vec2` fails on
// size and `bool` on basic type, and both report 228.
void ActPrecisionStatement(TParseState& state, TParserValue& out, const TParserValue& keyword,
                           const TParserValue& precision, const TParserValue& type) {
  WarnKeywordVersion(state, keyword.line, "precision");
  const TQualifierRecord& t = type.type;
  const bool isFloat = t.basicType == kTypeFloat;
  if (t.size != 1 || t.isMatrix || (t.basicType != kTypeInt && !isFloat)) {
    state.ReportAt(228, keyword.line);
    state.SetErrorFlag();
  }
  // Reached after an error as well; the choice here depends only on whether the basic type is
  // float.
  state.SetDefaultPrecision(isFloat ? kTypeFloat : kTypeInt, precision.type.precision);
  // The statement changes parser state only and leaves no tree node behind.
  out.node = nullptr;
}

// Applies a layout statement that declares nothing. The storage code tells which stage setting is
// meant, and the layout flags tell which fields of the record were really given. Errors are placed
// at the semicolon's line.
void ActLayoutStatement(TParseState& state, TParserValue& out, const TParserValue& qualifiers,
                        const TParserValue& semicolon) {
  TQualifierRecord r = qualifiers.type;
  const uint64_t f = r.layoutFlags;
  const int32_t line = semicolon.line;
  out.node = nullptr;
  // Block packing and matrix order are dealt with first and end the action, so other layout flags
  // in the same statement are not looked at.
  if (f & (kLayoutPacking | kLayoutMatrix)) {
    if (r.storage == kQualUniform) {
      // Each default changes only if its own flag was given, so a statement naming just a matrix
      // order keeps the current packing.
      if (f & kLayoutPacking) state.defaultBlockPacking = r.blockPacking;
      if (f & kLayoutMatrix) state.defaultMatrixLayout = r.matrixLayout;
    } else if (r.storage != 65 && r.storage != 66) {
      // The hint is added only when the record names no type, which is how ActStorage leaves it
      // after a bare storage keyword.
      state.ReportAt(278, r.basicType == kTypeVoid ? "(did you mean 'layout(...) uniform;' instead?)" : "", line);
      state.SetErrorFlag();
    }
    return;
  }
  // Reads r.primitive at the time of the call, so it has to be called before the cases below clear
  // that pointer. No primitive gives an empty name.
  auto name = [&] { return r.primitive ? r.primitive->View() : std::string_view(); };
  switch (r.storage) {
    // Geometry input. The primitive and the invocation count may come in one statement and are
    // applied separately.
    case 65:
      if (f & kLayoutPrimitive) {
        SetGeometryInputPrimitive(state, name(), line);
        // Cleared before the record goes to MergeTessellationLayout, so the merge doesn't see a
        // primitive that has already been applied.
        r.primitive = nullptr;
      }
      if (f & kLayoutInvocations) {
        MergeTessellationLayout(state, r, line);
        r.invocations = 0;
      }
      return;
    // Tessellation evaluation input: the whole record is merged, with no flag tested here.
    case 63:
      MergeTessellationLayout(state, r, line);
      return;
    // Geometry output. The stream, primitive and vertex limit are independent, so one statement
    // can set all three.
    case 66:
      if (f & kLayoutStream) SetCurrentStream(state, r.stream);
      if (f & kLayoutPrimitive) SetGeometryOutputPrimitive(state, name(), line);
      if (f & kLayoutMaxVertices) SetMaxVertices(state, r.maxVertices, line);
      r.primitive = nullptr;
      return;
    // Tessellation control output.
    case 62:
      SetOutputPatchVertices(state, r, line);
      return;
    case 51:
      SetWorkDimensions(state, r);
      return;
    // Fragment input, also the fallback code for stages outside the table. Early tests take
    // precedence: when that flag is set the stream is not looked at. With neither flag, 334 is
    // reported.
    case 67:
      if (f & kLayoutEarlyTests) {
        SetEarlyFragmentTests(state);
        return;
      }
      if (f & kLayoutStream) {
        SetCurrentStream(state, r.stream);
        return;
      }
      state.ReportAt(334, line);
      state.SetErrorFlag();
      return;
    default:
      // The message depends on what was asked for: a primitive or invocation count on any other
      // storage gives 334, other layouts give 323.
      state.ReportAt((f & (kLayoutPrimitive | kLayoutInvocations)) ? 334 : 323, line);
      state.SetErrorFlag();
      return;
  }
}

void ActMergeQualifiers(TParseState& state, TParserValue& out, const TParserValue& accumulated,
                        const TParserValue& added) {
  // Merging into a separate record keeps both inputs intact while they are read, even if `out` is
  // the same object as one of them. The result is stored even when the merge fails, so parsing can
  // go on.
  TQualifierRecord merged;
  Flag(state, MergeQualifiers(state, merged, accumulated.type, added.type));
  out.type = merged;
}

// Adds to the kinds already present. Actions such as ActStorage assign the field outright, so a
// mark made before them would be lost.
void ActMarkKind(TParserValue& out, uint32_t kind) { out.type.kinds |= kind; }

void ActStorage(TParseState& state, TParserValue& out, int token, int32_t line) {
  TQualifierRecord& r = out.type;
  // Takes no part in the stage, scope or extension checks below and sets no storage code;
  // storageKeyword alone identifies it.
  if (token == BUFFERZEV) {
    r.Reset();
    r.line = line;
    r.storageKeyword = kKeyBuffer;
    r.kinds = kKindStorage;
    return;
  }
  const StorageRow* row = nullptr;
  // An unknown token returns with `out` unchanged.
  for (const StorageRow& s : kStorageRows)
    if (s.token == token) row = &s;
  if (!row) return;
  // Reported, but the record is still built as an attribute so that the declaration can be parsed
  // further.
  if (token == ATTRIBUTE && state.stage != kVertex) {
    state.ReportAt(137, "attribute", line);
    state.SetErrorFlag();
  }
  if (token == SUBROUTINE) {
    // Either version 400 or the extension is enough here, whereas bindable uniform below is
    // checked against its extension alone.
    Flag(state, state.CheckVersionOrExtension(line, "subroutine", 400, ExtensionBit(kExtSubroutine)));
    // Set whether or not the check passed.
    state.usesSubroutinesOrBlocks = true;
  } else if (token == BINDABLE) {
    Flag(state, state.CheckExtension(line, "bindable uniform", ExtensionBit(kExtBindable)));
    state.usesSubroutinesOrBlocks = true;
  }
  if (row->scopeText) Flag(state, CheckGlobalScope(state, line, row->scopeText));
  int qualifier = 0;
  int invariant = 0;
  switch (token) {
    case CONST: qualifier = kQualConst; break;
    case IN:
      qualifier = ByStage(kInputQualifier, state.stage, 67);
      // A global invariant setting reaches inputs too, except in the vertex stage.
      invariant = state.invariantAll && state.stage != kVertex ? 1 : 0;
      break;
    case OUT:
      qualifier = ByStage(kOutputQualifier, state.stage, 68);
      // Code 68 is the fragment output and the fallback for other stages, and neither becomes
      // invariant. With invariantAll set, a vertex `out` gets code 60 and invariant 1, a fragment
      // `out` gets 68 and 0.
      invariant = state.invariantAll && qualifier != 68 ? 1 : 0;
      break;
    case UNIFORM: qualifier = kQualUniform; break;
    case VARYING:
      // The fragment stage reads varyings; every other stage is treated as writing them.
      qualifier = state.stage == kFragment ? kQualVaryingIn : kQualVaryingOut;
      invariant = state.invariantAll ? 1 : 0;
      break;
    case ATTRIBUTE: qualifier = kQualAttribute; break;
    case SUBROUTINE: qualifier = kQualSubroutineUniform; break;
    case BINDABLE: qualifier = kQualBindableUniform; break;
    default: break;
  }
  // A storage keyword names no type, so void stands in until a type specifier is merged.
  r.Init(kTypeVoid, qualifier, line, invariant, 0);
  r.storageKeyword = row->keyword;
  r.kinds = kKindStorage;
}

// Starts from a reset record so that only this qualifier is present when it is merged with others.
// The code is cut to eight bits.
void ActAuxiliary(TParserValue& out, int auxiliary, int32_t line) {
  out.type.Reset();
  out.type.auxiliary = static_cast<uint8_t>(auxiliary);
  out.type.line = line;
  out.type.kinds = kKindAuxiliary;
}

// Built like ActAuxiliary but with its own kind bit, which keeps the two groups distinguishable
// after merging.
void ActInterpolation(TParserValue& out, int interpolation, int32_t line) {
  out.type.Reset();
  out.type.interpolation = static_cast<uint8_t>(interpolation);
  out.type.line = line;
  out.type.kinds = kKindInterpolation;
}

// Precision codes run 2, 3, 4 from highest to lowest, and 1 is the double one. Code 0 is kept for
// "none", as ActDefaultPrecision relies on. No kind bit is set here.
void ActPrecision(TParseState& state, TParserValue& out, int token, int32_t line) {
  TQualifierRecord& r = out.type;
  r.Reset();
  r.line = line;
  switch (token) {
    case HIGHP: r.precision = 2; break;
    case MEDIUMP: r.precision = 3; break;
    case LOWP: r.precision = 4; break;
    // Any token other than the three above is taken as the double precision keyword. Where that
    // isn't supported, the error is followed by the highp code, so the record still carries a
    // usable precision.
    default:
      if (state.doublePrecisionSupported) {
        r.precision = 1;
      } else {
        state.ReportAt(238, "__doublepZEV", line);
        state.SetErrorFlag();
        r.precision = 2;
      }
      break;
  }
}

// Marks the record with a kind bit as well as the field, unlike ActPrecise.
void ActInvariant(TParserValue& out, int32_t line) {
  out.type.Reset();
  out.type.invariant = 1;
  out.type.line = line;
  out.type.kinds = kKindInvariant;
}

// Sets no kind bit, so code that looks only at `kinds` won't see this qualifier.
void ActPrecise(TParserValue& out, int32_t line) {
  out.type.Reset();
  out.type.precise = 1;
  out.type.line = line;
}

// Handles a memory keyword on either side of a type. `readonly` before the type stores 5 in
// memory; after the type it stores 4 in imageAccess.
void ActMemory(TParseState& state, TParserValue& out, int token, int32_t line, bool afterType) {
  const MemoryRow* row = nullptr;
  for (const MemoryRow& m : kMemoryRows)
    if (m.token == token) row = &m;
  if (!row) return;
  const char* keyword = KeywordText(token);
  // Both checks run even if the first fails, so one keyword can produce two reports.
  Flag(state, CheckGlobalScope(state, line, keyword));
  Flag(state, state.CheckExtension(line, afterType ? row->postFeature : row->feature, ExtensionBit(kExtImage)));
  // No reset on this path: only the access and line change, and the rest of the record is kept.
  // The path below starts a new record.
  if (afterType) {
    out.type.imageAccess = row->after;
    out.type.line = line;
    return;
  }
  out.type.Reset();
  out.type.line = line;
  out.type.memory = row->before;
}

void ActLayout(TParserValue& out, const TParserValue& list, int32_t line) {
  out.type = list.type;
  out.type.kinds |= kKindLayout;
  // Has to follow the copy, which would otherwise bring back the list's own line.
  out.type.line = line;
}

// Adds one layout identifier to a list. Only fields whose flag is set in `id` are copied, so unset
// fields there can't wipe out earlier entries. A repeated identifier normally replaces the earlier
// value; invocations are the exception.
void ActLayoutListAppend(TParseState& state, TParserValue& out, const TParserValue& list, const TParserValue& id) {
  TQualifierRecord r = list.type;
  const TQualifierRecord& n = id.type;
  const uint64_t f = n.layoutFlags;
  if (f & kLayoutPacking) r.blockPacking = n.blockPacking;
  if (f & kLayoutMatrix) r.matrixLayout = n.matrixLayout;
  // The vertex limit and the work dimensions share this field, so either flag copies it, and the
  // flags are needed to tell which one it holds.
  if (f & (kLayoutMaxVertices | kLayoutWorkDimensions)) r.maxVertices = n.maxVertices;
  if (f & kLayoutStream) r.stream = n.stream;
  if (f & kLayoutTessMode) r.tessMode = n.tessMode;
  if (f & kLayoutSpacing) r.tessSpacing = n.tessSpacing;
  if (f & kLayoutOrder) r.vertexOrder = n.vertexOrder;
  if (f & kLayoutPointMode) r.pointMode = n.pointMode;
  if (f & kLayoutVertices) r.vertices = n.vertices;
  if (f & kLayoutPrimitive) r.primitive = n.primitive;
  if (f & kLayoutFragCoord) r.fragCoordLayout = n.fragCoordLayout;
  if (f & kLayoutDepth) r.depthLayout = n.depthLayout;
  if (f & kLayoutEarlyTests) r.earlyFragmentTests = n.earlyFragmentTests;
  if (f & kLayoutIndex) r.index = n.index;
  if (f & kLayoutFormat) r.imageFormat = n.imageFormat;
  if (f & kLayoutSizeClass) r.imageSizeClass = n.imageSizeClass;
  if (f & kLayoutLocation) r.location = n.location;
  if (f & kLayoutBinding) r.binding = n.binding;
  if (f & kLayoutOffset) r.offset = n.offset;
  if (f & kLayoutInvocations) {
    // A repeat with the same count is accepted. With 2 followed by 4, error 324 is reported and 2
    // is kept.
    if ((r.layoutFlags & kLayoutInvocations) && r.invocations != n.invocations) {
      state.ReportAt(324, "geometry shader invocations", n.line);
      state.SetErrorFlag();
    } else {
      r.invocations = n.invocations;
    }
  }
  // Merged last because the invocation test above asks whether the list already had that flag.
  // Merged earlier, the first count given would be compared with the list's unset value and
  // reported as a conflict.
  r.layoutFlags |= f;
  out.type = r;
}

void ActLayoutId(TParseState& state, TParserValue& out, const TParserValue& id) {
  // An identifier without a name is passed on as an empty view and not dereferenced.
  const std::string_view name = id.name ? id.name->View() : std::string_view();
  out.type.Reset();
  out.type.line = id.line;
  // The record is reset and given its line first, since SetLayoutIdentifier is handed that same
  // record to fill in.
  Flag(state, SetLayoutIdentifier(state, id.line, out.type, name));
}

void ActLayoutIdValue(TParseState& state, TParserValue& out, const TParserValue& id, const TParserValue& value) {
  const std::string_view name = id.name ? id.name->View() : std::string_view();
  out.type.Reset();
  out.type.line = id.line;
  // The value is passed as the parser value's `u` member; any range check is left to
  // SetLayoutValue.
  Flag(state, SetLayoutValue(state, id.line, out.type, name, value.u));
}

// Turns a type keyword into a record with its basic type, storage and shape. Failed stage or
// extension checks are reported but don't stop the action, so the declaration still has a type to
// continue with.
void ActTypeKeyword(TParseState& state, TParserValue& out, int token, int32_t line, bool unsignedInt) {
  const TypeKeywordRow* row = FindTypeKeyword(token);
  if (!row) return;
  // Used in messages only. "unsigned int" wins over the row's text, and the row's text wins over
  // the keyword's spelling, so SAMPLER2DRECT is reported as "sampler2dRect".
  const char* text = unsignedInt ? "unsigned int" : row->text ? row->text : KeywordText(token);
  if ((row->flags & kPack) && (state.stage == kPackStage || state.stage == kUnpackStage)) {
    state.ReportAt(136, text, line);
    state.SetErrorFlag();
  }
  if ((row->flags & kVertexOnly) && state.stage != kVertex) {
    state.ReportAt(137, text, line);
    state.SetErrorFlag();
  }
  if (NeedsExtension(state, *row)) Flag(state, state.CheckExtension(line, text, ExtensionBit(row->extension)));
  // Unlike the checks above, this one reports without setting the error flag here.
  if ((row->flags & kV130) && !state.IsVersion130()) state.ReportAt(263, text, line);
  out.type.Init(row->basic, (row->flags & kUniform) ? kQualUniform : ScopeQualifier(state), line, 0, 0);
  // Scalars and samplers keep the shape Init gave them. DVEC3 passes (3, false, 1), and DMAT2X3
  // passes (3, true, 2), rows before columns.
  if (row->size > 1 || row->matrix) out.type.SetShape(row->size, row->matrix, row->columns);
}

// Gives a specifier without a precision the current default. Only the basic type is tested, so a
// float vector or matrix is treated like a plain float, and other types get precision 0.
void ActDefaultPrecision(TParseState& state, TParserValue& out, const TParserValue& specifier) {
  out.type = specifier.type;
  const int basic = specifier.type.basicType;
  if (basic != kTypeInt && basic != kTypeFloat) {
    out.type.precision = 0;
    return;
  }
  const auto b = static_cast<TBasicType>(basic);
  // Zero means no default has been set. The highp code is then stored in the state, so later
  // declarations of that basic type find it too. This must come before the default is read below.
  if (state.GetDefaultPrecision(b) == 0) state.SetDefaultPrecision(b, 2);
  ApplyPrecision(state, out.type.line, out.type, state.GetDefaultPrecision(b), true);
}

// Joins a type with the memory qualifiers that follow it. An access code on a type that isn't an
// image is reported as 371 at the qualifier's line.
void ActTypeMemory(TParseState& state, TParserValue& out, const TParserValue& specifier,
                   const TParserValue& memory) {
  out.type = specifier.type;
  if (!IsImageType(specifier.type.basicType) && memory.type.imageAccess != 0) {
    state.ReportAt(371, "image storage", memory.type.line);
    state.SetErrorFlag();
  }
  // Copied in every case, so an access code of 0 replaces whatever the specifier had.
  out.type.imageAccess = memory.type.imageAccess;
}

}  // namespace orv::glsl
