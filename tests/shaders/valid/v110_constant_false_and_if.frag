#version 110
// A short-circuit condition with a literal false: the optimiser removes the
// inner if and the emptied outer one, then merges the blocks around them.
uniform bool b;

void main()
{
    const vec4 red = vec4(1.0, 0.0, 0.0, 0.0);
    const vec4 green = vec4(0.0, 1.0, 0.0, 0.0);
    if (!b && false) gl_FragColor = red; else gl_FragColor = green;
}
