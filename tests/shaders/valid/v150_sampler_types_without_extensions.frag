#version 150
#extension all : disable
// Sampler types of the 1.30-1.50 languages need no extension there.
uniform usampler2D us;
uniform isampler3D is3;
uniform sampler2DArray sa;
uniform usampler2DRect ur;
uniform isamplerBuffer ib;
uniform sampler2DMS ms;
out vec4 c;
void main() {
  uvec4 t = texture(us, vec2(0.5));
  uint m = min(t.x, 3u) + clamp(t.z, 1u, 2u) + (t.w >> 2);
  ivec4 i = texture(is3, vec3(0.5)) + texelFetch(ib, 0);
  c = vec4(float(m), float(i.x), 0.0, 0.0) + texture(sa, vec3(0.5)) + vec4(texture(ur, vec2(1.0))) +
      texelFetch(ms, ivec2(0), 0);
}
