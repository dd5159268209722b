#version 150 core
out vec3 n;
out float f[2];
void main(){ gl_Position = vec4(0.0); }
