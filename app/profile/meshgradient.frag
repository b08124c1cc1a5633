#version 440
// A softly moving mesh gradient over four colours: four colour points drift on slow orbits
// across a wave-warped square and are blended by inverse-distance weights.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float time;
    float frequency;
    float amplitude;
    float speed;
    float grain;
    vec4 color0;
    vec4 color1;
    vec4 color2;
    vec4 color3;
};

float hash(vec2 p) {
    return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453);
}

void main() {
    float t = time * speed * 0.1;
    vec2 uv = qt_TexCoord0;
    // Waves across the square: `frequency` waves, `amplitude` in thousandths of the side.
    float a = amplitude / 1000.0;
    uv.x += a * sin(uv.y * frequency + t * 1.7);
    uv.y += a * sin(uv.x * frequency * 0.8 - t * 1.3);

    vec2 p0 = vec2(0.25 + 0.20 * sin(t * 0.90), 0.25 + 0.20 * cos(t * 1.10));
    vec2 p1 = vec2(0.75 + 0.20 * cos(t * 0.70), 0.30 + 0.20 * sin(t * 1.30));
    vec2 p2 = vec2(0.30 + 0.20 * cos(t * 1.20), 0.75 + 0.20 * sin(t * 0.80));
    vec2 p3 = vec2(0.70 + 0.20 * sin(t * 1.00), 0.70 + 0.20 * cos(t * 0.60));

    float w0 = 1.0 / pow(distance(uv, p0) + 0.05, 2.5);
    float w1 = 1.0 / pow(distance(uv, p1) + 0.05, 2.5);
    float w2 = 1.0 / pow(distance(uv, p2) + 0.05, 2.5);
    float w3 = 1.0 / pow(distance(uv, p3) + 0.05, 2.5);
    vec4 c = (color0 * w0 + color1 * w1 + color2 * w2 + color3 * w3) / (w0 + w1 + w2 + w3);

    c.rgb += (hash(qt_TexCoord0 * 512.0 + t) - 0.5) * grain / 100.0;
    fragColor = vec4(c.rgb, 1.0) * qt_Opacity;
}
