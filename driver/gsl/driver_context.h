// The driver context as far as the framebuffer state and its rings use it.
#pragma once

#include <cstdint>

#include "driver/gsl/drawables.h"
#include "driver/gsl/framebuffer_feedback.h"
#include "driver/gsl/framebuffer_state.h"
#include "driver/gsl/hwl.h"
#include "driver/gsl/rings.h"

namespace orv::gsl {
class SvpBinder;
class StateValidator;
}

namespace orv::gsl {

struct DeviceConfig {
  std::uint32_t shadowRecording = 0;
  std::uint32_t bufferTextureSwitch = 0;
  std::uint32_t ringSurfaceSize = 0;  // bytes of each geometry ring surface
  std::uint32_t scratchRingCount = 0; // bounded by kMaxScratchRings
  std::uint32_t word16 = 0;           // non-zero: every program keeps a constant shadow
  std::uint32_t paletteSwitch = 0;
  std::uint32_t indexedBufferCount = 0;
};

struct DeviceRecord {
  HwHandle handle = 0;
  Drawable* primary = nullptr;
  Drawable* second = nullptr;
  DeviceConfig config;
  // Sample words for targets of kind 1 and of other kinds.
  std::uint32_t sampleWords[2] = {};
  std::uint32_t ringWord = 0;  // scratch ring size in 0x8000-byte units
  std::uint32_t programWord = 0;  // told to the hardware layer when a program changes
  bool feedsTexturesBack = false;
};

enum ContextMode : std::uint8_t {
  kModeSoftVertex = 0x02,
  kModeHardwareVertex = 0x80,  // with kModeSoftVertex: the software-vertex path is active
};

struct DriverContext {
  HwHandle hw = 0;
  std::uint8_t mode = 0;
  SvpBinder* svpDevice = nullptr;  // null: no software-vertex device
  StateValidator* validator = nullptr;
  HwlTable* hwl = nullptr;
  DeviceRecord* device = nullptr;
  FramebufferObject* framebuffer = nullptr;
  DrawableSet* drawables = nullptr;
  iol::IolContext* surfaces = nullptr;
  FeedbackShadow* shadow = nullptr;
  const FragmentProgramWords* fragmentProgram = nullptr;
  // The fragment program's flags as the validator last took them.
  std::uint32_t fragmentFlags = 0;
  std::uint32_t dirtyB = 0;
  RingState rings;
  BorderPalette palette;
};

}  // namespace orv::gsl
