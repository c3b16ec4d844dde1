// A per-pixel operation on the raw channels: every layer of every pixel
// becomes value * scale + offset. One work item per pixel.

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

__kernel void operation_filter(read_only image2d_array_t input_channels, write_only image2d_array_t output_channels,
                               float scale, float offset)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= get_image_width(input_channels) || y >= get_image_height(input_channels))
        return;
    const int layers = (int)get_image_array_size(input_channels);
    for (int c = 0; c < layers; ++c) {
        const float v = read_imagef(input_channels, sampler, (int4)(x, y, c, 0)).x;
        write_imagef(output_channels, (int4)(x, y, c, 0), (float4)(fma(v, scale, offset), 0.0f, 0.0f, 0.0f));
    }
}
