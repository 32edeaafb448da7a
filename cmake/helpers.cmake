# The host's test helpers (run_case.py, hosttest.py) used by every module's script and Python tests.
set(HOST_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/host)
cmake_path(NORMAL_PATH HOST_TEST_DIR)

# vz_add_gtest(NAME src... LIBS lib...): one GoogleTest executable registered with CTest.
function(vz_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main Threads::Threads)
  if(T_INCLUDES)
    target_include_directories(${name} PRIVATE ${T_INCLUDES})
  endif()
  # Test files are built for debugging rather than speed: -Og compiles them in about 60% of the
  # modules' -O2 time (most of a test build) and keeps their variables visible to a debugger.
  target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# vz_add_whole_run(target...): each GoogleTest executable also runs once as one process, every
# test in order, so a test that passes only in a fresh process (state an earlier test or a torn-down
# engine left behind) fails `make test` as well; and once more in one fixed shuffled order, so a
# test that passes only after the tests declared before it fails too.
function(vz_add_whole_run)
  foreach(t ${ARGN})
    get_target_property(dir ${t} BINARY_DIR)
    add_test(NAME ${t}.whole COMMAND ${t} --gtest_brief=1 WORKING_DIRECTORY ${dir})
    add_test(NAME ${t}.shuffled COMMAND ${t} --gtest_brief=1 --gtest_shuffle --gtest_random_seed=7
             WORKING_DIRECTORY ${dir})
    set_tests_properties(${t}.whole ${t}.shuffled PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# vz_add_bench(NAME src... LIBS lib...): a Google Benchmark executable built by `make bench`.
function(vz_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${B_SOURCES} ${B_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  if(B_INCLUDES)
    target_include_directories(${name} PRIVATE ${B_INCLUDES})
  endif()
  add_dependencies(benchmarks ${name})
endfunction()

# vz_add_module(NAME SOURCES src... [PUBLIC_LIBS lib...] [PRIVATE_LIBS lib...] [C_HEADERS h...])
# One engine module: the static library NAME with its alias vz::NAME, public headers in include/,
# private ones in src/, and its tests/ and bench/ folders when they exist. Each header listed in
# C_HEADERS (relative to include/) is compiled alone as C11 and as C++ with all warnings on, so
# a flat C interface stays usable from C. Link other modules through their vz:: names.
function(vz_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;C_HEADERS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES} ${M_UNPARSED_ARGUMENTS})
  add_library(vz::${name} ALIAS ${name})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_PUBLIC_LIBS} PRIVATE ${M_PRIVATE_LIBS})
  if(M_C_HEADERS)
    vz_check_c_headers(${name} ${CMAKE_CURRENT_SOURCE_DIR}/include ${M_C_HEADERS})
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench/CMakeLists.txt)
    add_subdirectory(bench)
  endif()
endfunction()

# vz_check_c_headers(TARGET INCLUDE_DIR header...): builds each header alone as C11 and as C++,
# with -Wall -Wextra (errors where VZ_WERROR is on), in the target TARGET_header_check (part of every
# build).
function(vz_check_c_headers target include_dir)
  set(sources)
  foreach(header ${ARGN})
    string(MAKE_C_IDENTIFIER ${header} id)
    set(c_file ${CMAKE_CURRENT_BINARY_DIR}/header_check/${id}.c)
    set(cpp_file ${CMAKE_CURRENT_BINARY_DIR}/header_check/${id}.cpp)
    file(CONFIGURE OUTPUT ${c_file} CONTENT "#include <${header}>\nint ${id}_c_check;\n")
    file(CONFIGURE OUTPUT ${cpp_file} CONTENT "#include <${header}>\nint ${id}_cpp_check;\n")
    list(APPEND sources ${c_file} ${cpp_file})
  endforeach()
  add_library(${target}_header_check OBJECT ${sources})
  target_include_directories(${target}_header_check PRIVATE ${include_dir})
  set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra")
  target_compile_options(${target}_header_check PRIVATE $<$<COMPILE_LANGUAGE:C>:-std=c11>)
endfunction()

# vz_add_script_cases(prefix folder): one CTest test per .js file in the folder, run by the real
# executable (see tests/host/run_case.py for the header format).
function(vz_add_script_cases prefix dir)
  file(GLOB cases CONFIGURE_DEPENDS ${dir}/*.js)
  foreach(case ${cases})
    get_filename_component(name ${case} NAME_WE)
    add_test(NAME ${prefix}.${name}
      COMMAND ${Python3_EXECUTABLE} ${HOST_TEST_DIR}/run_case.py $<TARGET_FILE:vorpane-server> ${case})
    set_tests_properties(${prefix}.${name} PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()

# vz_add_py_test(name script): a Python test given the executable's path.
function(vz_add_py_test name script)
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} ${script} $<TARGET_FILE:vorpane-server>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 180 ENVIRONMENT "PYTHONPATH=${HOST_TEST_DIR}")
endfunction()

# vz_generate_rows(TARGET NAME name TABLES table... [INCLUDES dir...])
# Generates the rows of a script object from row tables (format: the comment atop
# cmake/gen_rows.py) into the build tree: bodies in namespace NAME and the table _NAME_entries with
# _NAME_entries_count, declared in "NAME_rows.h", compiled into TARGET. The tables' headers are
# searched in the module's include/ and src/ folders and INCLUDES; a bad table fails the build.
# OBJECT names the script object the rows belong to (such as _vuvozi): the tables then also feed the
# script reference and the TypeScript declarations (vz_script_api).
function(vz_generate_rows target)
  cmake_parse_arguments(R "" "NAME;OBJECT" "TABLES;INCLUDES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/rows)
  set(tables)
  foreach(t ${R_TABLES})
    get_filename_component(abs ${t} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND tables ${abs})
  endforeach()
  set(includes --include ${CMAKE_CURRENT_SOURCE_DIR}/include --include ${CMAKE_CURRENT_SOURCE_DIR}/src)
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src)
  foreach(dir ${R_INCLUDES})
    list(APPEND includes --include ${dir})
    list(APPEND dirs ${dir})
  endforeach()
  if(R_OBJECT)
    vz_api_manifest(${R_NAME} ${R_OBJECT} false "${tables}" "${dirs}")
  endif()
  add_custom_command(OUTPUT ${out}/${R_NAME}_rows.cpp ${out}/${R_NAME}_rows.h
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/gen_rows.py --name ${R_NAME} --out ${out}
            --depfile ${out}/${R_NAME}_rows.d ${includes} ${tables}
    DEPENDS ${tables} ${PROJECT_SOURCE_DIR}/cmake/gen_rows.py
    DEPFILE ${out}/${R_NAME}_rows.d
    COMMENT "Generating the rows of ${R_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}/${R_NAME}_rows.cpp)
  target_include_directories(${target} PRIVATE ${out})
endfunction()

# vz_api_manifest(name object hand tables dirs): records one group of tables for vz_script_api.
function(vz_api_manifest name object hand tables dirs)
  set(json "{\"object\": \"${object}\", \"hand\": ${hand}, \"tables\": [")
  set(sep "")
  foreach(t ${tables})
    string(APPEND json "${sep}\"${t}\"")
    set(sep ", ")
  endforeach()
  string(APPEND json "], \"includes\": [")
  set(sep "")
  foreach(d ${dirs})
    string(APPEND json "${sep}\"${d}\"")
    set(sep ", ")
  endforeach()
  string(APPEND json "]}\n")
  set(file ${CMAKE_BINARY_DIR}/api/${name}.json)
  file(CONFIGURE OUTPUT ${file} CONTENT "${json}")
  set_property(GLOBAL APPEND PROPERTY VZ_API_MANIFESTS ${file})
  set_property(GLOBAL APPEND PROPERTY VZ_API_TABLES ${tables})
endfunction()

# vz_document_rows(NAME name OBJECT object TABLES table...)
# Tables of rows written by hand in C++ (`hand` rows, format: the comment atop cmake/gen_rows.py):
# each names an entry of the table's `source` files with its declared count; they feed the script
# reference and the declarations like generated rows.
function(vz_document_rows)
  cmake_parse_arguments(R "" "NAME;OBJECT" "TABLES" ${ARGN})
  set(tables)
  foreach(t ${R_TABLES})
    get_filename_component(abs ${t} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND tables ${abs})
  endforeach()
  vz_api_manifest(${R_NAME} ${R_OBJECT} true "${tables}" "")
endfunction()

# vz_script_api(): after every module, writes docs/script-api.md and vuvozi.d.ts into the build tree
# from all recorded tables (target script_api, part of the default build; installed under
# share/doc/vorpane-server); a table without descriptions fails it.
function(vz_script_api)
  get_property(manifests GLOBAL PROPERTY VZ_API_MANIFESTS)
  get_property(tables GLOBAL PROPERTY VZ_API_TABLES)
  set(out ${CMAKE_BINARY_DIR}/docs)
  # The UI sections come from the property registry's table and the runtime's node types.
  set(props ${PROJECT_SOURCE_DIR}/engines/ui/core/src/props.table)
  set(node_types ${PROJECT_SOURCE_DIR}/engines/ui/runtime/include/uiruntime/node_types.h)
  # The tween program tables are sized from the reader's own layout constants.
  set(tween_header ${PROJECT_SOURCE_DIR}/engines/ui/tween/include/uitween/zerevo.h)
  add_custom_command(OUTPUT ${out}/script-api.md ${out}/vuvozi.d.ts
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/gen_rows.py --api ${out}
            --depfile ${out}/script-api.d --props ${props} --node-types ${node_types}
            --tween-header ${tween_header} ${manifests}
    DEPENDS ${tables} ${manifests} ${props} ${node_types} ${tween_header} ${PROJECT_SOURCE_DIR}/cmake/gen_rows.py
            ${PROJECT_SOURCE_DIR}/cmake/gen_props.py
    DEPFILE ${out}/script-api.d
    COMMENT "Generating the script reference and declarations"
    VERBATIM)
  add_custom_target(script_api ALL DEPENDS ${out}/script-api.md ${out}/vuvozi.d.ts)
  install(FILES ${out}/script-api.md ${out}/vuvozi.d.ts DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vorpane-server)
endfunction()

# vz_add_lazy_module(NAME HEADER h PREFIX p FILE f TAG t [IDLE fn...] [ON_LOAD fn] LIBS lib...
#                    IMPORTS target...)
# The host's form of module NAME, whose libraries are too large to map at every start-up:
# - NAME_module: the shared object FILE in bin/ beside the executable (installed in the project's
#   module folder), built from NAME's objects and
#   linked with LIBS only; the stubs accept that build of it only. What it takes from IMPORTS (static libraries the executable holds too,
#   such as core's log sink) stays undefined and binds to the executable's copy: the executable
#   that links NAME_lazy exports exactly those symbols (cmake/gen_lazy_exports.py).
# - vz::NAME_lazy: a stub for every function of the C header h whose name starts with p
#   (cmake/gen_lazy_stubs.py); the first call opens FILE. The IDLE functions answer their neutral
#   value without opening it while it is not open; ON_LOAD names a C++ function `void fn()` of the
#   executable run once right after it is opened.
# - vz::NAME_api: NAME's headers alone, for modules calling NAME that leave the choice between
#   vz::NAME (tests link it directly) and vz::NAME_lazy (the host) to the executable.
function(vz_add_lazy_module name)
  cmake_parse_arguments(L "" "HEADER;PREFIX;FILE;TAG;ON_LOAD" "IDLE;LIBS;IMPORTS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/lazy)
  file(MAKE_DIRECTORY ${out})

  add_library(${name}_api INTERFACE)
  add_library(vz::${name}_api ALIAS ${name}_api)
  target_include_directories(${name}_api INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)

  add_library(${name}_module MODULE $<TARGET_OBJECTS:${name}>)
  string(REGEX REPLACE "\\.so$" "" stem ${L_FILE})
  set_target_properties(${name}_module PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${stem}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_link_libraries(${name}_module PRIVATE ${L_LIBS})
  # The module's own calls stay inside it, whatever the executable exports; its build id tells the
  # stubs it is the very build they were made for.
  target_link_options(${name}_module PRIVATE LINKER:-Bsymbolic LINKER:--build-id)
  install(TARGETS ${name}_module LIBRARY DESTINATION ${VZ_INSTALL_MODULE_DIR})

  set(archives)
  foreach(lib ${L_IMPORTS})
    list(APPEND archives $<TARGET_FILE:${lib}>)
  endforeach()
  set(list ${out}/${name}_exports.list)
  set(script ${out}/${name}_exports.ld)
  set(id_source ${out}/${name}_build_id.cpp)
  add_custom_command(OUTPUT ${list} ${script} ${id_source}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/gen_lazy_exports.py
            --module $<TARGET_FILE:${name}_module> --list ${list} --script ${script}
            --id-source ${id_source} --id-symbol ${L_PREFIX}ModuleBuildId ${archives}
    DEPENDS ${name}_module ${L_IMPORTS} ${PROJECT_SOURCE_DIR}/cmake/gen_lazy_exports.py
            ${PROJECT_SOURCE_DIR}/cmake/gen_lazy_stubs.py
    COMMENT "Listing what ${L_FILE} takes from the executable"
    VERBATIM)
  add_custom_target(${name}_exports DEPENDS ${list} ${script})

  set(stubs ${out}/${name}_stubs.cpp)
  set(header ${CMAKE_CURRENT_SOURCE_DIR}/include/${L_HEADER})
  add_custom_command(OUTPUT ${stubs}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/gen_lazy_stubs.py --header ${L_HEADER}
            --header-path ${header} --prefix ${L_PREFIX} --out ${stubs} --file ${L_FILE}
            --tag ${L_TAG} --idle ${L_IDLE} --on-load "${L_ON_LOAD}"
    DEPENDS ${header} ${PROJECT_SOURCE_DIR}/cmake/gen_lazy_stubs.py ${PROJECT_SOURCE_DIR}/cmake/gen_rows.py
    COMMENT "Generating the stubs of ${L_FILE}"
    VERBATIM)
  add_library(${name}_lazy STATIC ${stubs} ${id_source})
  add_library(vz::${name}_lazy ALIAS ${name}_lazy)
  target_link_libraries(${name}_lazy PUBLIC ${name}_api vz::core)
  target_link_options(${name}_lazy INTERFACE LINKER:--dynamic-list=${list} ${script})
  set_property(TARGET ${name}_lazy APPEND PROPERTY INTERFACE_LINK_DEPENDS ${list} ${script})
  # An executable linking the stubs needs the lists, and the module beside it at run time.
  add_dependencies(${name}_lazy ${name}_exports)
endfunction()
