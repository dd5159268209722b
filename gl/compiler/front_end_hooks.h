// Operations the front-end context runs around a compile: the normalised
// form of a source that substitution entries are matched on, the match
// itself, and the clearing of a compile's marks from a symbol-table level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::glsl {
class TSymbolTableLevel;
}

namespace orv::SCL {

// Appends text without spaces, tabs, line ends and directive lines (from a
// '#' through the next line end) to out; returns out.
const std::string& NormalizeShaderSource(std::string& out, std::string_view text);

// A source that is compiled from a replacement instead when a shader's
// normalised text matches.
struct SourceSubstitution {
  int32_t sourceKind = 0;
  int32_t keyWord = 0;
  std::string normalizedText;
  int32_t replacementKind = 0;
  int32_t replacementKeyWord = 0;
  std::string replacementText;

  // Kind, key and the normalised text (length and bytes) all equal.
  bool Matches(int32_t kind, int32_t key, std::string_view normalized) const;
};

// For every variable of the level: an unsized array forgets its used size,
// the use list is dropped, invariant value 1 and the fragment-coordinate
// layout bits are cleared.
void ClearParseMarks(glsl::TSymbolTableLevel& level);

}  // namespace orv::SCL
