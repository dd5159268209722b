/*
 * Makes one pass over the option table, counting the enabled fog and precision hint options of a
 * fragment program, and fails on a second of either.
 */
#include "arb/arb_options.h"

#include "arb/arb_keywords.h"
#include "arb/arb_parser.h"

namespace orv::arb {

bool CheckArbOptions(ArbParser& parser) {
  if (parser.Input().stage != ArbStage::kFragment) return true;
  ArbScanner& scanner = parser.Scanner();
  const ArbOptionFlags& flags = scanner.Options();
  unsigned fog = 0, hints = 0;
  for (const ArbOptionInfo& option : kArbOptions) {
    if (!flags.Has(option.option)) continue;
    fog += option.effect == ArbOptionEffect::kFogMode;
    hints += option.effect == ArbOptionEffect::kPrecisionHint;
  }
  if (fog > 1) {
    scanner.Fail("more than one fog option");
    return false;
  }
  // Stored before the hint check, so a hint failure still leaves it updated.
  parser.State().oneFogOption = fog == 1;
  if (hints > 1) {
    scanner.Fail("more than one precision hint option");
    return false;
  }
  return true;
}

}  // namespace orv::arb
