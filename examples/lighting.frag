#version 150
uniform sampler2D albedo;
uniform vec3 lightDir;
uniform vec3 ambient;
in vec3 normal;
in vec2 uv;
out vec4 color;

void main()
{
    vec3 n = normalize(normal);
    float diffuse = max(dot(n, lightDir), 0.0);
    vec3 base = texture(albedo, uv).rgb;
    vec3 lit = base * diffuse + ambient;
    if (diffuse > 0.0)
        lit *= 0.5;
    color = vec4(lit, 1.0);
}
