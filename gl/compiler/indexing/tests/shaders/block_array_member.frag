#version 140
layout(std140) uniform Lights { float count; vec4 colours[8]; mat4 m; };
uniform int which;
out vec4 result;
void main() {
  int k = which;
  result = colours[k] + m[k] + vec4(count);
}
