// expect: error(#386) Layout qualifier 'shared' not apply to uniform block member.
#version 330
layout(std140) uniform Lights
{
    layout(shared) vec4 colour;
};
out vec4 color;
void main() { color = colour; }
