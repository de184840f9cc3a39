# The product built natively on Linux, for the simulator and the unit tests.
option(ORVIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
option(ORVIX_FUZZ "Build the libFuzzer targets (clang) instead of the unit tests" OFF)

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
    set(ORVIX_FUZZ_SECONDS 45 CACHE STRING "How long CTest runs each fuzz target")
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

file(GLOB ORVIX_TEST_CXX CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/*.cpp)
add_executable(orvix_tests ${ORVIX_TEST_CXX})
target_link_libraries(orvix_tests PRIVATE orvix_sim GTest::gtest GTest::gtest_main pthread)
# Each test in its own process: the library's state is one per loaded copy.
gtest_discover_tests(orvix_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

# A small program that runs one idle frame tick for the benchmarks.
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/tick_bench.cpp)
    add_executable(orvix_tick_bench ${CMAKE_SOURCE_DIR}/bench/tick_bench.cpp)
    target_link_libraries(orvix_tick_bench PRIVATE orvix_sim)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/camera_bench.cpp)
    add_executable(orvix_camera_bench ${CMAKE_SOURCE_DIR}/bench/camera_bench.cpp)
    target_link_libraries(orvix_camera_bench PRIVATE orvix_sim)
endif()
