#version 140
// gl_FragCoord is read only by code that is removed (its declaration comes
// first): the machine code keeps no window position, so the interpolant
// takes the first input register.
in vec4 tint;
out vec4 colour;
void main() {
  float unused = gl_FragCoord.x;
  colour = tint + vec4(1.5);
}
