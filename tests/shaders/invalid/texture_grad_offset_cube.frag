// expect: error(#202) No matching overloaded function found textureGradOffset
#version 400
// Cube maps take no texel offsets.
uniform samplerCube sky;
in vec3 dir;
out vec4 color;

void main()
{
    color = textureGradOffset(sky, dir, dFdx(dir), dFdy(dir), ivec3(1));
}
