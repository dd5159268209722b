#version 110
// An empty if on a short-circuit condition: the optimiser removes both ifs
// and merges the blocks around them.
uniform bool enabled;
uniform float level;

void main()
{
    if (enabled && level > 0.5)
    {
    }
    gl_FragColor = vec4(level);
}
