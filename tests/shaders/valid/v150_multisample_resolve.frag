#version 150
// Custom resolve of multisampled colour and an array of multisampled layers.
uniform sampler2DMS colorSamples;
uniform isampler2DMS idSamples;
uniform usampler2DMSArray layerSamples;
uniform int sampleCount;
in vec2 uv;
out vec4 color;

void main()
{
    ivec2 size = textureSize(colorSamples);
    ivec3 layerSize = textureSize(layerSamples);
    ivec2 texel = ivec2(uv * vec2(size));
    vec4 sum = vec4(0.0);
    for (int s = 0; s < sampleCount; ++s)
        sum += texelFetch(colorSamples, texel, s);
    ivec4 id = texelFetch(idSamples, texel, 0);
    uvec4 layer = texelFetch(layerSamples, ivec3(texel, layerSize.z - 1), 0);
    color = sum / float(sampleCount) + vec4(id) * 0.0 + vec4(layer) * 0.0;
}
