#version 400
// Subroutine type, two implementations and a call through the uniform.
subroutine vec4 colorModel(vec3 c);
subroutine(colorModel) vec4 rgb(vec3 c) { return vec4(c, 1.0); }
subroutine(colorModel) vec4 grey(vec3 c) { return vec4(vec3(dot(c, vec3(0.3, 0.59, 0.11))), 1.0); }
subroutine uniform colorModel model;
out vec4 color;
void main() { color = model(vec3(1.0)); }
