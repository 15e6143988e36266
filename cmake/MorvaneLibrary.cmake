# The library folders, lowest first. A folder's library links, and its sources
# include, only folders before it; where a lower one must reach a higher one it
# declares a hook or an interface that the higher one fills.
set(MORVANE_LAYERS messages common packages catalog components params resolver report install patches console webui
  httpd webpages driver)

# CMake reserves the target name "install": that folder's library is the
# target morvane_install. Other folders name it "install" in their DEPS.
set(MORVANE_INSTALL_TARGET morvane_install)

# morvane_library(<name> [DEPS <targets>...])
# Builds the static library of one subsystem folder from every .cpp in it.
# Sources are globbed so that adding a class is adding its two files.
function(morvane_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  set(name ${folder})
  list(FIND MORVANE_LAYERS ${folder} own)
  if(own LESS 0)
    message(FATAL_ERROR "library ${name} is not among the layers (MORVANE_LAYERS in cmake/MorvaneLibrary.cmake)")
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    list(FIND MORVANE_LAYERS ${dep} rank)
    if(rank GREATER_EQUAL own)
      message(FATAL_ERROR "library ${name} may not link ${dep}, which is not below it in MORVANE_LAYERS")
    endif()
  endforeach()
  list(TRANSFORM ARG_DEPS REPLACE "^install$" ${MORVANE_INSTALL_TARGET})
  if(folder STREQUAL "install")
    set(name ${MORVANE_INSTALL_TARGET})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    # A folder whose first class has not landed yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  if(MORVANE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports false maybe-uninitialized warnings inside std::regex and
    # std::function when optimising with the sanitizers (the tests' note too).
    target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()
