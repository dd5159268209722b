// expect: error(#348) 'centroid in' is not supported in vertex shader.
#version 130
centroid in vec4 position;
void main() { gl_Position = position; }
