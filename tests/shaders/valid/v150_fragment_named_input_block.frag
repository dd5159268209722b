#version 150
// A named input block with members of three types, one of them an array.
in VertexData {
  vec4 color;
  vec2 uv;
  float weights[2];
} vd;

out vec4 fragColor;

void main() {
  fragColor = vd.color * (vd.weights[0] + vd.weights[1]) + vec4(vd.uv, 0.0, 1.0);
}
