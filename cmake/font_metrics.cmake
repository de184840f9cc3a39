# The speech layout's table of advance widths, generated from the fonts the
# speech movie embeds and compiled into the product on both targets:
# orvix_add_font_metrics(<target>). The build fails if a font lacks a
# character of the table.

set(ORVIX_DEJAVU_DIR /usr/share/fonts/truetype/dejavu CACHE PATH "Folder of DejaVuSans.ttf and DejaVuSans-Bold.ttf")

# Debian's fontTools is installed for Debian's own interpreter, which need not
# be the first python3 on the PATH.
find_program(ORVIX_FONT_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ORVIX_FONT_PYTHON)
    find_program(ORVIX_FONT_PYTHON NAMES python3 REQUIRED)
endif()
execute_process(COMMAND ${ORVIX_FONT_PYTHON} -c "import fontTools"
    RESULT_VARIABLE orvix_fonttools_missing OUTPUT_QUIET ERROR_QUIET)
if(orvix_fonttools_missing)
    message(FATAL_ERROR "${ORVIX_FONT_PYTHON} cannot import fontTools (Debian package python3-fonttools)")
endif()

function(orvix_add_font_metrics target)
    set(out ${CMAKE_BINARY_DIR}/generated/font_metrics_table.cpp)
    set(regular ${ORVIX_DEJAVU_DIR}/DejaVuSans.ttf)
    set(bold ${ORVIX_DEJAVU_DIR}/DejaVuSans-Bold.ttf)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
        COMMAND ${ORVIX_FONT_PYTHON} ${CMAKE_SOURCE_DIR}/tools/font_metrics.py ${regular} ${bold} ${out}
        DEPENDS ${CMAKE_SOURCE_DIR}/tools/font_metrics.py ${regular} ${bold}
        COMMENT "Font metrics of the speech fonts"
        VERBATIM)
    # One target makes the file, so that two targets compiling it in one
    # parallel build never run the generator at once.
    if(NOT TARGET orvix_font_metrics)
        add_custom_target(orvix_font_metrics DEPENDS ${out})
    endif()
    target_sources(${target} PRIVATE ${out})
    add_dependencies(${target} orvix_font_metrics)
endfunction()
