/*
 * Turns a level of the built-in symbol table into strings, maps and counts that tests can compare
 * with expected text. The type printer is the base: the compact signature and the full prototype
 * both call it for each parameter, and the signature in turn is the key under which a level's
 * functions are listed. The remaining queries walk or search the level directly for overloads and
 * variables. A level is only read here, and the symbol pointers handed out are the level's own, so
 * they must not outlive those symbols.
 */
#include "glsl/builtins/tests/table_listing.h"

#include <gtest/gtest.h>

namespace orv::glsl::builtins::test_support {

namespace {

const std::map<int, std::string>& SamplerNames() {
  static const std::map<int, std::string> names = [] {
    std::map<int, std::string> m = {
        {6, "sampler1D"},          {7, "sampler2D"},          {8, "sampler3D"},
        {9, "samplerCK"},          {10, "samplerCube"},       {11, "sampler1DShadow"},
        {12, "sampler2DShadow"},   {13, "sampler2DRect"},     {14, "sampler2DRectShadow"},
        {15, "samplerCubeShadow"}, {16, "msSampler2D"},       {17, "sampler1DArray"},
        {18, "sampler2DArray"},    {19, "samplerCubeArray"},  {20, "sampler1DArrayShadow"},
        {21, "sampler2DArrayShadow"}, {22, "samplerCubeArrayShadow"}, {23, "samplerRenderbuffer"},
        {24, "sampler2DMS"},       {25, "sampler2DMSArray"},  {55, "samplerVertex"},
        {56, "isamplerVertex"},    {57, "usamplerVertex"},    {58, "isamplerBuffer"},
        {59, "usamplerBuffer"},    {60, "dsamplerBuffer"},    {61, "samplerBuffer"},
        {98, "atomic_uint"},
    };
    // Prefixed sampler kinds 26-54 and the image kinds 62-94, in code order.
    const char* const kinds[] = {"1D", "2D", "3D", "Cube", "2DRect", "1DArray", "2DArray", "CubeArray",
                                 "Renderbuffer", "2DMS", "2DMSArray"};
    // Code is run base plus index: 37 + 3 = 40 is "usamplerCube". Reordering the kinds renames
    // entries in every run.
    for (int i = 0; i < 11; ++i) {
      m[26 + i] = std::string("isampler") + kinds[i];
      m[37 + i] = std::string("usampler") + kinds[i];
      // The double run stops at 54. Going on to i = 7 would overwrite code 55, "samplerVertex".
      if (i < 7) m[48 + i] = std::string("dsampler") + kinds[i];
    }
    const char* const images[] = {"1D", "2D", "3D", "2DRect", "Cube", "Buffer", "1DArray", "2DArray",
                                  "CubeArray", "2DMS", "2DMSArray"};
    // Images have their own order: index 3 is "2DRect" here but "Cube" above, so 84 + 3 = 87 is
    // "uimage2DRect".
    for (int i = 0; i < 11; ++i) {
      m[62 + i] = std::string("image") + images[i];
      m[73 + i] = std::string("iimage") + images[i];
      m[84 + i] = std::string("uimage") + images[i];
    }
    return m;
  }();
  return names;
}

}  // namespace

// Samplers and images are looked up by code first; other types are put together from prefix, shape
// and size. Double with 2 columns and 3 rows gives "dmat2x3", int of size 2 gives "ivec2".
std::string GlslTypeName(const TType& t) {
  const int basic = t.GetBasicType();
  std::string out;
  if (auto it = SamplerNames().find(basic); it != SamplerNames().end()) {
    out = it->second;
  } else {
    std::string prefix;
    std::string scalar;
    switch (basic) {
      case kTypeVoid: scalar = "void"; break;
      case kTypeFloat: scalar = "float"; break;
      case kTypeDouble: scalar = "double"; prefix = "d"; break;
      case kTypeInt: scalar = "int"; prefix = "i"; break;
      case kTypeUInt: scalar = "uint"; prefix = "u"; break;
      case kTypeBool: scalar = "bool"; prefix = "b"; break;
      default: scalar = "type" + std::to_string(basic); break;
    }
    if (t.IsMatrix()) {
      out = prefix + "mat" + std::to_string(t.GetMatrixCols());
      // Columns come first, and rows are added only when they differ: 4 by 4 is "mat4".
      if (t.GetMatrixCols() != t.GetRows()) out += "x" + std::to_string(t.GetRows());
    } else if (t.GetNominalSize() > 1) {
      out = prefix + "vec" + std::to_string(t.GetNominalSize());
    } else {
      out = scalar;
    }
  }
  if (t.IsArray()) out += "[" + std::to_string(t.ArraySize(0)) + "]";
  return out;
}

// The return type and parameter names are left out, and qualifiers other than the three below
// leave no mark, so functions differing only in those give the same string.
std::string Signature(const TFunction& fn) {
  std::string s(fn.Name());
  s += '(';
  for (size_t i = 0; i < fn.ParamCount(); ++i) {
    if (i > 0) s += ',';
    const TType& t = *fn.ParamAt(i).type;
    if (t.GetQualifier() == kQualOut) s += "out ";
    if (t.GetQualifier() == kQualUniform) s += "uniform ";
    if (t.GetQualifier() == kQualInOut) s += "inout ";
    s += GlslTypeName(t);
  }
  s += ')';
  return s;
}

std::string Prototype(const TFunction& fn) {
  std::string s = GlslTypeName(fn.ReturnType());
  s += ' ';
  s += fn.Name();
  s += '(';
  for (size_t i = 0; i < fn.ParamCount(); ++i) {
    if (i > 0) s += ", ";
    const TType& t = *fn.ParamAt(i).type;
    switch (t.GetQualifier()) {
      case kQualIn: break;
      case kQualOut: s += "out "; break;
      case kQualInOut: s += "inout "; break;
      case kQualTemporary: s += "temporary "; break;
      // Other qualifiers show as a number, so an unexpected one fails a text comparison instead of
      // vanishing.
      default: s += "q" + std::to_string(t.GetQualifier()) + " "; break;
    }
    s += GlslTypeName(t);
    s += ' ';
    s += fn.ParamAt(i).name->View();
  }
  s += ')';
  return s;
}

// Two functions with equal signatures share one key, and the one visited later replaces the
// earlier.
std::map<std::string, Entry> Functions(const TSymbolTableLevel& level) {
  std::map<std::string, Entry> out;
  for (const auto& [key, symbol] : level.Symbols()) {
    if (symbol == nullptr || !symbol->IsFunction()) continue;
    const auto* fn = static_cast<const TFunction*>(symbol);
    out[Signature(*fn)] = Entry{GlslTypeName(fn->ReturnType()), fn->ExtensionMask(), fn->MinVersion(), fn->Operator()};
  }
  return out;
}

std::map<std::string, int> OverloadCounts(const TSymbolTableLevel& level) {
  std::map<std::string, int> out;
  for (const auto& [key, symbol] : level.Symbols())
    if (symbol != nullptr && symbol->IsFunction()) out[std::string(symbol->Name())] += 1;
  return out;
}

// Results follow the level's iteration order; an unknown name gives an empty vector.
std::vector<const TFunction*> Overloads(const TSymbolTableLevel& level, const std::string& name) {
  std::vector<const TFunction*> out;
  for (const auto& [key, symbol] : level.Symbols())
    if (symbol != nullptr && symbol->IsFunction() && symbol->Name() == name)
      out.push_back(static_cast<const TFunction*>(symbol));
  return out;
}

int VariableCount(const TSymbolTableLevel& level) {
  int n = 0;
  for (const auto& [key, symbol] : level.Symbols())
    if (symbol != nullptr && symbol->IsVariable()) ++n;
  return n;
}

// Null means either that the name is absent or that it belongs to something other than a variable.
TVariable* FindVar(const TSymbolTableLevel& level, const std::string& name) {
  TSymbol* s = level.Find(name);
  return s != nullptr && s->IsVariable() ? static_cast<TVariable*>(s) : nullptr;
}

void ExpectReturnTypes(const std::map<std::string, Entry>& functions,
                       const std::map<std::string, std::string>& expected) {
  for (const auto& [sig, ret] : expected) {
    // Guards the at() below, which would throw on a missing key. The assertion leaves only this
    // helper, so the calling test carries on.
    ASSERT_TRUE(functions.count(sig)) << sig;
    EXPECT_EQ(functions.at(sig).ret, ret) << sig;
  }
}

// The three sizes differ, so one used in place of another shows up as a wrong number.
StageBuildRequest StageRequest() {
  StageBuildRequest r;
  r.geometryInputSize = 6;
  r.tessControlPatchVertices = 3;
  r.tessEvaluationPatchVertices = 4;
  return r;
}

}  // namespace orv::glsl::builtins::test_support
