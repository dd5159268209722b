// Services installed while the program loads stay installed: the product
// binds its back end from a global of its own, and whether that global is
// made before or after the link driver's depends only on the link order.
// Here it is made first whatever the order: a priority ahead of every
// global of default priority.
#include <gtest/gtest.h>

#include "gl/program/link_driver.h"
#include "gl/program/translation_link_steps.h"

namespace orv::SCL {
namespace {

SCLLinkResult* LoadTimeBackEnd(SCLContext&, GLLinker&, ShaderCompileRecord&, const StageShaderCounts&,
                               const SCLLinkResult*) {
  return nullptr;
}

// No link steps: a value the link driver's own default never has.
struct LoadTimeInstall {
  LoadTimeInstall() { SetProgramLinkServices({nullptr, &LoadTimeBackEnd}); }
};
const LoadTimeInstall g_loadTimeInstall __attribute__((init_priority(1000)));

TEST(LinkServicesAtLoad, ServicesInstalledWhileLoadingAreKept) {
  const ProgramLinkServices now = SetProgramLinkServices({&TranslationLinkStepsInstance(), nullptr});
  EXPECT_EQ(now.backEnd, &LoadTimeBackEnd);
  EXPECT_EQ(now.steps, nullptr);
}

}  // namespace
}  // namespace orv::SCL
