// expect: error(#205) Cannot initialize this type of qualifier uniform
#version 130
uniform sampler2D image = 0;
out vec4 color;
void main() { color = texture(image, vec2(0.5)); }
