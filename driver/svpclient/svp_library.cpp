/*
 * Keeps the generator's entries in one process-wide table, copied in by SetSvpLibrary; access
 * takes no lock, so a swap must not overlap with any use of the table.
 */
#include "driver/svpclient/svp_library.h"

namespace orv::svpclient {

namespace {

SvpLibrary& Installed() {
  static SvpLibrary library;  // the product's: no generator yet
  return library;
}

}  // namespace

SvpLibrary SetSvpLibrary(const SvpLibrary& library) {
  const SvpLibrary previous = Installed();
  Installed() = library;
  return previous;
}

const SvpLibrary& GetSvpLibrary() { return Installed(); }

bool SvpLibraryBound() {
  const SvpLibrary& l = Installed();
  return l.compileDriver && l.destroyPipeline && l.compileProgram && l.endRequest;
}

}  // namespace orv::svpclient
