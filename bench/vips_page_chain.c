/* The assembly benchmark's peer: one page through one libvips pipeline, as a
 * batch script built on libvips runs it, no intermediate files.
 * usage: vips_page_chain IN OUT LEFT TOP WIDTH HEIGHT TURN90 GAIN OFFSET SCALE
 * Cut, turned by 270 degrees when TURN90 is 1, out = in * GAIN + OFFSET as 8 bits,
 * reduced by SCALE with the linear kernel, written as PNG at compression 6. */
#include <vips/vips.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 11) {
        fprintf(stderr, "usage: %s IN OUT LEFT TOP WIDTH HEIGHT TURN90 GAIN OFFSET SCALE\n", argv[0]);
        return 2;
    }
    if (VIPS_INIT(argv[0]))
        vips_error_exit(NULL);
    VipsImage* in = vips_image_new_from_file(argv[1], "access", VIPS_ACCESS_SEQUENTIAL, NULL);
    if (!in)
        vips_error_exit(NULL);
    VipsImage* cut = NULL;
    VipsImage* turned = NULL;
    VipsImage* lin = NULL;
    VipsImage* small = NULL;
    double gain = atof(argv[8]);
    double offset = atof(argv[9]);
    if (vips_crop(in, &cut, atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), NULL))
        vips_error_exit(NULL);
    if (atoi(argv[7])) {
        if (vips_rot(cut, &turned, VIPS_ANGLE_D270, NULL))
            vips_error_exit(NULL);
    } else {
        turned = cut;
        g_object_ref(turned);
    }
    if (vips_linear(turned, &lin, &gain, &offset, 1, "uchar", TRUE, NULL))
        vips_error_exit(NULL);
    if (vips_resize(lin, &small, atof(argv[10]), "kernel", VIPS_KERNEL_LINEAR, NULL))
        vips_error_exit(NULL);
    if (vips_pngsave(small, argv[2], "compression", 6, NULL))
        vips_error_exit(NULL);
    g_object_unref(small);
    g_object_unref(lin);
    g_object_unref(turned);
    g_object_unref(cut);
    g_object_unref(in);
    vips_shutdown();
    return 0;
}
