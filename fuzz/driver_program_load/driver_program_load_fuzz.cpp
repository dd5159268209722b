// Loads arbitrary images into a software-vertex program object. The first
// byte picks the doubles' answers; the rest is the container. Every binding
// the object was handed must be released again, and a failed load must keep
// none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "driver/gsl/driver_context.h"
#include "driver/gsl/program_object.h"
#include "driver/gsl/tests/counting_hwl.h"

namespace {

using namespace orv::gsl;

class FuzzBinder : public SvpBinder {
 public:
  SvpBinding* BindProgram(const SvpBindRequest& request) override {
    // The request's IL and tables must be readable.
    volatile std::uint8_t sink = 0;
    for (std::uint32_t i = 0; i < request.ilSize; ++i) sink = sink ^ request.il[i];
    for (std::uint32_t i = 0; i < kSvpInputSlots; ++i)
      sink = sink ^ static_cast<std::uint8_t>(request.inputRegisters[i]);
    if (fail) return nullptr;
    ++live;
    return reinterpret_cast<SvpBinding*>(static_cast<std::uintptr_t>(0x1000 + live));
  }
  void ReleaseProgram(SvpBinding*) override {
    if (live == 0) std::abort();
    --live;
  }
  ProgramObject* ProgramObjectOf(const SvpBinding*, bool) override { return nullptr; }
  std::uint32_t OutputCount(const SvpBinding*) override { return outputs; }

  bool fail = false;
  std::uint32_t outputs = 0;
  std::uint32_t live = 0;
};

enum ControlBit : std::uint8_t {
  kBindFails = 0x01,
  kNoBinder = 0x02,
  kShadow = 0x04,
  kHardwareFails = 0x08,
  kOutputsShift = 4,  // bits 4-6: outputs in steps of 6 (up to 42)
  kHardwareMode = 0x80,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 0xffffffffu) return 0;
  const std::uint8_t control = data[0];
  testing::CountingHwl hwl;
  hwl.nextShader = (control & kHardwareFails) != 0 ? 0 : 7;
  FuzzBinder binder;
  binder.fail = (control & kBindFails) != 0;
  binder.outputs = ((control >> kOutputsShift) & 7u) * 6;
  DeviceRecord device;
  device.config.shadowRecording = (control & kShadow) != 0 ? 1 : 0;
  DriverContext context;
  context.hwl = &hwl;
  context.device = &device;
  context.svpDevice = (control & kNoBinder) != 0 ? nullptr : &binder;
  context.mode = (control & kHardwareMode) != 0 ? kModeHardwareVertex | kModeSoftVertex : kModeSoftVertex;

  SVPVertexProgramObject program;
  const std::uint32_t loaded = program.LoadFromContainer(context, data + 1, static_cast<std::uint32_t>(size - 1), 3, 0);
  if (loaded == 0 && binder.live != 0) std::abort();
  if (program.outputCount > kSvpOutputMapEntries || binder.live > 1) std::abort();
  program.ReleaseHardware(context);
  if (binder.live != 0) std::abort();
  return 0;
}
