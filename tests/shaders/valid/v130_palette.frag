#version 130
// Integer palette lookup with a switch, bit operations and in/out.
in vec2 uv;
flat in uint material;
out vec4 color;
uniform sampler2D albedo;
uniform usampler2D ids;

vec3 palette(uint index)
{
    switch (int(index & 3u)) {
    case 0:
        return vec3(1.0, 0.0, 0.0);
    case 1:
        return vec3(0.0, 1.0, 0.0);
    default:
        break;
    }
    return vec3(float(index >> 2u) / 64.0);
}

void main()
{
    uint id = texture(ids, uv).r ^ material;
    vec4 base = texture(albedo, uv);
    int n = 0;
    do {
        n++;
    } while (n < 4 && (id & (1u << uint(n))) == 0u);
    color = vec4(palette(id) * base.rgb, base.a) * float(n);
}
