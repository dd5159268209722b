/*
 * Defines the base function record's out-of-line members, whose reset clears call positions and
 * requests the header again.
 */
#include "gl/program/gl_function.h"

namespace orv::SCL {

GLFunction::GLFunction() = default;

GLFunction::~GLFunction() = default;

void GLFunction::WriteProgramHeader(std::vector<uint32_t>&) const {}

void GLFunction::ResetCallCounters() {
  callIndexA = 0;
  callIndexB = 0;
  needsHeader = 1;
}

}  // namespace orv::SCL
