// Preprocessor macros: the macro table, #define and #undef, and expansion of
// macro names (arguments, argument pre-expansion, the predefined names and
// token pasting with ##).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "glsl/parse/pp_token.h"
#include "glsl/parse/pp_token_stream.h"

namespace orv::glsl::pp {

struct PpMacro {
  static constexpr uint32_t kExpanding = 1;
  static constexpr uint32_t kUndefined = 2;

  int32_t name = 0;
  bool functionLike = false;
  std::vector<int32_t> params;  // at most 64 kept
  // Shared with running expansions, so a redefinition never pulls a body
  // out from under its reader.
  std::shared_ptr<const PpTokenStream> body;
  uint32_t flags = 0;
};

class PpMacroTable {
 public:
  static constexpr size_t kMaxParams = 64;

  // A new macro for `atom`; the record stays at its address for the table's
  // lifetime.
  PpMacro* AddMacro(int32_t atom);
  PpMacro* LookUp(int32_t atom) const;

 private:
  std::map<int32_t, std::unique_ptr<PpMacro>> macros_;
};

// The directive handlers; each returns the token that ended it.
int DefineDirective(PpContext& ctx, PpToken& token);
int UndefDirective(PpContext& ctx, PpToken& token);

}  // namespace orv::glsl::pp
