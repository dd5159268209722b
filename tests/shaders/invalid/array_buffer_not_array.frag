// expect: error(#394) Array buffers must be declared as global array variables.
#version 330
const __bufferZEV vec4 table;
out vec4 color;
void main() { color = vec4(1.0); }
