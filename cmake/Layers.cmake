# The layers are libraries, and a library's users see its public headers and nothing else of it:
# each public header is reached as "layer/name.h" through a one-line forwarding header in the
# build tree, so including another layer's private file, or a layer that is not linked, fails to
# build. Inside a layer, its own folder and OS folder are on the private path, and its private
# headers go by their bare names ("proc_files.h").

# velkaro_layer(<target> <folder> PUBLIC_HEADERS <file>... SOURCES <file>...)
# Paths are relative to src/<folder>; a source or header of the OS folder is named "<os>/file".
function(velkaro_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 layer "" "" "PUBLIC_HEADERS;SOURCES")
  set(source_dir ${PROJECT_SOURCE_DIR}/src/${folder})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  foreach(header IN LISTS layer_PUBLIC_HEADERS)
    get_filename_component(name ${header} NAME)
    file(CONFIGURE OUTPUT ${root}/${folder}/${name} CONTENT "#include \"${source_dir}/${header}\"\n")
  endforeach()
  if(NOT layer_SOURCES) # headers only
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    return()
  endif()
  list(TRANSFORM layer_SOURCES PREPEND ${source_dir}/)
  add_library(${target} STATIC ${layer_SOURCES})
  target_include_directories(${target} PUBLIC ${root} PRIVATE ${source_dir})
  if(IS_DIRECTORY ${source_dir}/${VELKARO_OS})
    target_include_directories(${target} PRIVATE ${source_dir}/${VELKARO_OS})
  endif()
  target_compile_options(${target} PRIVATE ${VELKARO_WARNINGS})
endfunction()
