# The tests that run real threads, over the same product and simulator
# sources built with ThreadSanitizer (included by native.cmake when
# ORVIX_TSAN is on).
#
# Every suite of tests/native/*_threads_test.cpp runs here as well as under
# AddressSanitizer, except the bus's: the region's fixed addresses lie in
# what ThreadSanitizer keeps for its shadow memory, so a mapping there fails
# under it and that suite runs in the native build alone.

file(GLOB ORVIX_TSAN_TEST_CXX CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/*_threads_test.cpp)
list(FILTER ORVIX_TSAN_TEST_CXX EXCLUDE REGEX "/bus_threads_test\\.cpp$")
add_executable(orvix_tsan_tests ${ORVIX_TSAN_TEST_CXX} ${CMAKE_SOURCE_DIR}/tests/native/support.cpp
    ${CMAKE_SOURCE_DIR}/tests/native/game_fixture.cpp)
target_link_libraries(orvix_tsan_tests PRIVATE orvix_sim GTest::gtest GTest::gtest_main pthread)

# A report is a failure: the first one ends the test's process with an
# error, and the sanitizer's own exit code says so when it comes at the end.
set(ORVIX_TSAN_OPTIONS "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1")
# Reports name their functions only through LLVM's symbolizer, and the racy
# build's is recognised by name. Debian's llvm-14 has the one that goes with
# clang-14, under a name the runtime does not look for by itself.
find_program(ORVIX_LLVM_SYMBOLIZER NAMES llvm-symbolizer PATHS /usr/lib/llvm-14/bin NO_DEFAULT_PATH)
find_program(ORVIX_LLVM_SYMBOLIZER NAMES llvm-symbolizer-14 llvm-symbolizer)
if(ORVIX_LLVM_SYMBOLIZER)
    string(APPEND ORVIX_TSAN_OPTIONS ":external_symbolizer_path=${ORVIX_LLVM_SYMBOLIZER}")
else()
    message(WARNING "no llvm-symbolizer (Debian package llvm-14): ThreadSanitizer's reports name no functions, "
                    "and tsan_reports_a_racy_block_write cannot recognise the one it expects")
endif()
gtest_discover_tests(orvix_tsan_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 LABELS threads ENVIRONMENT ${ORVIX_TSAN_OPTIONS})

# The check must be able to fail. A test-only build of the render side whose
# blocks are written word by word without atomics (the one line below,
# replaced in a copy made here; the product keeps its own) runs the render
# test, and the sanitizer must name the block's write. Objects given to the
# link come before the product's library, so the copy's definitions win and
# the product's render object is never taken from the archive.
set(ORVIX_RENDER_CXX ${CMAKE_SOURCE_DIR}/freecam/render.cpp)
set(ORVIX_ATOMIC_WRITE "words[i].store(values[i], std::memory_order_release);")
set(ORVIX_RACY_WRITE "*reinterpret_cast<u32*>(&words[i]) = values[i];")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVIX_RENDER_CXX})
file(READ ${ORVIX_RENDER_CXX} ORVIX_RENDER_TEXT)
string(FIND "${ORVIX_RENDER_TEXT}" "${ORVIX_ATOMIC_WRITE}" ORVIX_WRITE_AT)
if(ORVIX_WRITE_AT EQUAL -1)
    message(FATAL_ERROR "cmake/tsan.cmake: freecam/render.cpp no longer writes a block's words with\n"
                        "  ${ORVIX_ATOMIC_WRITE}\n"
                        "Point the racy copy at the line that does now.")
endif()
string(REPLACE "${ORVIX_ATOMIC_WRITE}" "${ORVIX_RACY_WRITE}" ORVIX_RACY_TEXT "${ORVIX_RENDER_TEXT}")
file(WRITE ${CMAKE_BINARY_DIR}/racy/freecam/render_racy.cpp "${ORVIX_RACY_TEXT}")

add_executable(orvix_tsan_racy_render ${CMAKE_BINARY_DIR}/racy/freecam/render_racy.cpp
    ${CMAKE_SOURCE_DIR}/tests/native/render_threads_test.cpp ${CMAKE_SOURCE_DIR}/tests/native/support.cpp
    ${CMAKE_SOURCE_DIR}/tests/native/game_fixture.cpp)
target_compile_options(orvix_tsan_racy_render PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${ORVIX_PRODUCT_FLAGS}>)
target_link_libraries(orvix_tsan_racy_render PRIVATE orvix_sim GTest::gtest GTest::gtest_main pthread)
add_test(NAME tsan_reports_a_racy_block_write COMMAND orvix_tsan_racy_render --gtest_filter=RenderThreads.*)
set_tests_properties(tsan_reports_a_racy_block_write PROPERTIES
    ENVIRONMENT ${ORVIX_TSAN_OPTIONS}
    PASS_REGULAR_EXPRESSION "WARNING: ThreadSanitizer: data race.*SeqBlock<[0-9]+ul>::write"
    LABELS threads
    TIMEOUT 600)
