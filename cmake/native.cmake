# The product built natively on Linux, for the simulator and the unit tests.
option(ORVIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
option(ORVIX_FUZZ "Build the libFuzzer targets (clang) instead of the unit tests" OFF)
option(ORVIX_TSAN "Build with ThreadSanitizer (clang) the tests that run real threads instead of the unit tests" OFF)

set(ORVIX_SAN_FLAGS)
if(ORVIX_SANITIZE)
    set(ORVIX_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(ORVIX_FUZZ)
    set(ORVIX_SAN_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr
        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()
if(ORVIX_TSAN)
    if(ORVIX_SANITIZE OR ORVIX_FUZZ)
        message(FATAL_ERROR "ORVIX_TSAN goes alone: ThreadSanitizer can't share a build with AddressSanitizer")
    endif()
    set(ORVIX_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
add_compile_options(${ORVIX_SAN_FLAGS})

add_library(orvix_core STATIC ${ORVIX_PRODUCT_CXX} ${ORVIX_PRODUCT_ASM})
target_include_directories(orvix_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(orvix_core PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${ORVIX_PRODUCT_FLAGS}>)
target_compile_definitions(orvix_core PUBLIC ORVIX_NATIVE=1)
include(${CMAKE_SOURCE_DIR}/cmake/font_metrics.cmake)
orvix_add_font_metrics(orvix_core)
set(ORVIX_PRODUCT_TARGET orvix_core)
set(ORVIX_PRODUCT_LINK_TARGET orvix_core)
include(${CMAKE_SOURCE_DIR}/cmake/embed.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/movies.cmake)

# The simulated game process.
file(GLOB ORVIX_SIM_CXX CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)
add_library(orvix_sim STATIC ${ORVIX_SIM_CXX})
target_include_directories(orvix_sim PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orvix_sim PUBLIC orvix_core)
# The native build's seams (the process environment block) live in the
# simulator: whatever links the product links them too.
target_link_libraries(orvix_core INTERFACE orvix_sim)

enable_testing()

if(ORVIX_FUZZ)
    # One program per target; CTest runs each for a bounded time from its
    # seed corpus (tests/fuzz/<target>/), longer runs are made by hand.
    # Every decoder of outside bytes, and every reader of what other modules
    # and mods leave in the process, has a target now: at this length their
    # sum stays near what nine took at 25 s each.
    set(ORVIX_FUZZ_SECONDS 16 CACHE STRING "How long CTest runs each fuzz target")
    file(GLOB ORVIX_FUZZ_CXX CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.cpp)
    foreach(src ${ORVIX_FUZZ_CXX})
        get_filename_component(name ${src} NAME_WE)
        add_executable(fuzz_${name} ${src})
        target_link_libraries(fuzz_${name} PRIVATE orvix_sim)
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        set(corpus ${CMAKE_BINARY_DIR}/corpus/${name})
        file(MAKE_DIRECTORY ${corpus})
        set(seeds)
        if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/fuzz/${name})
            set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/${name})
        endif()
        add_test(NAME fuzz_${name}
            COMMAND fuzz_${name} -max_total_time=${ORVIX_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                    -print_final_stats=1 ${corpus} ${seeds})
        set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 600)
    endforeach()
    return()
endif()


find_package(GTest REQUIRED)
include(GoogleTest)

if(ORVIX_TSAN)
    include(${CMAKE_SOURCE_DIR}/cmake/tsan.cmake)
    return()
endif()

file(GLOB ORVIX_TEST_CXX CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/*.cpp)
add_executable(orvix_tests ${ORVIX_TEST_CXX})
target_link_libraries(orvix_tests PRIVATE orvix_sim GTest::gtest GTest::gtest_main pthread)
# docs/orvix_host.h compiled as C, as a Host compiles it; host_header_test.cpp
# holds the layout it measures against the library's.
set(ORVIX_HOST_HEADER_C ${CMAKE_SOURCE_DIR}/tests/native/host_header.c)
target_sources(orvix_tests PRIVATE ${ORVIX_HOST_HEADER_C})
set_source_files_properties(${ORVIX_HOST_HEADER_C} PROPERTIES
    COMPILE_OPTIONS "-std=c11;-pedantic-errors;-Wall;-Wextra;-Werror")
# Each test in its own process: the library's state is one per loaded copy.
# The suites named "...Threads" run real threads and carry the label.
# Parameterised cases are named by their suite's name generator; the value's
# bytes CMake would append to the name add nothing.
gtest_discover_tests(orvix_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_FILTER "-*Threads.*" PROPERTIES TIMEOUT 300)
gtest_discover_tests(orvix_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_FILTER "*Threads.*" PROPERTIES TIMEOUT 300 LABELS threads)

# A small program that runs one idle frame tick for the benchmarks.
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/tick_bench.cpp)
    add_executable(orvix_tick_bench ${CMAKE_SOURCE_DIR}/bench/tick_bench.cpp)
    target_link_libraries(orvix_tick_bench PRIVATE orvix_sim)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/camera_bench.cpp)
    add_executable(orvix_camera_bench ${CMAKE_SOURCE_DIR}/bench/camera_bench.cpp)
    target_link_libraries(orvix_camera_bench PRIVATE orvix_sim)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/menu_bench.cpp)
    add_executable(orvix_menu_bench ${CMAKE_SOURCE_DIR}/bench/menu_bench.cpp)
    target_link_libraries(orvix_menu_bench PRIVATE orvix_sim)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/speech_bench.cpp)
    add_executable(orvix_speech_bench ${CMAKE_SOURCE_DIR}/bench/speech_bench.cpp)
    target_link_libraries(orvix_speech_bench PRIVATE orvix_sim)
endif()
# The Free Camera page's updates as a native run sends them to the menu
# movie, written for the player tests (tests/movies/run.mjs runs it first).
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/movies/capture/menu_capture.cpp)
    add_executable(orvix_menu_capture ${CMAKE_SOURCE_DIR}/tests/movies/capture/menu_capture.cpp)
    target_link_libraries(orvix_menu_capture PRIVATE orvix_sim)
endif()
# The frame of two peds talking as a native run sends it to the speech movie.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/movies/capture/speech_capture.cpp)
    add_executable(orvix_speech_capture ${CMAKE_SOURCE_DIR}/tests/movies/capture/speech_capture.cpp)
    target_link_libraries(orvix_speech_capture PRIVATE orvix_sim)
endif()
