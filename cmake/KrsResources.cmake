# Windows resources from the resource tables that the sources declare
# (KRS_MODULE_RESOURCES in include/krs/platform/resource.h): the one
# description of the dialog templates, string tables, version block and check
# records serves both systems. On Windows the source is compiled once more
# for the build machine with a small generator (cmake/resource_generator.cpp)
# that writes the resources out for windres; on Linux the table is linked in.
find_program(KRS_HOST_CXX NAMES g++ c++ REQUIRED)
file(GLOB KRS_RESOURCE_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/resources/*.h
     ${PROJECT_SOURCE_DIR}/include/krs/platform/resource.h ${PROJECT_SOURCE_DIR}/include/krs/platform/dialog.h)

# krs_windows_resources(TARGET SOURCE [DEFINITIONS_FROM TARGET2]): adds the
# resources of SOURCE to TARGET, compiled with the compile definitions of
# TARGET2 (TARGET itself when not given).
function(krs_windows_resources target source)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(ARG "" "DEFINITIONS_FROM" "" ${ARGN})
    set(from ${target})
    if(ARG_DEFINITIONS_FROM)
        set(from ${ARG_DEFINITIONS_FROM})
    endif()
    get_filename_component(source ${source} ABSOLUTE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
    file(MAKE_DIRECTORY ${out})
    set(definitions $<TARGET_PROPERTY:${from},COMPILE_DEFINITIONS>)
    add_custom_command(
        OUTPUT ${out}/resources.rc
        COMMAND ${KRS_HOST_CXX} -std=c++20 -DKRS_RESOURCE_GENERATOR
                "-DKRS_RESOURCE_SOURCE=\"${source}\""
                "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
                -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR}/src -I${PROJECT_SOURCE_DIR}/tests
                ${PROJECT_SOURCE_DIR}/cmake/resource_generator.cpp -o ${out}/generate
        COMMAND ${out}/generate ${out}
        DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/resource_generator.cpp ${KRS_RESOURCE_HEADERS}
        COMMENT "Resources of ${target}"
        COMMAND_EXPAND_LISTS VERBATIM)
    target_sources(${target} PRIVATE ${out}/resources.rc)
    set_source_files_properties(${out}/resources.rc PROPERTIES GENERATED ON)
    # windres finds the binary files beside the script.
    set_property(SOURCE ${out}/resources.rc APPEND PROPERTY COMPILE_OPTIONS "-I${out}")
endfunction()
