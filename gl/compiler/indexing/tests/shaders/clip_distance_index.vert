#version 130
in vec4 pos;
uniform int planes;
out float gl_ClipDistance[8];
void main() {
  gl_Position = pos;
  int k = planes;
  gl_ClipDistance[0] = pos.x;
  gl_ClipDistance[k] = pos.y;
}
