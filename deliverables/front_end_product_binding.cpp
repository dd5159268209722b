// The product's front end: export calls go to the GL program layer's
// front-end context, whose program link ends in the back-end step, whose
// ARB requests go to the ARB drivers and whose IL requests go to the back
// end's IL factories. Bound
// when the library loads; nothing else in the product installs a front end.
#include "analysis/frontend/front_end.h"
#include "gl/program/arb_compile.h"
#include "gl/program/backend_step.h"
#include "gl/program/compile_entries.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/il_compile.h"
#include "gl/program/link_driver.h"

namespace orv {
namespace {

struct ProductFrontEnd {
  ProductFrontEnd() {
    SetFrontEndFactory(&SCL::ProgramFrontEndFactory());
    // Keep whatever link steps are bound; the back-end step is ours.
    SCL::ProgramLinkServices services = SCL::SetProgramLinkServices({});
    services.backEnd = &SCL::RunBackEnd;
    SCL::SetProgramLinkServices(services);
    // ARB programs compile through their own drivers, IL programs straight
    // through the back end; keep the other handlers.
    SCL::CompileHandlers handlers = SCL::GetCompileHandlers();
    handlers.arbVertex = &SCL::CompileArbVertexProgram;
    handlers.arbFragment = &SCL::CompileArbFragmentProgram;
    handlers.ilVertex = &SCL::CompileIlVertexProgram;
    handlers.ilFragment = &SCL::CompileIlFragmentProgram;
    SCL::SetCompileHandlers(handlers);
  }
};
const ProductFrontEnd g_productFrontEnd;

}  // namespace
}  // namespace orv
