// Separable Gaussian blur: one work item per pixel and layer. Reads beyond
// the image return the edge pixel, so both passes extend the image by its
// border values. convolution holds the taps k[0] ... k[convolution_size - 1].

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

__kernel void gaussian_blur_horizontal(read_only image2d_array_t input_channels,
                                       write_only image2d_array_t output_channels, __global const float* convolution,
                                       int convolution_size)
{
    const int4 pos = (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0);
    float average = convolution[0] * read_imagef(input_channels, sampler, pos).x;
    for (int x = 1; x < convolution_size; ++x)
        average += (read_imagef(input_channels, sampler, pos + (int4)(x, 0, 0, 0)).x +
                    read_imagef(input_channels, sampler, pos - (int4)(x, 0, 0, 0)).x) *
                   convolution[x];
    write_imagef(output_channels, pos, (float4)(average));
}

__kernel void gaussian_blur_vertical(read_only image2d_array_t input_channels,
                                     write_only image2d_array_t output_channels, __global const float* convolution,
                                     int convolution_size)
{
    const int4 pos = (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0);
    float average = convolution[0] * read_imagef(input_channels, sampler, pos).x;
    for (int y = 1; y < convolution_size; ++y)
        average += (read_imagef(input_channels, sampler, pos + (int4)(0, y, 0, 0)).x +
                    read_imagef(input_channels, sampler, pos - (int4)(0, y, 0, 0)).x) *
                   convolution[y];
    write_imagef(output_channels, pos, (float4)(average));
}
