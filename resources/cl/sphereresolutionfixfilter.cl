// Row smoothing of a latitude-longitude result: one work item per pixel
// sums the pairs of neighbours n pixels to the left and right (wrapping
// around the row) with the weight g(n c)^2 of the row's cosine c, until the
// weight falls to 0.01. Every layer of the pixel is done in one item.

#define MAX_CHANNELS 64

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

__kernel void sphere_resolution_fix_filter(read_only image2d_array_t input_channels,
                                           write_only image2d_array_t output_channels,
                                           __constant float* cosLambda)
{
    const int x = get_global_id(0), y = get_global_id(1);
    const int width = get_image_width(input_channels);
    if (x >= width || y >= get_image_height(input_channels))
        return;
    const int layers = min((int)get_image_array_size(input_channels), MAX_CHANNELS);
    float val[MAX_CHANNELS];
    for (int c = 0; c < layers; ++c)
        val[c] = 0.0f;
    int n = 0, x1 = x, x2 = x;
    float kv = 0.5f, sum = 0.0f;
    while (kv > 0.01f) {
        for (int c = 0; c < layers; ++c)
            val[c] += (read_imagef(input_channels, sampler, (int4)(x1, y, c, 0)).x +
                       read_imagef(input_channels, sampler, (int4)(x2, y, c, 0)).x) * kv;
        sum += kv + kv;
        n += 1;
        x1 += 1;
        if (x1 >= width)
            x1 = 0;
        x2 -= 1;
        if (x2 < 0)
            x2 = width - 1;
        const float t = min(1.0f, cosLambda[y] * (float)n);
        const float g = 1.0f - 1.57079632f * t * t + 0.57079632f * t * t * t * t;
        kv = g * g;
    }
    const float inv = 1.0f / sum;
    for (int c = 0; c < layers; ++c)
        write_imagef(output_channels, (int4)(x, y, c, 0), (float4)(val[c] * inv, 0.0f, 0.0f, 0.0f));
}
