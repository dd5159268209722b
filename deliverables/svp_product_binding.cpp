// The product's software-vertex path: the back end's vertex stages compile
// through the software-vertex compiler client. Bound when the library
// loads; until a code generator is bound into the client, every such
// compile fails and leaves the record empty.
#include "driver/svpclient/svp_compiler.h"
#include "gl/backend/software_vertex.h"

namespace orv {
namespace {

void* CreateCompiler() { return svpclient::svpCreateCompiler(); }

void DestroyCompiler(void* compiler) { svpclient::svpDestroyCompiler(static_cast<svpclient::svpCompiler*>(compiler)); }

// The tokens as the back end hands them (the patched IL from its language
// token), counted in tokens; compile kind 0.
int32_t CompileVertexProgram(void* compiler, const uint32_t* tokens, uint32_t count, SoftVapIl& out) {
  return svpclient::svpCompile(static_cast<svpclient::svpCompiler*>(compiler), tokens, count, &out, 0);
}

struct ProductSoftwareVertex {
  ProductSoftwareVertex() { backend::SetSoftwareVertexPath({&CreateCompiler, &DestroyCompiler, &CompileVertexProgram}); }
};
const ProductSoftwareVertex g_productSoftwareVertex;

}  // namespace
}  // namespace orv
