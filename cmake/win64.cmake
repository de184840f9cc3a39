# The freestanding DLL: no C runtime, no entry point, no import descriptor.
# GNU ld's default script always writes an (empty) import directory; ours
# leaves it out and puts the link table first in the writable data.

set(ORVIX_FREESTANDING_FLAGS
    ${ORVIX_PRODUCT_FLAGS}
    -ffreestanding -fno-stack-protector -funwind-tables -fno-plt
    -O2 -g0)

add_library(orvix_objects OBJECT ${ORVIX_PRODUCT_CXX} ${ORVIX_PRODUCT_ASM})
target_include_directories(orvix_objects PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(orvix_objects PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${ORVIX_FREESTANDING_FLAGS}>)
target_compile_definitions(orvix_objects PRIVATE ORVIX_PRODUCT=1)
include(${CMAKE_SOURCE_DIR}/cmake/font_metrics.cmake)
orvix_add_font_metrics(orvix_objects)

set(ORVIX_DLL ${CMAKE_BINARY_DIR}/orvix_free_camera.dll)
set(ORVIX_LD_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/orvix.ld)
set(ORVIX_DEF ${CMAKE_SOURCE_DIR}/cmake/orvix.def)

add_library(orvix_free_camera SHARED $<TARGET_OBJECTS:orvix_objects>)
set_target_properties(orvix_free_camera PROPERTIES PREFIX "" OUTPUT_NAME orvix_free_camera
    LINK_DEPENDS "${ORVIX_LD_SCRIPT};${ORVIX_DEF}")
target_link_options(orvix_free_camera PRIVATE
    -nostdlib -nostartfiles -shared
    -Wl,-e,0 -Wl,-T,${ORVIX_LD_SCRIPT}
    -Wl,--exclude-all-symbols -Wl,--no-insert-timestamp
    -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc)
# The .def file names the exports exactly; libgcc brings stack probing and
# 128-bit division without imports.
target_sources(orvix_free_camera PRIVATE ${ORVIX_DEF})
target_link_libraries(orvix_free_camera PRIVATE gcc)
set_target_properties(orvix_free_camera PROPERTIES LINKER_LANGUAGE CXX)
# Read-only data (movies, translations) compiled like the product, linked
# into the DLL before the Wine rig copies its link settings.
set(ORVIX_PRODUCT_TARGET orvix_objects)
set(ORVIX_PRODUCT_LINK_TARGET orvix_free_camera)
include(${CMAKE_SOURCE_DIR}/cmake/embed.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/movies.cmake)

# docs/orvix_host.h as a Windows Host compiles it: its own checks of the
# tables' layout must hold there too.
add_library(orvix_host_header OBJECT ${CMAKE_SOURCE_DIR}/tests/native/host_header.c)
target_include_directories(orvix_host_header PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(orvix_host_header PRIVATE -std=c11 -pedantic-errors -Wall -Wextra -Werror)

# The Windows side of the simulator and the Wine test host.
include(${CMAKE_SOURCE_DIR}/tests/wine/wine.cmake OPTIONAL)
