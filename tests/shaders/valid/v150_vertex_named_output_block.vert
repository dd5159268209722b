#version 150
// A named output block with members of three types, one of them an array.
in vec4 position;
in vec2 texCoord;

out VertexData {
  vec4 color;
  vec2 uv;
  float weights[2];
} vd;

void main() {
  vd.uv = texCoord * 2.0;
  vd.weights[1] = position.y;
  vd.color = position * 0.5 + vec4(0.5);
  vd.weights[0] = position.x;
  gl_Position = position;
}
