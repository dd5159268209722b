#version 420
// Image load, store and atomics: a histogram, a feedback buffer and a
// per-pixel linked-list head.
layout(binding = 0, r32ui) coherent uniform uimage2D heads;
layout(binding = 1, r32ui) uniform uimageBuffer histogram;
layout(binding = 2, rgba8) readonly uniform image2D source;
layout(binding = 3, rgba16f) writeonly uniform image2DArray layers;
layout(binding = 4, r32i) uniform iimage3D counters;
layout(binding = 5, rgba32f) uniform imageCube faces;
uniform uint fragmentId;
in vec2 uv;
out vec4 color;

void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
    vec4 c = imageLoad(source, texel);
    uint bucket = uint(dot(c.rgb, vec3(0.299, 0.587, 0.114)) * 255.0);
    uint before = imageAtomicAdd(histogram, int(bucket), 1u);
    uint previous = imageAtomicExchange(heads, texel, fragmentId);
    imageAtomicMax(heads, texel, previous);
    imageAtomicCompSwap(heads, texel, 0u, fragmentId);
    int lowest = imageAtomicMin(counters, ivec3(texel, 0), -1);
    imageAtomicAnd(counters, ivec3(texel, 1), 0xff);
    imageAtomicOr(counters, ivec3(texel, 2), 0x100);
    imageAtomicXor(counters, ivec3(texel, 3), lowest);
    imageStore(layers, ivec3(texel, 0), c);
    imageStore(faces, ivec3(texel, 5), c.abgr);
    memoryBarrier();
    color = c + vec4(float(before), float(previous), 0.0, 1.0) * 0.0;
}
