#include "glsl/builtins/texture_entries.h"

#include "glsl/tree/pool.h"
#include "glsl/tree/pool_string.h"

namespace orv::glsl::builtins {

bool DeclareEntry(BuiltInBuilder& b, std::string_view name, Ty ret, std::span<const Param> params, Gate gate) {
  auto* fn = PoolMake<TFunction>(name, BuiltInBuilder::MakeType(ret, kQualTemporary), 0);
  for (const Param& p : params) {
    // Never shared: a later change to one parameter's type must not reach
    // another declaration.
    TType* type = PoolMake<TType>(BuiltInBuilder::MakeType(p.type, p.qualifier));
    fn->AppendParam(TParameter{InternString(p.name), type});
  }
  fn->SetExtensionMask(gate.mask);
  fn->SetMinVersion(gate.minVersion);
  return b.Stack().Insert(fn);
}

}  // namespace orv::glsl::builtins
