# The Wine end-to-end rig: a Windows test Host that loads the built library
# the way a real Host does, one scenario per Wine process (each process maps
# a fresh copy, so no state crosses from one scenario to the next), and a
# check of the file itself.
#
#   cmake --preset win64 && cmake --build --preset win64 -j8 && ctest --preset win64

enable_testing()

set(ORVIX_WINE_DIR ${CMAKE_CURRENT_LIST_DIR})

# The test Host has the whole C and C++ runtime, linked in so that Wine needs
# no runtime DLLs beside it.
file(GLOB ORVIX_WINE_HOST_SOURCES CONFIGURE_DEPENDS ${ORVIX_WINE_DIR}/*.cpp ${ORVIX_WINE_DIR}/*.S)
# The simulated game, the same sources the native tests run.
set(ORVIX_WINE_SIM_SOURCES game game_calls commands script_camera render_path small_game game_timer controls hud notify focus
    blocking movies bus_peer pads pools peds shapetests subtitles)
list(TRANSFORM ORVIX_WINE_SIM_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/sim/)
list(TRANSFORM ORVIX_WINE_SIM_SOURCES APPEND .cpp)
add_executable(orvix_wine_host ${ORVIX_WINE_HOST_SOURCES} ${ORVIX_WINE_SIM_SOURCES})
target_include_directories(orvix_wine_host PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(orvix_wine_host PRIVATE -municode $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
target_link_options(orvix_wine_host PRIVATE -static -municode)
target_link_libraries(orvix_wine_host PRIVATE user32 kernel32)

set(ORVIX_DLL_FILE $<TARGET_FILE:orvix_free_camera>)

# ---------------------------------------------------------------------------
# orvix_test_mod.dll: the product with a test mod in place of freecam/mod.cpp,
# for what the real library has no Action for yet. It takes its compile and
# link settings from the real targets themselves, so that it cannot drift
# from the file a Host loads: same flags, link script, .def and libraries.
# Its sources are the real library's, generated ones included.
get_target_property(ORVIX_TEST_MOD_SOURCES orvix_objects SOURCES)
list(FILTER ORVIX_TEST_MOD_SOURCES EXCLUDE REGEX "/freecam/mod\\.cpp$")
list(APPEND ORVIX_TEST_MOD_SOURCES ${ORVIX_WINE_DIR}/test_mod/mod.cpp)
add_library(orvix_test_mod_objects OBJECT ${ORVIX_TEST_MOD_SOURCES})
add_dependencies(orvix_test_mod_objects orvix_font_metrics)
foreach(property IN ITEMS INCLUDE_DIRECTORIES COMPILE_OPTIONS COMPILE_DEFINITIONS)
    get_target_property(value orvix_objects ${property})
    set_target_properties(orvix_test_mod_objects PROPERTIES ${property} "${value}")
endforeach()

add_library(orvix_test_mod SHARED $<TARGET_OBJECTS:orvix_test_mod_objects>)
set_target_properties(orvix_test_mod PROPERTIES PREFIX "" OUTPUT_NAME orvix_test_mod)
foreach(property IN ITEMS LINK_OPTIONS LINK_LIBRARIES LINK_DEPENDS LINKER_LANGUAGE)
    get_target_property(value orvix_free_camera ${property})
    set_target_properties(orvix_test_mod PROPERTIES ${property} "${value}")
endforeach()
target_sources(orvix_test_mod PRIVATE ${ORVIX_DEF})
set(ORVIX_TEST_MOD_FILE $<TARGET_FILE:orvix_test_mod>)

# ---------------------------------------------------------------------------
# The file as the Host's loader sees it.
find_program(ORVIX_SH NAMES sh)
find_program(ORVIX_OBJDUMP NAMES x86_64-w64-mingw32-objdump)
find_program(ORVIX_READOBJ NAMES llvm-readobj llvm-readobj-19 llvm-readobj-18 llvm-readobj-17 llvm-readobj-16
    llvm-readobj-15 llvm-readobj-14)
if(ORVIX_SH AND ORVIX_OBJDUMP)
    set(readobj_arg)
    if(ORVIX_READOBJ)
        set(readobj_arg ${ORVIX_READOBJ})
    endif()
    add_test(NAME dll_layout
        COMMAND ${ORVIX_SH} ${ORVIX_WINE_DIR}/check_dll.sh ${ORVIX_DLL_FILE} ${ORVIX_OBJDUMP} ${readobj_arg})
    set_tests_properties(dll_layout PROPERTIES TIMEOUT 30 FAIL_REGULAR_EXPRESSION "FAILED")
    # The test library must have the same shape, or what runs against it
    # says nothing about the real one.
    add_test(NAME dll_layout_test_mod
        COMMAND ${ORVIX_SH} ${ORVIX_WINE_DIR}/check_dll.sh ${ORVIX_TEST_MOD_FILE} ${ORVIX_OBJDUMP} ${readobj_arg})
    set_tests_properties(dll_layout_test_mod PROPERTIES TIMEOUT 30 FAIL_REGULAR_EXPRESSION "FAILED")
else()
    message(STATUS "Wine rig: no sh or x86_64-w64-mingw32-objdump; the library's layout is not checked")
endif()

# ---------------------------------------------------------------------------
# The scenarios under Wine.
find_program(ORVIX_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine /opt/wine/bin)
if(NOT ORVIX_WINE)
    message(STATUS "Wine rig: no wine64 or wine found; the scenarios are not registered")
    return()
endif()
# The server must be the one of the same Wine: its own folder first.
get_filename_component(orvix_wine_bin_dir ${ORVIX_WINE} DIRECTORY)
find_program(ORVIX_WINESERVER NAMES wineserver64 wineserver NAMES_PER_DIR
    HINTS ${orvix_wine_bin_dir} PATHS /usr/lib/wine /usr/lib64/wine /opt/wine/bin)
if(NOT ORVIX_WINESERVER OR NOT ORVIX_SH)
    message(STATUS "Wine rig: no wineserver or sh found; the scenarios are not registered")
    return()
endif()

# The same prefix tools/run-sim uses: one 700 MB prefix per build tree.
set(ORVIX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(ORVIX_WINE_ENV
    WINE=${ORVIX_WINE}
    WINESERVER=${ORVIX_WINESERVER}
    WINEPREFIX=${ORVIX_WINE_PREFIX}
    WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml=
    WINEARCH=win64)
# No display: nothing the rig does needs one, and prefix creation stays quiet.
set(ORVIX_WINE_ENV_CHANGES DISPLAY=unset: WAYLAND_DISPLAY=unset:)

add_test(NAME wine_prefix_start COMMAND ${ORVIX_SH} ${ORVIX_WINE_DIR}/prefix.sh start)
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
add_test(NAME wine_prefix_stop COMMAND ${ORVIX_SH} ${ORVIX_WINE_DIR}/prefix.sh stop)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 60)

set(ORVIX_WINE_SCENARIOS
    loads queue_before_start hook_args hook_registers unfilled_table filled_table forwarders
    settings_faults settings_disabled
    storage_read
    bus_region bus_reload
    camera_flight camera_single_hook camera_script_fallback camera_hooks_return camera_path
    menu_page menu_without_ui
    pad_menu_two_mods pad_menu_older_peer pad_menu_alone
    speech_lines speech_without_ui
    reload_three_copies reload_overlapping_copies unload_keeps_the_copy_mapped)
# Scenarios that need an Action the real library does not have run against
# orvix_test_mod.dll.
set(ORVIX_WINE_TEST_MOD_SCENARIOS storage_save storage_save_no_mods storage_save_long_folder bus_queue_action embedded_lookup)
set(orvix_wine_tests wine_prefix_start wine_prefix_stop)
foreach(scenario IN LISTS ORVIX_WINE_SCENARIOS ORVIX_WINE_TEST_MOD_SCENARIOS)
    set(library ${ORVIX_DLL_FILE})
    if(scenario IN_LIST ORVIX_WINE_TEST_MOD_SCENARIOS)
        set(library ${ORVIX_TEST_MOD_FILE})
    endif()
    add_test(NAME wine_${scenario}
        COMMAND ${ORVIX_WINE} $<TARGET_FILE:orvix_wine_host> ${library} ${scenario})
    set_tests_properties(wine_${scenario} PROPERTIES
        FIXTURES_REQUIRED wine_prefix
        TIMEOUT 60
        # A check line that failed fails the test even if the exit code were lost.
        FAIL_REGULAR_EXPRESSION "FAILED|CRASH")
    list(APPEND orvix_wine_tests wine_${scenario})
endforeach()
set_tests_properties(${orvix_wine_tests} PROPERTIES
    ENVIRONMENT "${ORVIX_WINE_ENV}"
    ENVIRONMENT_MODIFICATION "${ORVIX_WINE_ENV_CHANGES}")
