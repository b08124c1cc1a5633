#version 440
// One pass of a Gaussian blur along `texel`: standard deviation `deviation` (in texels), the
// kernel cut at two deviations. Neighbouring texels are read in pairs with one linearly
// filtered read between them, weighted so the pair keeps its two weights.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 texel;
    float deviation;
};

layout(binding = 1) uniform sampler2D source;

void main() {
    vec4 sum = texture(source, qt_TexCoord0);
    float total = 1.0;
    if (deviation > 0.0) {
        float reach = ceil(2.0 * deviation);
        float spread = 2.0 * deviation * deviation;
        for (int i = 0; i < 32; ++i) {
            float a = float(2 * i + 1);
            if (a > reach)
                break;
            float b = a + 1.0;
            float wa = exp(-a * a / spread);
            float wb = b <= reach ? exp(-b * b / spread) : 0.0;
            float w = wa + wb;
            vec2 offset = texel * (a + wb / w);
            sum += (texture(source, qt_TexCoord0 + offset) + texture(source, qt_TexCoord0 - offset)) * w;
            total += 2.0 * w;
        }
    }
    fragColor = sum / total * qt_Opacity;
}
