// The export layer's front-end seam over the front-end context: GetOrCreate
// hands out the chip's SCLContext (setting the capability counts 32 and 8),
// CompileShader and LinkProgram go to the compile and link entries,
// ReleaseResult frees a result and Release drops the context reference.
// Link results the caller never hands back are freed with its context.
#pragma once

#include "analysis/frontend/front_end.h"

namespace orv::SCL {

// The factory over SCLContext (one per process).
FrontEndFactory& ProgramFrontEndFactory();

// Installs the factory for its lifetime and restores the previous one.
class ProgramFrontEndInstall {
 public:
  ProgramFrontEndInstall() : previous_(SetFrontEndFactory(&ProgramFrontEndFactory())) {}
  ~ProgramFrontEndInstall() { SetFrontEndFactory(previous_); }
  ProgramFrontEndInstall(const ProgramFrontEndInstall&) = delete;
  ProgramFrontEndInstall& operator=(const ProgramFrontEndInstall&) = delete;

 private:
  FrontEndFactory* previous_;
};

}  // namespace orv::SCL
