// The driver context as far as the framebuffer state and its rings use it.
#pragma once

#include <cstdint>

#include "driver/gsl/drawables.h"
#include "driver/gsl/framebuffer_feedback.h"
#include "driver/gsl/framebuffer_state.h"
#include "driver/gsl/hwl.h"
#include "driver/gsl/rings.h"

namespace orv::gsl {

struct DeviceConfig {
  std::uint32_t shadowRecording = 0;
  std::uint32_t bufferTextureSwitch = 0;
  std::uint32_t ringSurfaceSize = 0;  // bytes of each geometry ring surface
  std::uint32_t scratchRingCount = 0; // bounded by kMaxScratchRings
};

struct DeviceRecord {
  Drawable* primary = nullptr;
  Drawable* second = nullptr;
  DeviceConfig config;
  // Sample words for targets of kind 1 and of other kinds.
  std::uint32_t sampleWords[2] = {};
  std::uint32_t ringWord = 0;  // scratch ring size in 0x8000-byte units
  bool feedsTexturesBack = false;
};

struct DriverContext {
  HwHandle hw = 0;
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
