/*
 * Reduces shader text to a form that ignores layout and directives, compares such text with a
 * substitution entry, and resets what a compile left on a symbol-table level's variables.
 */
#include "gl/compiler/front_end_hooks.h"

#include "glsl/tree/symbol_table.h"
#include "glsl/tree/symbols.h"

namespace orv::SCL {

const std::string& NormalizeShaderSource(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  bool inDirective = false;
  for (const char c : text) {
    const bool lineEnd = c == '\n' || c == '\r';
    if (inDirective) {
      if (lineEnd) inDirective = false;
      continue;
    }
    // A '#' starts a directive anywhere in a line, not just at its beginning: "a = 1; #x", a line
    // end and "b" give "a=1;b".
    if (c == '#') {
      inDirective = true;
      continue;
    }
    if (c == ' ' || c == '\t' || lineEnd) continue;
    out.push_back(c);
  }
  return out;
}

bool SourceSubstitution::Matches(int32_t kind, int32_t key, std::string_view normalized) const {
  return sourceKind == kind && keyWord == key && normalizedText == normalized;
}

void ClearParseMarks(glsl::TSymbolTableLevel& level) {
  for (const auto& entry : level.Symbols()) {
    glsl::TSymbol* symbol = entry.second;
    // The downcast below relies on this test; other kinds of symbol are left untouched.
    if (symbol == nullptr || !symbol->IsVariable()) continue;
    auto* variable = static_cast<glsl::TVariable*>(symbol);
    glsl::TType& type = variable->Type();
    if (type.IsArray() && type.ArraySize(0) == 0) type.SetUsedSize(0, 0);
    variable->SetUseList(nullptr);
    if (type.Invariant() == 1) type.SetInvariant(0);
    if (type.FragCoordLayout() != 0) type.SetFragCoordLayout(0);
  }
}

}  // namespace orv::SCL
