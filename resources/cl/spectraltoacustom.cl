// Spectral result -> custom responses: output layer j of a pixel is the sum
// over the input layers k of weights[k * outputs + j] times layer k. One work
// item per pixel.

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

__kernel void spectral_to_custom_filter(read_only image2d_array_t input_channels,
                                        write_only image2d_array_t output_channels, __constant float* weights,
                                        uint outputs)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= get_image_width(input_channels) || y >= get_image_height(input_channels))
        return;
    const int inputs = (int)get_image_array_size(input_channels);
    for (uint j = 0; j < outputs; ++j) {
        float sum = 0.0f;
        for (int k = 0; k < inputs; ++k)
            sum += weights[k * outputs + j] * read_imagef(input_channels, sampler, (int4)(x, y, k, 0)).x;
        write_imagef(output_channels, (int4)(x, y, (int)j, 0), (float4)(sum, 0.0f, 0.0f, 0.0f));
    }
}
