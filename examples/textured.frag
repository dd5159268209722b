// A textured surface tinted by its interpolated colour: two interpolated
// inputs, one 2D texture sample, a few ALU operations and one colour output.
uniform sampler2D diffuseMap;
varying vec2 texCoord;
varying vec4 tint;

void main()
{
    vec4 texel = texture2D(diffuseMap, texCoord * 2.0);
    vec3 shaded = texel.rgb * tint.rgb;
    gl_FragColor = vec4(shaded, texel.a) + tint.zyxw * 0.25;
}
