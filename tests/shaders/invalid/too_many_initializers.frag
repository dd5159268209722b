// expect: error(#388) Too many initializers.
#version 420
layout(location = 0) out vec4 color;
void main()
{
    int v[2] = {1, 2, 3};
    color = vec4(float(v[0]));
}
