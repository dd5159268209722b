#version 140
// One channel of a sample, replaced on some lanes: the value that reaches
// the merge after the if sits in another channel than the merge's, so it is
// moved there, not read from the channel the merge names.
uniform sampler2D s;
in vec2 uv;
in float a;
out vec4 colour;
void main() {
  float v = texture(s, uv).z;
  if (a > 0.5) v = 1.0;
  colour = vec4(v);
}
