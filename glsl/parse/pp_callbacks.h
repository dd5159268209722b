// What the preprocessor tells the parse state: pragmas, the shader version
// and profile, and the behaviour of each extension named by #extension.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::glsl {

class TParseState;

void HandlePragma(TParseState& state, const std::vector<std::string>& tokens);
// `version` is one of the supported numbers.
void SetShaderVersion(TParseState& state, int version);
void UpdateExtensionBehavior(TParseState& state, std::string_view name, std::string_view behavior);
// Behaviour code of a behaviour word; others report 127 and give disable.
int GetExtensionBehaviorCode(TParseState& state, std::string_view text);
// 0 core, 1 compatibility; others report 307 and give core.
int GetProfileKind(TParseState& state, std::string_view text);

}  // namespace orv::glsl
