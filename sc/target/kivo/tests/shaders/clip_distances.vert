#version 130
// Three user clip planes.
uniform vec4 planes[3];
in vec4 position;
out float gl_ClipDistance[3];
void main() {
  gl_Position = position;
  for (int i = 0; i < 3; ++i) gl_ClipDistance[i] = dot(position, planes[i]);
}
