// expect: error(#278) Uniform block layout qualifiers can only be applied to the keyword uniform
#version 330
layout(std140) in;
out vec4 color;
void main() { color = vec4(1.0); }
