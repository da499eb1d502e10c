// The window plug-in's file, packed into the program at build time. This
// file is compiled without the compiler cache: the cache sees the path named
// below, not the file's contents.

#ifndef LOCKMERE_WINDOW_PLUGIN_FILE
#error "LOCKMERE_WINDOW_PLUGIN_FILE names the plug-in to pack"
#endif

__asm__(".section .rodata.zelt_window_image,\"a\",@progbits\n"
        ".balign 64\n"
        ".globl zelt_window_image_begin\n"
        ".hidden zelt_window_image_begin\n"
        "zelt_window_image_begin:\n"
        ".incbin \"" LOCKMERE_WINDOW_PLUGIN_FILE "\"\n"
        ".globl zelt_window_image_end\n"
        ".hidden zelt_window_image_end\n"
        "zelt_window_image_end:\n"
        ".previous\n");
