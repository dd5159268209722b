// expect: error(#251) Function does not return a value shade
#version 130
in vec3 n;
out vec4 color;
float shade(vec3 v)
{
    float d;
}
void main()
{
    color = vec4(shade(n));
}
