// The font blob made at build time, linked in as read-only data.
#define GFX_STR2(x) #x
#define GFX_STR(x) GFX_STR2(x)
__asm__(".section .rodata\n"
        ".balign 16\n"
        ".global gfx_font_blob\n"
        "gfx_font_blob:\n"
        ".incbin \"" GFX_STR(GFX_FONT_BLOB) "\"\n"
        ".global gfx_font_blob_end\n"
        "gfx_font_blob_end:\n"
        ".previous\n");
