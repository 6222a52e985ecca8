# korvo_add_plugin(<target> KIND vcls|apps|fixture [OUTPUT <dir>] [NAME <file name without .dll>] SOURCES ...)
#
# Builds a plug-in: a shared object named "<name>.dll" that links the shared class library
# and exports only its extern "C" entry points.
function(korvo_add_plugin target)
    cmake_parse_arguments(P "" "KIND;OUTPUT;NAME" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT P_NAME)
        set(P_NAME ${target})
    endif()
    if(P_OUTPUT)
        set(out ${P_OUTPUT})
    elseif(P_KIND STREQUAL "vcls" OR P_KIND STREQUAL "apps")
        set(out ${KORVO_SERVER_DIR}/${P_KIND})
    else()
        set(out ${CMAKE_BINARY_DIR}/tests/fixtures)
        set_property(GLOBAL APPEND PROPERTY KORVO_FIXTURE_TARGETS ${target})
    endif()
    add_library(${target} MODULE ${P_SOURCES})
    target_link_libraries(${target} PRIVATE korvo_forms ${P_LIBRARIES})
    # -fno-gnu-unique keeps every loaded copy of a library unloadable, so that freed pages
    # really release their application's code.
    target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden
                           $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
    set_target_properties(${target} PROPERTIES
        PREFIX "" SUFFIX ".dll" OUTPUT_NAME ${P_NAME}
        LIBRARY_OUTPUT_DIRECTORY ${out}
        BUILD_RPATH "$ORIGIN/..;$<TARGET_FILE_DIR:korvo_forms>")
endfunction()
