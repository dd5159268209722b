// expect: error(#241) 2D/3D arrays not supported
#version 150
uniform float table[4][4];
out vec4 result;
void main() { result = vec4(table[1][2]); }
