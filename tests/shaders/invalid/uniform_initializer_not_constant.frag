// expect: error(#208) Cannot assign to = uniform
#version 120
float base = 1.0;
uniform float tint = base;
void main() { gl_FragColor = vec4(tint); }
