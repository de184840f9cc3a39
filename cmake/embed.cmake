# Files carried inside the library as read-only data (tools/embed.py).
#
#   orvix_embed(<group>
#       OUTPUT_HEADER <path relative to the generated folder, e.g. embedded/movies.h>
#       FILES <file>...              # absolute paths; may be outputs of other custom commands
#       [DEPENDS <file or target>...])  # anything else the inputs wait for
#
# The header (<build>/generated/<OUTPUT_HEADER>) is written when the build
# is configured, so any product source may include it without waiting for the
# data; the source holding the bytes is generated at build time, re-run
# whenever an input or the tool changes, and compiled into the product on both
# targets. Code includes the header by its relative path and finds a file by
# its base name:
#
#   #include "embedded/movies.h"
#   const orvix::embedded::File* f = orvix::embedded::movies::find("menu.gfx");
#   std::span<const unsigned char> bytes = f->bytes();
#   for (const orvix::embedded::File& f : orvix::embedded::movies::files()) ...
#
# A file made by another custom command of this project is named by that
# command's OUTPUT path; CMake then orders the two commands itself.
#
# The including file names two targets first: ORVIX_PRODUCT_TARGET, whose
# compile settings the embedded data is built with and which gets the
# generated headers' folder, and ORVIX_PRODUCT_LINK_TARGET, which takes the
# data's objects (the static library natively, the DLL itself on Windows,
# whose link libraries the Wine rig's test library copies).

foreach(var ORVIX_PRODUCT_TARGET ORVIX_PRODUCT_LINK_TARGET)
    if(NOT ${var})
        message(FATAL_ERROR "cmake/embed.cmake: set ${var} before including it")
    endif()
endforeach()

find_program(ORVIX_EMBED_PYTHON NAMES python3 REQUIRED)
set(ORVIX_EMBED_TOOL ${CMAKE_SOURCE_DIR}/tools/embed.py)
set(ORVIX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
target_include_directories(${ORVIX_PRODUCT_TARGET} PUBLIC ${ORVIX_GENERATED_DIR})

# Every group's data in one object library, compiled like the product.
add_library(orvix_embedded OBJECT)
# The generated look-ups use the product's own byte order (rt/bytes.h).
target_include_directories(orvix_embedded PRIVATE ${ORVIX_GENERATED_DIR} ${CMAKE_SOURCE_DIR})
foreach(property IN ITEMS COMPILE_OPTIONS COMPILE_DEFINITIONS)
    get_target_property(value ${ORVIX_PRODUCT_TARGET} ${property})
    if(value)
        set_target_properties(orvix_embedded PROPERTIES ${property} "${value}")
    endif()
endforeach()
target_link_libraries(${ORVIX_PRODUCT_LINK_TARGET} PRIVATE orvix_embedded)

function(orvix_embed group)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_HEADER" "FILES;DEPENDS")
    if(NOT arg_OUTPUT_HEADER)
        message(FATAL_ERROR "orvix_embed(${group}): OUTPUT_HEADER is required")
    endif()
    set(header ${ORVIX_GENERATED_DIR}/${arg_OUTPUT_HEADER})
    get_filename_component(header_dir ${header} DIRECTORY)
    get_filename_component(header_stem ${header} NAME_WE)
    set(source ${header_dir}/${header_stem}.cpp)
    execute_process(
        COMMAND ${ORVIX_EMBED_PYTHON} ${ORVIX_EMBED_TOOL} --name ${group} --header ${header}
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "orvix_embed(${group}): tools/embed.py could not write ${header}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVIX_EMBED_TOOL})
    add_custom_command(OUTPUT ${source}
        COMMAND ${ORVIX_EMBED_PYTHON} ${ORVIX_EMBED_TOOL}
                --name ${group} --source ${source} --include ${arg_OUTPUT_HEADER} ${arg_FILES}
        DEPENDS ${ORVIX_EMBED_TOOL} ${arg_FILES} ${arg_DEPENDS}
        COMMENT "Embedding ${group}"
        VERBATIM)
    target_sources(orvix_embedded PRIVATE ${source})
endfunction()

# The runtime's translation files, one per language code (<code>.txt): every
# file present is carried.
file(GLOB ORVIX_TRANSLATION_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/translations/*.txt)
orvix_embed(translations OUTPUT_HEADER embedded/translations.h FILES ${ORVIX_TRANSLATION_FILES})
