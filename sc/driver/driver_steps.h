// One compile request in progress: the attempt loop's state and the step
// helpers the driver's files share (the observer call after every step).
#pragma once

#include <cstdint>

#include "sc/driver/compile_driver.h"

namespace orv::sc {

struct ShaderProgramDescriptor;

class DriverRun {
 public:
  DriverRun(Compiler* compiler, const CompileCall& call, const DriverConfig& config);

  // One attempt: every shader of the program; answers its status.
  int32_t Attempt();
  void AttemptBody(ShaderProgramDescriptor& header);
  void CompileProgram(const ShaderProgramDescriptor& header);
  void CompileShader(int32_t i, const uint32_t* tokens, uint32_t tokenCount);
  // The scalar/vector branch of a shader: IR passes, hand-over, back end,
  // stage output record.
  void CompileScalarShader(int32_t i);
  void AfterILPasses();
  // Gives back the arena the IR lived in during the hand-over, however it ends.
  void ReleaseSavedArena();

  // The observer after a step.
  void Step(const char* name);
  // Runs a slot when it is filled, then the observer.
  void Run(CfgPass pass, const char* name);
  void ReleaseArenaBlocks(int k);
  // Gives back code images no record took; after a failure also the ones
  // the output records hold.
  void ReleaseUnclaimedCode(bool failed);

  Compiler* c;
  const CompileCall& call;
  const DriverConfig& config;
  int32_t attempts = 0;
};

}  // namespace orv::sc
