/*
 * Turns the compiler's value numbering pointer into a reference, testing for null in one place for
 * its callers.
 */
#include "sc/core/value_numbering.h"

#include "sc/core/compiler.h"

namespace orv::sc {

ValueNumbering& InstalledValueNumbering(Compiler* compiler) {
  if (!compiler->valueNumbering) compiler->Fail(kStatusInternal, 0);
  return *compiler->valueNumbering;
}

}  // namespace orv::sc
