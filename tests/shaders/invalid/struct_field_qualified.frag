// expect: error(#369) Invalid structure field 'weight'.
#version 330
struct Light
{
    vec3 direction;
    flat float weight;
};
out vec4 color;
void main() { color = vec4(1.0); }
