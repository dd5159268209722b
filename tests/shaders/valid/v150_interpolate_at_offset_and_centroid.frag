#version 150
#extension GL_ARB_gpu_shader5 : enable
// Evaluations at an offset and at the centroid, perspective and linear.
in vec4 a;
in vec4 b;
noperspective in vec4 n;
out vec4 o;
void main() {
  o = interpolateAtOffset(a, vec2(0.25, -0.125)) + 3.0 * interpolateAtCentroid(b) +
      interpolateAtOffset(n, vec2(-0.375, 0.0625)) * b.x;
}
