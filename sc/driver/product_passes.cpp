// The passes of other subsystems this build has; the empty slots are the
// ones still to come (see compile_driver.h for how the driver treats them).
#include "sc/core/cfg/cfg.h"
#include "sc/core/regs/const_sources.h"
#include "sc/driver/compile_driver.h"
#include "sc/ilreader/il_software_derivatives.h"
#include "sc/opt/channels/channel_passes.h"
#include "sc/opt/optimize_cfg.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/simplify_ifs.h"

namespace orv::sc {

namespace {

DriverConfig MakeProductConfig() {
  DriverConfig config;
  DriverPasses& p = config.passes;
  p.emulateDerivatives = &EmulateDerivatives;
  p.solveBlockBitSets = [](CFG* cfg) { cfg->ComputeTempLiveness(); };
  p.bindLiteralConstants = [](CFG* cfg) { BindLiteralConstants(cfg, cfg->compiler); };
  p.bindConstDefs = [](CFG* cfg) { BindConstDefs(cfg, cfg->compiler); };
  p.removeUnusedInstructions = [](CFG* cfg, bool check) { RemoveUnusedInstructions(cfg, check); };
  p.simplifyIfs = &SimplifyIfs;
  p.optimizeCfg = [](CFG* cfg) { OptimizeCFG(cfg); };
  p.scalarizeChannels = &ScalarizeChannels;
  p.removeUnusedChannels = &RemoveUnusedChannels;
  p.markRequiredInstructions = &MarkRequiredInstructions;
  return config;
}

DriverObserver productObserver = nullptr;
void* productObserverUser = nullptr;

}  // namespace

DriverConfig ProductDriverConfig() {
  static const DriverConfig passes = MakeProductConfig();
  DriverConfig config = passes;
  config.observer = productObserver;
  config.observerUser = productObserverUser;
  return config;
}

void SetProductDriverObserver(DriverObserver observer, void* user) {
  productObserver = observer;
  productObserverUser = user;
}

}  // namespace orv::sc
