# tools/check-config: the library's start-up settings path as a command-line
# program that a player or modder runs over a game folder (see
# tools/check_config/main.cpp). Natively it links the product library; the
# Windows build is a console program made of the DLL's own compiled objects,
# so that it runs exactly the code the game loads, less the pieces that stand
# in for a C runtime the program has: the forwarders of memcpy and its kin,
# the pure-virtual and operator delete traps, and the link table with its
# floating-point marker (tools/check_config/link_table.cpp holds the tables).

set(ORVIX_CHECK_CONFIG_DIR ${CMAKE_SOURCE_DIR}/tools/check_config)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(orvix_dll_objects $<TARGET_OBJECTS:orvix_objects>)
    add_executable(orvix_check_config
        ${ORVIX_CHECK_CONFIG_DIR}/main.cpp
        ${ORVIX_CHECK_CONFIG_DIR}/findings.cpp
        ${ORVIX_CHECK_CONFIG_DIR}/link_table.cpp
        "$<FILTER:${orvix_dll_objects},EXCLUDE,/rt/(forwarders\\.S|link_table\\.cpp|cxxabi\\.cpp)\\.o(bj)?$>")
    target_include_directories(orvix_check_config PRIVATE ${CMAKE_SOURCE_DIR} ${ORVIX_GENERATED_DIR})
    target_compile_options(orvix_check_config PRIVATE -municode -Wall -Wextra)
    target_link_options(orvix_check_config PRIVATE -static -municode)
    target_link_libraries(orvix_check_config PRIVATE orvix_embedded)
    set_target_properties(orvix_check_config PROPERTIES OUTPUT_NAME check-config)

    # The same faults as the native test, through the Windows program under Wine.
    if(ORVIX_WINE AND ORVIX_SH AND TARGET orvix_wine_host)
        add_test(NAME wine_check_config
            COMMAND ${ORVIX_SH} ${ORVIX_CHECK_CONFIG_DIR}/wine_test.sh ${ORVIX_WINE} $<TARGET_FILE:orvix_check_config>)
        set_tests_properties(wine_check_config PROPERTIES
            FIXTURES_REQUIRED wine_prefix
            TIMEOUT 120
            ENVIRONMENT "${ORVIX_WINE_ENV}"
            ENVIRONMENT_MODIFICATION "${ORVIX_WINE_ENV_CHANGES}")
    endif()
elseif(NOT ORVIX_FUZZ AND NOT ORVIX_TSAN)
    add_executable(orvix_check_config ${ORVIX_CHECK_CONFIG_DIR}/main.cpp ${ORVIX_CHECK_CONFIG_DIR}/findings.cpp)
    target_link_libraries(orvix_check_config PRIVATE orvix_core)
    set_target_properties(orvix_check_config PROPERTIES OUTPUT_NAME check-config)
    # The unit tests run the program, and read the example settings of docs/.
    if(TARGET orvix_tests)
        add_dependencies(orvix_tests orvix_check_config)
        target_compile_definitions(orvix_tests PRIVATE
            ORVIX_CHECK_CONFIG_PROGRAM="$<TARGET_FILE:orvix_check_config>"
            ORVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endif()
endif()
